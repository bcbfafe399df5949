#pragma once
#include <string_view>

namespace base {

// An internal fault: a broken invariant of our own. Prints the message on standard
// error and ends the whole process at once, without unwinding.
[[noreturn]] void fault(std::string_view message);

}  // namespace base
