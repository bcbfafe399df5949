#include "server/render/frame_source.h"

#include "engine/document/animation_def.h"

namespace server::render {

FrameSource frames_of(AnimationPtr anim) {
    FrameSource source;
    source.total = anim->frame_count(std::nullopt);
    source.build = [anim = std::move(anim)](uint32_t frame) -> base::Result<renderer_core::scene::Scene> {
        (void)frame;
        return base::Error("frame evaluation is not available in this build");
    };
    return source;
}

}  // namespace server::render
