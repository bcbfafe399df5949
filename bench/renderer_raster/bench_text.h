#pragma once
// Text fixtures shared by the raster and PDF benchmarks: the test fonts, and a full-HD frame of
// code text.

#include <cstdlib>
#include <mutex>
#include <string>

#include "bench_scenes.h"
#include "renderer_core/resources/resources.h"

namespace bench_scenes {

// Fonts pinned to the test fonts (DejaVu), as the tests do.
inline void init_resources() {
    static std::once_flag once;
    std::call_once(once, [] {
        setenv("FONTCONFIG_FILE", VL_SOURCE_DIR "/tests/renderer_core/support/fonts.conf", 1);
        renderer_core::Resources::init();
    });
}

inline scene::TextSpan code_span(const std::string& text, bool inherited) {
    scene::TextSpan s;
    s.text = scene::make_text(text);
    scene::Paint ink = scene::Color{0.1f, 0.1f, 0.1f, 1};
    s.text_style.fill_color = inherited ? scene::Inheritable<scene::Paint>::inherited(ink)
                                        : scene::Inheritable<scene::Paint>::own(ink);
    s.text_style.alpha.value = 1;
    s.text_style.font_size.value = 22;
    s.text_style.font_family.value = scene::make_text("monospace");
    return s;
}

// About 2,000 glyphs: 40 lines of 50 characters of code in a box filling the frame; with
// `highlighted`, coloured as Python.
inline scene::Scene text_scene(bool highlighted) {
    scene::Scene s = empty_scene();
    const std::string lines[] = {
        "def render(scene, scale=1.0):  # draw every node  ",
        "    for node in sorted(scene.nodes, key=z_level): ",
        "        if node.kind == 'text' and node.visible:  ",
        "            total += draw_text(node, alpha * 0.5) ",
    };
    scene::Text t;
    t.node_box.x = 40;
    t.node_box.y = 20;
    t.node_box.width = 1840;
    t.node_box.height = 1040;
    for (int i = 0; i < 40; ++i) {
        scene::TextGroup g;
        g.children.push_back(code_span(lines[i % 4], highlighted));
        t.children.push_back(std::move(g));
    }
    if (highlighted) t.sh_language = scene::make_text("py");
    s.children.push_back(scene::Node{0, std::move(t)});
    return s;
}

}  // namespace bench_scenes
