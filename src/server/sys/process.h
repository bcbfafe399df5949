#pragma once
// Process-level helpers shared by the start-up path and the drivers: explicit exits, the
// "error: …" line, and the text of failed system calls.

#include <filesystem>
#include <string>
#include <string_view>

namespace server::sys {

// Flushes standard output and standard error, then ends the process with `status` at once:
// no static destructors run while other threads may still be using them.
[[noreturn]] void exit_process(int status);

// Writes "error: {message}" and a line feed to standard error, then exits with status 1.
[[noreturn]] void fail(std::string_view message);

// The system's description of an error number followed by " (os error {n})",
// e.g. "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

// A path as shown to the user: its bytes, with ill-formed UTF-8 replaced by U+FFFD.
std::string display(const std::filesystem::path& path);

// `dir` joined with the relative `name`, with a "/" between them unless `dir` is empty or
// already ends with one (so "." gives "./name").
std::filesystem::path join(const std::filesystem::path& dir, std::string_view name);

}  // namespace server::sys
