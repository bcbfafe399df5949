#include "server/service/preview.h"

#include <algorithm>
#include <span>
#include <new>

#include <fmt/format.h>
#include <oneapi/tbb/enumerable_thread_specific.h>

#include "base/base64.h"
#include "base/memory_reserve.h"
#include "base/parallel.h"
#include "engine/document/world_bounds.h"
#include "engine/eval/eval_ctx.h"
#include "renderer_core/glyph_cache/glyph_cache.h"
#include "renderer_core/image_cache/image_cache.h"
#include "renderer_core/scene/scene_json.h"
#include "renderer_raster/render/frame_pipeline.h"

namespace server::service {

namespace {

using renderer_core::scene::Scene;

using renderer_raster::render::FramePipeline;

// Evaluates, renders and encodes one frame with `pipeline`; no cache is touched. A failed
// allocation is the frame's failure, never the service's end.
base::Result<std::span<const uint8_t>> frame_png(FramePipeline& pipeline, const AnimationDef& anim, uint32_t n,
                                                 SceneIndex scene, float scale, bool prune_after_eval) {
    // Memory that ran out for an earlier request may be back.
    base::hold_memory_reserve();
    try {
        VL_TRY(Scene tree, anim.build_scene(n, scene));
        auto pixmap = pipeline.render(tree, scale);
        if (prune_after_eval) renderer_core::glyph_cache::prune_text_cache();
        if (!pixmap.ok()) return std::move(pixmap).error();
        return pipeline.encode_png(pixmap->get());
    } catch (const std::bad_alloc&) {
        return base::Error::format("out of memory rendering frame {}", n);
    }
}

// The text of one element before its Base64: ',' (after the first element) + {"n":N,"png":"
std::string element_head(bool first, uint64_t n) {
    return fmt::format(R"({}{{"n":{},"png":")", first ? "" : ",", n);
}
constexpr std::string_view kElementTail = R"("})";

}  // namespace

float clamp_scale(float scale) { return std::clamp(scale, 0.01f, 256.0f); }

base::Result<std::vector<uint8_t>> render_frame_png(const AnimationDef& anim, uint32_t n, SceneIndex scene,
                                                    float scale) {
    renderer_core::image_cache::clear_image_cache();
    // A pipeline of its own: a thread that keeps one would keep the largest frame it ever drew.
    FramePipeline pipeline;
    VL_TRY(auto png, frame_png(pipeline, anim, n, scene, scale, true));
    return std::vector<uint8_t>(png.begin(), png.end());
}

size_t append_frame_elements(std::string& out, uint64_t first_frame, std::span<const std::vector<uint8_t>> pngs,
                             size_t limit) {
    // Where each element goes, then every element's Base64 written in place on the pool: one
    // allocation and one pass over the bytes, spread over the processors.
    struct Place {
        size_t slot, at;
        std::string head;
    };
    std::vector<Place> places;
    size_t size = out.size();
    bool first = out.size() <= 1;
    for (size_t i = 0; i < pngs.size(); ++i) {
        if (pngs[i].empty()) continue;
        std::string head = element_head(first, first_frame + i);
        const size_t length = head.size() + base::base64_length(pngs[i].size()) + kElementTail.size();
        if (size + length > limit) break;
        places.push_back({i, size, std::move(head)});
        size += length;
        first = false;
    }
    out.resize(size);
    base::parallel_runs(places.size(), [&](size_t begin, size_t end) {
        for (size_t p = begin; p < end; ++p) {
            char* dst = std::copy(places[p].head.begin(), places[p].head.end(), out.data() + places[p].at);
            dst = base::write_base64(dst, pngs[places[p].slot]);
            std::copy(kElementTail.begin(), kElementTail.end(), dst);
        }
    });
    return places.size();
}

std::string render_frames_json(const AnimationDef& anim, uint32_t from, uint32_t to, SceneIndex scene, float scale,
                               const std::atomic<bool>& cancel) {
    renderer_core::image_cache::clear_image_cache();
    std::string out = "[";
    // Frames go out in windows, so a range of billions of frames never holds more than one
    // window of PNG files besides the answer itself.
    const size_t window = std::max<size_t>(64, base::parallel_workers() * 16);
    const uint64_t end = uint64_t(to) + 1;
    std::vector<std::vector<uint8_t>> pngs;  // per window slot; empty: no frame
    // One pipeline per pool thread for this request, reused from frame to frame.
    tbb::enumerable_thread_specific<FramePipeline> pipelines;
    std::atomic<bool> stopped{false};  // a frame saw the cancel flag, or the answer is full
    for (uint64_t start = from; start < end && !stopped.load(std::memory_order_relaxed); start += window) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(window, end - start));
        pngs.resize(count);
        for (auto& png : pngs) png.clear();  // keeps their memory for the next window
        base::parallel_runs(count, [&](size_t begin, size_t stop) {
            for (size_t i = begin; i < stop; ++i) {
                if (stopped.load(std::memory_order_relaxed)) return;
                if (cancel.load(std::memory_order_relaxed)) {
                    stopped.store(true, std::memory_order_relaxed);
                    return;
                }
                auto png = frame_png(pipelines.local(), anim, static_cast<uint32_t>(start + i), scene, scale, false);
                if (!png.ok()) continue;
                try {
                    pngs[i].assign(png->begin(), png->end());
                } catch (const std::bad_alloc&) {
                    pngs[i].clear();
                }
            }
        });
        const size_t produced = std::count_if(pngs.begin(), pngs.end(), [](const auto& p) { return !p.empty(); });
        if (append_frame_elements(out, start, pngs, kMaxRangeAnswer - 1) < produced)
            stopped.store(true, std::memory_order_relaxed);
    }
    out.push_back(']');
    return out;
}

base::Result<std::string> tree_json(const AnimationDef& anim, uint32_t n, SceneIndex scene) {
    renderer_core::image_cache::clear_image_cache();
    base::Result<std::string> out = [&]() -> base::Result<std::string> {
        try {
            VL_TRY(Scene tree, anim.build_scene(n, scene));
            return renderer_core::scene::to_json(tree);
        } catch (const std::bad_alloc&) {
            return base::Error::format("out of memory evaluating frame {}", n);
        }
    }();
    renderer_core::glyph_cache::prune_text_cache();
    return out;
}

base::Result<std::string> trees_json(const AnimationDef& anim, uint32_t from, uint32_t to, SceneIndex scene,
                                     const std::atomic<bool>& cancel) {
    renderer_core::image_cache::clear_image_cache();
    base::Result<std::string> out = [&]() -> base::Result<std::string> {
        uint64_t f = from;
        try {
            std::string json = "[";
            for (; f <= to; ++f) {
                if (cancel.load(std::memory_order_relaxed)) return base::Error("cancelled");
                VL_TRY(Scene tree, anim.build_scene(static_cast<uint32_t>(f), scene));
                if (f != from) json.push_back(',');
                json.append(R"({"n":)");
                json.append(fmt::format_int(f).str());
                json.append(R"(,"scene":)");
                renderer_core::scene::write_scene_json(json, tree);
                json.push_back('}');
                if (json.size() > kMaxRangeAnswer) return base::Error("range too large");
            }
            json.push_back(']');
            return json;
        } catch (const std::bad_alloc&) {
            return base::Error::format("out of memory evaluating frame {}", f);
        }
    }();
    renderer_core::glyph_cache::prune_text_cache();
    return out;
}

void write_bounds_number(std::string& out, float v) {
    // The scene-tree form, but with the exponent's "+" left out ("1e20", "1e-7").
    const size_t start = out.size();
    renderer_core::scene::write_json_number32(out, v);
    const size_t plus = out.find("e+", start);
    if (plus != std::string::npos) out.erase(plus + 1, 1);
}

base::Result<std::string> node_bounds_json(const AnimationDef& anim, uint32_t frame, SceneIndex scene) {
    const auto resolved = anim.resolve(frame, scene);
    engine::eval::EvalCtx ctx(resolved.frame, resolved.scene, resolved.scene.nodes);
    engine::document::NodeBoundsMap bounds;
    for (const auto id : resolved.scene.children)
        VL_CHECK(engine::document::collect_world_bounds(resolved.scene.nodes, id, ctx,
                                                        renderer_core::transform::AffineTransform::identity(), bounds));
    std::string out = "{";
    for (const auto& [id, b] : bounds) {
        if (out.size() > 1) out.push_back(',');
        out.push_back('"');
        out.append(fmt::format_int(id).str());
        out.append(R"(":{"x":)");
        write_bounds_number(out, b.x);
        out.append(R"(,"y":)");
        write_bounds_number(out, b.y);
        out.append(R"(,"width":)");
        write_bounds_number(out, b.width);
        out.append(R"(,"height":)");
        write_bounds_number(out, b.height);
        out.push_back('}');
    }
    out.push_back('}');
    return out;
}

}  // namespace server::service
