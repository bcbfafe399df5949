#include "server/export/document_exports.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <variant>

#include "base/os_error.h"
#include "player/create/create_package.h"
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
ExportAnswer run_export(const ExportKind& kind, const SceneRunner& run, const Product& product) {
    auto rebuilt = rebuild(kind, run);
    if (auto* answer = std::get_if<ExportAnswer>(&rebuilt)) return std::move(*answer);
    auto& r = std::get<Rebuilt>(rebuilt);
    const std::string output = export_path(r.name);
    base::Status written = product(r, output);
    r.ws.dir.remove();
    if (!written.ok()) return failure(500, std::string(kind.failed) + written.error().message);
    return {200, {true, output, std::nullopt}};
}

// A new empty file beside `target` (".{name}.{random}.tmp", created exclusively, 0666 less the
// umask), for content that replaces the target only once it is whole.
base::Result<std::string> create_sibling(const std::string& target) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
    std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0;; ++attempt) {
        std::string suffix(8, ' ');
        for (char& c : suffix) c = kChars[rng() % (sizeof kChars - 1)];
        std::string temp = dir + "." + name + "." + suffix + ".tmp";
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return temp;
        }
        if (errno != EEXIST || attempt >= 100) return base::Error(base::os_error_text(errno));
    }
}

// The package is written beside `output` and renamed over it when whole, so a failure leaves
// an earlier package of that name byte for byte; the partial archive of a failed write is kept
// as "{output}.partial" for inspection (replacing an older one).
base::Status write_package(std::span<const std::filesystem::path> trees, uint32_t fps, const std::string& output) {
    VL_TRY(std::string temp, create_sibling(output));
    base::Status written = player::create::create_package(trees, fps, temp);
    const std::string target = written.ok() ? output : output + ".partial";
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        if (written.ok()) return base::Error(base::os_error_text(e));
    }
    return written;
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
