#pragma once
// Frames holding geometry far beyond the rasteriser's coordinate range, shared by the raster and
// PDF benchmarks: a stroked text box 2^53 wide, one 8e15 tall, and a 4×4 image 9e15 wide, each
// over a small square on a 64×64 canvas.

#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>

#include "bench_text.h"

namespace bench_scenes {

inline scene::Scene huge_base() {
    scene::Scene s;
    s.width = 64;
    s.height = 64;
    s.fill_color = scene::Color{1, 1, 1, 1};
    s.camera = {1, 32, 32};
    scene::Rect r;
    r.node_box.x = 8;
    r.node_box.y = 8;
    r.node_box.width = 16;
    r.node_box.height = 16;
    r.node_box.z_level.value = 1;
    r.style.fill_color = scene::Color{0, 1, 0, 1};
    s.children.push_back(scene::Node{0, std::move(r)});
    return s;
}

// A stroked "os" (sans-serif, 12) stretched over the box (x, y, w, h).
inline scene::Scene huge_text_scene(double x, double y, double w, double h) {
    init_resources();
    scene::Scene s = huge_base();
    scene::Text t;
    t.node_box = {};
    t.node_box.x = x;
    t.node_box.y = y;
    t.node_box.width = w;
    t.node_box.height = h;
    t.node_box.scale_x = t.node_box.scale_y = 1;
    t.keep_aspect = false;
    scene::TextSpan span = code_span("os", false);
    span.text_style.font_family.value = scene::make_text("sans-serif");
    span.text_style.font_size.value = 12;
    span.text_style.fill_color = scene::Inheritable<scene::Paint>::own(scene::Color{0, 0, 0, 1});
    span.text_style.stroke_color.value = scene::Color{1, 0, 0, 1};
    span.text_style.stroke_width.value = 1;
    scene::TextGroup g;
    g.children.push_back(std::move(span));
    t.children.push_back(std::move(g));
    s.children.push_back(scene::Node{0, std::move(t)});
    return s;
}

// The box the document engine gives a text node 2^53 + 1 wide of unset height.
inline scene::Scene wide_text_scene() {
    return huge_text_scene(-4503599627370495.5, -4638189961062028.0, 0x1p53, 9276379922124056.0);
}
inline scene::Scene tall_text_scene() { return huge_text_scene(20, -4e15, 20, 8e15); }

// A 4×4 red PNG written once to the temporary directory.
inline std::string red_png_path() {
    static const std::string path = [] {
        static const unsigned char png[] = {
            0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
            0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x02, 0x00, 0x00, 0x00, 0x26, 0x93, 0x09, 0x29, 0x00, 0x00, 0x00,
            0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x47, 0x0c, 0xc4, 0x71, 0x00, 0xae,
            0x93, 0x0f, 0xf1, 0x38, 0x5e, 0x8c, 0x11, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60,
            0x82};
        std::string p = "/tmp/vl_bench_red4_" + std::to_string(getpid()) + ".png";
        if (FILE* f = std::fopen(p.c_str(), "wb")) {
            std::fwrite(png, 1, sizeof png, f);
            std::fclose(f);
        }
        return p;
    }();
    return path;
}

inline scene::Scene wide_image_scene() {
    scene::Scene s = huge_base();
    scene::Image i;
    i.node_box.x = -4.5e15;
    i.node_box.y = -4.5e15;
    i.node_box.width = 9e15;
    i.node_box.height = 9e15;
    i.node_box.scale_x = i.node_box.scale_y = 1;
    i.keep_aspect = false;
    i.path = scene::make_text(red_png_path());
    s.children.push_back(scene::Node{0, std::move(i)});
    return s;
}

}  // namespace bench_scenes
