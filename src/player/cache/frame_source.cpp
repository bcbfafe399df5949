/*
 * Looks a global frame up in the table and has the document found there build its own local frame.
 */
#include "player/cache/frame_source.h"

namespace player::cache {

base::Result<renderer_core::scene::Scene> PackageFrames::build_scene(uint32_t g) const {
    const open::FrameRef ref = (*frames)[g];
    return (*defs)[ref.def]->build_scene(ref.frame, std::nullopt);
}

}  // namespace player::cache
