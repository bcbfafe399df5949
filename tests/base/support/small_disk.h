#pragma once
// Full disks and directories that take no new entry, for tests of what a write does when the
// file system refuses it: a small tmpfs of its own (root only) and the immutable attribute.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

// Sets or clears the immutable attribute of a directory: it then takes no new entry, while
// the files in it may still be written.
inline bool set_immutable(const std::filesystem::path& dir, bool on) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// A tmpfs mounted at `at` (made if missing) with mount `options` such as "size=256k". At the
// end the directory it locked is set free, the disk unmounted with what it held and `at`
// removed with what the mount hid.
class SmallDisk {
public:
    SmallDisk(std::filesystem::path at, const std::string& options) : root_(std::move(at)) {
        std::error_code ec;
        std::filesystem::create_directories(root_, ec);
        if (::mount("tmpfs", root_.c_str(), "tmpfs", 0, options.c_str()) != 0) why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (!locked_.empty()) set_immutable(locked_, false);
        if (!mounted()) return;
        ::umount2(root_.c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return why_.empty(); }
    const std::string& why() const { return why_; }  // why the mount failed
    const std::filesystem::path& root() const { return root_; }

    // Writes blocks to `name` until the disk is full.
    void fill(const std::string& name) const {
        std::ofstream filler(root_ / name, std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) filler.flush();
    }
    // Makes `dir` on the disk immutable until the disk goes; false where that cannot be done.
    bool lock(const std::filesystem::path& dir) {
        if (!set_immutable(dir, true)) return false;
        locked_ = dir;
        return true;
    }

private:
    std::filesystem::path root_;
    std::filesystem::path locked_;
    std::string why_;
};

}  // namespace test_support
