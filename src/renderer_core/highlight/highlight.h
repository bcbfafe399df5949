#pragma once
// Syntax highlighting of a text node's source code: byte offsets where coloured pieces start.
//
// The syntax definitions and colour themes are process-wide and immutable once loaded
// (`load_default_sets`, called by Resources::init). Highlighting itself keeps no shared state:
// each thread drives its own highlighter engine.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace renderer_core::highlight {

// A theme's foreground colour, 8-bit straight alpha, exactly as the theme gives it.
struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba8&) const = default;
};

// A highlighted piece starts at `offset` (a byte offset into the text) and runs to the next
// entry's offset (or the end of the text).
struct HighlightRange {
    std::size_t offset = 0;
    Rgba8 color;
    bool operator==(const HighlightRange&) const = default;
};

// One syntax definition as the lookup sees it.
struct SyntaxEntry {
    std::string name;                     // the definition's untranslated name
    std::vector<std::string> extensions;  // file extensions (or whole file names), ASCII lower case
};

// The default syntax definitions in search order: a lookup walks from the last entry to the
// first, so a later entry wins over an earlier one with the same extension.
struct SyntaxSet {
    std::vector<SyntaxEntry> syntaxes;
};

// The default colour themes by name.
struct ThemeSet {
    std::vector<std::string> names;
};

struct DefaultSets {
    SyntaxSet syntax_set;
    ThemeSet theme_set;
};

// Loads the default syntax definitions and themes (the highlighter's own plus our "Plain Text"
// syntax and "InspiredGitHub" theme) on the first call; later calls return the same sets.
// Concurrent first callers wait for the one load. A set without "Plain Text" or without any
// theme is an internal fault.
const DefaultSets& load_default_sets();

// The index in `set.syntaxes` of the syntax for `language`: the last definition with a
// file extension equal to it (ASCII case-insensitively), else the last one with that name
// (ASCII case-insensitively), else "Plain Text".
std::size_t find_syntax(const SyntaxSet& set, std::string_view language);

// The name of the theme for `theme`: the one with exactly that name, else "InspiredGitHub",
// else the name that sorts first.
const std::string& find_theme(const ThemeSet& set, std::string_view theme);

// Highlights `text` line by line (lines keep their "\n") with the syntax for `language` and the
// theme for `theme` (see find_syntax, find_theme). Returns entries in text order whose pieces
// cover every byte of the text; an empty text gives none. Reports no error. Ends the process as
// an internal fault when the default sets were not loaded (Resources::init does that).
std::vector<HighlightRange> highlight_text(std::string_view text, std::string_view language, std::string_view theme);

}  // namespace renderer_core::highlight
