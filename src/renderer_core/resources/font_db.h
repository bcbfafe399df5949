#pragma once
// The font database SVG text is laid out with: immutable fontconfig configurations built from
// the system font configuration plus the extra font directories of the project.
//
// librsvg lays SVG text out when it draws, through Pango's per-thread default font map, so a
// thread that draws an SVG binds its font map to a database first (`bind_thread_font_map`).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _FcConfig FcConfig;

namespace renderer_core::resources {

// One snapshot of the fonts available to SVG text. Never modified after it is built; shared by
// reference count, so a reader keeps the snapshot it took while a newer one replaces it.
class FontDb {
public:
    // Takes ownership of one reference to `config`, built with the extra font directories `dirs`.
    explicit FontDb(FcConfig* config, std::vector<std::filesystem::path> dirs = {});
    ~FontDb();
    FontDb(const FontDb&) = delete;
    FontDb& operator=(const FontDb&) = delete;

    // The fontconfig configuration with its fonts built; valid while this database lives.
    FcConfig* config() const { return config_; }
    // Unique per database within the process: tells snapshots apart without comparing contents.
    std::uint64_t generation() const { return generation_; }
    // The extra font directories added to the system fonts, in order and absolute: what a
    // database with the same fonts is built from in another process, which may work from
    // another directory.
    const std::vector<std::filesystem::path>& dirs() const { return dirs_; }

private:
    FcConfig* config_;
    std::uint64_t generation_;
    std::vector<std::filesystem::path> dirs_;
};

// The font database part of the process resources: the extra directories loaded so far and the
// current database. Guarded by the owner's mutex; the database it points to needs no guard.
struct FontDbState {
    // Extra font directories in the order they were first loaded; only grows.
    std::vector<std::filesystem::path> dirs;
    // The current database; replaced (never changed) when `dirs` changes.
    std::shared_ptr<const FontDb> db;

    // Starts with no extra directories and a database of the system fonts.
    FontDbState();

    // Builds a new database: the system font configuration (FONTCONFIG_FILE, else the user file
    // and /etc/fonts), the directories it names (or the well-known font directories, with a
    // warning, when it names none), then `extra_dirs` in order. TrueType and OpenType files
    // (ttf, ttc, otf, otc) are taken; web fonts are not. Missing directories add nothing.
    static std::shared_ptr<const FontDb> build(const std::vector<std::filesystem::path>& extra_dirs);
};

// Makes SVG text drawn on the calling thread use `db`'s fonts: points the thread's Pango font map
// at `db` unless it already is and no fonts were discarded since. Call it before every librsvg
// draw or layout on a thread.
void bind_thread_font_map(const FontDb& db);

// After a failed SVG drawing: every thread lays out its next SVG text with a new font map.
// cairo shares each font face between all threads, and a size the face cannot be scaled to leaves
// it in an error state that every later use meets. The fonts of a new map look their faces up
// again, and cairo makes a new face in place of one in an error state.
void discard_svg_fonts();

// Makes `db`'s configuration fontconfig's default one. Libraries that start fontconfig on their
// own (Pango does, on a thread of its own, for every new font map) then find it started instead
// of reading the system configuration files once more. For a process whose every font comes
// from `db` (an SVG judge worker).
void set_default_font_config(const FontDb& db);

// The environment that decides which system configuration files a database reads.
struct FontConfigEnv {
    std::optional<std::string> fontconfig_file;  // FONTCONFIG_FILE
    std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
    std::optional<std::string> home;             // HOME

    static FontConfigEnv from_process();
};

// Reads the system configuration files in the order a database takes them, through `load`,
// which reads one file (with its includes) and returns whether it could be read and parsed:
// FONTCONFIG_FILE alone when set; otherwise the user's fontconfig/fonts.conf, then
// local.conf only when there is no user file or it failed, then fonts.conf, both in
// `system_dir`. A missing file is not offered to `load`; a file whose canonical path was already
// read is not read again.
void read_system_config(const FontConfigEnv& env, const std::function<bool(const std::filesystem::path&)>& load,
                        const std::filesystem::path& system_dir = "/etc/fonts");

}  // namespace renderer_core::resources
