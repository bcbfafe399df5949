#pragma once
// Whole-file reads and writes, directory chains, and paths as shown to the user.

#include <filesystem>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// Reads the whole file as bytes. Fails with the system's error text.
Result<std::string> read_file(const std::filesystem::path& path);

// Reads the whole file as UTF-8 text. Fails with the system's error text (see
// os_error_text; a directory gives "Is a directory (os error 21)") or, when the bytes are
// not UTF-8, with "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

// Creates the directory `path` and its missing parents; an existing directory is accepted
// (also one made by someone else meanwhile). Returns 0 or the error number: a regular file in
// the way gives EEXIST.
int create_dir_all(const std::string& path);

// Writes all of `bytes` to the open descriptor `fd`, retrying short and interrupted writes.
// Fails with the system's error text.
Status write_all(int fd, std::span<const uint8_t> bytes);

// Writes `bytes` to `path`, creating the file or truncating and replacing what it held. Fails
// with the system's error text.
Status write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// A path as shown to the user: its bytes, with ill-formed UTF-8 replaced by U+FFFD.
std::string display(const std::filesystem::path& path);

// `dir` joined with the relative `name`, with a "/" between them unless `dir` is empty or
// already ends with one (so "." gives "./name").
std::filesystem::path join(const std::filesystem::path& dir, std::string_view name);

}  // namespace base
