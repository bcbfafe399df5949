#pragma once
// Whole-file reads and writes, directory chains, and paths as shown to the user. Replacing a
// file so that a failure leaves the old one is base/pending_file.h.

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

// Opens `path` for reading when it is a regular file. Anything else (FIFO, device, socket,
// directory) is looked at through an O_PATH descriptor only and never opened, so a FIFO never
// waits for a writer and no device acts on an open; the regular file itself is opened without
// blocking. Returns the descriptor, or -1 with errno set: EISDIR for a directory, ENXIO for
// other files that are not regular, else the error of open(2).
int open_regular_file(const std::filesystem::path& path);

// The same below the directory `dir_fd`, resolved by openat2(2) with `resolve` (RESOLVE_*
// flags; 0 for none). errno ENOSYS where the kernel lacks openat2.
int open_regular_file_at(int dir_fd, const std::string& relative, std::uint64_t resolve);

// The one reader for files that a user or a script controls (documents, tree files, sequence
// files, images, fonts, configuration): reads the whole of `path` when it is a regular file of
// at most `max_bytes`, opened as open_regular_file does, so that nothing blocks, acts on an
// open or outgrows the bound. Refusals name the file and the reason: "{path} is a directory",
// "{path} is not a regular file" (FIFO, device, socket; a link is followed), "{path} is larger
// than {bound}" (as in "256 MiB", judged by the size before reading and again while reading).
// A symbolic link that leads nowhere is named before the system's text, as "{path}: No such
// file or directory (os error 2)" (or "Too many levels of symbolic links"). Other failures give
// the system's error text alone, as "No such file or directory (os error 2)", which callers put
// after their own mention of the file.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The same for a file opened by open_regular_file (`fd` is closed); `path` names it in messages.
Result<std::string> read_regular_file(int fd, const std::filesystem::path& path, std::uint64_t max_bytes);

// read_regular_file for UTF-8 text: fails as it does, or with "stream did not contain valid
// UTF-8" as read_text_file does.
Result<std::string> read_regular_text_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// A byte count as the bounds are shown: "16 MiB", "1 GiB", "512 KiB", else "{n} bytes".
std::string format_bytes(std::uint64_t bytes);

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
