#pragma once
// Small animation documents for the export tests, written as the scene generator would.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server::testing {

struct SceneSpec {
    uint32_t frames = 24;
    uint32_t width = 32;
    uint32_t height = 18;
    std::vector<uint32_t> cues = {};
    // A rectangle shown from `start` to `end` (its key frames), when given.
    std::optional<std::pair<uint32_t, uint32_t>> span = {};
    std::string image = {};  // an image node naming this file, when not empty
};

// A document of these scenes (named s0, s1, …).
std::string animation_json(const std::vector<SceneSpec>& scenes);

}  // namespace server::testing
