#pragma once
// Interrupts (SIGINT, SIGTERM) as a request to stop, not an instant death.
//
// A long job that is killed outright leaves its temporary files, its child processes and a
// half-replaced output behind. Once catch_interrupts() has run, the signals only record that a
// stop was asked for; the job polls interrupt_signal() between units of work, undoes what it
// made, and ends the process with interrupt_status().
//
// A process that takes its signals in another way (the editor service) marks itself interrupted
// with interrupt_now() and waits for its jobs with wait_for_interruptible_work().
//
// A worker deep in one long computation (a frame of a huge path, a library that loops) polls
// nothing and cannot be stopped. The process then ends without it: whatever its jobs made and
// have not undone yet is registered as an InterruptUndo, and end_interrupted() undoes it and ends
// the process at once, without joining or unwinding the busy threads.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace base {

// From now on SIGINT and SIGTERM mark the process as interrupted instead of ending it. Safe to
// call more than once.
void catch_interrupts();

// The first interrupting signal received (SIGINT or SIGTERM), 0 while none has arrived.
int interrupt_signal();

// A descriptor that becomes readable once an interrupt has arrived and stays readable, for a
// poll() that waits on other things too.
int interrupt_fd();

// Marks the process as interrupted by `signal`, as a caught interrupt does: every job that
// polls interrupt_signal() or waits on interrupt_fd() stops and undoes what it made.
void interrupt_now(int signal);

// Held by a job for as long as it has something to undo when the process is interrupted
// (children, temporary files, an output not yet committed).
class InterruptibleWork {
public:
    InterruptibleWork();
    ~InterruptibleWork();
    InterruptibleWork(const InterruptibleWork&) = delete;
    InterruptibleWork& operator=(const InterruptibleWork&) = delete;
};

// Waits until no InterruptibleWork is held, at most `limit`; false when some still is.
bool wait_for_interruptible_work(std::chrono::milliseconds limit);

// The exit status of a process stopped by `signal`: 128 + its number (130 for SIGINT, 143 for
// SIGTERM).
inline int interrupt_status(int signal) { return 128 + signal; }

// A temporary file or directory to remove, or a child process (or its whole group) to kill, should
// the process end by undo_for_interrupt() before the owner has removed, kept or reaped it itself.
// base::TempDir, base::PendingFile and server::sys::run_child hold one for what they make.
class InterruptUndo {
public:
    InterruptUndo() = default;  // holds nothing
    // Runs `make`, which creates a file or directory and returns its path (empty when it made
    // nothing), and registers the path, in one step as undo_for_interrupt() sees it: it never
    // finds a thing made but not yet registered. Once the undo has begun, the call blocks for
    // good before `make` runs (the process is about to end).
    static InterruptUndo remove(const std::function<std::filesystem::path()>& make);
    // As remove(), for `start`, which starts a child process and returns its pid (0 or less when
    // none started). With `group`, the child leads a process group and the whole group is killed.
    static InterruptUndo kill(const std::function<pid_t()>& start, bool group);

    InterruptUndo(InterruptUndo&& other) noexcept;
    InterruptUndo& operator=(InterruptUndo&& other) noexcept;
    InterruptUndo(const InterruptUndo&) = delete;
    InterruptUndo& operator=(const InterruptUndo&) = delete;
    ~InterruptUndo() { release(); }

    // Forgets the entry once the owner has removed or kept the thing itself. A child is released
    // before it is reaped, while its pid cannot name another process yet.
    void release();

private:
    explicit InterruptUndo(uint64_t id) : id_(id) {}
    uint64_t id_ = 0;  // 0: holds nothing
};

// Kills every registered child process (SIGKILL, to whole groups where registered so) and then
// removes every registered path with its content. From then on every registration and release
// blocks for good: call it only on the way out, right before the process ends.
void undo_for_interrupt();

// Ends the process for the interrupt `signal` without waiting for threads that are still busy:
// undo_for_interrupt(), flushes standard output, writes `last_words` to standard error and ends
// with interrupt_status(signal) through std::_Exit, so no destructor joins a stuck thread.
[[noreturn]] void end_interrupted(int signal, std::string_view last_words);

// Once an interrupt has arrived (catch_interrupts), gives the process `grace` to end on its own;
// when it is still there then, a watcher thread calls end_interrupted() with the signal and
// `last_words`. Starts the watcher the first time it is called; later calls change nothing.
void end_interrupted_after(std::chrono::milliseconds grace, std::string last_words);

// Called by whatever ends the process through std::_Exit, before its last words: the first
// thread to call it goes on (and may call it again); any other thread blocks for good, so that
// two threads ending the process at once (the main thread and the interrupt watcher) never both
// write their last words.
void claim_process_end();

}  // namespace base
