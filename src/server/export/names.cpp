/*
 * Checks a requested file name, completes its extension and forms its path; export_path checks
 * nothing itself, so check_filename has to come first.
 */
#include "server/export/names.h"

#include "base/trim.h"

namespace server::exports {

std::optional<std::string> check_filename(std::string_view filename) {
    std::string_view name = base::trim_unicode_white_space(filename);
    // The explicit length 3 keeps the NUL in the set, where a plain literal would end.
    if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
        name.find("..") != std::string_view::npos)
        return std::nullopt;
    return std::string(name);
}

std::string with_extension(std::string name, std::string_view extension) {
    if (!std::string_view(name).ends_with(extension)) name += extension;
    return name;
}

std::string export_path(std::string_view name) { return "exports/" + std::string(name); }

}  // namespace server::exports
