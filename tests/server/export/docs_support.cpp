/*
 * Builds the JSON text of an animation by string formatting, one object per spec with a rectangle
 * as node 0 and, when an image is named, that image as node 1.
 */
#include "server/export/docs_support.h"

#include <fmt/format.h>

namespace server::testing {

std::string animation_json(const std::vector<SceneSpec>& scenes) {
    std::string out = R"({"version": 1, "scenes": [)";
    for (size_t i = 0; i < scenes.size(); ++i) {
        const SceneSpec& s = scenes[i];
        std::string cues;
        for (uint32_t c : s.cues) cues += fmt::format("{}{}", cues.empty() ? "" : ",", c);
        std::string nodes = R"({"kind": "rect", "x": 2, "y": 2, "w": 8, "h": 8, "fill": "#ffffff"})";
        if (s.span)
            nodes = fmt::format(R"({{"kind": "rect", "start": {}, "end": {}, "x": 2, "y": 2, "w": 8, "h": 8, "fill": "#ffffff"}})",
                                s.span->first, s.span->second);
        if (!s.image.empty())
            nodes += fmt::format(R"(, {{"kind": "image", "file": "{}", "x": 0, "y": 0, "w": 4, "h": 4}})", s.image);
        // The children list has to match the nodes written above: it is [0] for the rectangle
        // alone and [0, 1] with an image. Doubled braces are literal ones to the formatter.
        out += fmt::format(
            R"({}{{"name": "s{}", "width": {}, "height": {}, "background": "#203040", "frames": {}, "cues": [{}], )"
            R"("children": [0{}], "nodes": [{}]}})",
            i ? ", " : "", i, s.width, s.height, s.frames, cues, s.image.empty() ? "" : ", 1", nodes);
    }
    return out + "]}";
}

}  // namespace server::testing
