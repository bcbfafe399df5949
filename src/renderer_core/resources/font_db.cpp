#include "renderer_core/resources/font_db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "base/fault.h"
#include "base/files.h"
#include "base/log.h"

namespace renderer_core::resources {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "renderer_core::resources";

std::atomic<std::uint64_t> next_generation{1};

std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// fontconfig scans the system directories itself and takes every format FreeType opens: keep
// web fonts out of the SVG database. Its globs are case-sensitive, hence both spellings.
constexpr const char* kRejectWebFonts =
    "<?xml version=\"1.0\"?><fontconfig><selectfont><rejectfont>"
    "<glob>*.woff</glob><glob>*.woff2</glob><glob>*.WOFF</glob><glob>*.WOFF2</glob>"
    "</rejectfont></selectfont></fontconfig>";

// The largest size FreeType scales a font to: its sizes are whole pixels in 16 bits.
constexpr double kMaxFontPixels = 65535.0;

// SVG text asked for at a larger size is laid out at the largest. Pango asks for such sizes when a
// drawing is zoomed in: it measures a transformed font's metrics with a font of its size times the
// zoom, whose size in Pango's integer units can even wrap round to a negative number. cairo would
// put the font's face in an error state that every later use of the face meets.
std::string clamp_sizes_rule() {
    return fmt::format(
        "<?xml version=\"1.0\"?><fontconfig>"
        "<match target=\"pattern\"><test name=\"pixelsize\" compare=\"more\"><double>{0}</double></test>"
        "<edit name=\"pixelsize\" mode=\"assign\"><double>{0}</double></edit></match>"
        "<match target=\"pattern\"><test name=\"pixelsize\" compare=\"less\"><double>0</double></test>"
        "<edit name=\"pixelsize\" mode=\"assign\"><double>{0}</double></edit></match>"
        "</fontconfig>",
        kMaxFontPixels);
}

// How often SVG fonts were discarded; a thread whose font map is older replaces it.
std::atomic<std::uint64_t> svg_font_discards{0};

bool readable_file(const fs::path& p) {
    // Opened as every file of the user's is: a FIFO named like a font never holds the scan.
    int fd = base::open_regular_file(p);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool names_font_dirs(FcConfig* config) {
    FcStrList* dirs = FcConfigGetFontDirs(config);
    if (!dirs) return false;
    bool any = FcStrListNext(dirs) != nullptr;
    FcStrListDone(dirs);
    return any;
}

void add_dir(FcConfig* config, const fs::path& dir) {
    // Fails for a missing or unreadable directory, which then adds nothing.
    FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(dir.c_str()));
}

// TrueType and OpenType files, the extension all lower or all upper case.
bool is_font_file(const fs::path& p) {
    static constexpr std::string_view kExtensions[] = {".ttf", ".ttc", ".otf", ".otc",
                                                       ".TTF", ".TTC", ".OTF", ".OTC"};
    std::string ext = p.extension().string();
    return std::ranges::find(kExtensions, ext) != std::end(kExtensions);
}

// Adds the font files below `root`, following links but entering each directory once (by
// device and inode), so that a link cycle ends.
void add_font_tree(FcConfig* config, const fs::path& root) {
    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        fs::path dir = std::move(stack.back());
        stack.pop_back();
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !seen.insert({st.st_dev, st.st_ino}).second)
            continue;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            std::error_code type_ec;
            if (fs::is_directory(p, type_ec)) stack.push_back(p);
            // Only regular files: FreeType would wait forever opening a FIFO.
            else if (is_font_file(p) && fs::is_regular_file(p, type_ec))
                FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(p.c_str()));
        }
    }
}

}  // namespace

FontDb::FontDb(FcConfig* config, std::vector<fs::path> dirs)
    : config_(config), generation_(next_generation.fetch_add(1)), dirs_(std::move(dirs)) {}

FontDb::~FontDb() { FcConfigDestroy(config_); }

FontDbState::FontDbState() : db(build({})) {}

FontConfigEnv FontConfigEnv::from_process() {
    return {env_var("FONTCONFIG_FILE"), env_var("XDG_CONFIG_HOME"), env_var("HOME")};
}

void read_system_config(const FontConfigEnv& env, const std::function<bool(const fs::path&)>& load,
                        const fs::path& system_dir) {
    std::set<fs::path> read;
    auto read_once = [&](const fs::path& p) {
        std::error_code ec;
        fs::path canonical = fs::canonical(p, ec);
        if (ec) return false;  // missing
        if (!read.insert(canonical).second) return true;
        return load(p);
    };

    if (env.fontconfig_file) {
        read_once(*env.fontconfig_file);
        return;
    }
    std::optional<fs::path> user;
    if (env.xdg_config_home) user = fs::path(*env.xdg_config_home) / "fontconfig" / "fonts.conf";
    else if (env.home) user = fs::path(*env.home) / ".config" / "fontconfig" / "fonts.conf";
    bool user_ok = user && read_once(*user);
    if (!user_ok) read_once(system_dir / "local.conf");
    read_once(system_dir / "fonts.conf");
}

std::shared_ptr<const FontDb> FontDbState::build(const std::vector<fs::path>& extra_dirs) {
    FcConfig* config = FcConfigCreate();
    if (!config) base::fault("fontconfig: out of memory creating a configuration");
    std::vector<fs::path> dirs;
    for (const fs::path& dir : extra_dirs) {
        std::error_code ec;
        fs::path absolute = dir.empty() ? dir : fs::absolute(dir, ec);  // an empty one names no directory
        dirs.push_back(ec ? dir : std::move(absolute));
    }
    auto db = std::make_shared<const FontDb>(config, std::move(dirs));

    FontConfigEnv env = FontConfigEnv::from_process();
    read_system_config(env, [&](const fs::path& p) {
        if (!readable_file(p)) return false;
        return FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(p.c_str()), FcTrue) == FcTrue;
    });
    FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kRejectWebFonts), FcFalse);
    FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(clamp_sizes_rule().c_str()), FcFalse);
    // The snapshot must never change under its readers.
    FcConfigSetRescanInterval(config, 0);

    bool fallback = !names_font_dirs(config);
    FcConfigBuildFonts(config);
    if (fallback) {
        VL_WARN(kTarget, "Fallback to loading from known font dir paths.");
        add_dir(config, "/usr/share/fonts/");
        add_dir(config, "/usr/local/share/fonts/");
        if (env.home) {
            add_dir(config, fs::path(*env.home) / ".fonts");
            add_dir(config, fs::path(*env.home) / ".local/share/fonts");
        }
    }
    for (const fs::path& dir : db->dirs()) add_font_tree(config, dir);
    return db;
}

void set_default_font_config(const FontDb& db) { FcConfigSetCurrent(db.config()); }

void bind_thread_font_map(const FontDb& db) {
    // The database this thread's font map uses. The map holds a reference to the database's
    // configuration, so a bound snapshot outlives its FontDb. At thread exit (for the main
    // thread: at process exit) the map is released, which GLib would not do for the main thread.
    struct Binding {
        std::uint64_t generation = 0;  // 0: not bound yet
        std::uint64_t discards = 0;
        ~Binding() {
            if (generation != 0) pango_cairo_font_map_set_default(nullptr);
        }
    };
    thread_local Binding binding;
    std::uint64_t discards = svg_font_discards.load(std::memory_order_acquire);
    if (binding.generation == db.generation() && binding.discards == discards) return;
    // A fresh font map rather than reconfiguring the thread's current one: making it the default
    // releases the old map with everything it cached.
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!map || !PANGO_IS_FC_FONT_MAP(map)) base::fault("Pango has no fontconfig-based font map");
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), db.config());
    pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map));
    g_object_unref(map);
    binding.generation = db.generation();
    binding.discards = discards;
}

void discard_svg_fonts() { svg_font_discards.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace renderer_core::resources
