/*
 * Collects a file's bytes with repeated reads until end of file, then checks the whole text for
 * UTF-8.
 */
#include "server/sys/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/sys/process.h"
#include "server/sys/utf8.h"

namespace server::sys {

base::Result<std::string> read_text_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::Error(os_error_text(errno));
    std::string text;
    struct stat st {};
    // The size is only a hint that saves reallocations; the loop still reads to the end if it is
    // zero or the file grows.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // Saved first, since close may overwrite errno.
            int err = errno;
            ::close(fd);
            return base::Error(os_error_text(err));
        }
    }
    ::close(fd);
    if (!is_valid_utf8(text)) return base::Error("stream did not contain valid UTF-8");
    return text;
}

}  // namespace server::sys
