#include "base/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace base {

namespace {

std::atomic<int> g_signal{0};
// The self-pipe: the first interrupt writes one byte and nobody reads it, so the read end stays
// readable for every poller from then on.
int g_pipe[2] = {-1, -1};

void make_pipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            g_pipe[0] = g_pipe[1] = -1;
            return;
        }
        // Never where a standard stream was closed: a child inheriting that stream would take
        // the pipe for it.
        for (int& end : g_pipe) {
            if (end > 2) continue;
            const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
            if (moved >= 0) ::close(end), end = moved;
        }
    });
}

void on_interrupt(int sig) {
    int expected = 0;
    if (g_signal.compare_exchange_strong(expected, sig)) {
        int saved = errno;
        [[maybe_unused]] ssize_t n = ::write(g_pipe[1], "!", 1);
        errno = saved;
    }
}

// The jobs holding an InterruptibleWork.
std::mutex g_work_mutex;  // guards g_work
std::condition_variable g_work_done;
int g_work = 0;

// What InterruptUndo registers: a path to remove, or a pid (minus a group id) to kill.
struct UndoEntry {
    uint64_t id;
    std::filesystem::path path;  // empty for a child
    pid_t target = 0;
};

struct UndoRegistry {
    std::mutex mutex;  // guards the members below; held for good once the undo has begun
    std::vector<UndoEntry> entries;
    uint64_t next_id = 1;
};

// Never destroyed: the watcher may still use it while the process runs its exit handlers.
UndoRegistry& undo_registry() {
    static auto* registry = new UndoRegistry;
    return *registry;
}

uint64_t register_undo(const std::function<UndoEntry()>& make) {
    UndoRegistry& r = undo_registry();
    std::lock_guard lock(r.mutex);
    r.entries.reserve(r.entries.size() + 1);  // once made, the entry must not fail to go in
    UndoEntry entry = make();
    if (entry.path.empty() && entry.target == 0) return 0;
    const uint64_t id = entry.id = r.next_id++;
    r.entries.push_back(std::move(entry));
    return id;
}

std::atomic<bool> g_ending{false};
thread_local bool t_ending = false;  // this thread has claimed the end of the process
thread_local bool t_undone = false;  // this thread holds the registry for good

void write_stderr(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

void catch_interrupts() {
    make_pipe();
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;  // blocking calls carry on; the work loops poll the flag
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
    });
}

int interrupt_signal() { return g_signal.load(std::memory_order_acquire); }

int interrupt_fd() {
    make_pipe();
    return g_pipe[0];
}

void interrupt_now(int signal) {
    make_pipe();
    on_interrupt(signal);
}

InterruptibleWork::InterruptibleWork() {
    std::lock_guard lock(g_work_mutex);
    ++g_work;
}

InterruptibleWork::~InterruptibleWork() {
    std::lock_guard lock(g_work_mutex);
    if (--g_work == 0) g_work_done.notify_all();
}

bool wait_for_interruptible_work(std::chrono::milliseconds limit) {
    std::unique_lock lock(g_work_mutex);
    return g_work_done.wait_for(lock, limit, [] { return g_work == 0; });
}

InterruptUndo InterruptUndo::remove(const std::function<std::filesystem::path()>& make) {
    return InterruptUndo(register_undo([&] { return UndoEntry{0, make(), 0}; }));
}

InterruptUndo InterruptUndo::kill(const std::function<pid_t()>& start, bool group) {
    return InterruptUndo(register_undo([&] {
        const pid_t pid = start();
        return UndoEntry{0, {}, pid <= 0 ? 0 : group ? -pid : pid};
    }));
}

InterruptUndo::InterruptUndo(InterruptUndo&& other) noexcept : id_(other.id_) { other.id_ = 0; }

InterruptUndo& InterruptUndo::operator=(InterruptUndo&& other) noexcept {
    if (this != &other) {
        release();
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void InterruptUndo::release() {
    if (id_ == 0) return;
    UndoRegistry& r = undo_registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.entries, [this](const UndoEntry& e) { return e.id == id_; });
    id_ = 0;
}

void undo_for_interrupt() {
    if (t_undone) return;
    UndoRegistry& r = undo_registry();
    r.mutex.lock();  // never unlocked: nothing is made or released any more
    t_undone = true;
    // Children first: a child must not go on writing into a directory being removed.
    for (const UndoEntry& e : r.entries)
        if (e.target != 0) ::kill(e.target, SIGKILL);
    for (const UndoEntry& e : r.entries) {
        if (e.path.empty()) continue;
        // A thread that was writing into the directory a moment ago can leave one more entry.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::error_code ec;
            std::filesystem::remove_all(e.path, ec);
            if (!ec) break;
        }
    }
}

void end_interrupted(int signal, std::string_view last_words) {
    claim_process_end();
    undo_for_interrupt();
    // A thread stuck while it holds standard output must not hold up the end as well.
    if (::ftrylockfile(stdout) == 0) {
        ::fflush_unlocked(stdout);
        ::funlockfile(stdout);
    }
    write_stderr(last_words);
    std::_Exit(interrupt_status(signal));
}

void end_interrupted_after(std::chrono::milliseconds grace, std::string last_words) {
    static std::once_flag once;
    std::call_once(once, [&] {
        const int fd = interrupt_fd();
        if (fd < 0) return;
        try {
            std::thread([fd, grace, words = std::move(last_words)] {
                pollfd readable{fd, POLLIN, 0};
                while (interrupt_signal() == 0) ::poll(&readable, 1, -1);
                std::this_thread::sleep_for(grace);
                end_interrupted(interrupt_signal(), words);
            }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the jobs still stop between their units of work.
        }
    });
}

void claim_process_end() {
    if (t_ending) return;
    bool expected = false;
    if (g_ending.compare_exchange_strong(expected, true)) {
        t_ending = true;
        return;
    }
    for (;;) ::pause();  // another thread is ending the process
}

}  // namespace base
