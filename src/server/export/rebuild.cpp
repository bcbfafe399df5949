/*
 * Rebuilds a sequence's scene scripts into JSON tree files by running python3 once per script.
 * rebuild_scenes takes a directory, such as the trees path from make_workspace, and a runner, such
 * as the one from python_runner, and calls that runner for each script in turn. The runner builds
 * the command, waits for the child and lets generator_outcome turn the exit into success or a
 * message, which rebuild_scenes prefixes with the script's name.
 */
#include "server/export/rebuild.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/files.h"
#include "base/os_error.h"
#include "base/log.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "server/lancher/command.h"
#include "server/export/names.h"

namespace server::exports {

base::Result<Workspace> make_workspace(std::string_view prefix, bool with_frames) {
    auto dir = base::TempDir::create(prefix);
    if (!dir.ok()) return base::Error::format("Failed to create temp dir: {}", dir.error().message);
    Workspace ws{std::move(*dir), {}, {}};
    // The local dir has been moved from by now, so paths have to be read from ws.dir.
    ws.trees = ws.dir.path();
    if (with_frames) {
        ws.trees = base::join(ws.dir.path(), "json");
        ws.frames = base::join(ws.dir.path(), "frames");
        for (const auto& sub : {ws.trees, ws.frames})
            if (::mkdir(sub.c_str(), 0700) != 0)
                return base::Error::format("Failed to create temp dir: {}", base::os_error_text(errno));
    }
    return ws;
}

base::Result<std::vector<std::filesystem::path>> rebuild_scenes(std::span<const std::string> scripts, uint32_t fps,
                                                                const std::filesystem::path& trees_dir,
                                                                const SceneRunner& run) {
    std::vector<std::filesystem::path> trees;
    trees.reserve(scripts.size());
    for (size_t i = 0; i < scripts.size(); ++i) {
        // Named by position, not by script, so a script listed twice gets two files: scene_0.json
        // and scene_1.json.
        std::filesystem::path output = base::join(trees_dir, fmt::format("scene_{}.json", i));
        base::Status done = run(scripts[i], fps, output);
        if (!done.ok()) return base::Error::format("Failed to process '{}': {}", scripts[i], done.error().message);
        trees.push_back(std::move(output));
    }
    return trees;
}

std::optional<std::filesystem::path> resolve_prologue(const std::optional<std::string>& configured) {
    if (!configured) return std::nullopt;
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return cwd / *configured;
}

base::Status generator_outcome(const base::Result<sys::ChildExit>& run, const std::filesystem::path& output) {
    if (!run.ok()) return base::Error::format("failed to spawn python3: {}", run.error().message);
    if (!run->success()) {
        // Exit code 3 is written as Some(3); a run ended by a signal has no exit code and is
        // written as None.
        std::string code = run->signal == 0 ? fmt::format("Some({})", run->exit_code) : "None";
        return base::Error::format("python3 exited with code {}: {}", code, base::trim_unicode_white_space(base::to_lossy_utf8(run->err)));
    }
    struct stat st {};
    // Only existence is tested, so an empty file, or one left at this path before the run, also
    // passes.
    if (::stat(output.c_str(), &st) != 0) return base::Error("python3 did not produce output file");
    return {};
}

base::Status run_python_to_json(const std::string& script, const std::optional<std::filesystem::path>& prologue,
                                uint32_t fps, const std::filesystem::path& output) {
    // The id is used up even when the NUL check below refuses the run before any child starts.
    const uint64_t run_id = lancher::take_run_id();
    VL_INFO("server::package", "run_python_to_json for player package", {"run_id", run_id}, {"path", script});
    const std::vector<std::string> argv = lancher::build_python_cmd(script, prologue, fps, false, output).argv();
    // A NUL would cut an argument short where the system reads it.
    for (const std::string& arg : argv)
        if (arg.find('\0') != std::string::npos)
            return base::Error("failed to spawn python3: nul byte found in provided data");
    // Standard error has to be captured here because generator_outcome quotes it when python3
    // fails.
    return generator_outcome(
        sys::run_child(argv, {.out = sys::ChildOutput::Discard, .err = sys::ChildOutput::Capture, .own_group = true}),
        output);
}

SceneRunner python_runner(std::optional<std::filesystem::path> prologue) {
    // The closure owns the prologue, so the runner can be copied into a job and outlive the caller
    // that made it.
    return [prologue = std::move(prologue)](const std::string& script, uint32_t fps, const std::filesystem::path& output) {
        return run_python_to_json(script, prologue, fps, output);
    };
}

base::Status create_exports_dir() {
    // The call returns an errno value, with 0 for success, so the reason comes from e and not from
    // errno.
    if (int e = base::create_dir_all("exports"))
        return base::Error::format("Failed to create exports dir: {}", base::os_error_text(e));
    return {};
}

}  // namespace server::exports
