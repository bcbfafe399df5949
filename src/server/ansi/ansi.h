#pragma once
// The colour codes and the two-line logo that `init` and the service banner write (written
// whatever standard output is connected to), and the styles of the command line's messages.

#include <string_view>

namespace server::ansi {

inline constexpr std::string_view reset = "\x1b[0m";
inline constexpr std::string_view bold = "\x1b[1m";
inline constexpr std::string_view underline = "\x1b[4m";
inline constexpr std::string_view red = "\x1b[31m";
inline constexpr std::string_view yellow = "\x1b[33m";
inline constexpr std::string_view grey = "\x1b[90m";
inline constexpr std::string_view bright_red = "\x1b[91m";
inline constexpr std::string_view bright_green = "\x1b[92m";
inline constexpr std::string_view bright_yellow = "\x1b[93m";
inline constexpr std::string_view bright_blue = "\x1b[94m";
inline constexpr std::string_view bright_magenta = "\x1b[95m";

// The product name in two staggered parts, each line indented by two spaces and ending
// with a line feed.
inline constexpr std::string_view logo_first_line = "  \x1b[1m\x1b[95mVel\x1b[0m\n";
inline constexpr std::string_view logo_second_line = "  \x1b[1m\x1b[94m   loran\x1b[0m\n";

}  // namespace server::ansi
