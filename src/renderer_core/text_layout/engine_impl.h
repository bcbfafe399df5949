#pragma once
// The inside of a per-thread text layout engine: its font caches and the shaped paragraph.
// Private to renderer_core::text_layout; the only file set that sees HarfBuzz and ICU types.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <hb.h>
#include <unicode/brkiter.h>
#include <unicode/ubidi.h>

#include "renderer_core/resources/font_collection.h"
#include "renderer_core/text_layout/text_layout.h"

namespace renderer_core::text_layout {

// One face at one point of its design space, at the font's units-per-em as HarfBuzz scale
// (positions come out in font units and are scaled in float by size / upem).
struct FontInstance {
    std::shared_ptr<const resources::FontSource> source;  // keeps the bytes alive
    hb_face_t* face = nullptr;  // owned reference
    hb_font_t* font = nullptr;  // owned
    float upem = 1000;
    unsigned glyph_count = 0;
    float ascent = 0, descent = 0, line_gap = 0;  // font units; descent positive downwards
    std::optional<glyph_cache::DecorationMetrics> decoration;  // font units
    bool varied = false;  // variation coordinates not all zero
    hb_codepoint_t space_glyph = 0;
    bool has_space_glyph = false;
    std::unordered_map<hb_codepoint_t, path_utils::PathVerbs> outlines;  // font units, y up
    // Outlines scaled to pixels, shared with the lines that use them; key: glyph id << 32 | the
    // scale's bits.
    std::unordered_map<uint64_t, glyph_cache::SharedOutline> scaled_outlines;

    ~FontInstance();
    bool has_char(char32_t c) const;
};

// A span's style as shaping needs it.
struct SpanStyle {
    std::string_view family;
    float size = 0;  // pixels; 0 for sizes that are not positive finite numbers
    float weight = 400;
    bool italic = false;
};

// The fonts of one family list at one weight and style, in list order.
struct StyleFonts {
    std::vector<FontInstance*> fonts;
    float weight = 400;
    bool italic = false;
};

struct ShapedGlyph {
    uint32_t id = 0;
    float x_advance = 0, x_offset = 0, y_offset = 0;  // pixels
    bool blank = false;  // a line break or control character: drawn as nothing
};

struct Run {
    uint32_t start = 0, end = 0;  // bytes of the line text
    uint32_t span = 0;
    uint8_t level = 0;  // bidi embedding level
    FontInstance* font = nullptr;
    float size = 0;
    float scale = 0;  // size / upem
    uint32_t glyph_begin = 0, glyph_end = 0;  // into Paragraph::glyphs, visual order
};

enum ClusterFlag : uint8_t {
    kWhitespace = 1,
    kSpaceOrNbsp = 2,  // U+0020 or U+00A0: the clusters justification widens
    kBreakBefore = 4,  // a line may start here
    kMandatoryBefore = 8,  // a line must start here (after a hard break)
};

struct Cluster {
    uint32_t start = 0, end = 0;  // bytes
    uint32_t run = 0;
    uint32_t glyph_begin = 0, glyph_end = 0;
    float advance = 0;
    uint8_t flags = 0;
    uint8_t level = 0;
    uint8_t para_level = 0;  // base level of the bidi paragraph
};

struct VisualLine {
    uint32_t cluster_begin = 0, cluster_end = 0;  // logical order
    float advance = 0;      // without trailing white space
    float trailing = 0;     // advance of the trailing white space
    float top = 0, baseline = 0, height = 0;
    bool wrapped = false;   // ended by wrapping (not by a hard break or the end of the text)
    uint8_t para_level = 0;
};

// Scratch vectors are kept between calls to save allocations, but one huge text must not pin its
// memory to the thread for good: beyond this many elements they are freed after use.
inline constexpr size_t kKeptScratchElements = size_t(1) << 16;

template <class V>
void release_if_large(V& v) {
    if (v.capacity() > kKeptScratchElements) V().swap(v);
}

// One shaped, broken line text.
struct Paragraph {
    std::vector<ShapedGlyph> glyphs;
    std::vector<Run> runs;
    std::vector<Cluster> clusters;  // logical order
    std::vector<VisualLine> lines;
    float width = 0;
    float height = 0;
    bool bidi = false;  // some cluster is right-to-left

    void release_if_large() {
        text_layout::release_if_large(glyphs);
        text_layout::release_if_large(runs);
        text_layout::release_if_large(clusters);
        text_layout::release_if_large(lines);
    }
};

struct TextLayoutEngine::Impl {
    explicit Impl(const resources::FontCollection& fonts);
    ~Impl();

    // Picks up a changed font collection state (fonts registered, aliases set).
    void refresh_fonts();

    // Fonts.
    FontInstance* instance(const resources::FontFace& face, float weight);
    const StyleFonts& style_fonts(const SpanStyle& style);
    FontInstance* fallback_font(char32_t c, const StyleFonts& style);
    FontInstance* font_for(char32_t c, const StyleFonts& style);

    // The paragraph of a line text before line breaking: bidi, fonts, shaping, clusters and
    // break opportunities; then breaking into visual lines at an optional maximum width.
    void build_layout(std::string_view text, const std::vector<SpanStyle>& styles, const std::vector<SpanRange>& ranges,
                      Paragraph& out);
    void break_lines(std::string_view text, std::optional<float> max_width, Paragraph& p);

    // Glyph outlines in font units (cached per instance).
    const path_utils::PathVerbs& outline(FontInstance& font, hb_codepoint_t glyph);
    // The outline scaled by `scale` (pixels, y up, relative to the glyph origin), shared by every
    // glyph instance of that font, glyph and scale (cached per instance).
    glyph_cache::SharedOutline scaled_outline(FontInstance& font, hb_codepoint_t glyph, float scale);

    resources::FontCollection collection;
    std::shared_ptr<const resources::FontSet> fonts;  // current state
    std::map<std::tuple<const resources::FontSource*, uint32_t, float>, std::unique_ptr<FontInstance>> instances;
    struct OpenFace {
        std::shared_ptr<const resources::FontSource> source;  // the bytes the face reads
        hb_face_t* face = nullptr;                             // owned reference
    };
    std::map<std::pair<const resources::FontSource*, uint32_t>, OpenFace> faces;
    std::map<std::tuple<std::string, float, bool>, StyleFonts> styles;  // cleared on a font change
    std::unordered_map<uint64_t, FontInstance*> fallbacks;             // cleared on a font change
    size_t cached_outlines = 0;

    hb_buffer_t* buffer = nullptr;
    UBiDi* bidi = nullptr;
    UBiDi* line_bidi = nullptr;
    std::unique_ptr<icu::BreakIterator> breaker;
    hb_draw_funcs_t* draw_funcs = nullptr;

    // Scratch buffers reused between calls.
    std::vector<char32_t> cps;
    std::vector<uint32_t> cp_bytes;
    std::vector<char16_t> u16;
    std::vector<uint32_t> u16_bytes;
    Paragraph scratch;
    std::vector<const TextSpan*> child_spans;  // the spans of one child, in layout_text
};

// The pieces of build_cached_line after shaping and breaking.
SharedLine assemble_line(TextLayoutEngine::Impl& engine, const Paragraph& p, size_t span_count, TextAlign align,
                         float align_width);

}  // namespace renderer_core::text_layout
