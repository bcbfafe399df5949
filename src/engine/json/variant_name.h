#pragma once
// Reading the name of a plain enumeration (text alignments, node kinds, layout kinds).

#include <cstddef>
#include <span>
#include <string_view>

#include "engine/json/reader.h"

namespace engine::json {

// Reads one of `names` and returns its index. Accepted forms:
//   "name"              the name as a string (exact, case-sensitive)
//   {"name": null}      an object whose single key is the name, with null as its value
// Another string or key fails with "unknown variant `{}`, expected {}" listing `names`;
// a number, boolean, array or null with "expected value". The caller handles null first
// where the value is optional.
Result<std::size_t> read_variant_name(Reader& r, std::span<const std::string_view> names);

}  // namespace engine::json
