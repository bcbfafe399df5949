/*
 * Turns a JSON sequence file into the ordered list of its scene script paths. read_sequence checks
 * the path, reads the text under a size limit and hands it to parse_sequence, which reads one JSON
 * value and collects the strings of the array that scene_files_of finds in it. A failed step
 * returns at once, with an error text that tells the steps apart.
 */
#include "server/export/sequence.h"

#include <filesystem>
#include <variant>

#include "base/files.h"
#include "engine/json/reader.h"

namespace server::exports {

namespace {

namespace json = engine::json;

const json::Array* scene_files_of(const json::Value& value) {
    const auto* object = std::get_if<json::Object>(&value.data);
    if (!object) return nullptr;
    // A key given twice counts as its last occurrence, as in a JSON map.
    const json::Array* files = nullptr;
    // get_if gives null for a value that is not an array, so {"scene_files": ["a.py"],
    // "scene_files": 3} ends with null although the first occurrence was usable.
    for (const json::Member& m : *object)
        if (m.key == "scene_files") files = std::get_if<json::Array>(&m.value.data);
    return files;
}

}  // namespace

base::Result<std::vector<std::string>> parse_sequence(std::string_view text) {
    json::Reader reader(text);
    auto value = reader.read_value();
    if (value.ok()) {
        base::Status end = reader.finish();
        if (!end.ok()) return base::Error::format("Failed to parse sequence: {}", end.error().message);
    } else {
        return base::Error::format("Failed to parse sequence: {}", value.error().message);
    }
    const json::Array* files = scene_files_of(*value);
    if (!files) return base::Error("Sequence has no scene_files");
    std::vector<std::string> scripts;
    // ["a.py", 7, "b.py"] gives two scripts; [7] gives none and fails below.
    for (const json::Value& element : *files)
        if (const auto* path = std::get_if<std::string>(&element.data)) scripts.push_back(*path);
    if (scripts.empty()) return base::Error("Sequence has no scene files");
    return scripts;
}

base::Result<std::vector<std::string>> read_sequence(std::string_view seq_path) {
    // A NUL would cut the path short where the system reads it.
    if (seq_path.find('\0') != std::string_view::npos)
        return base::Error("Failed to read sequence: file name contained an unexpected NUL byte");
    auto text = base::read_regular_text_file(std::filesystem::path(std::string(seq_path)), max_sequence_bytes);
    if (!text.ok()) return base::Error::format("Failed to read sequence: {}", text.error().message);
    return parse_sequence(*text);
}

}  // namespace server::exports
