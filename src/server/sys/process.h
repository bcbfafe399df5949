#pragma once
// Process-level helpers shared by the start-up path and the drivers: explicit exits and the
// "error: …" line.

#include <string_view>

namespace server::sys {

// Flushes standard output and standard error, then ends the process with `status` at once:
// no static destructors run while other threads may still be using them.
[[noreturn]] void exit_process(int status);

// Writes "error: {message}" and a line feed to standard error, then exits with status 1. Once
// the process has been interrupted (base::catch_interrupts), writes "error: interrupted" and
// exits with 130 (SIGINT) or 143 (SIGTERM) instead.
[[noreturn]] void fail(std::string_view message);

}  // namespace server::sys
