#pragma once
// Presentations for the player's tests, built from small inline documents.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/document/animation_def.h"
#include "player/app/player_app.h"

namespace player::testing {

// A document of one scene of `frames` frames, `width` × `height`, whose background fades
// from black to red over the frames, so that every frame has its own colour.
inline std::string fading_document(uint32_t frames, uint32_t width = 64, uint32_t height = 36) {
    return fmt::format(R"({{"scenes": [{{"name": "s", "width": {}, "height": {}, "frames": {},
        "background": {{"k": [[0, "#000000"], [{}, "#ff0000", "linear"]]}}, "children": [], "nodes": []}}]}})",
                       width, height, frames, frames > 1 ? frames - 1 : 1);
}

// One definition of `frames` frames as one scene segment, with the given stops.
inline app::Presentation presentation(uint32_t frames, std::set<uint32_t> cue_stops = {},
                                      std::set<uint32_t> pause_stops = {}, uint32_t fps = 30) {
    auto def = engine::document::AnimationDef::from_json(fading_document(frames));
    EXPECT_TRUE(def.ok()) << def.error().message;
    auto defs = std::make_shared<std::vector<engine::document::AnimationPtr>>();
    defs->push_back(*def);
    const uint32_t counts[] = {frames};
    auto table = std::make_shared<const open::FrameTable>(counts);
    app::Presentation p;
    p.source = {defs, table};
    p.segments.push_back({{}, {}, 0, frames});
    p.cue_stops = std::move(cue_stops);
    p.pause_stops = std::move(pause_stops);
    p.fps = fps;
    p.base_size = {64, 36};
    return p;
}

}  // namespace player::testing
