#include "base/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/os_error.h"
#include "base/temp_dir.h"

namespace base {

namespace {

// The longest file name the file systems we write to accept, in bytes.
constexpr size_t kNameMax = NAME_MAX;
// An extension longer than this names no format a writer knows; ".tmp" stands in for it.
constexpr size_t kMaxExtension = 32;

// `text` cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// A hidden name telling whose file it is, with the target's extension last:
// ".{name}.{random}{extension}", the name shortened so that the whole stays a valid file name
// for every name the file system accepts as a target.
std::string temp_name(const std::string& target, std::mt19937_64& rng) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos || dot == 0 ? ".tmp" : name.substr(dot);
    if (extension.size() > kMaxExtension) extension = ".tmp";
    std::string suffix(8, ' ');
    for (char& c : suffix) c = kChars[rng() % (sizeof kChars - 1)];
    const size_t room = kNameMax - 1 - 1 - suffix.size() - extension.size();
    return dir + "." + std::string(utf8_prefix(name, room)) + "." + suffix + extension;
}

// The file a symbolic link leads to, followed link by link, so that the link itself stays and a
// link that leads nowhere yet names the file to make; the path unchanged when it is no link.
// After 40 links the last one is returned, and opening it fails as the system says (ELOOP).
std::string resolve_link(const std::filesystem::path& path) {
    std::string current = path.native();
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), buf, sizeof buf);
        if (n <= 0 || size_t(n) >= sizeof buf) return current;
        std::string next(buf, size_t(n));
        if (next.front() != '/') {
            const size_t slash = current.rfind('/');
            if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
        }
        current = std::move(next);
    }
    return current;
}

std::string directory_of(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    return parent.empty() ? "." : display(parent);
}

// Gives the open file `fd` back its old length after a failed reservation; what the failure
// allocated past the end goes with it. Nothing more can be done when this fails too.
void cut_back(int fd, off_t length) {
    if (::ftruncate(fd, length) != 0) {
    }
}

// Makes room for `size` bytes from the start of the open regular file `fd` without changing a
// byte of it or its length: the blocks are allocated beyond its end, and holes are filled.
// Where the file system cannot allocate ahead, zeros written past the old end take the room,
// the old bytes still untouched. 0, or the error number with the file's length as it was.
int reserve_room(int fd, std::uint64_t size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    int done;
    while ((done = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size))) != 0 && errno == EINTR) {
    }
    if (done == 0) return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        const int err = errno;
        cut_back(fd, st.st_size);
        return err;
    }
    static constexpr uint8_t kZeros[65536] = {};
    for (std::uint64_t at = std::uint64_t(st.st_size); at < size;) {
        const ssize_t n = ::pwrite(fd, kZeros, std::min<std::uint64_t>(sizeof kZeros, size - at), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            cut_back(fd, st.st_size);
            return err;
        }
        at += std::uint64_t(n);
    }
    return 0;
}

// Replaces the content of the existing regular file `target` with all of the open file `from`:
// the room is reserved first, so that a disk too full for it fails before a byte of the target
// changes; then the content is copied over it from its start, the file cut to the new length,
// and flushed to the disk when `sync` is set. 0 or the error number. Only a failure after the
// reservation (an I/O error, an end of the process meanwhile) leaves the target partly written.
int copy_over(int from, const std::string& target, bool sync) {
    struct stat staged {};
    if (::fstat(from, &staged) != 0) return errno;
    const int to = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (to < 0) return errno;
    struct stat st {};
    int err = ::fstat(to, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? ENXIO : 0;
    const std::uint64_t size = std::uint64_t(staged.st_size);
    if (!err && size > 0) err = reserve_room(to, size);
    std::vector<uint8_t> buffer(err ? 0 : std::min<std::uint64_t>(size, std::uint64_t(1) << 20));
    for (std::uint64_t at = 0; !err && at < size;) {
        const ssize_t n = ::pread(from, buffer.data(), std::min<std::uint64_t>(buffer.size(), size - at), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;  // the staged file ended early: its end would be lost
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(to, buffer.data() + done, size_t(n - done), off_t(at) + done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                err = errno;
                break;
            }
            done += w;
        }
        at += std::uint64_t(n);
    }
    if (!err && ::ftruncate(to, off_t(size)) != 0) err = errno;
    if (!err && sync && ::fsync(to) != 0) err = errno;
    if (::close(to) != 0 && !err) err = errno;
    return err;
}

// Makes the rename of an entry of `path`'s directory durable. 0 or the error number; a
// directory that cannot be opened for reading, or whose file system records no such flush, is
// taken as done.
int sync_directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err == EINVAL || err == EROFS ? 0 : err;
}

// Gives the new file the permission bits and, where the system allows, the owner of the file
// it replaces.
void take_over_attributes(int fd, const std::string& replaced) {
    struct stat old {};
    if (::stat(replaced.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Not ours to give: the new file stays the writer's.
    }
    ::fchmod(fd, old.st_mode & 07777);
}

}  // namespace

int PendingFile::open_temp(const std::string& resolved, std::string& temp, int& fd, InterruptUndo& undo,
                           const std::function<void(const std::string&)>& announce) {
    std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0;; ++attempt) {
        temp = temp_name(resolved, rng);
        if (announce) announce(temp);
        int err = 0;
        undo = InterruptUndo::remove([&] {
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            err = errno;
            return fd >= 0 ? std::filesystem::path(temp) : std::filesystem::path();
        });
        if (fd >= 0) {
            take_over_attributes(fd, resolved);
            return 0;
        }
        if (err != EEXIST || attempt >= 100) return err;
    }
}

std::optional<PendingFile> PendingFile::open_staged(const std::filesystem::path& target, const std::string& resolved,
                                                    const std::function<void(const std::string&)>& announce) {
    // Only an existing regular file that may be written can take the content at commit; it is
    // looked at, not opened, so nothing happens to it (nor to a watcher of it) before then.
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::faccessat(AT_FDCWD, resolved.c_str(), W_OK, AT_EACCESS) != 0)
        return std::nullopt;
    Result<TempDir> dir = TempDir::create("velloran-pending-");
    if (!dir.ok()) return std::nullopt;
    // The target's name, so that its extension stays for writers that go by it.
    const std::filesystem::path staged = dir->path() / std::filesystem::path(resolved).filename();
    if (announce) announce(staged.native());
    const int fd = ::open(staged.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    PendingFile file(target, resolved, staged, fd, false);
    file.staging_.emplace(std::move(*dir));
    return file;
}

Result<PendingFile> PendingFile::create(const std::filesystem::path& target, bool in_place_fallback) {
    return create_checked(target, in_place_fallback, false);
}

Result<PendingFile> PendingFile::create_checked(const std::filesystem::path& target, bool in_place_fallback,
                                                bool regular_only) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            return Error::format("failed to write {}: {}", display(target), os_error_text(EISDIR));
        if (!S_ISREG(existing.st_mode) && regular_only)
            return Error::format("failed to write {}: {}", display(target), os_error_text(ENXIO));
        // Devices and pipes (/dev/stdout, a FIFO) cannot be replaced, only written to.
        if (!S_ISREG(existing.st_mode)) {
            int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return Error::format("failed to write {}: {}", display(target), os_error_text(errno));
            return PendingFile(target, target, target, fd, true);
        }
    }
    const std::string resolved = resolve_link(target);
    std::string temp;
    int fd = -1;
    InterruptUndo undo;
    const int err = open_temp(resolved, temp, fd, undo);
    if (err == 0) {
        PendingFile file(target, resolved, temp, fd, false);
        file.undo_ = std::move(undo);
        return file;
    }
    if (in_place_fallback && (err == EACCES || err == EPERM))
        if (auto staged = open_staged(target, resolved)) return std::move(*staged);
    return Error::format("failed to create a temporary file in {}: {}", directory_of(resolved), os_error_text(err));
}

Result<PendingFile> PendingFile::create_regular(const std::filesystem::path& target) {
    return create_checked(target, false, true);
}

Result<PendingFile> PendingFile::create_for_save(const std::filesystem::path& target,
                                                const std::function<void(const std::string&)>& announce) {
    const std::string resolved = resolve_link(target);
    if (announce && resolved != target.native()) announce(resolved);
    // Looked at without opening: nothing but a regular file or a new one is written.
    struct stat existing {};
    const bool exists = ::stat(resolved.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return Error(os_error_text(errno));
    if (exists && S_ISDIR(existing.st_mode)) return Error(os_error_text(EISDIR));
    if (exists && !S_ISREG(existing.st_mode)) return Error(os_error_text(ENXIO));
    // A file that may not be written is not replaced either, though its directory would allow it.
    if (exists && ::faccessat(AT_FDCWD, resolved.c_str(), W_OK, AT_EACCESS) != 0)
        return Error(os_error_text(errno));
    std::string temp;
    int fd = -1;
    InterruptUndo undo;
    std::optional<PendingFile> file;
    if (const int err = open_temp(resolved, temp, fd, undo, announce); err == 0) {
        file.emplace(PendingFile(target, resolved, temp, fd, false));
        file->undo_ = std::move(undo);
    } else {
        // A directory that takes no new file, refused or without room for another name: the
        // content goes to the system temporary directory and is copied over the file on commit.
        if (err == EACCES || err == EPERM || err == ENOSPC || err == EDQUOT)
            file = open_staged(target, resolved, announce);
        if (!file) return Error(os_error_text(err));
    }
    file->bare_errors_ = true;
    return std::move(*file);
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)),
      resolved_(std::move(other.resolved_)),
      path_(std::move(other.path_)),
      fd_(other.fd_),
      direct_(other.direct_),
      bare_errors_(other.bare_errors_),
      undo_(std::move(other.undo_)),
      staging_(std::move(other.staging_)) {
    other.path_.clear();
    other.fd_ = -1;
    other.staging_.reset();
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        resolved_ = std::move(other.resolved_);
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        direct_ = other.direct_;
        bare_errors_ = other.bare_errors_;
        undo_ = std::move(other.undo_);
        staging_ = std::move(other.staging_);
        other.path_.clear();
        other.fd_ = -1;
        other.staging_.reset();
    }
    return *this;
}

PendingFile::~PendingFile() { discard(); }

Error PendingFile::write_error(int err) const {
    if (bare_errors_) return Error(os_error_text(err));
    return Error::format("failed to write {}: {}", display(target_), os_error_text(err));
}

void PendingFile::close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Status PendingFile::reserve(std::uint64_t) {
    // No old content is at stake before commit: a staged file takes the target's room there,
    // before the copy, and a temporary sibling never touches the target.
    return {};
}

Status PendingFile::write(std::span<const uint8_t> bytes) {
    if (fd_ < 0) return write_error(EBADF);
    Status written = write_all(fd_, bytes);
    if (!written.ok() && !bare_errors_)
        return Error::format("failed to write {}: {}", display(target_), written.error().message);
    if (!written.ok()) return written;
    return {};
}

Status PendingFile::commit(bool sync) {
    if (path_.empty()) return write_error(EBADF);
    int err = 0;
    if (staging_) {
        // The one moment the target changes: the whole new content is at hand.
        err = fd_ < 0 ? EBADF : copy_over(fd_, resolved_.native(), sync);
        discard();
        if (err) return write_error(err);
        return {};
    }
    if (fd_ >= 0) {
        if (sync && !direct_ && ::fsync(fd_) != 0) err = errno;
        if (::close(fd_) != 0 && !err) err = errno;
        fd_ = -1;
    }
    if (!err && !direct_ && ::rename(path_.c_str(), resolved_.c_str()) != 0) err = errno;
    if (err) {
        discard();
        return write_error(err);
    }
    const bool renamed = !direct_;
    path_.clear();
    undo_.release();
    if (sync && renamed) {
        if (const int dir_err = sync_directory_of(resolved_.native())) return write_error(dir_err);
    }
    return {};
}

void PendingFile::discard() {
    close_fd();
    if (staging_) {
        staging_->remove();
        staging_.reset();
    } else if (!path_.empty() && !direct_) {
        ::unlink(path_.c_str());
    }
    path_.clear();
    undo_.release();
}

Status replace_file(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool sync) {
    VL_TRY(PendingFile file, PendingFile::create(path, /*in_place_fallback=*/true));
    VL_CHECK(file.reserve(bytes.size()));
    VL_CHECK(file.write(bytes));
    return file.commit(sync);
}

Status write_regular_file(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                          const std::function<void(const std::string&)>& announce) {
    VL_TRY(PendingFile file, PendingFile::create_for_save(path, announce));
    VL_CHECK(file.reserve(bytes.size()));
    VL_CHECK(file.write(bytes));
    return file.commit();
}

}  // namespace base
