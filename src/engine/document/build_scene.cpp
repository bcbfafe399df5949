// Frame entry: one frame of a loaded document into a scene tree.

#include "base/log.h"
#include "engine/document/animation_def.h"
#include "engine/eval/attr_read.h"
#include "engine/eval/eval_ctx.h"
#include "engine/eval/node_eval.h"

namespace engine::document {

namespace scene = renderer_core::scene;

base::Result<scene::Scene> AnimationDef::build_scene(uint32_t frame, SceneIndex scene_index) const {
    const ResolvedFrame at = resolve(frame, scene_index);
    const SingleScene& s = at.scene;
    // The context is made for the scene-local frame, so visibility and attributes below are
    // evaluated in the scene's own time.
    eval::EvalCtx ctx(at.frame, s, s.nodes);
    VL_SPAN(span, base::log::Level::Debug, "engine::eval", "frame", {"frame", at.frame});

    scene::Scene out;
    VL_TRY(out.fill_color, eval::eval_or(s.background, ctx, values::Color{}));
    out.children.reserve(s.children.size());
    for (NodeId id : s.children) {
        VL_TRY(const nodes::Node* node, ctx.node(id));
        // Hidden roots are dropped before evaluation, so a failing attribute inside one cannot
        // fail the frame.
        if (!node->visible_at(ctx.frame_id())) continue;
        VL_TRY(scene::Node n, eval::eval_node(*node, ctx));
        out.children.push_back(std::move(n));
    }
    VL_TRY(out.width, eval::eval_or(s.width, ctx, 0.0));
    VL_TRY(out.height, eval::eval_or(s.height, ctx, 0.0));
    // Must follow the two size reads, because the camera evaluation takes the finished width and
    // height as arguments.
    VL_TRY(out.camera, eval::eval_camera(s.camera, ctx, out.width, out.height));
    return out;
}

}  // namespace engine::document
