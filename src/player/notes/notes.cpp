#include "player/notes/notes.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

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
//   narrow strip: no glyph that shows is narrower than a pixel (characters without width, which
//   cost the shaper as much as any other, count as if they had one);
// - no character carries more than kMaxJoinedRun marks or format characters: a longer run,
//   which no script needs (stream-safe Unicode text has at most 30) and which would be shaped
//   as one costly cluster, ends what is shown of the text.
constexpr double kMinLineHeight = kFontSize / 2;
constexpr double kMinAdvance = 1;
constexpr size_t kMinLineChars = 128;
constexpr size_t kMaxJoinedRun = 32;
// A glyph's ink starts at most this far left of its origin.
constexpr double kMaxOverhang = kFontSize;
// Clusters kept past the last one that shows where a text is cut: the shapes, directions and
// line breaks of the characters that show depend on the characters next to them.
constexpr size_t kCutContext = 8;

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

// One visual line of a laid-out text: how far down it is, where it starts (a byte offset in the
// text), the last of its clusters in text order that shows, and whether any does not show. Left
// of the strip's right edge a line shows its start when it runs left to right and its end when
// it runs right to left, so the clusters that show are not always its first ones; those after
// the last one that shows never show.
struct VisualLine {
    float top = 0;
    size_t start = 0;
    size_t last_shown = 0;
    bool wide = false;
};

// The visual lines of `laid` (one paragraph), top to bottom. A cluster shows when one of its
// glyphs starts left of `shows_before` (the strip's right edge in the text's coordinates, plus
// the largest overhang).
std::vector<VisualLine> visual_lines(const renderer_core::text_layout::LayoutResult& laid, double shows_before) {
    std::vector<VisualLine> lines;
    for (const auto& line : laid.lines)
        for (const auto& glyph : line->glyphs) {
            if (lines.empty() || glyph.line_top != lines.back().top)
                lines.push_back({glyph.line_top, glyph.cluster_offset, glyph.cluster_offset, false});
            VisualLine& current = lines.back();
            current.start = std::min<size_t>(current.start, glyph.cluster_offset);
            if (glyph.x < shows_before)
                current.last_shown = std::max<size_t>(current.last_shown, glyph.cluster_offset);
            else
                current.wide = true;
        }
    return lines;
}

// Whether a line may break in `text` after byte `from` and before its end (where the text may
// only have been cut short), by the layout's own rules.
bool breaks_after(std::string_view text, size_t from) {
    if (text.size() > size_t(INT32_MAX)) return true;
    UErrorCode err = U_ZERO_ERROR;
    const std::unique_ptr<icu::BreakIterator> breaker(
        icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), err));
    if (U_FAILURE(err) || !breaker) return true;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), int64_t(text.size()), &err);
    if (U_SUCCESS(err)) breaker->setText(&ut, err);
    const int32_t next = U_SUCCESS(err) ? breaker->following(int32_t(from)) : 0;
    utext_close(&ut);
    return U_FAILURE(err) || (next != icu::BreakIterator::DONE && size_t(next) < text.size());
}

// Where to cut laid-out text so that it shows what it shows now, given its lines and the one,
// `shown`, below which no line shows. The clusters of that line after its last one that shows
// go, but for kCutContext of them; when it has no more than those, the line after it is kept
// too (the lines' breaks and the directions of the characters at their ends depend on what
// follows them). `end` is the end of the laid-out text.
size_t cut_after(const renderer_core::text_layout::LayoutResult& laid, const std::vector<VisualLine>& lines,
                 size_t shown, size_t end) {
    const size_t line_end = shown + 1 < lines.size() ? lines[shown + 1].start : end;
    std::vector<size_t> hidden;
    for (const auto& line : laid.lines)
        for (const auto& glyph : line->glyphs)
            if (glyph.cluster_offset > lines[shown].last_shown && glyph.cluster_offset < line_end)
                hidden.push_back(glyph.cluster_offset);
    std::sort(hidden.begin(), hidden.end());
    hidden.erase(std::unique(hidden.begin(), hidden.end()), hidden.end());
    if (hidden.size() > kCutContext) return hidden[kCutContext];
    return shown + 2 < lines.size() ? lines[shown + 2].start : end;
}

// How much of one text the strip shows from `visible` pixels above its bottom edge on.
struct VisiblePart {
    size_t bytes = 0;    // the text's first bytes that are kept
    double height = 0;   // the height they take when the whole text is kept
    bool whole = false;  // nothing is cut: a later text may show below it
};

// The part of `text` that shows when laid out at `wrap` with `visible` pixels left above the
// strip's bottom edge and the strip's right edge at `right`, `followed` by other texts or not.
// The text is cut after what shows of its last line that shows: the line that reaches the
// bottom edge, or its last line when no text follows, or the last one laid out when the text
// goes on past what the strip can show (most) or stops being showable (showable_prefix). Lines
// above it are kept whole, however wide, as what follows them shows. Only as much of the text
// is laid out as the strip can show, and a line is judged only once its end is laid out: where
// a line ends decides what shows of it when it runs right to left.
VisiblePart visible_part(std::string_view text, bool followed, double wrap, double visible, double right,
                         const scene::TextStyle& style) {
    namespace text_layout = renderer_core::text_layout;
    const size_t per_line = std::max(size_t(std::max(right, 0.0) / kMinAdvance) + 1, kMinLineChars);
    const size_t most = (size_t(visible / kMinLineHeight) + 2) * per_line;
    const std::string_view showable = showable_prefix(text, most);
    // The prefix grows until its lines reach the edge or it is all that can show; the lines
    // before its last one are those of the whole text.
    for (size_t take = per_line + 1;; take = std::min(take * 2, most)) {
        const std::string_view prefix = utf8_prefix(showable, take);
        const bool all = prefix.size() == showable.size();
        const text_layout::LayoutResult laid =
            text_layout::layout_text({note_span(1, prefix, style)}, float(wrap), scene::TextAlign::Left);
        const std::vector<VisualLine> lines = visual_lines(laid, right + kMaxOverhang);
        for (size_t i = 0; i < lines.size(); ++i) {
            const VisualLine& line = lines[i];
            const bool last = i + 1 == lines.size();
            const bool cut_short = showable.size() < text.size();
            if (last && !all) {
                // A line that leaves the strip and cannot break before the end of what can
                // show is the last line shown, and it ends past all of the text that may be laid
                // out: what shows of it is what shows of the part laid out so far.
                if (line.wide && cut_short && !breaks_after(showable, line.start))
                    return {cut_after(laid, lines, i, prefix.size()), laid.height, false};
                break;  // it may go on past the prefix
            }
            const double bottom = last ? double(laid.height) : double(lines[i + 1].top);
            if (bottom >= visible || (last && (cut_short || !followed)))
                return {cut_after(laid, lines, i, prefix.size()), laid.height, false};
        }
        if (all) return {showable.size(), laid.height, showable.size() == text.size()};
    }
}

// The parts of `texts` that reach into the first `visible` pixels of the strip: each text cut
// where it stops showing (visible_part), and no text after one that was cut or that ends at the
// edge.
std::vector<std::string_view> visible_parts(std::span<const std::string_view> texts, double wrap, double visible,
                                            double right, const scene::TextStyle& style) {
    size_t last = texts.size();  // the last text that draws something
    while (last > 0 && texts[last - 1].empty()) --last;
    std::vector<std::string_view> parts;
    for (size_t i = 0; i < last; ++i) {
        const std::string_view text = texts[i];
        if (visible <= 0) break;
        if (text.empty()) continue;  // an empty paragraph draws nothing
        const VisiblePart part = visible_part(text, i + 1 < last, wrap, visible, right, style);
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
