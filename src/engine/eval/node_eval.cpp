/*
 * Builds the scene tree of one frame from the document's nodes. Control starts in eval_node and
 * goes through eval_node_into, which takes a depth step and counts the node, to eval_content,
 * which picks the evaluator for the node's kind; groups lead back to eval_node_into for their
 * visible children. Paths, texts and images handle the nodes they list themselves, outside that
 * recursion. Results are written into storage the caller owns, and the shared context carries the
 * bounds and the frame. The first error abandons the whole tree.
 */
#include "engine/eval/node_eval.h"

#include <memory>
#include <vector>

#include "base/log.h"
#include "base/overloaded.h"
#include "engine/eval/attr_read.h"
#include "engine/eval/text_eval.h"
#include "engine/eval/z_level.h"
#include "engine/layout/layout.h"
#include "renderer_core/image_cache/image_cache.h"

namespace engine::eval {

namespace {

namespace image_cache = renderer_core::image_cache;

base::Result<double> fixed(double v) { return v; }

// Declared ahead because groups and nodes recurse into each other: eval_group calls this, which
// returns to eval_group through eval_content.
base::Status eval_node_into(const nodes::Node& node, EvalCtx& ctx, scene::Node& out);

// A group's own attributes. Kept out of line: the recursion through nested groups passes
// through eval_group, whose frame should hold no more than the child loop.
[[gnu::noinline]] base::Status eval_group_attrs(const nodes::Node& node, const nodes::Group& g, EvalCtx& ctx,
                                                scene::Group& out) {
    VL_TRY(out.node_box, eval_node_box(node, g.node_box, ctx));
    // The box has to be finished first, since its evaluated width and height supply the camera's
    // default centre.
    VL_TRY(out.camera, eval_camera(g.camera, ctx, out.node_box.width, out.node_box.height));
    VL_TRY(out.alpha, eval_or(g.alpha, ctx, 1.0));
    // Each missing clip attribute takes its own default. With just clip_w given as 0.5, the clip
    // values are 0, 0, 0.5 and 1, and clipping is on.
    VL_TRY(out.clip_x, eval_or(g.clip_x, ctx, 0.0));
    VL_TRY(out.clip_y, eval_or(g.clip_y, ctx, 0.0));
    VL_TRY(out.clip_w, eval_or(g.clip_w, ctx, 1.0));
    VL_TRY(out.clip_h, eval_or(g.clip_h, ctx, 1.0));
    // Any clip attribute in the document turns clipping on, whatever its value.
    out.clip_enabled = given(g.clip_x) || given(g.clip_y) || given(g.clip_w) || given(g.clip_h);
    return {};
}

base::Status eval_group(const nodes::Node& node, const nodes::Group& g, EvalCtx& ctx, scene::Group& out) {
    VL_CHECK(eval_group_attrs(node, g, ctx, out));
    // The child count is an upper bound, as hidden children add nothing. Reserving it keeps the
    // list from reallocating, which would move the large nodes already built.
    out.children.reserve(g.children.size());
    for (NodeId id : g.children) {
        VL_TRY(const nodes::Node* child, ctx.node(id));
        // A hidden child is skipped before any of its attributes are read, so it costs no count
        // and its errors do not surface. A child id that does not exist fails the group even so.
        if (!child->visible_at(ctx.frame_id())) continue;
        // The child is filled in its final place in the list. If it fails, the half-built entry
        // stays there, but the error travels up to eval_node, which drops the tree.
        VL_CHECK(eval_node_into(*child, ctx, out.children.emplace_back()));
    }
    return {};
}

// Turns one listed child into a drawing command. Commands bypass eval_node_into, so this takes no
// depth step and adds nothing to the node count; operators and keyframes inside their attributes
// still take steps.
base::Result<scene::PathCommand> eval_command(NodeId id, EvalCtx& ctx) {
    VL_TRY(const nodes::Node* child, ctx.node(id));
    const uint64_t cid = id.value;
    if (const auto* m = std::get_if<nodes::Move>(&child->kind)) {
        VL_TRY(const auto p, eval_position(m->position, *child, ctx));
        return scene::PathCommand{scene::PathMove{cid, p.first, p.second}};
    }
    if (const auto* l = std::get_if<nodes::Line>(&child->kind)) {
        VL_TRY(const auto p, eval_position(l->position, *child, ctx));
        return scene::PathCommand{scene::PathLine{cid, p.first, p.second}};
    }
    if (const auto* c = std::get_if<nodes::Cubic>(&child->kind)) {
        VL_TRY(const auto p, eval_position(c->position, *child, ctx));
        scene::PathCubic cubic{cid, p.first, p.second};
        // Control points are guarded reads that default to 0, whereas a missing end point is
        // placed by the layout in eval_position.
        VL_TRY(cubic.c1_x, eval_or(c->c1_x, ctx, 0.0));
        VL_TRY(cubic.c1_y, eval_or(c->c1_y, ctx, 0.0));
        VL_TRY(cubic.c2_x, eval_or(c->c2_x, ctx, 0.0));
        VL_TRY(cubic.c2_y, eval_or(c->c2_y, ctx, 0.0));
        return scene::PathCommand{cubic};
    }
    if (std::holds_alternative<nodes::Close>(child->kind)) return scene::PathCommand{scene::PathClose{cid}};
    return base::Error::format("expected path command node, got {}", id);
}

[[gnu::noinline]] base::Status eval_path(const nodes::Node& node, const nodes::Path& p, EvalCtx& ctx,
                                         scene::Path& out) {
    VL_TRY(out.style, eval_style(p.style, ctx));
    VL_TRY(out.z_level, eval_z(ctx, node));
    VL_TRY(out.crop_start, eval_or(p.crop_start, ctx, 0.0));
    VL_TRY(out.crop_end, eval_or(p.crop_end, ctx, 1.0));
    // Commands take part whatever their start and end.
    out.children.reserve(p.children.size());
    for (NodeId id : p.children) {
        VL_TRY(scene::PathCommand c, eval_command(id, ctx));
        out.children.push_back(c);
    }
    return {};
}

// A single empty string, built on first use, serves as the default path. A function-local static
// is initialised once even when several threads evaluate frames, and sharing it avoids an
// allocation per image.
const values::Text& empty_text() {
    static const values::Text empty = scene::make_text("");
    return empty;
}

[[gnu::noinline]] base::Status eval_image(const nodes::Node& node, const nodes::Image& img, EvalCtx& ctx,
                                          scene::Image& out) {
    VL_TRY(out.node_box, eval_node_box(node, img.node_box, ctx));
    VL_TRY(out.alpha, eval_or(img.alpha, ctx, 1.0));
    VL_TRY(out.path, eval_or(img.path, ctx, empty_text()));
    VL_TRY(out.keep_aspect, eval_or(img.keep_aspect, ctx, true));

    for (NodeId id : img.children) {
        VL_TRY(const nodes::Node* child, ctx.node(id));
        if (!child->visible_at(ctx.frame_id())) continue;
        const auto* layer = std::get_if<nodes::Layer>(&child->kind);
        // Children are checked after the visibility test, so a child of another kind is an error
        // only at frames where it is visible.
        if (layer == nullptr) return base::Error::format("expected layer node, got {}", id);
        scene::ImageLayer l;
        l.id = id.value;
        l.layer_name = layer->layer_name;
        VL_TRY(l.node_box, eval_node_box(*child, layer->node_box, ctx));
        VL_TRY(l.z_level, eval_z(ctx, *child));
        l.node_box.z_level = l.z_level;
        VL_TRY(l.alpha, eval_or(layer->alpha, ctx, 1.0));
        out.layers.push_back(std::move(l));
    }
    // Layers hidden at this frame contribute just their names; their boxes and alpha are not
    // evaluated. With layer a visible and b hidden, layers holds a and hidden_layers holds the
    // name of b.
    for (NodeId id : img.children) {
        VL_TRY(const nodes::Node* child, ctx.node(id));
        const auto* layer = std::get_if<nodes::Layer>(&child->kind);
        if (layer != nullptr && !child->visible_at(ctx.frame_id())) out.hidden_layers.push_back(layer->layer_name);
    }

    VL_TRY(const values::Text path, eval_or(img.path, ctx, empty_text()));
    // The text may be a null pointer, so it is tested before being dereferenced. The image is
    // loaded here for its layer labels alone.
    const image_cache::SharedImage cached = image_cache::load_image(path ? std::string_view(*path) : "");
    // An image that is missing or has no labels gets an empty list, so readers of a finished image
    // find a non-null pointer.
    if (cached && cached->layer_labels) out.all_svg_layers = cached->layer_labels;
    else out.all_svg_layers = std::make_shared<const std::vector<scene::SharedText>>();
    return {};
}

[[gnu::noinline]] base::Status eval_rect(const nodes::Node& node, const nodes::Rect& k, EvalCtx& ctx, scene::Rect& r) {
    VL_TRY(r.node_box, eval_node_box(node, k.node_box, ctx));
    VL_TRY(r.style, eval_style(k.style, ctx));
    VL_TRY(r.radius, eval_or(k.radius, ctx, 0.0));
    return {};
}

[[gnu::noinline]] base::Status eval_ellipse(const nodes::Node& node, const nodes::Ellipse& k, EvalCtx& ctx,
                                            scene::Ellipse& e) {
    VL_TRY(e.node_box, eval_node_box(node, k.node_box, ctx));
    VL_TRY(e.style, eval_style(k.style, ctx));
    return {};
}

[[gnu::noinline]] base::Status eval_text(const nodes::Node& node, const nodes::Text& k, EvalCtx& ctx,
                                         scene::NodeContent& out) {
    // Text evaluation returns a whole scene node, of which just the content is kept; the id is set
    // by eval_node_into as for other kinds.
    VL_TRY(scene::Node n, eval_text_node(node, k, ctx));
    out = std::move(n.content);
    return {};
}

// Builds the node's content in place (scene nodes are large; no finished one is moved).
base::Status eval_content(const nodes::Node& node, EvalCtx& ctx, scene::NodeContent& out) {
    namespace n = nodes;
    // Each arm first makes the matching alternative active in the output and then fills it by
    // reference, so the evaluator must not replace the variant's content while it runs.
    return std::visit(
        base::overloaded{
            [&](const n::Group& g) { return eval_group(node, g, ctx, out.emplace<scene::Group>()); },
            [&](const n::Rect& r) { return eval_rect(node, r, ctx, out.emplace<scene::Rect>()); },
            [&](const n::Ellipse& e) { return eval_ellipse(node, e, ctx, out.emplace<scene::Ellipse>()); },
            [&](const n::Path& p) { return eval_path(node, p, ctx, out.emplace<scene::Path>()); },
            [&](const n::Text& t) { return eval_text(node, t, ctx, out); },
            [&](const n::Image& i) { return eval_image(node, i, ctx, out.emplace<scene::Image>()); },
            // Evaluated by the path, text or image that lists them.
            [](const n::OneOf<n::TextGroup, n::TextSpan, n::Move, n::Line, n::Cubic, n::Close, n::Layer> auto&)
                -> base::Status {
                // Reached when a group lists such a node among its visible children, or when
                // eval_node is called on one directly.
                return base::Error("path command / text-internal nodes cannot appear as scene tree nodes");
            },
        },
        node.kind);
}

// Opens the node's span outside the recursive frames.
[[gnu::noinline]] void enter_node_span(std::optional<base::log::Span>& span, NodeId id) {
    if (base::log::maybe_enabled(base::log::Level::Trace) &&
        base::log::enabled(base::log::Level::Trace, "engine::eval"))
        span.emplace(base::log::Level::Trace, "engine::eval", "node.eval",
                     std::initializer_list<base::log::Field>{{"node_id", id.value}});
}

base::Status eval_node_into(const nodes::Node& node, EvalCtx& ctx, scene::Node& out) {
    std::optional<base::log::Span> span;
    // The span opens before the depth step, so a node refused by a bound still appears in the
    // trace.
    enter_node_span(span, node.id);
    VL_DESCEND(ctx, node.id);
    // The depth bound alone does not limit shared subtrees. Twenty nested groups, each listing the
    // next one twice, are only 20 levels deep but need 2^20 − 1 = 1,048,575 evaluations, more than
    // the default limit of 1,000,000.
    VL_CHECK(ctx.count_node(node.id));
    out.id = node.id.value;
    return eval_content(node, ctx, out.content);
}

}  // namespace

base::Result<scene::Node> eval_node(const nodes::Node& node, EvalCtx& ctx) {
    // The node is constructed inside the result, so the tree is filled where it will be returned
    // instead of being moved in afterwards.
    base::Result<scene::Node> out(std::in_place);
    VL_CHECK(eval_node_into(node, ctx, *out));
    return out;
}

base::Result<scene::NodeBox> eval_node_box(const nodes::Node& node, const nodes::NodeBox& box, EvalCtx& ctx) {
    scene::NodeBox out;
    // The layout is asked only when the attribute is absent, and before any guard is taken for it.
    // The automatic value can thus still use the memos if no outer guarded evaluation is open. An
    // attribute that is given but already being evaluated yields 0, not the layout's value.
    VL_TRY(out.x, eval_or_else(box.position.x, ctx, [&] { return layout::auto_x(node, ctx); }));
    VL_TRY(out.y, eval_or_else(box.position.y, ctx, [&] { return layout::auto_y(node, ctx); }));
    VL_TRY(out.width, eval_or_else(box.size.width, ctx, [&] { return layout::auto_width(node, ctx); }));
    VL_TRY(out.height, eval_or_else(box.size.height, ctx, [&] { return layout::auto_height(node, ctx); }));
    VL_TRY(out.z_level, eval_z(ctx, node));
    VL_TRY(out.scale_x, eval_or(box.scale_x, ctx, 1.0));
    VL_TRY(out.scale_y, eval_or(box.scale_y, ctx, 1.0));
    VL_TRY(out.rotation, eval_or(box.rotation, ctx, 0.0));
    const double w = out.width, h = out.height;
    // The default pivot is the middle of the evaluated size, so width and height must come first;
    // scaling does not enter. A box 200 wide gets pivot_x = 100.
    VL_TRY(out.pivot_x, eval_or_else(box.pivot_x, ctx, [w] { return fixed(w * 0.5); }));
    VL_TRY(out.pivot_y, eval_or_else(box.pivot_y, ctx, [h] { return fixed(h * 0.5); }));
    return out;
}

base::Result<scene::Style> eval_style(const nodes::Style& style, EvalCtx& ctx) {
    scene::Style out;
    // A dash needs both lengths at this frame; with one missing, or keyframed without a value yet,
    // the dash stays unset. Once both are present, the 0.0 defaults below are not reached, though
    // a re-entered read can still give 0.
    if (present(style.dash_on, ctx) && present(style.dash_off, ctx)) {
        VL_TRY(const double on, eval_or(style.dash_on, ctx, 0.0));
        VL_TRY(const double off, eval_or(style.dash_off, ctx, 0.0));
        out.dash = std::pair{on, off};
    }
    VL_TRY(out.fill_color, eval_or(style.fill_color, ctx, Paint{Color{}}));
    VL_TRY(out.stroke_color, eval_or(style.stroke_color, ctx, Color{}));
    VL_TRY(out.stroke_width, eval_or(style.stroke_width, ctx, 1.0));
    VL_TRY(out.alpha, eval_or(style.alpha, ctx, 1.0));
    VL_TRY(out.dash_offset, eval_or(style.dash_offset, ctx, 0.0));
    return out;
}

base::Result<scene::Camera> eval_camera(const nodes::Camera& camera, EvalCtx& ctx, double width, double height) {
    scene::Camera out;
    VL_TRY(out.camera_zoom, eval_or(camera.zoom, ctx, 1.0));
    // Without a position the camera looks at the middle of the group: a 400 by 300 box gives (200,
    // 150).
    VL_TRY(out.camera_x, eval_or(camera.x, ctx, width * 0.5));
    VL_TRY(out.camera_y, eval_or(camera.y, ctx, height * 0.5));
    return out;
}

// Reads the coordinates directly, without the guard that eval_node_box uses. An expression that
// leads back to itself through such reads is not cut to 0 but runs into the depth bound and fails.
// Taking no guard also leaves stable() as it was, so layout results stay usable from the memos.
base::Result<std::pair<double, double>> eval_position(const nodes::Position& position, const nodes::Node& node,
                                                      EvalCtx& ctx) {
    double x = 0, y = 0;
    if (const auto* e = present(position.x, ctx)) {
        VL_TRY(x, eval(*e, ctx));
    } else {
        VL_TRY(x, layout::auto_x(node, ctx));
    }
    if (const auto* e = present(position.y, ctx)) {
        VL_TRY(y, eval(*e, ctx));
    } else {
        VL_TRY(y, layout::auto_y(node, ctx));
    }
    return std::pair{x, y};
}

}  // namespace engine::eval
