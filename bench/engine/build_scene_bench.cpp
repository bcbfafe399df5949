// AnimationDef::build_scene: frames of generated documents evaluated into scene trees.
//   Layouts/N          one auto-sized row, column or grid group of N keyframed rects (mixed
//                      eases on size, rotation, alpha and fill), one thread
//   Shared/threads:T   the 1,000-rect grid on T threads sharing one document (frames per
//                      second per thread; linear scaling keeps it constant)
//   PathFollowers      500 rects placed by path_x/path_y on a path of 50 cubics
//   NestedCenter/D     D nested auto-sized centre groups around one rect

#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "engine/document/animation_def.h"

namespace {

using engine::document::AnimationDef;
using engine::document::AnimationPtr;

// Splices `roots` and `nodes` into the text as they are, so each must be a complete JSON array;
// the doubled braces are fmt's escape for single ones. A document that the parser rejects throws,
// which stops the run before any timing.
AnimationPtr load(const std::string& nodes, const std::string& roots) {
    const std::string doc = fmt::format(
        R"({{"scenes": [{{"name": "bench", "width": 1920, "height": 1080, "background": "#101010", "frames": 120, "children": {}, "nodes": {}}}]}})",
        roots, nodes);
    auto anim = AnimationDef::from_json(doc);
    if (!anim) throw std::runtime_error(anim.error().message);
    return std::move(anim).value();
}

// Indexed by i % 5 and (i / 5) % 5 in layout_doc, so any 25 consecutive rects go through every
// pair of eases once.
const char* kEases[] = {"linear", "in", "out", "in_out", "out_back"};

// Node 0: a group of `layout` holding rects 1…n.
AnimationPtr layout_doc(const char* layout, int n) {
    // The child list is written first and names ids 1 to n before those records exist; the loop
    // below must then append exactly n records in the same order, because a node's id is its
    // position in the array.
    std::string nodes = fmt::format(R"([{{"kind": "group", "layout": {}, "padding_left": 8, "padding_top": 8, "children": [)",
                                    layout);
    for (int i = 1; i <= n; ++i) nodes += fmt::format("{}{}", i > 1 ? "," : "", i);
    nodes += "]}";
    for (int i = 1; i <= n; ++i) {
        // For i = 7, e1 is "out" and e2 is "in"; the width peaks at 27 at frame 30, the height
        // ends at 17, the rotation at 7, and start is 200, which lies past the document's last
        // frame, 119. Every seventh rect gets that start.
        const char* e1 = kEases[i % 5];
        const char* e2 = kEases[(i / 5) % 5];
        nodes += fmt::format(
            R"(,{{"kind": "rect", "w": {{"k": [[0, 10], [30, {}, "{}"], [90, 12, "{}"]]}}, "h": {{"k": [[0, 8], [60, {}, "{}"]]}},)"
            R"( "rotation": {{"k": [[0, 0], [45, {}, "{}"]]}}, "alpha": {{"k": [[0, 0.2], [20, 1, "{}"], [40]]}},)"
            R"( "fill": {{"k": [[0, "#ff0000"], [50, "#0000ff", "{}"]]}}, "radius": 2, "start": {}}})",
            20 + i % 17, e1, e2, 10 + i % 13, e2, i % 90, e1, e2, e1, i % 7 == 0 ? 200 : 0);
    }
    nodes += "]";
    return load(nodes, "[0]");
}

// The numbers are the first benchmark argument of BM_Layouts, whose label repeats the same
// mapping, so the two have to change together. Any value other than 0 and 1 gives the grid.
const char* layout_of(int64_t kind) {
    switch (kind) {
        case 0: return R"(["row", 4, 0.5, false])";
        case 1: return R"(["column", 4, 0.5, true])";
        default: return R"(["grid", 40, 4, 4, false])";
    }
}

// Shared by all the benchmarks here; the document is loaded by the caller, so only build_scene is
// timed.
void run_frames(benchmark::State& state, const AnimationDef& anim) {
    uint32_t frame = 0;
    for (auto _ : state) {
        auto scene = anim.build_scene(frame, std::nullopt);
        if (!scene) {
            // The break is needed because a range-for over the state goes on after SkipWithError,
            // and the next line would then read a scene that does not exist.
            state.SkipWithError(scene.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(scene->children.data());
        // 7 and 120 have no common factor, so all 120 frames are visited before one repeats: 0, 7,
        // … 119, then 126 % 120 = 6. The modulus must stay equal to the frame count written in
        // load().
        frame = (frame + 7) % 120;
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Layouts(benchmark::State& state) {
    const AnimationPtr anim = layout_doc(layout_of(state.range(0)), int(state.range(1)));
    state.SetLabel(state.range(0) == 0 ? "row" : state.range(0) == 1 ? "column" : "grid");
    run_frames(state, *anim);
}
BENCHMARK(BM_Layouts)
    ->ArgsProduct({{0, 1, 2}, {100, 1000, 10000}})
    ->ArgNames({"layout", "rects"})
    ->Unit(benchmark::kMicrosecond);

// The static is initialised by the first thread to arrive while the others wait, so all threads
// evaluate the same const document. Each keeps its own frame counter starting at 0.
void BM_Shared(benchmark::State& state) {
    static const AnimationPtr anim = layout_doc(layout_of(2), 1000);
    run_frames(state, *anim);
}
BENCHMARK(BM_Shared)->Threads(1)->Threads(2)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PathFollowers(benchmark::State& state) {
    // Node 0: the path (move + 50 cubics, nodes 1…51); nodes 52…551 follow it.
    std::string nodes = R"([{"kind": "path", "stroke": "#ffffff", "children": [)";
    for (int i = 1; i <= 51; ++i) nodes += fmt::format("{}{}", i > 1 ? "," : "", i);
    nodes += R"(]}, {"kind": "move", "x": 100, "y": 500})";
    // End points advance 34 pixels a segment, from x = 134 to 1800, and alternate between y = 620
    // for odd i and 380 for even i, which makes a zigzag with curved pieces.
    for (int i = 1; i <= 50; ++i)
        nodes += fmt::format(R"(,{{"kind": "cubic", "x": {}, "y": {}, "c1_x": 10, "c1_y": -40, "c2_x": -10, "c2_y": 40}})",
                             100 + 34 * i, 500 + (i % 2 ? 120 : -120));
    std::string roots = "[0";
    for (int i = 0; i < 500; ++i) {
        const int id = 52 + i;
        // Follower i moves from i / 1000 to 0.5 + i / 1000 along the path, so the last one ends at
        // 0.999. Both coordinates carry the same keyframes, which keeps x and y on one point of
        // the path.
        nodes += fmt::format(
            R"(,{{"kind": "ellipse", "w": 6, "h": 6, "x": ["path_x", 0, {{"k": [[0, {}], [119, {}, "in_out"]]}}],)"
            R"( "y": ["path_y", 0, {{"k": [[0, {}], [119, {}, "in_out"]]}}]}})",
            i / 1000.0, 0.5 + i / 1000.0, i / 1000.0, 0.5 + i / 1000.0);
        roots += fmt::format(",{}", id);
    }
    nodes += "]";
    const AnimationPtr anim = load(nodes, roots + "]");
    run_frames(state, *anim);
}
BENCHMARK(BM_PathFollowers)->Unit(benchmark::kMicrosecond);

void BM_NestedCenter(benchmark::State& state) {
    const int depth = int(state.range(0));
    std::string nodes = "[";
    // Group i has node i + 1 as its only child, so the chain ends at id D, the rect appended after
    // the loop. The trailing comma of each record relies on that rect following.
    for (int i = 0; i < depth; ++i)
        nodes += fmt::format(R"({{"kind": "group", "layout": ["center"], "padding_left": 2, "padding_top": 2, "children": [{}]}},)",
                             i + 1);
    nodes += R"({"kind": "rect", "w": {"k": [[0, 10], [60, 50, "in_out"]]}, "h": 10}])";
    const AnimationPtr anim = load(nodes, "[0]");
    run_frames(state, *anim);
}
BENCHMARK(BM_NestedCenter)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
