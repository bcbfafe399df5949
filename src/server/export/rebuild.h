#pragma once
// What the sequence exports share: their private working directory, the rebuild of every scene
// script of the sequence into an animation document (a tree file), and the `exports` directory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/temp_dir.h"
#include "server/sys/child.h"

namespace server::exports {

// One run of the scene generator: the script (as the sequence file writes it) at a frame rate
// into the tree file `output`. Fails with the run's message.
using SceneRunner =
    std::function<base::Status(const std::string& script, uint32_t fps, const std::filesystem::path& output)>;

// The private directory of one export, "{system temporary directory}/{prefix}XXXXXX" (created
// exclusively, mode 0700), and the directory in it that receives the tree files: the directory
// itself, or its `json` subdirectory next to a `frames` one when `with_frames`. Fails with
// "Failed to create temp dir: {reason}". The guard removes everything on every outcome.
struct Workspace {
    base::TempDir dir;
    std::filesystem::path trees;
    std::filesystem::path frames;  // empty unless with_frames
};
base::Result<Workspace> make_workspace(std::string_view prefix, bool with_frames);

// Runs the scripts one after another into "{trees_dir}/scene_{index}.json" and returns those
// paths in script order. The first failure stops the loop (later scripts are not run) and is
// returned as "Failed to process '{script}': {run's message}".
base::Result<std::vector<std::filesystem::path>> rebuild_scenes(std::span<const std::string> scripts, uint32_t fps,
                                                                const std::filesystem::path& trees_dir,
                                                                const SceneRunner& run);

// The prologue every run of one export gets: the configured path joined to the current (project)
// directory, an absolute one unchanged; none when none is configured or the current directory
// cannot be told.
std::optional<std::filesystem::path> resolve_prologue(const std::optional<std::string>& configured);

// One run of the scene generator (`python3 -m velloran`, without --debug) with a fresh run id
// from the launcher's counter, standard output read and dropped, standard error kept: success,
// or "failed to spawn python3: {reason}", "python3 exited with code {…}: {…}" or "python3 did
// not produce output file" (see generator_outcome). Nothing cancels it. Blocking.
base::Status run_python_to_json(const std::string& script, const std::optional<std::filesystem::path>& prologue,
                                uint32_t fps, const std::filesystem::path& output);

// The runner of an export's rebuilds: run_python_to_json with the prologue taken for the export.
SceneRunner python_runner(std::optional<std::filesystem::path> prologue);

// The outcome of a finished generator run as its message: "failed to spawn python3: {reason}",
// "python3 exited with code {Some(n)|None}: {standard error, trimmed}", or "python3 did not
// produce output file" when nothing exists at `output` after a successful exit.
base::Status generator_outcome(const base::Result<sys::ChildExit>& run, const std::filesystem::path& output);

// Creates "exports" in the current (project) directory with missing parents. Fails with
// "Failed to create exports dir: {reason}".
base::Status create_exports_dir();

}  // namespace server::exports
