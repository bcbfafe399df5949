#pragma once
// `init DIRECTORY`: writes the project template.

#include <filesystem>
#include <span>
#include <string_view>

namespace server {

// One file of the project template: its path relative to the project directory and its bytes.
struct TemplateFile {
    std::string_view path;
    std::string_view content;
};

// The template files, in the order they are written.
std::span<const TemplateFile> project_template();

// Creates `directory` (with missing parents), its `scenes` and `sequences` subdirectories, and
// every template file that does not exist yet, reporting each step. Existing paths are never
// touched. On the first failure prints its message and ends the process with status 1.
void run_init(const std::filesystem::path& directory);

}  // namespace server
