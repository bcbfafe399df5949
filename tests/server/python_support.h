#pragma once
// The Python stand-in for the scene generator (tests/server/python/velloran), and what it logs.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace server::testing {

// Puts the stand-in on PYTHONPATH for this process and its children, and has it log each
// start to `log` (an empty path: no log).
void use_python_standin(const std::filesystem::path& log);

// The environment a velloran process needs to find the stand-in and log to `log`.
std::vector<std::pair<std::string, std::string>> python_standin_env(const std::filesystem::path& log);

// One start of the stand-in as it logged it.
struct StandinRun {
    std::vector<std::string> argv;  // the full command line, "python3" first
    pid_t pid = 0;
    pid_t pgid = 0;
    std::string cwd;
};
std::vector<StandinRun> read_standin_log(const std::filesystem::path& log);

// Sets an environment variable for its lifetime, restoring the old value after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace server::testing
