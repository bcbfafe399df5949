#include "engine/layout/text_measure.h"

namespace engine::layout {

base::Result<std::pair<float, float>> measure_text_node(const nodes::Node&, eval::EvalCtx&) {
    return base::Error("text nodes are not supported yet");
}

base::Result<std::pair<float, float>> text_default_pos(const nodes::Node&, eval::EvalCtx&) {
    return base::Error("text nodes are not supported yet");
}

}  // namespace engine::layout
