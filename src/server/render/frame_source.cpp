#include "server/render/frame_source.h"

#include "engine/document/animation_def.h"

namespace server::render {

FrameScenes frames_of(AnimationPtr anim) {
    FrameScenes source;
    source.total = anim->frame_count(std::nullopt);
    source.build = [anim = std::move(anim)](uint32_t frame) { return anim->build_scene(frame, std::nullopt); };
    return source;
}

}  // namespace server::render
