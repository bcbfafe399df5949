#pragma once
// Whole-file reads and writes, directory chains, and paths as shown to the user.

#include <filesystem>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// Reads the whole file as bytes. Fails with the system's error text, or with "larger than the
// limit of {max_bytes} bytes" as soon as more than `max_bytes` have been read (an endless device
// such as /dev/zero included).
Result<std::string> read_file(const std::filesystem::path& path, size_t max_bytes = SIZE_MAX);

// Reads the whole file as UTF-8 text. Fails as read_file does (a directory gives "Is a
// directory (os error 21)"), or, when the bytes are not UTF-8, with "stream did not contain
// valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path, size_t max_bytes = SIZE_MAX);

// Reads the whole of the regular file `path`, refusing more than `max_bytes`. The file is opened
// without blocking, so a FIFO never waits for a writer, and anything that is not a regular file
// (FIFO, device, socket, directory) is refused before a byte is read. Fails with the system's
// error text: "Is a directory (os error 21)", "No such device or address (os error 6)" for
// other non-regular files, "File too large (os error 27)" beyond the bound.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Opens the regular file `path` for reading, without blocking (a FIFO never waits for a writer),
// and returns its descriptor (close-on-exec; the caller closes it). Anything that is not a
// regular file is refused as read_regular_file refuses it.
Result<int> open_regular_file(const std::filesystem::path& path);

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
