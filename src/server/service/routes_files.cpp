// The project file routes: list, read, save and create files below the project directory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <span>
#include <variant>

#include "base/files.h"
#include "base/os_error.h"
#include "base/pending_file.h"
#include "base/utf8.h"
#include "server/fonts.h"
#include "server/runtime/blocking.h"
#include "server/service/handlers.h"
#include "server/service/project_files.h"
#include "server/service/requests.h"

namespace server::service {

namespace {

constexpr uint32_t listing_depth = 6;
// The largest file GET /file reads, as large as a document the command line reads: the bound
// keeps one request from holding the whole disk in memory.
constexpr uint64_t max_read_bytes = uint64_t(256) << 20;

Response invalid_path() { return text_response(400, "invalid path"); }

// A whole file as UTF-8 text, or the answer for why it cannot be read. Only regular files
// are read, so a FIFO or a link to a device fails at once instead of holding a pool thread.
std::variant<std::string, Response> read_project_file(const std::string& path) {
    int fd = base::open_regular_file(path);
    if (fd < 0) return errno == ENOENT ? text_response(404, "file not found") : text_response(500, "could not read file");
    auto text = base::read_regular_file(fd, path, max_read_bytes);
    if (!text.ok() || !base::is_valid_utf8(*text)) return text_response(500, "could not read file");
    return std::move(text).value();
}

// Where a save is recorded for the file watcher: the canonical parent joined with the file
// name. Nothing when the parent does not resolve or the path ends in no file name.
std::optional<std::string> save_key(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string parent = slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (parent.empty()) parent = ".";
    char* resolved = ::realpath(parent.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string key(resolved);
    std::free(resolved);
    if (!key.ends_with('/')) key += '/';
    key += name;
    return key;
}

// One lock per file being written, so two saves of one file never interleave their writes:
// each leaves a whole body, the later one wins.
class WriteLocks {
public:
    std::shared_ptr<std::mutex> lock_for(const std::string& key) {
        std::lock_guard lock(mutex_);
        std::erase_if(locks_, [](const auto& kv) { return kv.second.expired(); });
        auto& weak = locks_[key];
        auto strong = weak.lock();
        if (!strong) {
            strong = std::make_shared<std::mutex>();
            weak = strong;
        }
        return strong;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

WriteLocks& write_locks() {
    static WriteLocks locks;
    return locks;
}

std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Reloads the project's own velloran.toml after a save; the error's text when it cannot be
// loaded (then nothing changes and nothing is sent).
std::optional<std::string> reload_config(const AppState& state) {
    auto loaded = config::ProjectConfig::load("velloran.toml");
    if (!loaded.ok()) return loaded.error().message;
    const config::ProjectConfig& cfg = *loaded;
    load_font_directories({cfg.font_directories.begin(), cfg.font_directories.end()});
    set_font_aliases(cfg.font_aliases);
    state.config->replace(cfg);
    state.config_tx.send(cfg);  // nobody listening is fine
    return std::nullopt;
}

enum class CreateKind { File, Directory };

// Creates the entry unless something is there already (tested and created in one step).
Response create_entry(const std::filesystem::path& path, CreateKind kind) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return text_response(409, "already exists");
    int err = 0;
    if (kind == CreateKind::File) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) err = errno;
        else ::close(fd);
    } else if (::mkdir(path.c_str(), 0777) != 0) {
        err = errno;
    }
    if (err == EEXIST) return text_response(409, "already exists");
    if (err != 0) return text_response(500, base::os_error_text(err));
    return empty_response(204);
}

boost::asio::awaitable<Response> create_handler(Context& ctx, CreateKind kind_arg) {
    const CreateKind kind = kind_arg;  // see server/runtime/blocking.h: parameters are not captured safely
    auto body = read_json_body(ctx, "NewItemBody", {{"dir", JsonKind::String}, {"name", JsonKind::String}}, true);
    if (!body) co_return std::move(body).refusal();
    auto path = safe_create_path((*body)["dir"].get_ref<const std::string&>(),
                                 (*body)["name"].get_ref<const std::string&>());
    if (!path) co_return invalid_path();
    auto job = [p = *path, kind] { return create_entry(p, kind); };
    Response answer = co_await runtime::run_blocking(std::move(job));
    co_return answer;
}

}  // namespace

boost::asio::awaitable<Response> ls_handler(Context&) {
    std::string json;
    try {
        auto job = [] { return dir_tree_json(build_dir_tree(".", listing_depth)); };
        json = co_await runtime::run_blocking(std::move(job));
    } catch (const std::exception&) {
        json = "[]";
    }
    co_return json_response(200, std::move(json));
}

boost::asio::awaitable<Response> file_handler(Context& ctx) {
    auto query = read_query(ctx.query(), {{"path"}});
    if (!query) co_return std::move(query).refusal();
    std::string path = query->at("path");
    if (!project_path_ok(path)) co_return invalid_path();
    auto job = [path] { return read_project_file(path); };
    auto read = co_await runtime::run_blocking(std::move(job));
    if (auto* refused = std::get_if<Response>(&read)) co_return std::move(*refused);
    co_return text_response(200, std::move(std::get<std::string>(read)));
}

boost::asio::awaitable<Response> file_save_handler(Context& ctx) {
    auto query = read_query(ctx.query(), {{"path"}});
    if (!query) co_return std::move(query).refusal();
    auto text = read_text_body(ctx);
    if (!text) co_return std::move(text).refusal();
    std::string path = query->at("path");
    if (!project_path_ok(path)) co_return invalid_path();

    // Recorded before the write, so the watcher's events for it find the record.
    std::optional<std::string> key = save_key(path);
    if (key) {
        std::lock_guard lock(ctx.state.recent_saves->mutex);
        ctx.state.recent_saves->value.insert_or_assign(*key, std::chrono::steady_clock::now());
    }
    auto job = [&] {
        auto file_lock = write_locks().lock_for(key.value_or(path));
        std::lock_guard lock(*file_lock);
        const std::string& bytes = *text;
        // The new content goes to a hidden file beside the one saved and is renamed over it;
        // both, and the end of a link saved through, are this save's to the watcher too.
        auto record = [&saves = *ctx.state.recent_saves](const std::string& made) {
            if (std::optional<std::string> made_key = save_key(made)) {
                std::lock_guard lock(saves.mutex);
                saves.value.insert_or_assign(*made_key, std::chrono::steady_clock::now());
            }
        };
        return base::write_regular_file(
            path, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), record);
    };
    auto written = co_await runtime::run_blocking(std::move(job));
    if (!written.ok()) co_return text_response(500, written.error().message);

    if (last_component(path) == "velloran.toml")
        if (auto problem = reload_config(ctx.state)) co_return text_response(422, std::move(*problem));
    co_return empty_response(204);
}

boost::asio::awaitable<Response> new_file_handler(Context& ctx) { return create_handler(ctx, CreateKind::File); }

boost::asio::awaitable<Response> new_dir_handler(Context& ctx) { return create_handler(ctx, CreateKind::Directory); }

}  // namespace server::service
