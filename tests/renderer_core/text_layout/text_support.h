/*
 * Turns a plain spec of text and font settings into the scene's text children, so that a layout
 * test states only the values it cares about. Both child builders go through make_span: one wraps
 * a single span, the other gathers spans into a group in the order given.
 */
#pragma once
// Builders for text children in layout tests.

#include <string>
#include <vector>

#include "renderer_core/scene/scene.h"

namespace test_support {

struct SpanSpec {
    std::string text;
    double size = 16;
    std::string family = "DejaVu Sans";
    double weight = 400;
    bool italic = false;
    uint64_t id = 0;
};

inline renderer_core::scene::TextSpan make_span(const SpanSpec& s) {
    using renderer_core::scene::Inheritable;
    renderer_core::scene::TextSpan span;
    span.id = s.id;
    span.text = renderer_core::scene::make_text(s.text);
    auto& st = span.text_style;
    st.font_family = Inheritable<renderer_core::scene::SharedText>::own(renderer_core::scene::make_text(s.family));
    st.font_size = Inheritable<double>::own(s.size);
    st.font_weight = Inheritable<double>::own(s.weight);
    st.italic = Inheritable<bool>::own(s.italic);
    st.fill_color = Inheritable<renderer_core::scene::Paint>::own(renderer_core::color::Color{0, 0, 0, 1});
    st.alpha = Inheritable<double>::own(1);
    // Underline and strike are marked inherited, with 0, whereas the style values above are the
    // span's own.
    st.underline = Inheritable<double>::inherited(0);
    st.strike = Inheritable<double>::inherited(0);
    return span;
}

inline renderer_core::scene::TextChild span_child(const SpanSpec& s) { return make_span(s); }

inline renderer_core::scene::TextChild line_child(std::vector<SpanSpec> spans,
                                                   std::optional<renderer_core::scene::TextAlign> align = {},
                                                   uint64_t id = 0) {
    renderer_core::scene::TextGroup g;
    g.id = id;
    // An empty align is passed on as it is, so the group then states no alignment of its own.
    g.text_align = align;
    for (const SpanSpec& s : spans) g.children.push_back(make_span(s));
    return g;
}

}  // namespace test_support
