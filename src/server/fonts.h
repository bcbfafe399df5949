#pragma once
// Extra fonts and generic-family aliases from the command line or velloran.toml, added to the
// process-wide resources.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace server {

// A generic CSS family and the font family it should use, e.g. ("sans-serif", "DejaVu Sans").
using FontAlias = std::pair<std::string, std::string>;

using FontAliasMap = std::map<std::string, std::string>;  // CSS generic family -> font family

// Registers the fonts below each directory (relative ones resolve against the current directory).
void load_font_directories(const std::vector<std::filesystem::path>& dirs);

// Points each generic family at its font family; unknown names are logged and skipped.
void set_font_aliases(const FontAliasMap& aliases);

// The render commands' --font-dir and --font-alias: directories first, then the aliases
// collected in order (a later pair for the same family replaces an earlier one). An empty
// list makes no call at all.
void apply_command_line_fonts(const std::vector<std::filesystem::path>& dirs,
                              const std::vector<FontAlias>& aliases);

}  // namespace server
