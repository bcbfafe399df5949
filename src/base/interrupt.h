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

#include <chrono>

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

}  // namespace base
