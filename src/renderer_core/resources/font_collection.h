#pragma once
// The font collection that text layout draws its fonts from: the system's fonts as fontconfig
// lists them, the fonts registered from memory (project font directories), and the mapping of
// the CSS generic families to family names.
//
// A FontCollection is a handle: copies share one state, so a copy taken by a per-thread layout
// engine sees every font registered and every alias set afterwards. Readers work on immutable
// snapshots (FontSet); each change publishes a new snapshot under a new generation number.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace renderer_core::resources {

enum class GenericFamily : uint8_t {
    Serif,
    SansSerif,
    Monospace,
    Cursive,
    Fantasy,
    SystemUi,
    UiSerif,
    UiSansSerif,
    UiMonospace,
    UiRounded,
    Emoji,
    Math,
    FangSong,
};
inline constexpr size_t kGenericFamilyCount = 13;

// The CSS name of a generic family ("sans-serif", "ui-monospace", …).
std::string_view generic_family_name(GenericFamily g);
// Exact, case-sensitive match of a CSS generic family name; nothing for any other text.
std::optional<GenericFamily> parse_generic_family(std::string_view name);
// The form family names are compared in: Unicode lower case (names match case-insensitively).
std::string fold_family_name(std::string_view name);

// The bytes of one font file: a system file mapped into memory on first use, or bytes
// registered from memory. Immutable and shared by every face of the file.
class FontSource {
public:
    static std::shared_ptr<const FontSource> from_file(std::string path);
    static std::shared_ptr<const FontSource> from_bytes(std::vector<uint8_t> bytes);
    ~FontSource();
    FontSource(const FontSource&) = delete;
    FontSource& operator=(const FontSource&) = delete;

    // The whole file; empty when a system file cannot be read.
    std::span<const uint8_t> data() const;
    // The file path of a system font; empty for registered bytes.
    const std::string& path() const { return path_; }

private:
    FontSource() = default;
    std::string path_;
    std::vector<uint8_t> bytes_;
    struct Mapping;
    std::unique_ptr<Mapping> mapping_;  // lazily mapped file (system fonts)
};

// Which characters a face has glyphs for (opaque; backed by fontconfig's character sets).
struct CharCoverage;
bool covers(const CharCoverage& coverage, char32_t c);

enum class FontStyle : uint8_t { Normal, Italic, Oblique };

// One face of a font file and the properties that font matching reads.
struct FontFace {
    std::shared_ptr<const FontSource> source;
    uint32_t index = 0;        // face index inside a collection file
    std::string family;        // the primary family name, as the font gives it
    std::vector<std::string> family_keys;  // every family name of the face, folded
    float weight = 400;        // CSS weight of the default instance
    float weight_min = 400;    // weight range of a variable font ('wght' axis); min = max otherwise
    float weight_max = 400;
    FontStyle style = FontStyle::Normal;
    float stretch = 1.0f;      // 1 = normal width
    std::shared_ptr<const CharCoverage> coverage;
};

// One immutable state of the collection.
struct FontSet {
    uint64_t generation = 0;  // unique across the process for every published state
    std::vector<std::shared_ptr<const FontFace>> faces;
    std::unordered_map<std::string, std::vector<uint32_t>> families;  // folded name -> face indices
    std::array<std::vector<std::string>, kGenericFamilyCount> generics;  // folded family names, preferred first
    std::vector<uint32_t> fallback;  // face indices in per-character fallback order

    // The faces of a family (folded name), or nullptr.
    const std::vector<uint32_t>* family(std::string_view folded) const;
};

class FontCollection {
public:
    // An empty collection (no fonts, no generic families).
    FontCollection();
    // The system's fonts and generic-family substitutions, through fontconfig's own
    // configuration loading (FONTCONFIG_FILE, XDG_CONFIG_HOME, HOME).
    static FontCollection from_system();

    std::shared_ptr<const FontSet> snapshot() const;
    // The generation of the current snapshot; a cheap check for a changed collection.
    uint64_t generation() const;

    // Registers every face that a font file's bytes hold (TrueType/OpenType, collections,
    // WOFF, WOFF2) under its family names. Data that is not a font adds nothing.
    // Returns the number of faces added.
    size_t register_fonts(std::vector<uint8_t> bytes);
    // Whether a family of that name (compared case-insensitively) has a face.
    bool has_family(std::string_view name) const;
    // Makes `family` the whole list of the generic family.
    void set_generic_family(GenericFamily generic, std::string_view family);

private:
    struct Shared;
    explicit FontCollection(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

}  // namespace renderer_core::resources
