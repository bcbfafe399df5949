#pragma once
// Whole-file reads and writes, and directory chains.

#include <filesystem>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace server::sys {

// Reads the whole file as UTF-8 text. Fails with the system's error text (see
// os_error_text; a directory gives "Is a directory (os error 21)") or, when the bytes are
// not UTF-8, with "stream did not contain valid UTF-8".
base::Result<std::string> read_text_file(const std::filesystem::path& path);

// Creates the directory `path` and its missing parents; an existing directory is accepted
// (also one made by someone else meanwhile). Returns 0 or the error number: a regular file in
// the way gives EEXIST.
int create_dir_all(const std::string& path);

// Writes `bytes` to `path`, creating the file or truncating and replacing what it held. Fails
// with the system's error text.
base::Status write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace server::sys
