#include "engine/eval/text_eval.h"

namespace engine::eval {

base::Result<renderer_core::scene::Node> eval_text_node(const nodes::Node&, const nodes::Text&, EvalCtx&) {
    return base::Error("text nodes are not supported yet");
}

}  // namespace engine::eval
