#include "server/export/document_exports.h"

#include <variant>

#include "renderer_core/scene/scene_json.h"
#include "server/export/names.h"
#include "server/export/sequence.h"

namespace server::exports {

namespace {

ExportAnswer failure(int status, std::string message) { return {status, {false, std::nullopt, std::move(message)}}; }

// What the product step starts from: the rebuilt tree files in script order, the raised frame
// rate and the final output name; the workspace holds the tree files until the answer.
struct Rebuilt {
    std::string name;
    uint32_t fps = 1;
    Workspace ws;
    std::vector<std::filesystem::path> trees;
};

// The steps both exports share, up to and including the `exports` directory.
std::variant<Rebuilt, ExportAnswer> rebuild(const std::string& seq_path, const std::string& filename, uint32_t fps,
                                            std::string_view extension, std::string_view temp_prefix,
                                            const SceneRunner& run) {
    auto name = check_filename(filename);
    if (!name) return err(std::string(kInvalidFilename));
    auto scripts = read_sequence(seq_path);
    if (!scripts.ok()) return err(std::move(scripts).error().message);
    auto ws = make_workspace(temp_prefix, false);
    if (!ws.ok()) return failure(500, std::move(ws).error().message);
    Rebuilt rebuilt{with_extension(std::move(*name), extension), std::max<uint32_t>(fps, 1), std::move(*ws), {}};
    auto trees = rebuild_scenes(*scripts, rebuilt.fps, rebuilt.ws.trees, run);
    if (!trees.ok()) return failure(500, std::move(trees).error().message);
    rebuilt.trees = std::move(*trees);
    if (base::Status made = create_exports_dir(); !made.ok()) return failure(500, std::move(made).error().message);
    return rebuilt;
}

}  // namespace

std::string ExportPdfResult::to_json() const {
    std::string out = success ? R"({"success":true)" : R"({"success":false)";
    if (path) {
        out += R"(,"path":)";
        renderer_core::scene::write_json_string(out, *path);
    }
    if (error) {
        out += R"(,"error":)";
        renderer_core::scene::write_json_string(out, *error);
    }
    return out + "}";
}

ExportAnswer err(std::string message) { return failure(400, std::move(message)); }

ExportAnswer export_pdf(const ExportPdfParams& params, const SceneRunner& run) {
    auto rebuilt = rebuild(params.seq_path, params.filename, params.fps, ".pdf", "velloran-pdf-", run);
    if (auto* answer = std::get_if<ExportAnswer>(&rebuilt)) return std::move(*answer);
    auto& r = std::get<Rebuilt>(rebuilt);
    const std::string output = export_path(r.name);
    base::Status written = write_sequence_pdf(r.trees, params.frame_selection, output);
    r.ws.dir.remove();
    if (!written.ok()) return failure(500, fmt::format("Failed to create PDF: {}", written.error().message));
    return {200, {true, output, std::nullopt}};
}

}  // namespace server::exports
