// Scene-tree JSON writer throughput on a 10,000-node scene of mixed kinds (one core).
#include <benchmark/benchmark.h>

#include "base/json_write.h"
#include "renderer_core/scene/scene_json.h"

namespace {

using namespace renderer_core::scene;

// Builds one deterministic scene and times turning it into JSON, then times the number writer by
// itself. A running index drives everything: make_scene hands it out, make_leaf picks the node
// kind from it, and the box and style helpers derive their values from it by remainders. Equal
// indices therefore give equal nodes, and the output size stays the same from run to run, which
// keeps throughput figures comparable.
NodeBox box_for(int i) {
    NodeBox b;
    b.x = i * 1.37;
    b.y = 720 - i * 0.25;
    b.width = 100 + i % 17;
    b.height = 40.5;
    // Every third index sets its own level and the rest inherit, so both forms get written: 9 owns
    // level 2, while 10 inherits.
    b.z_level = i % 3 ? Inheritable<double>::inherited(0) : Inheritable<double>::own(i % 7);
    // Only multiples of 5 are rotated. Among the leaves these are the rectangles, and each group
    // is rotated too, since group indices are multiples of 100.
    b.rotation = i % 5 ? 0 : 12.5;
    b.pivot_x = b.width / 2;
    b.pivot_y = 20.25;
    return b;
}

Style style_for(int i) {
    Style s;
    s.fill_color = Color{0.2f, 0.4f, 0.6f, 1};
    // Replaces the solid fill set above. Gradients fall on multiples of 4 and dashes on multiples
    // of 6, so index 12 has both.
    if (i % 4 == 0) s.fill_color = LinearGradient{{{0, Color{1, 0, 0, 1}}, {1, Color{0, 0, 1, 0.5f}}}, 45};
    s.stroke_color = Color{0, 0, 0, 1};
    s.stroke_width = 1.5;
    if (i % 6 == 0) s.dash = {{4, 2}};
    return s;
}

Node make_leaf(int i) {
    const uint64_t id = static_cast<uint64_t>(i);
    switch (i % 5) {
        case 0: return Node{id, Rect{box_for(i), style_for(i), 8}};
        case 1: return Node{id, Ellipse{box_for(i), style_for(i)}};
        case 2: {
            Path p;
            p.style = style_for(i);
            p.z_level = Inheritable<double>::inherited(0);
            // The path's commands reuse the node's id, as the text line and its spans do below;
            // ids are thus unique among nodes but not among their parts.
            p.children = {PathMove{id, 0, 0}, PathLine{id, 120.5, 10}, PathCubic{id, 200, 80, 30, 0, -30, 0},
                          PathLine{id, 10, 90.75}, PathClose{id}};
            return Node{id, std::move(p)};
        }
        case 3: {
            Text t;
            t.node_box = box_for(i);
            t.text_style.font_size = Inheritable<double>::own(32);
            t.text_style.font_family = Inheritable<SharedText>::own(make_text("DejaVu Sans"));
            t.text_style.fill_color = Inheritable<Paint>::own(Color{1, 1, 1, 1});
            TextGroup line;
            line.id = id;
            for (int k = 0; k < 2; ++k) {
                TextSpan span;
                span.id = id;
                // The second span contains quotation marks, which JSON has to escape, so the
                // writer's escaping is exercised as well.
                span.text = make_text(k ? "world, \"quoted\"" : "Hello ");
                span.text_style.italic = Inheritable<bool>::own(k == 1);
                line.children.push_back(std::move(span));
            }
            t.children.push_back(std::move(line));
            return Node{id, std::move(t)};
        }
        default: {
            Image im;
            im.node_box = box_for(i);
            im.path = make_text("images/photo.png");
            return Node{id, std::move(im)};
        }
    }
}

// 100 groups of 99 leaves each: 10,000 nodes.
Scene make_scene() {
    Scene s;
    s.width = 1920;
    s.height = 1080;
    s.fill_color = {0.1f, 0.1f, 0.12f, 1};
    // One counter numbers groups and leaves alike. The group's box reads it before the id advances
    // it, so both use the same index: group 1 is 100 and its leaves are 101 to 199. Per group that
    // gives 19 rectangles and 20 leaves of each other kind.
    int next = 0;
    for (int g = 0; g < 100; ++g) {
        Group group;
        group.node_box = box_for(next);
        const uint64_t id = static_cast<uint64_t>(next++);
        for (int k = 0; k < 99; ++k) group.children.push_back(make_leaf(next++));
        s.children.push_back(Node{id, std::move(group)});
    }
    return s;
}

void BM_SceneToJson(benchmark::State& state) {
    const Scene scene = make_scene();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string json = to_json(scene);
        // Summed over all iterations, because SetBytesProcessed expects the total of the run and
        // divides it by the time.
        bytes += json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["json_bytes"] = static_cast<double>(to_json(scene).size());
}
BENCHMARK(BM_SceneToJson)->Unit(benchmark::kMillisecond);

void BM_Number(benchmark::State& state) {
    double v = 0.1;
    std::string out;
    for (auto _ : state) {
        // Emptying the string instead of making a new one lets its storage be reused, so
        // allocation hardly affects the result.
        out.clear();
        base::write_json_number(out, v);
        // Moves to a new value with a fractional part each time, so the writer does not format one
        // constant over and over.
        v += 1.37;
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Number);

}  // namespace
