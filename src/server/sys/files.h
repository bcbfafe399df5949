#pragma once
// Whole-file reads of UTF-8 text.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace server::sys {

// Reads the whole file as UTF-8 text. Fails with the system's error text (see
// os_error_text; a directory gives "Is a directory (os error 21)") or, when the bytes are
// not UTF-8, with "stream did not contain valid UTF-8".
base::Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace server::sys
