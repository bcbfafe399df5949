#pragma once
// Process-level helpers shared by the start-up path and the drivers: explicit exits, the
// "error: …" line, and the text of failed system calls.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/files.h"

namespace server::sys {

// Flushes standard output and standard error, then ends the process with `status` at once:
// no static destructors run while other threads may still be using them.
[[noreturn]] void exit_process(int status);

// Writes "error: {message}" and a line feed to standard error, then exits with status 1. Once
// the process has been interrupted (base::catch_interrupts), writes "error: interrupted" and
// exits with 130 (SIGINT) or 143 (SIGTERM) instead.
[[noreturn]] void fail(std::string_view message);

// The system's description of an error number followed by " (os error {n})",
// e.g. "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

// Path helpers now live in base; kept here under their old names for the server's call sites.
using base::display;
using base::join;

}  // namespace server::sys
