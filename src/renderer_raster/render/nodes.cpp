// The tree walk: z order, groups (camera, opacity, clip), shapes, paths, text and images.

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "base/memory_reserve.h"
#include "base/overloaded.h"
#include "renderer_core/path_utils/path_utils.h"
#include "renderer_core/transform/transform.h"
#include "renderer_raster/render/cairo_util.h"
#include "renderer_raster/render/draw.h"
#include "renderer_raster/render/group_clip.h"
#include "renderer_raster/render/view_clip.h"
#include "renderer_raster/render/z_order.h"

namespace renderer_raster::render {

namespace scene = renderer_core::scene;
namespace path_utils = renderer_core::path_utils;
using renderer_core::transform::transform_node_box;

namespace {

constexpr float kMinClipExtent = 1.0f / 4096.0f;  // 2^-12
// Each clipped group keeps an offscreen layer alive while its children draw. Past this many
// nested layers a clip is applied directly to the children instead: the same pixels except at
// the anti-aliased clip edge where children overlap, and memory no longer grows with depth.
constexpr int kMaxClipLayers = 16;

// Where the walk is in the tree.
struct Walk {
    int group_depth = 0;
    int clip_layers = 0;
};

void draw_list(cairo_t* cr, std::span<const scene::Node> nodes, const AffineTransform& t, float opacity, Walk& walk);

// Draws `body` into an offscreen layer and composites it through the anti-aliased quadrilateral
// `corners` (device space). The layer only needs to cover the quadrilateral's pixel box: the
// rest of a full-canvas layer would be masked away, so drawing under that pixel-aligned clip
// gives the same pixels.
template <class Body>
void draw_clipped(cairo_t* cr, const float (&corners)[4][2], Walk& walk, Body body) {
    double l = corners[0][0], r = l, t = corners[0][1], b = t;
    for (const auto& p : corners) {
        l = std::min<double>(l, p[0]);
        r = std::max<double>(r, p[0]);
        t = std::min<double>(t, p[1]);
        b = std::max<double>(b, p[1]);
    }
    cairo_surface_t* target = cairo_get_target(cr);
    double cw = cairo_image_surface_get_width(target), ch = cairo_image_surface_get_height(target);
    double x0 = std::clamp(std::floor(l), 0.0, cw), x1 = std::clamp(std::ceil(r), 0.0, cw);
    double y0 = std::clamp(std::floor(t), 0.0, ch), y1 = std::clamp(std::ceil(b), 0.0, ch);
    if (x0 >= x1 || y0 >= y1) return;  // entirely off the canvas

    auto clip_to_corners = [&] {
        // Corners far off the canvas are cut to its surroundings before cairo sees them.
        RasterPath quad{{PathVerb::move_to(corners[0][0], corners[0][1]), PathVerb::close()},
                        PathBounds{float(l), float(t), float(r), float(b)}};
        for (int i = 3; i >= 1; --i) {
            quad.verbs.insert(quad.verbs.begin() + 1, PathVerb::line_to(corners[i][0], corners[i][1]));
        }
        cairo_matrix_t identity;
        cairo_matrix_init_identity(&identity);
        set_fill_path(cr, quad, identity);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_clip(cr);
    };
    cairo_save(cr);
    if (walk.clip_layers >= kMaxClipLayers) {
        clip_to_corners();
        body();
        cairo_restore(cr);
        return;
    }
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr);
    cairo_push_group(cr);
    ++walk.clip_layers;
    body();
    --walk.clip_layers;
    cairo_pop_group_to_source(cr);
    clip_to_corners();
    cairo_paint(cr);
    cairo_restore(cr);
}

void draw_group(cairo_t* cr, const scene::Group& g, const AffineTransform& parent, float alpha, Walk& walk) {
    if (g.children.empty() || walk.group_depth >= kMaxGroupDepth) return;
    const scene::NodeBox& box = g.node_box;
    AffineTransform m = transform_node_box(box, parent);
    // The group camera point is shown at the centre of the box, magnified by its zoom.
    float z = float(g.camera.camera_zoom), cx = float(g.camera.camera_x), cy = float(g.camera.camera_y);
    float hw = float(box.width * 0.5), hh = float(box.height * 0.5);
    AffineTransform camera{z, 0, 0, z, hw - cx * z, hh - cy * z};
    AffineTransform child = camera.concat(m);
    float child_alpha = float(g.alpha) * alpha;

    bool wants_clip = group_wants_clip(g);
    struct Nested {
        Walk& walk;
        explicit Nested(Walk& w) : walk(w) { ++walk.group_depth; }
        ~Nested() { --walk.group_depth; }
    } nested(walk);
    if (!wants_clip) {
        draw_list(cr, g.children, child, child_alpha, walk);
        return;
    }
    ClipRect clip = group_clip_rect(g);
    if (!clip.usable) return;  // an unusable clip hides the whole group

    // The clip follows the group's box (rotation included) but not its camera.
    float corners[4][2];
    const float local[4][2] = {
        {clip.left, clip.top}, {clip.right, clip.top}, {clip.right, clip.bottom}, {clip.left, clip.bottom}};
    float l = INFINITY, r = -INFINITY, t = INFINITY, b = -INFINITY;
    for (int i = 0; i < 4; ++i) {
        map_point(m, local[i][0], local[i][1], corners[i][0], corners[i][1]);
        if (!std::isfinite(corners[i][0]) || !std::isfinite(corners[i][1])) return;
        l = std::min(l, corners[i][0]);
        r = std::max(r, corners[i][0]);
        t = std::min(t, corners[i][1]);
        b = std::max(b, corners[i][1]);
    }
    if (!(r - l > kMinClipExtent) || !(b - t > kMinClipExtent)) return;
    draw_clipped(cr, corners, walk, [&] { draw_list(cr, g.children, child, child_alpha, walk); });
}

void draw_rect(cairo_t* cr, const scene::Rect& rect, const AffineTransform& parent, float alpha) {
    AffineTransform m = transform_node_box(rect.node_box, parent);
    float w = float(rect.node_box.width), h = float(rect.node_box.height);
    if (auto path = rect_node_path(w, h, rect.radius)) fill_and_stroke(cr, *path, rect.style, m, alpha);
}

void draw_ellipse(cairo_t* cr, const scene::Ellipse& e, const AffineTransform& parent, float alpha) {
    float w = float(e.node_box.width), h = float(e.node_box.height);
    if (!side_usable(w) || !side_usable(h)) return;
    AffineTransform m = transform_node_box(e.node_box, parent);
    // Four quarter arcs as cubics, clockwise on screen from the right-hand point.
    const float k = 0.5522848f;
    float rx = w * 0.5f, ry = h * 0.5f, kx = k * rx, ky = k * ry;
    const PathVerb verbs[] = {
        PathVerb::move_to(w, ry),
        PathVerb::cubic_to(w, ry + ky, rx + kx, h, rx, h),
        PathVerb::cubic_to(rx - kx, h, 0, ry + ky, 0, ry),
        PathVerb::cubic_to(0, ry - ky, rx - kx, 0, rx, 0),
        PathVerb::cubic_to(rx + kx, 0, w, ry - ky, w, ry),
        PathVerb::close(),
    };
    if (auto path = verbs_to_raster_path(verbs)) fill_and_stroke(cr, *path, e.style, m, alpha);
}

void draw_path(cairo_t* cr, const scene::Path& p, const AffineTransform& parent, float alpha) {
    auto verbs = path_utils::build_cropped_path_verbs(p.children, p.crop_start, p.crop_end);
    // A path node has no box: it is drawn in its parent's coordinates.
    if (auto path = verbs_to_raster_path(verbs)) fill_and_stroke(cr, *path, p.style, parent, alpha);
}

void draw_node(cairo_t* cr, const scene::Node& node, const AffineTransform& parent, float alpha, Walk& walk) {
    std::visit(base::overloaded{
                   [&](const scene::Group& g) { draw_group(cr, g, parent, alpha, walk); },
                   [&](const scene::Rect& r) { draw_rect(cr, r, parent, alpha); },
                   [&](const scene::Ellipse& e) { draw_ellipse(cr, e, parent, alpha); },
                   [&](const scene::Path& p) { draw_path(cr, p, parent, alpha); },
                   [&](const scene::Text& t) { draw_text_node(cr, t, parent, alpha); },
                   [&](const scene::Image& i) { draw_image_node(cr, i, parent, alpha); },
               },
               node.content);
}

void draw_list(cairo_t* cr, std::span<const scene::Node> nodes, const AffineTransform& t, float opacity, Walk& walk) {
    if (nodes.empty()) return;
    for (uint32_t i : z_order(nodes)) {
        if (base::memory_ran_out()) return;  // the frame is lost: its caller hears of it
        draw_node(cr, nodes[i], t, opacity, walk);
    }
}

}  // namespace

void draw_children(cairo_t* cr, std::span<const scene::Node> nodes, const AffineTransform& t, float opacity) {
    Walk walk;
    draw_list(cr, nodes, t, opacity, walk);
}

}  // namespace renderer_raster::render
