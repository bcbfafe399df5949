#pragma once
// Points a package document's image strings at the files extracted from the package.

#include <map>
#include <string>
#include <string_view>

namespace player::open {

// Replaces every JSON string of `text` (values and member names alike) whose text equals a key
// of `paths` by that key's path, written as a JSON string. The strings are compared by their
// text, not by their spelling: "img/bild_\u00fc.png" and "img\/bild_ü.png" both match the key
// "img/bild_ü.png", whichever escapes the generator chose. A string is matched only whole, and
// each is rewritten at most once, so the result does not depend on the order of the keys.
// Everything else stays byte for byte, faults included, for the document parser to report.
std::string rewrite_image_strings(std::string_view text, const std::map<std::string, std::string, std::less<>>& paths);

}  // namespace player::open
