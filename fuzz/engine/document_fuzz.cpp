// Loads arbitrary bytes as an animation document and, when that succeeds, runs every query a
// loaded document answers without evaluation.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/document/animation_def.h"

using engine::document::AnimationDef;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto anim = AnimationDef::from_json(text);
    if (!anim) return 0;
    const AnimationDef& a = **anim;
    const uint32_t total = a.frame_count(std::nullopt);
    for (uint32_t f : {0u, total / 2, total, total + 7, 0xFFFFFFFFu}) {
        (void)a.resolve(f, std::nullopt);
        (void)a.resolve(f, std::size_t(1));
    }
    (void)a.frame_count(std::size_t(3));
    (void)a.key_frames();
    (void)a.scene_infos();
    for (const auto& scene : a.scenes())
        for (const auto& node : scene.nodes) (void)engine::nodes::debug_string(node);
    return 0;
}
