#include "base/files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/utf8.h"

namespace base {

Result<std::string> read_file(const std::filesystem::path& path, size_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error(os_error_text(errno));
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) <= max_bytes)
        text.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            if (static_cast<size_t>(n) > max_bytes - text.size()) {
                ::close(fd);
                return Error::format("larger than the limit of {} bytes", max_bytes);
            }
            text.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            int err = errno;
            ::close(fd);
            return Error(os_error_text(err));
        }
    }
    ::close(fd);
    return text;
}

Result<std::string> read_text_file(const std::filesystem::path& path, size_t max_bytes) {
    VL_TRY(std::string text, read_file(path, max_bytes));
    if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
    return text;
}

namespace {

constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Turns `probe`, an O_PATH descriptor (closed here), into one opened with `flags` when it
// names a regular file. Nothing else is ever opened: opening a device may act on it, opening a
// FIFO may wait. -1 with errno set otherwise.
int reopen_if_regular(int probe, int flags, const char* path_again) {
    if (probe < 0) return -1;
    struct stat st {};
    int err = 0;
    if (::fstat(probe, &st) != 0) err = errno;
    else if (S_ISDIR(st.st_mode)) err = EISDIR;
    else if (!S_ISREG(st.st_mode)) err = ENXIO;
    if (err != 0) {
        ::close(probe);
        errno = err;
        return -1;
    }
    // The same file, whatever happened to its path meanwhile.
    int fd = ::open(fmt::format("/proc/self/fd/{}", probe).c_str(), flags);
    if (fd < 0 && errno == ENOENT && path_again) {
        // No /proc: open the path once more and make sure it is still that file.
        fd = ::open(path_again, flags);
        struct stat again {};
        if (fd >= 0 && (::fstat(fd, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino)) {
            ::close(fd);
            fd = -1;
            errno = ENXIO;
        }
    }
    err = errno;
    ::close(probe);
    errno = err;
    return fd;
}

}  // namespace

int open_regular_file(const std::filesystem::path& path) {
    return reopen_if_regular(::open(path.c_str(), O_PATH | O_CLOEXEC), read_flags, path.c_str());
}

int open_regular_file_at(int dir_fd, const std::string& relative, std::uint64_t resolve) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = resolve;
    // Without /proc the file is not opened a second time: that path would not be checked.
    return reopen_if_regular(static_cast<int>(::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how)),
                             read_flags, nullptr);
}

std::string format_bytes(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024, mib = kib << 10, gib = mib << 10;
    if (bytes >= gib && bytes % gib == 0) return fmt::format("{} GiB", bytes / gib);
    if (bytes >= mib && bytes % mib == 0) return fmt::format("{} MiB", bytes / mib);
    if (bytes >= kib && bytes % kib == 0) return fmt::format("{} KiB", bytes / kib);
    return fmt::format("{} bytes", bytes);
}

namespace {

// True when `path` itself is a symbolic link.
bool is_link(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The refusal of read_regular_file for `err`: the file and the reason for what the file is,
// the system's text for everything else. A link that leads nowhere is named with it, since
// the link itself is there to be seen.
Error read_error(const std::filesystem::path& path, int err, std::uint64_t max_bytes) {
    switch (err) {
        case EISDIR: return Error::format("{} is a directory", display(path));
        case ENXIO: return Error::format("{} is not a regular file", display(path));
        case EFBIG: return Error::format("{} is larger than {}", display(path), format_bytes(max_bytes));
        case ENOENT:
        case ELOOP:
            if (is_link(path)) return Error::format("{}: {}", display(path), os_error_text(err));
            [[fallthrough]];
        default: return Error(os_error_text(err));
    }
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    int fd = open_regular_file(path);
    if (fd < 0) return read_error(path, errno, max_bytes);
    return read_regular_file(fd, path, max_bytes);
}

Result<std::string> read_regular_file(int fd, const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto fail = [&](int err) {
        ::close(fd);
        return read_error(path, err, max_bytes);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
    if (std::uint64_t(st.st_size) > max_bytes) return fail(EFBIG);
    std::string data;
    data.reserve(std::size_t(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
        // The file may grow while it is read.
        if (data.size() + std::size_t(n) > max_bytes) return fail(EFBIG);
        data.append(buf, std::size_t(n));
    }
    ::close(fd);
    return data;
}

Result<std::string> read_regular_text_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    VL_TRY(std::string text, read_regular_file(path, max_bytes));
    if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
    return text;
}

int create_dir_all(const std::string& path) {
    if (path.empty()) return 0;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    int e = errno;
    if (e == ENOENT) {
        std::string parent = path;
        while (!parent.empty() && parent.back() == '/') parent.pop_back();
        size_t slash = parent.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            if (int pe = create_dir_all(parent.substr(0, slash))) return pe;
            if (::mkdir(path.c_str(), 0777) == 0) return 0;
            e = errno;
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;  // made by someone else meanwhile
    return e;
}

Status write_all(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(os_error_text(errno));
        }
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return {};
}

namespace {

// Writes all of `bytes` to `fd` and closes it; a failed close fails too, since it may report a
// write that failed late.
Status write_and_close(int fd, std::span<const uint8_t> bytes) {
    if (Status written = write_all(fd, bytes); !written.ok()) {
        ::close(fd);
        return written;
    }
    if (::close(fd) != 0) return Error(os_error_text(errno));
    return {};
}

}  // namespace

Status write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Error(os_error_text(errno));
    return write_and_close(fd, bytes);
}

std::string display(const std::filesystem::path& path) { return to_lossy_utf8(path.native()); }

std::filesystem::path join(const std::filesystem::path& dir, std::string_view name) {
    std::string joined = dir.native();
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined.append(name);
    return std::filesystem::path(std::move(joined));
}

}  // namespace base
