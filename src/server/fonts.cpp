#include "server/fonts.h"

namespace server {

void load_font_directories(const std::vector<std::filesystem::path>&) {
    // Resources::get().load_font_directories(dirs) goes here once the resources land.
}

void set_font_aliases(const FontAliasMap&) {
    // Resources::get().set_font_aliases(aliases) goes here once the resources land.
}

void apply_command_line_fonts(const std::vector<std::filesystem::path>& dirs,
                              const std::vector<cli::FontAlias>& aliases) {
    if (!dirs.empty()) load_font_directories(dirs);
    if (aliases.empty()) return;
    FontAliasMap map;
    for (auto& [generic, family] : aliases) map[generic] = family;
    set_font_aliases(map);
}

}  // namespace server
