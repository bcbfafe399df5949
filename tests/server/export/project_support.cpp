/*
 * Moves the whole process into a test's own directory and back, and records events under a lock.
 * The current directory and TMPDIR are process-wide, so two ProjectDir objects may nest but not
 * otherwise overlap. The destructor body restores both before root_ is destroyed, so the process
 * has left the directory by then.
 */
#include "server/export/project_support.h"

#include <algorithm>
#include <cstdlib>

namespace server::testing {

ProjectDir::ProjectDir() : old_cwd_(std::filesystem::current_path()) {
    if (const char* t = std::getenv("TMPDIR")) old_tmpdir_ = t;
    std::filesystem::create_directory(tmp());
    setenv("TMPDIR", tmp().c_str(), 1);
    std::filesystem::current_path(path());
}

ProjectDir::~ProjectDir() {
    std::filesystem::current_path(old_cwd_);
    if (old_tmpdir_) setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else unsetenv("TMPDIR");
}

std::vector<std::string> ProjectDir::leftovers() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(tmp()))
        if (e.path().filename().native().starts_with("velloran-") && !e.path().filename().native().starts_with("velloran-test-"))
            names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The returned sink captures this log's address, so the log must outlive it.
exports::EventSink EventLog::sink() {
    return [this](std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    };
}

std::vector<std::string> EventLog::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

}  // namespace server::testing
