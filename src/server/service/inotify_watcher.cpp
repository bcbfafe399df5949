#include "server/service/inotify_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/files.h"
#include "base/log.h"
#include "base/os_error.h"
#include "server/sys/fd.h"

namespace server::service {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                IN_EXCL_UNLINK;

WatchEvent::Kind kind_of(uint32_t mask) {
    if (mask & IN_CREATE) return WatchEvent::Kind::Create;
    if (mask & (IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO)) return WatchEvent::Kind::Modify;
    if (mask & IN_CLOSE_WRITE) return WatchEvent::Kind::Access;
    if (mask & IN_DELETE) return WatchEvent::Kind::Remove;
    return WatchEvent::Kind::Other;
}

bool is_within(const fs::path& path, const fs::path& dir) {
    auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
    return d == dir.end();
}

}  // namespace

struct InotifyWatcher::Impl {
    Handler handler;
    sys::Fd inotify;
    sys::Fd stop;  // an eventfd; readable once the thread must end
    mutable std::mutex mutex;  // guards `dirs`: watch_recursive runs beside the thread
    std::unordered_map<int, fs::path> dirs;  // watch descriptor -> the directory's current path
    std::thread thread;

    // Adds watches for `dir` and every directory below it (symbolic links are not followed).
    // Strict (at start): the first directory that cannot be watched or listed ends the walk
    // with "{path}: {error}". Otherwise such a directory is logged with its path and left out
    // with what lies below it. Either way a directory that went away meanwhile is passed
    // over, and one that this process may not read is logged and left out: its content is
    // closed to the editor as well. With `created`, every entry found is appended to it as
    // created (entries made before the watches were in place).
    std::optional<std::string> add_tree(const fs::path& dir, bool strict, std::vector<WatchResult>* created) {
        std::vector<fs::path> pending{dir};
        while (!pending.empty()) {
            fs::path next = std::move(pending.back());
            pending.pop_back();
            int err = add_one(next);
            if (err == 0) err = list(next, pending, created);
            if (err == 0 || ((err == ENOENT || err == ENOTDIR) && next != dir)) continue;
            if (strict && (err != EACCES || next == dir))
                return base::display(next) + ": " + base::os_error_text(err);
            VL_WARN("server::service", "cannot watch directory; changes below it are not reported",
                    {"path", base::display(next)}, {"error", base::os_error_text(err)});
        }
        return std::nullopt;
    }

    // Pushes the subdirectories of `dir` onto `dirs`; with `created`, reports every entry.
    // Returns 0 or the error number of opening the directory.
    static int list(const fs::path& dir, std::vector<fs::path>& dirs, std::vector<WatchResult>* created) {
        DIR* d = ::opendir(dir.c_str());
        if (!d) return errno;
        while (dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            bool is_dir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                is_dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            fs::path path = dir / e->d_name;
            if (created) created->push_back({true, {WatchEvent::Kind::Create, {path}}, {}});
            if (is_dir) dirs.push_back(std::move(path));
        }
        ::closedir(d);
        return 0;
    }

    // Returns 0 or the error number of inotify_add_watch.
    int add_one(const fs::path& dir) {
        int wd = ::inotify_add_watch(inotify.get(), dir.c_str(), kWatchMask);
        if (wd < 0) return errno;
        std::lock_guard lock(mutex);
        dirs[wd] = dir;
        return 0;
    }

    // A directory renamed within the tree: its watches and those below it keep their
    // descriptors and take the new paths.
    void rename_tree(const fs::path& from, const fs::path& to) {
        std::lock_guard lock(mutex);
        for (auto& [wd, path] : dirs) {
            if (!is_within(path, from)) continue;
            fs::path moved = to;
            for (auto it = std::next(path.begin(), std::distance(from.begin(), from.end())); it != path.end(); ++it)
                moved /= *it;
            path = std::move(moved);
        }
    }

    // A directory moved out of the tree: its watches go.
    void drop_tree(const fs::path& dir) {
        std::vector<int> gone;
        {
            std::lock_guard lock(mutex);
            for (const auto& [wd, path] : dirs)
                if (is_within(path, dir)) gone.push_back(wd);
        }
        for (int wd : gone) ::inotify_rm_watch(inotify.get(), wd);  // IN_IGNORED then erases it
    }

    fs::path path_of(int wd) const {
        std::lock_guard lock(mutex);
        auto it = dirs.find(wd);
        return it == dirs.end() ? fs::path() : it->second;
    }

    void run();
    void handle_batch(const char* data, size_t size);
};

void InotifyWatcher::Impl::run() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            handler({false, {}, base::os_error_text(errno)});
            return;
        }
        if (fds[1].revents) return;
        ssize_t n = ::read(inotify.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            handler({false, {}, base::os_error_text(errno)});
            return;
        }
        handle_batch(buf, static_cast<size_t>(n));
    }
}

void InotifyWatcher::Impl::handle_batch(const char* data, size_t size) {
    std::vector<WatchResult> results;
    std::map<uint32_t, fs::path> moved_from_dirs;  // cookie -> old path, until its other half comes
    for (size_t off = 0; off < size;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(data + off);
        off += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_Q_OVERFLOW) {
            VL_WARN("server::service", "file watcher queue overflowed; changes were missed");
            results.push_back({false, {}, "inotify queue overflow"});
            continue;
        }
        if (ev->mask & IN_IGNORED) {
            std::lock_guard lock(mutex);
            dirs.erase(ev->wd);
            continue;
        }
        fs::path dir = path_of(ev->wd);
        if (dir.empty()) continue;  // a watch removed meanwhile
        fs::path path = ev->len > 0 ? dir / ev->name : dir;
        const bool is_dir = ev->mask & IN_ISDIR;

        if (is_dir && (ev->mask & IN_MOVED_FROM)) moved_from_dirs[ev->cookie] = path;
        results.push_back({true, {kind_of(ev->mask), {path}}, {}});
        if (is_dir && (ev->mask & IN_MOVED_TO)) {
            auto from = moved_from_dirs.find(ev->cookie);
            if (from != moved_from_dirs.end()) {
                rename_tree(from->second, path);
                moved_from_dirs.erase(from);
            } else {
                add_tree(path, false, &results);
            }
        } else if (is_dir && (ev->mask & IN_CREATE)) {
            add_tree(path, false, &results);
        }
    }
    // The other half of a directory move never came: it left the tree (or its record lies in
    // the next batch, whose move-in then adds the directory afresh).
    for (const auto& [cookie, path] : moved_from_dirs) drop_tree(path);
    for (WatchResult& r : results) handler(std::move(r));
}

InotifyWatcher::InotifyWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InotifyWatcher::~InotifyWatcher() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(impl_->stop.get(), &one, sizeof one);
    if (impl_->thread.joinable()) impl_->thread.join();
}

base::Result<std::unique_ptr<InotifyWatcher>> InotifyWatcher::create(Handler handler) {
    auto impl = std::make_unique<Impl>();
    impl->handler = std::move(handler);
    impl->inotify.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!impl->inotify) return base::Error(base::os_error_text(errno));
    impl->stop.reset(::eventfd(0, EFD_CLOEXEC));
    if (!impl->stop) return base::Error(base::os_error_text(errno));
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<InotifyWatcher>(new InotifyWatcher(std::move(impl)));
}

base::Status InotifyWatcher::watch_recursive(const fs::path& dir) {
    std::error_code ec;
    fs::path absolute = fs::absolute(dir, ec).lexically_normal();
    if (ec) return base::Error(base::os_error_text(ec.value()));
    if (!absolute.has_filename() && absolute != absolute.root_path()) absolute = absolute.parent_path();
    if (auto failed = impl_->add_tree(absolute, true, nullptr)) return base::Error(std::move(*failed));
    return {};
}

size_t InotifyWatcher::watch_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->dirs.size();
}

}  // namespace server::service
