#include "server/export/document_exports.h"

#include <unistd.h>

#include <exception>
#include <new>
#include <variant>

#include "base/interrupt.h"
#include "base/json_write.h"
#include "base/pending_file.h"
#include "player/create/create_package.h"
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

// What tells the two exports apart, besides their product step.
struct ExportKind {
    const std::string& seq_path;
    const std::string& filename;
    uint32_t fps;
    std::string_view extension;          // ".pdf"
    std::string_view temp_prefix;        // "velloran-pdf-"
    std::string_view failed;             // "Failed to create PDF: ", before the product's message
};

// The steps both exports share, up to and including the `exports` directory.
std::variant<Rebuilt, ExportAnswer> rebuild(const ExportKind& kind, const SceneRunner& run) {
    auto name = check_filename(kind.filename);
    if (!name) return err(std::string(kInvalidFilename));
    auto scripts = read_sequence(kind.seq_path);
    if (!scripts.ok()) return err(std::move(scripts).error().message);
    auto ws = make_workspace(kind.temp_prefix, false);
    if (!ws.ok()) return failure(500, std::move(ws).error().message);
    Rebuilt rebuilt{with_extension(std::move(*name), kind.extension), std::max<uint32_t>(kind.fps, 1), std::move(*ws), {}};
    auto trees = rebuild_scenes(*scripts, rebuilt.fps, rebuilt.ws.trees, run);
    if (!trees.ok()) return failure(500, std::move(trees).error().message);
    rebuilt.trees = std::move(*trees);
    if (base::Status made = create_exports_dir(); !made.ok()) return failure(500, std::move(made).error().message);
    return rebuilt;
}

// A whole export: the shared steps, the product step into "exports/{name}", the workspace
// removed, then the answer.
template <class Product>
ExportAnswer run_export_steps(const ExportKind& kind, const SceneRunner& run, const Product& product) {
    auto rebuilt = rebuild(kind, run);
    if (auto* answer = std::get_if<ExportAnswer>(&rebuilt)) return std::move(*answer);
    auto& r = std::get<Rebuilt>(rebuilt);
    const std::string output = export_path(r.name);
    base::Status written = product(r, output);
    r.ws.dir.remove();
    if (!written.ok()) return failure(500, std::string(kind.failed) + written.error().message);
    return {200, {true, output, std::nullopt}};
}

// run_export_steps, where memory that runs out (or any other exception) is the export's failure
// record, never the service's end; the workspace goes as the steps unwind.
template <class Product>
ExportAnswer run_export(const ExportKind& kind, const SceneRunner& run, const Product& product) {
    try {
        return run_export_steps(kind, run, product);
    } catch (const std::bad_alloc&) {
        return failure(500, std::string(kind.failed) + "out of memory");
    } catch (const std::exception& e) {
        return failure(500, std::string(kind.failed) + e.what());
    }
}

// The package is written beside `output` and renamed over it when whole, so a failure leaves
// an earlier package of that name byte for byte; the partial archive of a failed write is kept
// as "{output}.partial" for inspection (replacing an older one).
base::Status write_package(std::span<const std::filesystem::path> trees, uint32_t fps, const std::string& output) {
    VL_TRY(base::PendingFile file, base::PendingFile::create_regular(output));
    base::Status written = player::create::create_package(trees, fps, file.path());
    // A stopped service keeps the earlier package: the new one is dropped unseen.
    if (written.ok() && base::interrupt_signal() != 0) return base::Error("interrupted");
    if (written.ok()) return file.commit();
    ::rename(file.path().c_str(), (output + ".partial").c_str());
    return written;
}

}  // namespace

std::string ExportPdfResult::to_json() const {
    std::string out = success ? R"({"success":true)" : R"({"success":false)";
    if (path) {
        out += R"(,"path":)";
        base::write_json_string(out, *path);
    }
    if (error) {
        out += R"(,"error":)";
        base::write_json_string(out, *error);
    }
    return out + "}";
}

ExportAnswer err(std::string message) { return failure(400, std::move(message)); }

ExportAnswer export_pdf(const ExportPdfParams& params, const SceneRunner& run) {
    return run_export({params.seq_path, params.filename, params.fps, ".pdf", "velloran-pdf-", "Failed to create PDF: "},
                      run, [&](const Rebuilt& r, const std::string& output) {
                          return write_sequence_pdf(r.trees, params.frame_selection, output);
                      });
}

ExportAnswer export_player(const ExportPlayerParams& params, const SceneRunner& run) {
    return run_export(
        {params.seq_path, params.filename, params.fps, ".vlpkg", "velloran-pkg-", "Failed to create package: "}, run,
        [](const Rebuilt& r, const std::string& output) { return write_package(r.trees, r.fps, output); });
}

}  // namespace server::exports
