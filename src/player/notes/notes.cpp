#include "player/notes/notes.h"

#include <algorithm>
#include <string>

#include "renderer_core/text_layout/text_layout.h"

namespace player::notes {

namespace scene = renderer_core::scene;

namespace {

constexpr double kMargin = 16;
constexpr double kFontSize = 20;
// Bounds of what one visual line can hold, used to lay out no more of a long text than the
// strip can show: no line of the strip's font is shorter than half its size, and no glyph that
// shows is narrower than a pixel.
constexpr double kMinLineHeight = kFontSize / 2;
constexpr double kMinAdvance = 1;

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

// The longest prefix of UTF-8 `text` with at most `code_points` code points.
std::string_view utf8_prefix(std::string_view text, size_t code_points) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if ((uint8_t(text[i]) & 0xc0) != 0x80 && seen++ == code_points) return text.substr(0, i);
    return text;
}

scene::TextSpan note_span(uint64_t id, std::string_view text, const scene::TextStyle& style) {
    scene::TextSpan span;
    span.id = id;
    span.text = scene::make_text(std::string(text));
    span.text_style = style;
    return span;
}

// The parts of `texts` that reach into the first `visible` pixels of text laid out at `wrap`:
// each text cut at the start of its first visual line that begins at or below the edge, and no
// text after one that was cut or that ends at the edge. Each text is laid out only as far as
// the lines above the edge can hold.
std::vector<std::string_view> visible_parts(std::span<const std::string_view> texts, double wrap, double visible,
                                            const scene::TextStyle& style) {
    namespace text_layout = renderer_core::text_layout;
    std::vector<std::string_view> parts;
    const size_t per_line = size_t(wrap / kMinAdvance) + 1;
    for (std::string_view text : texts) {
        if (visible <= 0) break;
        if (text.empty()) continue;  // an empty paragraph draws nothing
        const size_t lines = size_t(visible / kMinLineHeight) + 1;
        std::string_view prefix;
        size_t cut = 0;
        double height = 0;
        // A prefix that ends above the edge (zero-width marks, hanging spaces) may hold less
        // than fits: it grows until its text reaches the edge or it is the whole text.
        for (size_t take = lines * per_line;; take *= 2) {
            prefix = utf8_prefix(text, take);
            const text_layout::LayoutResult laid =
                text_layout::layout_text({note_span(1, prefix, style)}, float(wrap), scene::TextAlign::Left);
            cut = prefix.size();
            height = laid.height;
            bool reached = false;
            for (const auto& line : laid.lines)
                for (const auto& glyph : line->glyphs)
                    if (glyph.line_top >= visible) {
                        reached = true;
                        cut = std::min<size_t>(cut, glyph.cluster_offset);
                        height = std::min<double>(height, glyph.line_top);
                    }
            if (reached || prefix.size() == text.size()) break;
        }
        parts.push_back(prefix.substr(0, cut));
        if (cut < text.size()) break;  // the rest of this text, and every later one, lies below
        visible -= height;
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
    const std::vector<std::string_view> parts = visible_parts(texts, wrap, double(height) - kMargin, style);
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
