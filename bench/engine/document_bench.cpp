// AnimationDef::from_json throughput on generated documents of about 1 MB and 10 MB: scenes
// of groups with row, column and grid layouts holding rectangles with keyframed attributes,
// texts with lines and spans, paths with commands, and editor info objects.

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "engine/document/animation_def.h"

namespace {

using engine::document::AnimationDef;

// A fixed start state gives the same sequence in each run, so timings are comparable. below()
// takes the high bits because the low bits of a generator with a power-of-two modulus repeat
// quickly; n must not be 0.
struct Rng {
    uint64_t state = 0x9E3779B97F4A7C15u;
    uint32_t below(uint32_t n) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return uint32_t(state >> 33) % n;
    }
};

// One unit: a group of 8 nodes (4 rects, a text with a line of 2 spans, a path of 4 commands).
// Appends the records to `nodes` (their ids follow from its count) and returns the group's id.
uint32_t add_unit(std::string& nodes, uint32_t& next, Rng& rng) {
    // Ids are handed out in the order the records are appended: g is the group, g + 1 to g + 4 the
    // rects, g + 5 the text, g + 6 its line, g + 7 and g + 8 the spans, g + 9 the path and g + 10
    // to g + 13 its commands. A unit thus takes 14 ids, and inserting a record shifts the fixed
    // offsets used below.
    const uint32_t g = next;
    // Reads `next` to tell whether a record precedes, so it has to run before the record is
    // appended and `next` is raised.
    auto sep = [&] { nodes += next == 0 ? "" : ",\n"; };
    const char* layouts[] = {R"({"kind": "row", "gap": 8, "align": 0.5, "reserve": false})",
                             R"({"kind": "column", "gap": ["*", 2, 4], "align": 0, "reserve": true})",
                             R"(["grid", 3, 4, 4, false])"};
    sep();
    // Only direct children are listed, hence the jump from g + 5 to g + 9: the records between
    // them belong to the text. The layout goes in as an argument, so fmt leaves its single braces
    // alone.
    nodes += fmt::format(R"({{"kind": "group", "layout": {}, "padding_top": 10, "padding_left": 10, "children": [{}, {}, {}, {}, {}, {}], "info": {{"label": "unit {}", "line": {}}}}})",
                         layouts[rng.below(3)], g + 1, g + 2, g + 3, g + 4, g + 5, g + 9, g, rng.below(500));
    ++next;
    for (int i = 0; i < 4; ++i) {
        sep();
        nodes += fmt::format(
            R"({{"kind": "rect", "w": {{"k": [[0, {}], [30, {}, "in_out"], [60, {}, "out_back"]]}}, "h": {}, "radius": 4, "fill": "#{:06x}", "stroke": "#00000080", "stroke_width": 2, "alpha": ["max", 0.2, {{"k": [[0, 0], [20, 1, "linear"]]}}], "start": {}}})",
            rng.below(200), rng.below(200), rng.below(200), rng.below(100), rng.below(0xFFFFFF), rng.below(40));
        ++next;
    }
    sep();
    // `next` is still the text's own id here, so next + 1 is the line that follows it. The line
    // and the path refer forward to their children in the same way.
    nodes += fmt::format(R"({{"kind": "text", "font": "DejaVu Sans", "font_size": 24, "fill": "#222222", "children": [{}]}})",
                         next + 1);
    ++next;
    sep();
    nodes += fmt::format(R"({{"kind": "tline", "children": [{}, {}]}})", next + 1, next + 2);
    ++next;
    sep();
    nodes += R"({"kind": "tspan", "text": "Hello, "})";
    ++next;
    sep();
    nodes += R"({"kind": "tspan", "text": {"k": [[0, "world"], [30, "there"]]}, "italic": true, "underline": 1})";
    ++next;
    sep();
    nodes += fmt::format(R"({{"kind": "path", "stroke": "#3366ff", "stroke_width": 3, "crop_end": {{"k": [[0, 0], [45, 1, "out"]]}}, "children": [{}, {}, {}, {}]}})",
                         next + 1, next + 2, next + 3, next + 4);
    ++next;
    sep();
    nodes += fmt::format(R"({{"kind": "move", "x": {}, "y": {}}})", rng.below(100), rng.below(100));
    ++next;
    sep();
    // The x expression refers to g + 1, the unit's first rect, so this command depends on a node
    // outside its own path.
    nodes += fmt::format(R"({{"kind": "line", "x": ["+", {}, ["auto_w", {}]], "y": {}}})", rng.below(100), g + 1,
                         rng.below(100));
    ++next;
    sep();
    nodes += fmt::format(R"({{"kind": "cubic", "x": {}, "y": {}, "c1_x": 10, "c1_y": -20, "c2_x": -10, "c2_y": 20}})",
                         rng.below(100), rng.below(100));
    ++next;
    sep();
    nodes += R"({"kind": "close"})";
    ++next;
    return g;
}

// A document of about `bytes` bytes in scenes of at most 200 units.
std::string make_document(std::size_t bytes) {
    Rng rng;
    std::string doc = R"({"version": 1, "scenes": [)";
    // The size is checked before a scene is added, so a target of 0 gives an empty scene list.
    // Each scene starts again at id 0 because `next` is local to the loop body.
    for (int s = 0; doc.size() < bytes; ++s) {
        std::string nodes;
        std::string roots;
        uint32_t next = 0;
        // Neither the root list nor the scene's own header is counted, so the result runs past
        // `bytes` by those plus at most one unit and the closing brackets. A full scene holds 200
        // × 14 = 2,800 records.
        for (int u = 0; u < 200 && doc.size() + nodes.size() < bytes; ++u) {
            const uint32_t g = add_unit(nodes, next, rng);
            roots += roots.empty() ? fmt::to_string(g) : fmt::format(", {}", g);
        }
        doc += fmt::format(
            R"({}{{"name": "scene {}", "width": 1920, "height": 1080, "background": "#ffffff", "frames": 90, "cues": [30, 60], "flow": {}, "notes": [[0, 0, "Intro"], [30, 1, "Details"]], "children": [{}], "nodes": [
{}]}})",
            s == 0 ? "" : ",\n", s, s % 2 == 0 ? "true" : "false", roots, nodes);
    }
    return doc + "]}";
}

void BM_FromJson(benchmark::State& state) {
    const std::string doc = make_document(std::size_t(state.range(0)) * 1024 * 1024);
    // One parse ahead of the loop turns a generator mistake into a reported error instead of a
    // timing of the failure path.
    if (auto check = AnimationDef::from_json(doc); !check) {
        state.SkipWithError(check.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        // The result is destroyed at the end of each iteration, so the time covers releasing the
        // document as well as reading it.
        auto anim = AnimationDef::from_json(doc);
        benchmark::DoNotOptimize(anim);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
    state.counters["doc_MB"] = double(doc.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_FromJson)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
