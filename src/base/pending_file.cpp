#include "base/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/os_error.h"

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

// The file a symbolic link leads to, so that the link itself stays; the path unchanged
// otherwise.
std::string resolve_link(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) return resolved;
    }
    return path.native();
}

std::string directory_of(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    return parent.empty() ? "." : display(parent);
}

}  // namespace

Result<PendingFile> PendingFile::create(const std::filesystem::path& target, bool in_place_fallback) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            return Error::format("failed to write {}: {}", display(target), os_error_text(EISDIR));
        // Devices and pipes (/dev/stdout, a FIFO) cannot be replaced, only written to.
        if (!S_ISREG(existing.st_mode)) {
            int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return Error::format("failed to write {}: {}", display(target), os_error_text(errno));
            return PendingFile(target, target, fd, true);
        }
    }
    const std::string resolved = resolve_link(target);
    std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0;; ++attempt) {
        std::string temp = temp_name(resolved, rng);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            struct stat old {};
            if (::stat(resolved.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
            return PendingFile(target, temp, fd, false);
        }
        const int err = errno;
        if (in_place_fallback && (err == EACCES || err == EPERM)) {
            // The directory takes no new file; the file itself may still be writable.
            int in_place = ::open(resolved.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            struct stat st {};
            if (in_place >= 0 && ::fstat(in_place, &st) == 0 && S_ISREG(st.st_mode))
                return PendingFile(target, resolved, in_place, true, true);
            if (in_place >= 0) ::close(in_place);
        }
        errno = err;
        if (errno != EEXIST || attempt >= 100)
            return Error::format("failed to create a temporary file in {}: {}", directory_of(resolved),
                                 os_error_text(errno));
    }
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      fd_(other.fd_),
      direct_(other.direct_),
      in_place_(other.in_place_) {
    other.path_.clear();
    other.fd_ = -1;
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        direct_ = other.direct_;
        in_place_ = other.in_place_;
        other.path_.clear();
        other.fd_ = -1;
    }
    return *this;
}

PendingFile::~PendingFile() { discard(); }

Error PendingFile::write_error(int err) const {
    return Error::format("failed to write {}: {}", display(target_), os_error_text(err));
}

void PendingFile::close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Status PendingFile::write(std::span<const uint8_t> bytes) {
    if (fd_ < 0) return write_error(EBADF);
    Status written = write_all(fd_, bytes);
    if (!written.ok()) return Error::format("failed to write {}: {}", display(target_), written.error().message);
    return {};
}

Status PendingFile::commit(bool sync) {
    if (path_.empty()) return write_error(EBADF);
    int err = 0;
    if (fd_ >= 0) {
        if (in_place_) {
            const off_t end = ::lseek(fd_, 0, SEEK_CUR);
            if (end < 0 || ::ftruncate(fd_, end) != 0) err = errno;
        }
        if (sync && (!direct_ || in_place_) && !err && ::fsync(fd_) != 0) err = errno;
        if (::close(fd_) != 0 && !err) err = errno;
        fd_ = -1;
    }
    if (!err && !direct_ && ::rename(path_.c_str(), resolve_link(target_).c_str()) != 0) err = errno;
    if (err) {
        discard();
        return write_error(err);
    }
    path_.clear();
    return {};
}

void PendingFile::discard() {
    close_fd();
    if (!path_.empty() && !direct_) ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace base
