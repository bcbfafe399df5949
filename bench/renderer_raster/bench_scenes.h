#pragma once
// Scene fixtures shared by the raster benchmarks: full-HD frames of many shapes, and the same
// shapes drawn by cairo directly as the baseline for the renderer's own overhead.

#include <cairo.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "renderer_core/scene/scene.h"

namespace bench_scenes {

namespace scene = renderer_core::scene;

inline scene::Scene empty_scene() {
    scene::Scene s;
    s.width = 1920;
    s.height = 1080;
    s.fill_color = {0.96f, 0.96f, 0.94f, 1};
    s.camera = {1, 960, 540};
    return s;
}

// 500 rectangles and ellipses with strokes, some translucent or dashed; `frame` moves and turns
// them as an animation would. The plain frame has a fifth of them filled with two-stop gradients
// (its PNG is about as large as a typical animation frame's); the dense one has larger shapes, a
// third with three-stop gradients (half again as large a PNG).
inline scene::Scene shapes_scene(int frame, bool dense = false) {
    scene::Scene s = empty_scene();
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> u(0, 1);
    auto colour = [&](float a) { return scene::Color{float(u(rng)), float(u(rng)), float(u(rng)), a}; };
    const double size = dense ? 180 : 160;
    for (int i = 0; i < 500; ++i) {
        scene::NodeBox box;
        box.width = 20 + size * u(rng);
        box.height = 20 + size * u(rng);
        box.x = std::fmod(u(rng) * 1900 + frame * 3.0, 1900.0) - 50;
        box.y = u(rng) * 1060 - 50;
        box.rotation = u(rng) * 60 - 30 + frame;
        box.pivot_x = box.width / 2;
        box.pivot_y = box.height / 2;
        scene::Style style;
        if (i % (dense ? 3 : 5) == 0) {
            scene::LinearGradient g;
            g.angle = u(rng) * 360;
            g.stops = {{0, colour(1)}, {1, colour(1)}};
            if (dense) g.stops.insert(g.stops.begin() + 1, scene::GradientStop{0.5, colour(0.8f)});
            style.fill_color = g;
        } else {
            style.fill_color = colour(dense ? 0.6f + 0.4f * float(u(rng)) : i % 3 == 0 ? 0.7f : 1.0f);
        }
        style.stroke_color = colour(1);
        style.stroke_width = 1 + 5 * u(rng);
        if (i % (dense ? 5 : 7) == 0) style.dash = std::pair{10.0, 5.0};
        scene::Node node;
        node.id = uint64_t(i);
        if (i % 2 == 0) {
            node.content = scene::Rect{box, style, i % 4 == 0 ? 8.0 : 0.0};
        } else {
            node.content = scene::Ellipse{box, style};
        }
        s.children.push_back(std::move(node));
    }
    return s;
}

// The shapes of `s` (rects and ellipses of shapes_scene) drawn with plain cairo calls; other
// nodes are skipped.
inline void draw_shapes_direct(cairo_t* cr, const scene::Scene& s) {
    cairo_set_source_rgba(cr, s.fill_color.r, s.fill_color.g, s.fill_color.b, s.fill_color.a);
    cairo_paint(cr);
    for (const scene::Node& n : s.children) {
        const scene::NodeBox* box = scene::node_box(n.content);
        const scene::Style* style = nullptr;
        double radius = 0;
        bool ellipse = false;
        if (const auto* r = std::get_if<scene::Rect>(&n.content)) {
            style = &r->style;
            radius = r->radius;
        } else if (const auto* e = std::get_if<scene::Ellipse>(&n.content)) {
            style = &e->style;
            ellipse = true;
        } else {
            continue;
        }
        double w = box->width, h = box->height;
        cairo_identity_matrix(cr);
        cairo_translate(cr, box->x + box->pivot_x, box->y + box->pivot_y);
        cairo_rotate(cr, box->rotation * M_PI / 180);
        cairo_scale(cr, box->scale_x, box->scale_y);
        cairo_translate(cr, -box->pivot_x, -box->pivot_y);
        cairo_new_path(cr);
        if (ellipse) {
            cairo_save(cr);
            cairo_translate(cr, w / 2, h / 2);
            cairo_scale(cr, w / 2, h / 2);
            cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
            cairo_restore(cr);
        } else if (radius > 0) {
            double r = std::min(radius, std::min(w, h) / 2);
            cairo_arc(cr, w - r, r, r, -M_PI / 2, 0);
            cairo_arc(cr, w - r, h - r, r, 0, M_PI / 2);
            cairo_arc(cr, r, h - r, r, M_PI / 2, M_PI);
            cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
            cairo_close_path(cr);
        } else {
            cairo_rectangle(cr, 0, 0, w, h);
        }
        const double alpha = style->alpha;  // the node's opacity, applied to each paint
        if (const auto* c = std::get_if<scene::Color>(&style->fill_color)) {
            cairo_set_source_rgba(cr, c->r, c->g, c->b, c->a * alpha);
            cairo_fill_preserve(cr);
        } else {
            const auto& g = std::get<scene::LinearGradient>(style->fill_color);
            double t = g.angle * M_PI / 180, sn = std::sin(t), cs = std::cos(t);
            double half = (std::fabs(cs) * h + std::fabs(sn) * w) / 2;
            cairo_pattern_t* p =
                cairo_pattern_create_linear(w / 2 - sn * half, h / 2 + cs * half, w / 2 + sn * half, h / 2 - cs * half);
            for (const auto& st : g.stops) {
                cairo_pattern_add_color_stop_rgba(p, st.offset, st.color.r, st.color.g, st.color.b,
                                                  st.color.a * alpha);
            }
            cairo_set_source(cr, p);
            cairo_pattern_destroy(p);
            cairo_fill_preserve(cr);
        }
        const auto& sc = style->stroke_color;
        if (style->stroke_width <= 0 || sc.a == 0) {
            cairo_new_path(cr);  // an unstroked shape, as a document without "stroke" gives
            continue;
        }
        cairo_set_source_rgba(cr, sc.r, sc.g, sc.b, sc.a * alpha);
        cairo_set_line_width(cr, style->stroke_width);
        if (style->dash) {
            double d[2] = {style->dash->first, style->dash->second};
            cairo_set_dash(cr, d, 2, 0);
        } else {
            cairo_set_dash(cr, nullptr, 0, 0);
        }
        cairo_stroke(cr);
    }
}

}  // namespace bench_scenes

namespace bench_scenes {

// 20 clipped groups, each holding a clipped group holding a clipped group of 5 shapes: three
// levels, 60 clips in all.
inline scene::Scene clipped_groups_scene() {
    scene::Scene s = empty_scene();
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    auto group = [](double x, double y, double w, double h, double rotation, std::vector<scene::Node> children) {
        scene::Group g;
        g.node_box.x = x;
        g.node_box.y = y;
        g.node_box.width = w;
        g.node_box.height = h;
        g.node_box.rotation = rotation;
        g.camera = {1, w / 2, h / 2};
        g.clip_enabled = true;
        g.clip_x = 0.05;
        g.clip_w = 0.9;
        g.children = std::move(children);
        return scene::Node{0, std::move(g)};
    };
    for (int i = 0; i < 20; ++i) {
        std::vector<scene::Node> shapes;
        for (int k = 0; k < 5; ++k) {
            scene::Style style;
            style.fill_color = scene::Color{float(u(rng)), float(u(rng)), float(u(rng)), 1};
            style.stroke_color = scene::Color{0, 0, 0, 1};
            style.stroke_width = 2;
            scene::NodeBox b;
            b.x = u(rng) * 200 - 40;
            b.y = u(rng) * 200 - 40;
            b.width = 40 + 80 * u(rng);
            b.height = 40 + 80 * u(rng);
            shapes.push_back(scene::Node{0, scene::Rect{b, style, 6}});
        }
        auto inner = group(20, 20, 160, 160, 10, std::move(shapes));
        auto middle = group(20, 20, 200, 200, -5, {inner});
        s.children.push_back(group(40 + (i % 5) * 370, 20 + (i / 5) * 260, 240, 240, 3, {middle}));
    }
    return s;
}

// A file named `name` holding `contents` in this run's own temporary directory, which goes
// at exit: its path.
inline std::string bench_file(const std::string& name, std::string_view contents) {
    static const struct Dir {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("velloran-bench-" + std::to_string(getpid()));
        Dir() { std::filesystem::create_directories(path); }
        ~Dir() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } dir;
    const std::filesystem::path p = dir.path / name;
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
    return p.string();
}

// A `width` × `height` frame showing the point (cx, cy) of the `image_width` × `image_height`
// image at `path` at its centre, magnified `zoom` times.
inline scene::Scene magnified_image(int width, int height, const std::string& path, double image_width,
                                    double image_height, double cx, double cy, double zoom) {
    scene::Scene s;
    s.width = width;
    s.height = height;
    s.fill_color = {1, 1, 1, 1};
    s.camera = {1, width / 2.0, height / 2.0};
    scene::Image img;
    img.node_box.x = width / 2.0 - cx * zoom;
    img.node_box.y = height / 2.0 - cy * zoom;
    img.node_box.width = image_width * zoom;
    img.node_box.height = image_height * zoom;
    img.path = scene::make_text(path);
    s.children.push_back(scene::Node{0, std::move(img)});
    return s;
}

}  // namespace bench_scenes
