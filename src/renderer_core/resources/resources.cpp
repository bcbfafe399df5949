/*
 * Keeps the process-wide fonts, SVG font database and highlighter sets, and adds font directories
 * and aliases to them. init builds the single instance and publishes it through an atomic pointer,
 * which get reads and which must be set before get is called. load_font_directories records the
 * new directories, walks them, registers each font file it can read, then rebuilds the database
 * and swaps it in. Readers take copies or shared pointers under short locks, so they can go on
 * using what they got while a load is running.
 */
#include "renderer_core/resources/resources.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fault.h"
#include "base/files.h"
#include "base/log.h"
#include "base/trim.h"
#include "renderer_core/image_cache/image_cache.h"

namespace renderer_core::resources {

namespace {

constexpr const char* kTarget = "renderer_core::resources";

std::once_flag g_init_once;
std::atomic<Resources*> g_global{nullptr};  // resources::GLOBAL; never reset

// The extension of a file name: the text after its last '.', ASCII lower-cased; none when
// there is no '.' or the only one starts the name.
std::string font_extension(const std::filesystem::path& p) {
    std::string name = p.filename().string();
    size_t dot = name.rfind('.');
    // "a.b.TTF" gives "ttf", but ".ttf" is a hidden file without an extension and gives none.
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

// Compares exactly, so it relies on font_extension having lower-cased the text.
bool is_font_extension(const std::string& ext) {
    return ext == "ttf" || ext == "otf" || ext == "ttc" || ext == "otc" || ext == "woff" || ext == "woff2";
}

// Font files are read whole; this bounds what one file may make us allocate.
constexpr std::uint64_t kMaxFontFileBytes = std::uint64_t(1) << 30;

std::filesystem::path absolute_normal(const std::filesystem::path& p) {
    if (p.empty()) return p;  // names no directory (not the current one)
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(p, ec);
    // If the current directory cannot be determined, the path is still usable as given.
    if (ec) abs = p;
    abs = abs.lexically_normal();
    // Makes "/fonts/../fonts/" and "/fonts" compare equal, so a directory is not loaded twice. The
    // root has no relative part and stays "/".
    if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();  // "dir/" is "dir"
    return abs;
}

}  // namespace

std::vector<std::filesystem::path> walkdir(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    std::set<std::pair<dev_t, ino_t>> visited;
    // An explicit stack keeps deep trees from using up the call stack. The directory pushed last
    // is walked first.
    std::vector<std::filesystem::path> stack{root};
    while (!stack.empty()) {
        std::filesystem::path dir = std::move(stack.back());
        stack.pop_back();
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        struct stat st {};
        // Asking the open handle, not the path, identifies the very directory about to be listed.
        // If fstat fails the directory is skipped too.
        if (fstat(dirfd(d), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) {
            ::closedir(d);  // already walked: reached again through a link
            continue;
        }
        for (;;) {
            errno = 0;
            dirent* e = ::readdir(d);
            if (!e) break;  // end of listing, or a read error: keep what was found
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            std::filesystem::path p = dir / name;
            struct stat ps {};
            // stat follows links, so a link to a directory is walked. A dangling link fails here
            // and is returned as a file, leaving the error to whoever reads it.
            if (::stat(p.c_str(), &ps) == 0 && S_ISDIR(ps.st_mode))
                stack.push_back(std::move(p));
            else
                files.push_back(std::move(p));
        }
        ::closedir(d);
    }
    return files;
}

Resources::Resources()
    : fonts_(FontCollection::from_system()), font_db_(), sets_(&highlight::load_default_sets()) {}

void Resources::init() {
    std::call_once(g_init_once, [] {
        // The release store pairs with the acquire loads in get and initialized, so a thread that
        // sees the pointer also sees the finished object.
        g_global.store(new Resources(), std::memory_order_release);
        // The function asks for the database when it is called, so the image cache gets the one a
        // later directory load put in place.
        image_cache::set_font_db_source([] { return Resources::get().fontdb(); });
    });
}

Resources& Resources::get() {
    Resources* r = g_global.load(std::memory_order_acquire);
    if (!r) base::fault("renderer_core::Resources::init() must be called before rendering");
    return *r;
}

bool Resources::initialized() { return g_global.load(std::memory_order_acquire) != nullptr; }

FontCollection Resources::font_collection() {
    std::lock_guard lock(fonts_mutex_);
    return fonts_;
}

std::vector<std::filesystem::path> Resources::font_directories() {
    std::lock_guard lock(font_db_mutex_);
    return font_db_.dirs;
}

std::shared_ptr<const FontDb> Resources::fontdb() {
    std::lock_guard lock(font_db_mutex_);
    // The caller's shared pointer keeps this database alive even after a load has replaced it.
    return font_db_.db;
}

void Resources::load_font_directories(const std::vector<std::filesystem::path>& dirs) {
    // Files are read and the database is rebuilt with neither fonts_mutex_ nor font_db_mutex_
    // held, so text layout and SVG parsing never wait on the file system.
    std::lock_guard load_lock(load_mutex_);
    std::vector<std::filesystem::path> added;
    std::vector<std::filesystem::path> all;
    {
        std::lock_guard db_lock(font_db_mutex_);
        for (const std::filesystem::path& given : dirs) {
            std::filesystem::path dir = absolute_normal(given);
            // New entries are pushed as the loop runs, so a directory given twice in one call is
            // caught here as well.
            if (std::find(font_db_.dirs.begin(), font_db_.dirs.end(), dir) != font_db_.dirs.end()) continue;
            // Recorded before the scan: a missing or empty directory still counts as loaded.
            font_db_.dirs.push_back(dir);
            added.push_back(std::move(dir));
        }
        // The database is rebuilt from the whole list, not just the additions, so a copy is taken
        // for use after the lock is released.
        all = font_db_.dirs;
    }
    if (added.empty()) return;
    for (const std::filesystem::path& dir : added) {
        for (const std::filesystem::path& file : walkdir(dir)) {
            if (!is_font_extension(font_extension(file))) continue;
            base::Result<std::string> bytes = base::read_regular_file(file, kMaxFontFileBytes);
            if (!bytes) {
                VL_WARN(kTarget, fmt::format("failed to load font {}: {}", base::display(file), bytes.error().message));
                continue;
            }
            std::vector<uint8_t> data(bytes->begin(), bytes->end());
            // The string is given up before registration so that a large file is not held in
            // memory twice.
            bytes->clear();
            bytes->shrink_to_fit();
            {
                // Locked per file, so a layout thread waits for one registration at most, not for
                // the whole scan.
                std::lock_guard fonts_lock(fonts_mutex_);
                fonts_.register_fonts(std::move(data));
            }
            VL_DEBUG(kTarget, fmt::format("loaded font {}", base::display(file)));
        }
    }
    // load_mutex_ is still held. Without it, a call that saw only directory A could finish after
    // one that saw A and B, and put back a database lacking B.
    std::shared_ptr<const FontDb> db = FontDbState::build(all);
    std::lock_guard db_lock(font_db_mutex_);
    font_db_.db = std::move(db);
}

void Resources::set_font_aliases(const std::map<std::string, std::string>& aliases) {
    // Held for the whole loop, so the family check and the change that follows see the same
    // collection.
    std::lock_guard lock(fonts_mutex_);
    for (const auto& [key, family] : aliases) {
        // Only the key is trimmed; the family name is looked up exactly as given.
        std::optional<GenericFamily> generic = parse_generic_family(base::trim_ascii_white_space(key));
        if (!generic) {
            VL_WARN(kTarget, fmt::format("font-aliases: unknown generic family '{}'", key));
            continue;
        }
        if (!fonts_.has_family(family)) {
            VL_WARN(kTarget, fmt::format("font-aliases: font not found '{}'", family));
            continue;
        }
        fonts_.set_generic_family(*generic, family);
    }
}

}  // namespace renderer_core::resources
