/*
 * Generates one long pseudo-random path and writes it out in two forms, as a JSON scene document
 * and as an SVG image. Both take their points from the same fixed sequence, so they describe the
 * same shape on every run.
 */
#include "server/slow_frame_support.h"

#include <iterator>

#include <fmt/format.h>

namespace server::testing {

namespace {

constexpr int kSegments = 200000;

// Calls `point(x, y)` for the path's points after its start at the origin: scattered over the
// canvas by a fixed linear congruential sequence, with three decimals.
template <class F>
void for_each_point(F point) {
    uint64_t state = 1;
    auto step = [&state] {
        // Unsigned arithmetic wraps modulo 2^64, which the sequence relies on.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 24 bits divided by 2^24 give a value from 0 up to but not including 1, so points
        // stay within 640 by 360.
        return double(state >> 40) / double(1 << 24);
    };
    for (int i = 0; i < kSegments; ++i) {
        const double x = step() * 640, y = step() * 360;
        point(x, y);
    }
}

}  // namespace

std::string slow_path_document(uint32_t frames) {
    std::string nodes = R"({"kind": "path", "fill": "#0000ff", "stroke": "#000000", "stroke_width": 1, "children": [)";
    // Node 0 is the path itself. Its children are node 1, the move, and nodes 2 to 200001, the
    // lines, hence one more than kSegments.
    for (int i = 1; i <= kSegments + 1; ++i) fmt::format_to(std::back_inserter(nodes), "{}{}", i > 1 ? "," : "", i);
    nodes += R"(]}, {"kind": "move", "x": 0, "y": 0})";
    for_each_point([&](double x, double y) {
        fmt::format_to(std::back_inserter(nodes), R"(, {{"kind": "line", "x": {:.3f}, "y": {:.3f}}})", x, y);
    });
    return fmt::format(R"({{"version": 1, "scenes": [{{"name": "s", "width": 640, "height": 360, )"
                       R"("background": "#ffffff", "frames": {}, "children": [0], "nodes": [{}]}}]}})",
                       frames, nodes);
}

std::string slow_svg() {
    std::string d = "M0 0";
    for_each_point([&](double x, double y) { fmt::format_to(std::back_inserter(d), " L{:.3f} {:.3f}", x, y); });
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="640" height="360"><filter id="f"><feOffset dx="1"/>)"
           R"(</filter><path d=")" + d + R"svg(" fill="blue" stroke="black" filter="url(#f)"/></svg>)svg";
}

}  // namespace server::testing
