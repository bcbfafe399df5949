#pragma once
// Looking at other processes and waiting for conditions, for tests of what the service starts.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server::testing {

// The fields of /proc/{pid}/stat after the command name: the state first (field 3 in proc(5)),
// then the parent's pid, and so on. Empty when the process is gone.
std::vector<std::string> stat_fields(pid_t pid);

// The value of the line "{key}:" of /proc/{pid}/status as written (e.g. "  1234 kB" for
// "VmRSS"), or nothing when the process or the line is missing.
std::optional<std::string> status_field(pid_t pid, std::string_view key);

// The live (not zombie) children of `pid`.
std::vector<pid_t> children_of(pid_t pid);

// Its command name (/proc/{pid}/comm, as ps shows it), or "" when it is gone.
std::string process_name(pid_t pid);

// Every process whose command name is `name`, zombies included.
std::vector<pid_t> processes_named(std::string_view name);

// Whether the environment of `pid` holds `entry` (as "KEY=value"); false when it is gone.
bool environment_holds(pid_t pid, std::string_view entry);

// True while the process exists and has not ended (a zombie counts as ended).
bool process_alive(pid_t pid);

// The processor time (user and system) the process has used so far, in seconds; 0 when it is
// gone.
double cpu_seconds(pid_t pid);
// Its threads, or -1 when it is gone.
int thread_count(pid_t pid);
// Its open descriptors (the entries of /proc/{pid}/fd).
size_t open_descriptors(pid_t pid);

// Polls `condition` every few milliseconds until it holds or `timeout` passes; returns its
// last value.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace server::testing
