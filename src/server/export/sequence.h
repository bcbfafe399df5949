#pragma once
// Sequence files: a JSON object whose `scene_files` array lists the scene scripts of a sequence
// in playing order (elements that are not strings are skipped).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace server::exports {

// The largest sequence file read: a list of script names, far below this in any real project.
inline constexpr std::uint64_t max_sequence_bytes = std::uint64_t(16) << 20;

// The scene script paths of the sequence file at `seq_path`, or one of the four failures:
// "Failed to read sequence: {reason}" (the reasons of base::read_regular_text_file, as
// "{seq_path} is not a regular file" or "{seq_path} is larger than 16 MiB"),
// "Failed to parse sequence: {reader's message}",
// "Sequence has no scene_files" (not an object, no such key, or not an array) and "Sequence
// has no scene files" (no string element). Blocking.
base::Result<std::vector<std::string>> read_sequence(std::string_view seq_path);

// The same for sequence text already read.
base::Result<std::vector<std::string>> parse_sequence(std::string_view text);

}  // namespace server::exports
