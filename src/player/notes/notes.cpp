#include "player/notes/notes.h"

#include <algorithm>
#include <string>

#include "renderer_core/text_layout/text_layout.h"

namespace player::notes {

namespace scene = renderer_core::scene;

namespace {

constexpr double kMargin = 16;
constexpr double kFontSize = 20;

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

}  // namespace

std::vector<std::string_view> notes_for_segment(std::span<const uint32_t> cue_frames,
                                                std::span<const engine::document::Note> notes, uint32_t local_frame) {
    const auto section = uint32_t(std::count_if(cue_frames.begin(), cue_frames.end(),
                                                [&](uint32_t cue) { return cue < local_frame; }));
    std::vector<std::string_view> texts;
    for (const auto& note : notes)
        if (note.cue == section) texts.emplace_back(note.text);
    return texts;
}

scene::Scene build_notes_scene(std::span<const std::string_view> texts, uint32_t width, uint32_t height) {
    const scene::TextStyle style = note_style();
    std::vector<scene::TextChild> spans;
    spans.reserve(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        scene::TextSpan span;
        span.id = i + 1;
        span.text = scene::make_text(std::string(texts[i]));
        span.text_style = style;
        spans.emplace_back(std::move(span));
    }
    const double wrap = std::max(double(width) - 2 * kMargin, 1.0);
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
