#pragma once
// Process-level helpers shared by the start-up path and the drivers: explicit exits and the
// "error: …" line.

#include <string_view>

namespace server::sys {

// Flushes standard output and standard error, then ends the process with `status` at once:
// no static destructors run while other threads may still be using them.
[[noreturn]] void exit_process(int status);

// The last line of a process ended by an interrupt.
extern const char* const kInterrupted;  // "error: interrupted\n"

// From now on SIGINT and SIGTERM stop the process's jobs (base::catch_interrupts), and the
// process ends within about two seconds of the first of them even when a worker is deep in one
// frame and never looks: what is registered for an interrupt is undone and "error: interrupted"
// written (base::end_interrupted_after). A second signal changes nothing.
void end_on_interrupt();

// Writes "error: {message}" and a line feed to standard error, then exits with status 1. Once
// the process has been interrupted (base::catch_interrupts), ends it with base::end_interrupted
// instead: what is registered for an interrupt is undone, "error: interrupted" written, and the
// status is 130 (SIGINT) or 143 (SIGTERM).
[[noreturn]] void fail(std::string_view message);

}  // namespace server::sys
