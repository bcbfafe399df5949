#include "server/sys/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>

#include "base/files.h"
#include "server/sys/process.h"

namespace server::sys {

namespace {

// A name for the temporary sibling: hidden, and telling whose file it is.
std::string temp_name(const std::string& target, std::mt19937_64& rng) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string suffix(8, ' ');
    for (char& c : suffix) c = kChars[rng() % (sizeof kChars - 1)];
    return dir + "." + name + "." + suffix + ".tmp";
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

int write_all(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return 0;
}

}  // namespace

base::Status replace_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    // Devices and pipes (/dev/stdout, a FIFO) cannot be replaced, only written to.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode))
        return base::write_file(path, bytes);

    const std::string target = resolve_link(path);
    std::mt19937_64 rng{std::random_device{}()};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = temp_name(target, rng);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno == EACCES || errno == EPERM) && ::access(target.c_str(), W_OK) == 0) {
            // The directory takes no new file, but the file itself may be written: overwrite it.
            return base::write_file(target, bytes);
        }
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) return base::Error(os_error_text(errno));
    }

    int err = 0;
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
    err = write_all(fd, bytes);
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temp.c_str());
        return base::Error(os_error_text(err));
    }
    return {};
}

}  // namespace server::sys
