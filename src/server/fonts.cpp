/*
 * Passes font directories and aliases on to the process-wide renderer resources, folding the
 * command line's alias pairs into a map first.
 */
#include "server/fonts.h"

#include "renderer_core/resources/resources.h"

namespace server {

void load_font_directories(const std::vector<std::filesystem::path>& dirs) {
    renderer_core::Resources::get().load_font_directories(dirs);
}

void set_font_aliases(const FontAliasMap& aliases) { renderer_core::Resources::get().set_font_aliases(aliases); }

void apply_command_line_fonts(const std::vector<std::filesystem::path>& dirs,
                              const std::vector<FontAlias>& aliases) {
    if (!dirs.empty()) load_font_directories(dirs);
    if (aliases.empty()) return;
    FontAliasMap map;
    // Assignment lets the last pair win: ("serif", "A") then ("serif", "B") leaves "B".
    for (auto& [generic, family] : aliases) map[generic] = family;
    set_font_aliases(map);
}

}  // namespace server
