#pragma once
#include <string>

namespace base {

// The system's description of an error number followed by " (os error {n})",
// e.g. "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

}  // namespace base
