/*
 * Reads the state of processes from the text files under /proc and polls for conditions. A process
 * can end between any two reads, so a file that cannot be opened gives an empty or default result.
 * The lookups of children, liveness and processor time share the parsing of stat, while the thread
 * count goes through the status file.
 */
#include "server/process_support.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace server::testing {

std::vector<std::string> stat_fields(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return {};
    // "pid (comm) S …": the state follows the last ')', since comm may hold anything.
    size_t close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t child = std::stoi(name);
        // The child may have ended since the directory was listed; its fields are then empty, and
        // the size check below skips it.
        const std::vector<std::string> fields = stat_fields(child);
        if (fields.size() > 1 && fields[0] != "Z" && fields[1] == std::to_string(pid)) out.push_back(child);
    }
    return out;
}

std::string process_name(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::vector<pid_t> processes_named(std::string_view name) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid_text = entry.path().filename();
        if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(pid_text);
        // Linux cuts a program's command name to 15 characters, so a longer `name` does not match
        // here.
        if (process_name(pid) == name) out.push_back(pid);
    }
    return out;
}

bool environment_holds(pid_t pid, std::string_view entry) {
    std::ifstream env("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
    // Entries are separated by NUL bytes and compared whole: "A=1" does not match "A=10". The last
    // one may lack its NUL, in which case it ends with the text.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        if (std::string_view(text).substr(at, end - at) == entry) return true;
        at = end + 1;
    }
    return false;
}

std::optional<std::string> status_field(pid_t pid, std::string_view key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The colon must follow the key at once, so "Vm" does not match "VmRSS:"; the size check
        // keeps that index within the line.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':')
            return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

bool process_alive(pid_t pid) {
    std::vector<std::string> fields = stat_fields(pid);
    return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

double cpu_seconds(pid_t pid) {
    const std::vector<std::string> fields = stat_fields(pid);
    // The list starts at field 3, so field n is at index n - 3. Both values are clock ticks: 150 +
    // 50 at 100 ticks a second give 2.0.
    if (fields.size() < 13) return 0;
    // Fields 14 and 15: utime and stime.
    return (std::stod(fields[11]) + std::stod(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

int thread_count(pid_t pid) {
    const std::optional<std::string> threads = status_field(pid, "Threads");
    return threads ? std::stoi(*threads) : -1;
}

size_t open_descriptors(pid_t pid) {
    size_t n = 0;
    std::error_code ec;
    // With the error code, a process that has gone gives 0 instead of an exception, and an error
    // on the way ends the count.
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // One more look after the deadline catches a condition that came true during the last
        // sleep.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace server::testing
