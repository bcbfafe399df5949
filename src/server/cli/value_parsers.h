#pragma once
// Value parsers of the command line: numbers with the standard integer messages, the font
// alias pair and the target resolution.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "server/fonts.h"
#include "server/render/resolution.h"

namespace server::cli {

using render::Resolution;

// A signed 64-bit decimal ("+"/"-", then ASCII digits) that must lie in lo..=hi. Errors:
// "cannot parse integer from empty string", "invalid digit found in string", "number too
// large to fit in target type", "number too small to fit in target type", "{n} is not in {lo}..={hi}".
base::Result<uint64_t> parse_ranged_integer(std::string_view text, int64_t lo, int64_t hi);

// An unsigned 64-bit decimal ("+", then ASCII digits), with the same integer messages.
base::Result<uint64_t> parse_unsigned(std::string_view text);

// "GENERIC=FONTNAME", split at the first "="; both sides kept exactly, either may be empty.
// Error: "expected GENERIC=FONTNAME, got '{text}'".
base::Result<FontAlias> parse_font_alias(std::string_view text);

// "WxH", split at the first lower-case "x"; both unsigned 32-bit and non-zero. Errors, in the
// order they are tested: "expected WxH format, got '{}'", "invalid width '{}'",
// "invalid height '{}'", "width and height must be greater than zero".
base::Result<Resolution> parse_resolution(std::string_view text);

}  // namespace server::cli
