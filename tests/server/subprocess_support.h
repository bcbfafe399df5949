#pragma once
// Runs the real velloran executable (or any program) and captures what it writes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/temp_dir.h"

namespace server::testing {

struct RunResult {
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;   // the signal that ended it, if any
    std::string out;  // standard output (with standard error too when merged)
    std::string err;
    // With RunOptions::interrupt: how long the process ran on after the (first) signal.
    std::optional<std::chrono::milliseconds> after_interrupt;
};

struct RunOptions {
    std::map<std::string, std::optional<std::string>> env;  // overrides; nullopt removes the variable
    std::filesystem::path cwd;                               // empty: the test's own
    bool merge_stderr = false;                               // standard error into `out`, in order
    bool as_nobody = false;           // when run by root: drop to uid/gid 65534 so permissions bind
    bool stdout_reader_gone = false;  // standard output is a pipe whose reading end is already closed
    // When set, files may grow to this many bytes only, and a write beyond fails with EFBIG (as
    // on a full disk) instead of raising SIGXFSZ.
    std::optional<uint64_t> file_size_limit;
    // When set, the process may reserve this many bytes of address space only (prlimit --as).
    std::optional<uint64_t> address_space_limit;
    // When set, `signal` is sent to the process once `when` (given the standard output so far,
    // asked on every output and every 20 ms) first returns true.
    struct Interrupt {
        int signal = 0;
        std::function<bool(const std::string& out)> when;
        // When set, the signal is sent once more this long after the first.
        std::optional<std::chrono::milliseconds> again_after = {};
    };
    std::optional<Interrupt> interrupt;
    // When set, the process is killed (SIGKILL) once it has run this long: a hang then fails
    // the test instead of stalling the suite.
    std::optional<std::chrono::seconds> kill_after;
};

// Runs argv[0] (a path) with the given arguments; argv entries are raw bytes.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs the velloran executable; `args` excludes the program name.
RunResult run_velloran(const std::vector<std::string>& args, const RunOptions& options = {});

// A fresh directory below the system temporary directory, removed with its content.
// A test may take the owner's permissions away from it; they are given back before removal.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    base::TempDir dir_;
};

// The executable `name` in the first PATH directory that holds one, or "" when none does.
std::string find_in_path(const std::string& name);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);
// The names of the entries of `dir`, sorted; none when `dir` does not exist.
std::vector<std::string> names_in(const std::filesystem::path& dir);

}  // namespace server::testing
