#pragma once
// The process-wide render resources: the font collection that text layout draws from, the
// extra font directories and aliases applied to it, and (wired in with the image cache) the
// SVG font database and the highlighter's syntax and theme sets.
//
// Lock order: the font collection mutex before the font database mutex, always.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "renderer_core/highlight/highlight.h"
#include "renderer_core/resources/font_collection.h"
#include "renderer_core/resources/font_db.h"

namespace renderer_core::resources {

class Resources {
public:
    // Initialises the process-wide instance once (system fonts through fontconfig); later calls
    // do nothing. Concurrent first callers wait until the one initialisation has finished.
    static void init();
    // The process-wide instance. Used before init() it ends the process as an internal fault.
    static Resources& get();
    // Whether init() has completed (for drivers that must not fault).
    static bool initialized();

    // Loads the font files below each directory not loaded before (compared as absolute,
    // lexically normal paths, so a relative path resolves against the current directory at
    // the time of the call). Regular files whose extension is ttf, otf, ttc, otc, woff or woff2
    // are read and registered; unreadable files, FIFOs, devices and files over 1 GiB are logged
    // and skipped. Never fails. No lock that readers take is held while files are read, so a
    // render meanwhile may still see the previous font database.
    void load_font_directories(const std::vector<std::filesystem::path>& dirs);

    // Points CSS generic families ("serif", "monospace", …; white space around the key is
    // ignored, letter case is not) at font families. Unknown generic names and families that
    // no font has are logged and skipped. Never fails.
    void set_font_aliases(const std::map<std::string, std::string>& aliases);

    // A copy of the font collection for a per-thread layout engine: it shares the fonts and
    // aliases added later. Taken under the font collection mutex.
    FontCollection font_collection();

    // The extra font directories loaded so far, in first-load order (absolute paths).
    std::vector<std::filesystem::path> font_directories();

    // The current SVG font database (system fonts plus the extra directories). Taken under the
    // font database mutex only.
    std::shared_ptr<const FontDb> fontdb();

    // The highlighter's syntax and theme sets, loaded once at init.
    const highlight::SyntaxSet& syntax_set() const { return sets_->syntax_set; }
    const highlight::ThemeSet& theme_set() const { return sets_->theme_set; }

private:
    Resources();

    std::mutex load_mutex_;  // one load_font_directories at a time; taken before the others
    std::mutex fonts_mutex_;  // guards fonts_; taken before font_db_mutex_
    FontCollection fonts_;

    std::mutex font_db_mutex_;  // guards font_db_ (its directory list only grows)
    FontDbState font_db_;

    const highlight::DefaultSets* sets_;  // process-wide, immutable
};

// Every non-directory entry below `root` (links followed): the files of a directory before
// those of its subdirectories, entries in the order the system lists them. Directories are
// remembered by device and inode, so a cycle of links ends. Unreadable directories are skipped.
std::vector<std::filesystem::path> walkdir(const std::filesystem::path& root);

}  // namespace renderer_core::resources

namespace renderer_core {
using resources::Resources;
}
