/*
 * Adapts an animation document to the callbacks the batch renderers use, each holding its own
 * AnimationPtr.
 */
#include "server/render/frame_source.h"

#include <set>

#include "engine/document/animation_def.h"
#include "engine/document/image_sources.h"

namespace server::render {

FrameScenes frames_of(AnimationPtr anim) {
    FrameScenes source;
    source.total = anim->frame_count(std::nullopt);
    source.build = [anim](uint32_t frame) { return anim->build_scene(frame, std::nullopt); };
    source.images = [anim](size_t count, const std::function<uint32_t(size_t)>& frame) {
        // Scenes are gathered by address, so 300 frames falling into two scenes cost two image
        // searches, not 300.
        std::set<const engine::document::SingleScene*> scenes;
        for (size_t i = 0; i < count; ++i) scenes.insert(&anim->resolve(frame(i), std::nullopt).scene);
        engine::values::TextSet images;
        for (const auto* scene : scenes) images.merge(engine::document::image_sources(*scene));
        return images;
    };
    return source;
}

}  // namespace server::render
