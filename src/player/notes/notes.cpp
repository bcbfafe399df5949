#include "player/notes/notes.h"

#include <algorithm>
#include <string>

#include <unicode/uchar.h>

#include "base/utf8.h"
#include "renderer_core/text_layout/text_layout.h"

namespace player::notes {

namespace scene = renderer_core::scene;

namespace {

constexpr double kMargin = 16;
constexpr double kFontSize = 20;
// Bounds of what the strip can show, so that no more of a text is laid out than that, whatever
// the text is made of:
// - no line of the strip's font is lower than half its size;
// - a line shows at most a character per pixel of the strip's width, or a long word's worth in a
//   narrow strip: no glyph that shows is narrower than a pixel; characters that show little or
//   nothing of their own (spaces, which may hang past the edge; marks; format and control
//   characters such as zero-width spaces) count four times, as they cost the shaper as much as
//   any other; and characters past the strip's right edge count twice, so that a word somewhat
//   wider than the strip keeps the lines after it;
// - no character carries more than kMaxJoinedRun marks or format characters: a longer run,
//   which no script needs (stream-safe Unicode text has at most 30) and which would be shaped
//   as one costly cluster, ends what is shown of the text.
constexpr double kMinLineHeight = kFontSize / 2;
constexpr double kMinAdvance = 1;
constexpr size_t kMinLineChars = 128;
constexpr size_t kLightWeight = 4;
constexpr size_t kPastEdgeWeight = 2;
constexpr size_t kMaxJoinedRun = 32;
// A glyph's ink starts at most this far left of its origin.
constexpr double kMaxOverhang = kFontSize;

// Every field set, so nothing depends on what a strip's text would inherit.
scene::TextStyle note_style() {
    using scene::Inheritable;
    scene::TextStyle s;
    s.fill_color = Inheritable<scene::Paint>::own(scene::Color{235 / 255.f, 235 / 255.f, 235 / 255.f, 1});
    s.stroke_color = Inheritable<scene::Color>::own(scene::Color{0, 0, 0, 0});
    s.stroke_width = Inheritable<double>::own(0);
    s.alpha = Inheritable<double>::own(1);
    s.font_family = Inheritable<scene::SharedText>::own(scene::make_text("sans-serif"));
    s.font_size = Inheritable<double>::own(kFontSize);
    s.font_weight = Inheritable<double>::own(400);
    s.italic = Inheritable<bool>::own(false);
    s.underline = Inheritable<double>::own(0);
    s.strike = Inheritable<double>::own(0);
    return s;
}

bool starts_code_point(char byte) { return (uint8_t(byte) & 0xc0) != 0x80; }

// The longest prefix of UTF-8 `text` with at most `code_points` code points.
std::string_view utf8_prefix(std::string_view text, size_t code_points) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (starts_code_point(text[i]) && seen++ == code_points) return text.substr(0, i);
    return text;
}

// Marks and format characters: they join the cluster of the character before them or have no
// width of their own.
bool joins(int8_t type) {
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK ||
           type == U_FORMAT_CHAR;
}

// Characters that show little or nothing of their own.
bool light(int8_t type) {
    return joins(type) || type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
           type == U_CONTROL_CHAR;
}

// The bytes of the longest start of one visual line's text that a line can show: its
// characters, light ones counted kLightWeight times and others from byte `leaves` on (past the
// strip's edge) kPastEdgeWeight times, at most `per_line`.
size_t line_capacity(std::string_view line, size_t leaves, size_t per_line) {
    size_t weight = 0;
    for (size_t i = 0; i < line.size();) {
        const base::Utf8Char c = base::decode_utf8_char(line.substr(i));
        weight += light(u_charType(c.code_point)) ? kLightWeight : i >= leaves ? kPastEdgeWeight : 1;
        if (weight > per_line) return i;
        i += c.length;
    }
    return line.size();
}

// The first `most` code points of `text`, ended before a run of marks and format characters
// grows longer than kMaxJoinedRun.
std::string_view showable_prefix(std::string_view text, size_t most) {
    size_t seen = 0, run = 0;
    for (size_t i = 0; i < text.size();) {
        const base::Utf8Char c = base::decode_utf8_char(text.substr(i));
        run = joins(u_charType(c.code_point)) ? run + 1 : 0;
        if (seen++ == most || run > kMaxJoinedRun) return text.substr(0, i);
        i += c.length;
    }
    return text;
}

scene::TextSpan note_span(uint64_t id, std::string_view text, const scene::TextStyle& style) {
    scene::TextSpan span;
    span.id = id;
    span.text = scene::make_text(std::string(text));
    span.text_style = style;
    return span;
}

// One visual line of a laid-out text: where it starts (a byte offset in the text), how far
// down, and where it leaves the strip to the right (its first cluster whose glyph starts past
// the edge, or none).
struct VisualLine {
    float top = 0;
    size_t start = 0;
    size_t leaves = SIZE_MAX;
};

// The visual lines of `laid` (one paragraph), top to bottom. `right` is the strip's right edge
// in the text's coordinates.
std::vector<VisualLine> visual_lines(const renderer_core::text_layout::LayoutResult& laid, double right) {
    std::vector<VisualLine> lines;
    for (const auto& line : laid.lines)
        for (const auto& glyph : line->glyphs) {
            if (lines.empty() || glyph.line_top != lines.back().top) lines.push_back({glyph.line_top, SIZE_MAX});
            VisualLine& current = lines.back();
            current.start = std::min<size_t>(current.start, glyph.cluster_offset);
            if (glyph.x >= right + kMaxOverhang) current.leaves = std::min<size_t>(current.leaves, glyph.cluster_offset);
        }
    return lines;
}

// How much of one text the strip shows from `visible` pixels above its bottom edge on.
struct VisiblePart {
    size_t bytes = 0;    // the text's first bytes that are kept
    double height = 0;   // the height they take when the whole text is kept
    bool whole = false;  // nothing is cut: a later text may show below it
};

// The part of `text` that shows when laid out at `wrap` with `visible` pixels left above the
// strip's bottom edge and the strip's right edge at `right`. The text is cut at the start of its
// first visual line that begins at or below the bottom edge; inside its first line that holds
// more characters than a line can show, where that line leaves the strip or after as many
// characters as it can show; or where it stops being showable (showable_prefix). Only as much
// of the text is laid out as the lines above the edge can hold.
VisiblePart visible_part(std::string_view text, double wrap, double visible, double right,
                         const scene::TextStyle& style) {
    namespace text_layout = renderer_core::text_layout;
    const size_t per_line = std::max(size_t(std::max(right, 0.0) / kMinAdvance) + 1, kMinLineChars);
    const size_t most = (size_t(visible / kMinLineHeight) + 2) * per_line;
    const std::string_view showable = showable_prefix(text, most);
    // The prefix grows until it reaches the edge, holds a line that is too long, or is all that
    // can show; the lines before its last one are those of the whole text.
    for (size_t take = per_line + 1;; take = std::min(take * 2, most)) {
        const std::string_view prefix = utf8_prefix(showable, take);
        const text_layout::LayoutResult laid =
            text_layout::layout_text({note_span(1, prefix, style)}, float(wrap), scene::TextAlign::Left);
        std::vector<VisualLine> lines = visual_lines(laid, right);
        for (VisualLine& line : lines) line.start = std::min(line.start, prefix.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            const VisualLine& line = lines[i];
            if (line.top >= visible) return {line.start, line.top, false};
            const size_t end = std::max(i + 1 < lines.size() ? lines[i + 1].start : prefix.size(), line.start);
            const std::string_view content = prefix.substr(line.start, end - line.start);
            const size_t leaves = std::max(line.leaves, line.start) - line.start;
            if (const size_t fits = line_capacity(content, leaves, per_line); fits < content.size())
                return {std::min(line.leaves, line.start + fits), laid.height, false};
        }
        if (prefix.size() == showable.size()) return {showable.size(), laid.height, showable.size() == text.size()};
    }
}

// The parts of `texts` that reach into the first `visible` pixels of the strip: each text cut
// where it stops showing (visible_part), and no text after one that was cut or that ends at the
// edge.
std::vector<std::string_view> visible_parts(std::span<const std::string_view> texts, double wrap, double visible,
                                            double right, const scene::TextStyle& style) {
    std::vector<std::string_view> parts;
    for (std::string_view text : texts) {
        if (visible <= 0) break;
        if (text.empty()) continue;  // an empty paragraph draws nothing
        const VisiblePart part = visible_part(text, wrap, visible, right, style);
        parts.push_back(text.substr(0, part.bytes));
        if (!part.whole) break;  // the rest of this text, and every later one, lies out of sight
        visible -= part.height;
    }
    return parts;
}

}  // namespace

uint32_t section_of(std::span<const uint32_t> cue_frames, uint32_t local_frame) {
    return uint32_t(
        std::count_if(cue_frames.begin(), cue_frames.end(), [&](uint32_t cue) { return cue < local_frame; }));
}

std::vector<std::string_view> notes_for_segment(std::span<const uint32_t> cue_frames,
                                                std::span<const engine::document::Note> notes, uint32_t local_frame) {
    const uint32_t section = section_of(cue_frames, local_frame);
    std::vector<std::string_view> texts;
    for (const auto& note : notes)
        if (note.cue == section) texts.emplace_back(note.text);
    return texts;
}

scene::Scene build_notes_scene(std::span<const std::string_view> texts, uint32_t width, uint32_t height) {
    const scene::TextStyle style = note_style();
    const double wrap = std::max(double(width) - 2 * kMargin, 1.0);
    const std::vector<std::string_view> parts =
        visible_parts(texts, wrap, double(height) - kMargin, double(width) - kMargin, style);
    std::vector<scene::TextChild> spans;
    spans.reserve(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) spans.emplace_back(note_span(i + 1, parts[i], style));
    auto [text_width, text_height] =
        renderer_core::text_layout::measure_text(spans, float(wrap), scene::TextAlign::Left);

    scene::Text text;
    text.node_box.x = kMargin;
    text.node_box.y = kMargin;
    text.node_box.width = std::max(double(text_width), 1.0);
    text.node_box.height = std::max(double(text_height), 1.0);
    text.node_box.z_level = scene::Inheritable<double>::own(0);
    text.keep_aspect = true;
    text.wrap = wrap;
    text.text_align = scene::TextAlign::Left;
    text.text_style = style;
    text.children = std::move(spans);

    scene::Scene strip;
    strip.width = width;
    strip.height = height;
    strip.fill_color = scene::Color{20 / 255.f, 20 / 255.f, 20 / 255.f, 235 / 255.f};
    strip.camera = {1, width / 2.0, height / 2.0};
    strip.children.push_back({0, std::move(text)});
    return strip;
}

}  // namespace player::notes
