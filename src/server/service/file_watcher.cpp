#include "server/service/file_watcher.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "server/sys/process.h"

namespace server::service {

namespace {

constexpr uint32_t watch_mask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_MOVE_SELF | IN_ATTRIB;

// Watches `dir` and the directories below it; returns 0 or the first error number.
int watch_tree(FileWatcher& w, const std::string& dir) {
    int wd = ::inotify_add_watch(w.fd, dir.c_str(), watch_mask | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) return errno;
    w.watches[wd] = dir;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;  // unreadable below: nothing more to watch there
    std::vector<std::string> subdirs;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subdirs.push_back(std::move(path));
    }
    ::closedir(d);
    for (const auto& s : subdirs)
        if (int err = watch_tree(w, s)) return err;
    return 0;
}

}  // namespace

FileWatcher::FileWatcher(FileWatcher&& other) noexcept
    : fd(std::exchange(other.fd, -1)), watches(std::move(other.watches)) {}

FileWatcher& FileWatcher::operator=(FileWatcher&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
        watches = std::move(other.watches);
    }
    return *this;
}

FileWatcher::~FileWatcher() {
    if (fd >= 0) ::close(fd);
}

std::variant<FileWatcher, WatcherError> start_file_watcher() {
    FileWatcher w;
    w.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd < 0) return WatcherError{WatcherError::Step::Create, base::Error(sys::os_error_text(errno))};
    if (int err = watch_tree(w, "."))
        return WatcherError{WatcherError::Step::Watch, base::Error(sys::os_error_text(err))};
    return w;
}

}  // namespace server::service
