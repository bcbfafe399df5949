/*
 * Makes real changes in a temporary directory and checks which kinds of event, with which paths,
 * the watcher hands to its handler. The handler runs on another thread and appends each result to
 * a list guarded by a mutex, which the tests then search. The list is not cleared, so a search
 * covers everything since the watcher was made. Expected events are waited for, while absent ones
 * are looked for once, after a later event has arrived.
 */
#include "server/service/inotify_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "server/process_support.h"
#include "server/subprocess_support.h"

namespace server::service {
namespace {

namespace fs = std::filesystem;
using Kind = WatchEvent::Kind;

// A watcher over a fresh directory that records every result.
class WatcherTest : public ::testing::Test {
protected:
    // The root is made canonical because paths are compared exactly, and a temporary directory
    // reached through a link would differ. Nothing is watched yet: each test first sets up its
    // tree and then calls watch_recursive.
    void SetUp() override {
        root_ = fs::canonical(dir_.path());
        auto w = InotifyWatcher::create([this](WatchResult r) {
            std::unique_lock lock(mutex_);
            // While paused, the handler waits here and so holds up the thread that reads events.
            cv_.wait(lock, [this] { return !paused_; });
            results_.push_back(std::move(r));
        });
        ASSERT_TRUE(w.ok()) << w.error().message;
        watcher_ = std::move(w).value();
    }

    // Waits for a result with this kind and exactly this one path, so a single event carrying both
    // names of a rename would not match.
    bool saw(Kind kind, const fs::path& path) {
        return testing::wait_until([&] {
            std::lock_guard lock(mutex_);
            for (const auto& r : results_)
                if (r.ok && r.event.kind == kind && r.event.paths == std::vector<fs::path>{path}) return true;
            return false;
        });
    }
    // Looks once, without waiting and whatever the kind, so a false result means something only
    // after a later event has been seen.
    bool saw_any(const fs::path& path) {
        std::lock_guard lock(mutex_);
        for (const auto& r : results_)
            for (const auto& p : r.event.paths)
                if (p == path) return true;
        return false;
    }
    void pause(bool paused) {
        {
            std::lock_guard lock(mutex_);
            paused_ = paused;
        }
        cv_.notify_all();
    }

    testing::TempDir dir_;
    fs::path root_;
    std::unique_ptr<InotifyWatcher> watcher_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool paused_ = false;
    std::vector<WatchResult> results_;
};

TEST_F(WatcherTest, ReportsCreationsAndChangesBelowTheRootWithAbsolutePaths) {
    fs::create_directories(root_ / "scenes/deep");
    ASSERT_TRUE(watcher_->watch_recursive(root_).ok());
    // The root, scenes and scenes/deep.
    EXPECT_EQ(watcher_->watch_count(), 3u);

    testing::write_file(root_ / "scenes/deep/a.vlpy", "x");
    EXPECT_TRUE(saw(Kind::Create, root_ / "scenes/deep/a.vlpy"));
    EXPECT_TRUE(saw(Kind::Modify, root_ / "scenes/deep/a.vlpy"));
    EXPECT_TRUE(saw(Kind::Access, root_ / "scenes/deep/a.vlpy"));
    fs::remove(root_ / "scenes/deep/a.vlpy");
    EXPECT_TRUE(saw(Kind::Remove, root_ / "scenes/deep/a.vlpy"));
}

TEST_F(WatcherTest, WatchesNewDirectoriesAndWhatIsAlreadyInThem) {
    ASSERT_TRUE(watcher_->watch_recursive(root_).ok());
    fs::create_directories(root_ / "assets/nested");
    testing::write_file(root_ / "assets/nested/early.png", "x");  // may precede the new watch
    EXPECT_TRUE(saw(Kind::Create, root_ / "assets"));
    EXPECT_TRUE(saw(Kind::Create, root_ / "assets/nested/early.png"));
    // The late file is written once all three directories are watched, so its event has to come
    // from the new watch.
    EXPECT_TRUE(testing::wait_until([&] { return watcher_->watch_count() == 3; }));
    testing::write_file(root_ / "assets/nested/late.png", "x");
    EXPECT_TRUE(saw(Kind::Modify, root_ / "assets/nested/late.png"));
}

TEST_F(WatcherTest, KeepsPathsCurrentAcrossDirectoryMoves) {
    fs::create_directories(root_ / "old/sub");
    ASSERT_TRUE(watcher_->watch_recursive(root_).ok());

    fs::rename(root_ / "old", root_ / "new");
    EXPECT_TRUE(saw(Kind::Modify, root_ / "old"));
    EXPECT_TRUE(saw(Kind::Modify, root_ / "new"));
    testing::write_file(root_ / "new/sub/f.txt", "x");
    // An inotify watch follows the directory itself, not its name, so sub keeps reporting after
    // the move and the watcher must have changed the path it stored for it.
    EXPECT_TRUE(saw(Kind::Create, root_ / "new/sub/f.txt"));
    EXPECT_FALSE(saw_any(root_ / "old/sub/f.txt"));

    // Renaming a file reports both names.
    fs::rename(root_ / "new/sub/f.txt", root_ / "new/sub/g.txt");
    EXPECT_TRUE(saw(Kind::Modify, root_ / "new/sub/f.txt"));
    EXPECT_TRUE(saw(Kind::Modify, root_ / "new/sub/g.txt"));

    // A directory moved out of the tree is no longer watched.
    testing::TempDir outside;
    fs::rename(root_ / "new", outside.path() / "gone");
    // The root alone is left: both new and new/sub must be dropped.
    EXPECT_TRUE(testing::wait_until([&] { return watcher_->watch_count() == 1; }));
    testing::write_file(outside.path() / "gone/sub/h.txt", "x");
    testing::write_file(root_ / "marker", "x");
    // Events keep their order in the queue, so once the marker is seen, one for h.txt would have
    // arrived too.
    EXPECT_TRUE(saw(Kind::Create, root_ / "marker"));
    EXPECT_FALSE(saw_any(root_ / "new/sub/h.txt"));
}

TEST_F(WatcherTest, QueueOverflowIsReportedAsAnError) {
    ASSERT_TRUE(watcher_->watch_recursive(root_).ok());
    pause(true);  // the handler blocks, so the kernel's queue fills
    int limit = 16384;
    if (FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(f, "%d", &limit) != 1) limit = 16384;
        std::fclose(f);
    }
    if (limit > 200000) GTEST_SKIP() << "inotify queue too large to overflow quickly";
    // Two records per file; the thread may take up to one buffer's worth before it blocks.
    for (int i = 0; i < limit; ++i) {
        // With a limit of 16384 this makes 32768 records, twice what the queue holds.
        int fd = ::open((root_ / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // The handler has to run again before the error can reach the list.
    pause(false);
    EXPECT_TRUE(testing::wait_until([&] {
        std::lock_guard lock(mutex_);
        for (const auto& r : results_)
            if (!r.ok) return true;
        return false;
    }));
}

}  // namespace
}  // namespace server::service
