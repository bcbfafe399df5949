#pragma once
// Reading font files for the font collection (internal to renderer_core::resources).

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fontconfig/fontconfig.h>

#include "renderer_core/resources/font_collection.h"

namespace renderer_core::resources {

// System fonts answer from fontconfig's cached character sets; registered fonts from the
// sorted code point ranges their cmap lists (read-only, so shared freely between threads).
struct CharCoverage {
    FcCharSet* set = nullptr;  // owned reference
    std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive, ascending
    explicit CharCoverage(FcCharSet* s) : set(s) {}
    explicit CharCoverage(std::vector<std::pair<char32_t, char32_t>> r) : ranges(std::move(r)) {}
    ~CharCoverage() {
        if (set) FcCharSetDestroy(set);
    }
    CharCoverage(const CharCoverage&) = delete;
    CharCoverage& operator=(const CharCoverage&) = delete;
};

// One face inside font bytes that HarfBuzz can read (sfnt data).
struct FaceBytes {
    std::shared_ptr<const FontSource> source;
    uint32_t index = 0;
};

// Splits a font file into its faces. WOFF and WOFF2 files are unpacked to plain sfnt data
// (one source per face), since the shaper reads sfnt only. Data that is no font gives none.
std::vector<FaceBytes> open_font_file(std::vector<uint8_t> bytes);

// Reads the names, style and character coverage of one face; nothing when the data does not
// hold a usable face.
std::optional<FontFace> inspect_face(const FaceBytes& face);

}  // namespace renderer_core::resources
