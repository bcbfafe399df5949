#pragma once
// An export test's own world: a project directory that is the current directory and a private
// system temporary directory (TMPDIR), both restored and removed afterwards; and a thread-safe
// recorder of export events.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/export/events.h"
#include "server/subprocess_support.h"

namespace server::testing {

class ProjectDir {
public:
    ProjectDir();
    ~ProjectDir();
    ProjectDir(const ProjectDir&) = delete;
    ProjectDir& operator=(const ProjectDir&) = delete;

    const std::filesystem::path& path() const { return root_.path(); }
    std::filesystem::path tmp() const { return root_.path() / "tmp"; }
    // The "velloran-…" directories (other than the tests' own) left in the private temporary directory (sorted names).
    std::vector<std::string> leftovers() const;

private:
    TempDir root_;
    std::filesystem::path old_cwd_;
    std::optional<std::string> old_tmpdir_;
};

class EventLog {
public:
    exports::EventSink sink();
    std::vector<std::string> events() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace server::testing
