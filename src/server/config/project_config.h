#pragma once
// velloran.toml: the project configuration file at the root of every project directory.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace server::config {

struct ProjectConfig {
    uint32_t fps = 24;                                   // key "fps"
    std::optional<std::string> prologue;                 // key "prologue": script every build includes first
    std::vector<std::string> font_directories;           // key "font_directories", in file order
    std::map<std::string, std::string> font_aliases;     // key "font-aliases": CSS generic family -> font family

    bool operator==(const ProjectConfig&) const = default;

    // Far beyond any real configuration; bounds what a hostile file costs.
    static constexpr uint64_t max_file_bytes = 16 << 20;

    // Reads and parses the file. Only a regular file of at most `max_file_bytes` is read, so a
    // FIFO or a device in its place fails at once. Fails with the read error's text (the
    // system's, e.g. "No such device or address (os error 6)" for a FIFO, or "stream did not
    // contain valid UTF-8") or with a TOML diagnostic: "TOML parse error at line L, column C",
    // the source line under a gutter with "^" marks, then the description; every line ends
    // with a line feed. Unknown keys are ignored; absent keys keep their defaults.
    static base::Result<ProjectConfig> load(const std::filesystem::path& path);

    // The same for text already in memory.
    static base::Result<ProjectConfig> parse(std::string_view text);
};

}  // namespace server::config
