#pragma once
// Looking at other processes and waiting for conditions, for tests of what the service starts.

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace server::testing {

// True while the process exists and has not ended (a zombie counts as ended).
bool process_alive(pid_t pid);

// Polls `condition` every few milliseconds until it holds or `timeout` passes; returns its
// last value.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace server::testing
