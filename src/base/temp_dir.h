#pragma once
// Private temporary directories for render jobs, exports and the player.
//
// Each directory is created exclusively below the system temporary directory with a random
// suffix and mode 0700, so two jobs never share one and no other local user can plant or read
// it. The guard removes it with its content, and so does an interrupt that ends the process
// while the guard holds it (base::end_interrupted).

#include <filesystem>
#include <string_view>

#include "base/interrupt.h"
#include "base/result.h"

namespace base {

// The system temporary directory: TMPDIR when it is set and not empty, else "/tmp".
std::filesystem::path system_temp_dir();

class TempDir {
public:
    // Creates "{system temporary directory}/{prefix}XXXXXX" (the X's random), e.g. with the
    // prefix "velloran-video-". Fails with the system's error text, as "Failed to create temp
    // dir" callers want it: "No such file or directory (os error 2)" and the like.
    static Result<TempDir> create(std::string_view prefix);

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Removes the directory and its content; errors are ignored.
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }

    // Removes the directory now (errors ignored); the guard then owns nothing.
    void remove();
    // Leaves the directory in place; the guard then owns nothing.
    void keep();

private:
    TempDir(std::filesystem::path path, InterruptUndo undo) : path_(std::move(path)), undo_(std::move(undo)) {}
    std::filesystem::path path_;  // empty when the guard owns nothing
    InterruptUndo undo_;          // registers path_ while the guard owns it
};

}  // namespace base
