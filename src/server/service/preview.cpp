#include "server/service/preview.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <span>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/base64.h"
#include "base/json_write.h"
#include "base/memory_reserve.h"
#include "base/parallel.h"
#include "engine/document/world_bounds.h"
#include "renderer_core/cache_scope.h"
#include "renderer_core/scene/scene_json.h"
#include "renderer_raster/render/frame_pipeline.h"
#include "server/render/frame_whole.h"

namespace server::service {

namespace {

using renderer_core::scene::Scene;

using renderer_raster::render::FramePipeline;

// Evaluates, renders and encodes one frame with `pipeline`; no cache is touched, except that
// `single`'s end does not prune the text cache unless the frame was evaluated and drawn (the
// rule of a single frame).
// A failed allocation is the frame's failure, never the service's end.
base::Result<std::span<const uint8_t>> frame_png(FramePipeline& pipeline, const AnimationDef& anim, uint32_t n,
                                                 SceneIndex scene, float scale,
                                                 renderer_core::CacheScope* single = nullptr) {
    // Memory that ran out for an earlier request may be back.
    base::hold_memory_reserve();
    bool drawn = false;  // evaluated, and the renderer has returned
    try {
        render::start_frame();
        auto tree = anim.build_scene(n, scene);
        if (!tree.ok()) {
            if (single) single->keep_text_cache();
            return std::move(tree).error();
        }
        auto pixmap = pipeline.render(*tree, scale);
        drawn = true;
        if (!pixmap.ok()) return std::move(pixmap).error();
        // A frame cut short by an interrupt is never answered as if whole.
        VL_CHECK(render::check_frame_whole());
        return pipeline.encode_png(pixmap->get());
    } catch (const std::bad_alloc&) {
        if (single && !drawn) single->keep_text_cache();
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
    renderer_core::CacheScope caches;
    // A pipeline of its own: a thread that keeps one would keep the largest frame it ever drew.
    FramePipeline pipeline;
    VL_TRY(auto png, frame_png(pipeline, anim, n, scene, scale, &caches));
    return std::vector<uint8_t>(png.begin(), png.end());
}

void write_frame_element(std::string& out, uint64_t n, std::span<const uint8_t> png) {
    const std::string head = element_head(false, n);
    out.resize(head.size() + base::base64_length(png.size()) + kElementTail.size());
    char* dst = std::copy(head.begin(), head.end(), out.data());
    dst = base::write_base64(dst, png);
    std::copy(kElementTail.begin(), kElementTail.end(), dst);
}

std::string frame_element(uint64_t n, std::span<const uint8_t> png) {
    std::string out;
    write_frame_element(out, n, png);
    return out;
}

// ---- frame ranges on the shared pool ----------------------------------------------------------

namespace {

// The frame pipelines every batch draws with: one per frame being drawn (so no more than the
// pool has threads), kept while any batch runs and released when the last one ends, so that a
// large preview does not keep its maps for the life of the service.
class PipelinePool {
public:
    // The pipeline this thread used last when it is idle (its memory is this thread's), else
    // any idle one, else a new one.
    std::unique_ptr<FramePipeline> take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto it = std::find_if(idle_.begin(), idle_.end(),
                                       [](const Idle& i) { return i.thread == std::this_thread::get_id(); });
                if (it == idle_.end()) it = idle_.end() - 1;
                auto p = std::move(it->pipeline);
                idle_.erase(it);
                return p;
            }
        }
        return std::make_unique<FramePipeline>();
    }
    void give(std::unique_ptr<FramePipeline> p) {
        std::lock_guard lock(mutex_);
        if (batches_ > 0) idle_.push_back({std::this_thread::get_id(), std::move(p)});
    }
    void batch_started() {
        std::lock_guard lock(mutex_);
        ++batches_;
    }
    void batch_ended() {
        std::vector<Idle> released;  // freed after the lock
        std::lock_guard lock(mutex_);
        if (--batches_ == 0) released.swap(idle_);
    }

private:
    struct Idle {
        std::thread::id thread;  // the one that used it last
        std::unique_ptr<FramePipeline> pipeline;
    };
    std::mutex mutex_;  // guards the two members below
    std::vector<Idle> idle_;
    size_t batches_ = 0;  // batches alive
};

PipelinePool& pipelines() {
    static PipelinePool pool;
    return pool;
}

}  // namespace

size_t FramesBatch::window() { return 2 * base::parallel_workers(); }

std::shared_ptr<FramesBatch> FramesBatch::start(AnimationPtr anim, Range range,
                                                std::shared_ptr<const std::atomic<bool>> cancel,
                                                std::shared_ptr<const std::atomic<bool>> gone,
                                                boost::asio::any_io_executor strand) {
    std::shared_ptr<FramesBatch> batch(
        new FramesBatch(std::move(anim), range, std::move(cancel), std::move(gone), std::move(strand)));
    batch->submit_more();
    return batch;
}

FramesBatch::FramesBatch(AnimationPtr anim, Range range, std::shared_ptr<const std::atomic<bool>> cancel,
                         std::shared_ptr<const std::atomic<bool>> gone, boost::asio::any_io_executor strand)
    : anim_(std::move(anim)),
      range_(range),
      cancel_(std::move(cancel)),
      gone_(std::move(gone)),
      wake_(std::move(strand)),
      next_submit_(range.from),
      next_out_(range.from),
      end_(uint64_t(range.to) + 1) {
    pipelines().batch_started();
}

FramesBatch::~FramesBatch() { pipelines().batch_ended(); }

bool FramesBatch::stopping() const {
    return halt_.load(std::memory_order_relaxed) || (gone_ && gone_->load(std::memory_order_relaxed));
}

void FramesBatch::submit_more() {
    while (!stopping() && in_flight_ < window() && next_submit_ < end_) {
        const uint64_t frame = next_submit_++;
        ++in_flight_;
        base::parallel_spawn([self = shared_from_this(), frame]() mutable {
            std::optional<std::string> element = self->render(frame);
            // The batch's last reference must end on the strand, whose context outlives it.
            auto strand = self->wake_.get_executor();
            boost::asio::post(strand, [self = std::move(self), frame, element = std::move(element)]() mutable {
                self->finished(frame, std::move(element));
            });
        });
    }
}

std::optional<std::string> FramesBatch::render(uint64_t frame) {
    if (stopping()) return std::nullopt;
    if (cancel_->load(std::memory_order_relaxed)) {
        halt_.store(true, std::memory_order_relaxed);
        return std::nullopt;
    }
    // On a pool thread nothing may leave: a frame that fails in any way is only left out.
    try {
        std::unique_ptr<FramePipeline> pipeline = pipelines().take();
        std::optional<std::string> element;
        auto png = frame_png(*pipeline, *anim_, static_cast<uint32_t>(frame), range_.scene, range_.scale);
        if (png.ok()) {
            element.emplace();
            {
                std::lock_guard lock(spare_mutex_);
                if (!spare_.empty()) {
                    *element = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            write_frame_element(*element, frame, *png);
        }
        pipelines().give(std::move(pipeline));
        return element;
    } catch (...) {
        return std::nullopt;
    }
}

void FramesBatch::recycle(std::string element) {
    std::lock_guard lock(spare_mutex_);
    if (spare_.size() < window()) spare_.push_back(std::move(element));
}

void FramesBatch::finished(uint64_t frame, std::optional<std::string> element) {
    done_.emplace(frame, std::move(element));
    wake_.cancel();
}

boost::asio::awaitable<std::optional<std::string>> FramesBatch::next() {
    for (;;) {
        if (gone_ && gone_->load(std::memory_order_relaxed)) co_return std::nullopt;
        auto it = done_.find(next_out_);
        if (it != done_.end()) {
            std::optional<std::string> element = std::move(it->second);
            done_.erase(it);
            ++next_out_;
            --in_flight_;
            submit_more();
            if (element) co_return element;
            continue;
        }
        if (in_flight_ == 0 && (stopping() || next_submit_ >= end_)) co_return std::nullopt;
        // finished() cancels the wait; a finish posted before it is found by the look above.
        boost::system::error_code ignored;
        wake_.expires_at(boost::asio::steady_timer::time_point::max());
        co_await wake_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }
}

base::Result<std::string> tree_json(const AnimationDef& anim, uint32_t n, SceneIndex scene) {
    renderer_core::CacheScope caches;
    try {
        render::start_frame();
        VL_TRY(Scene tree, anim.build_scene(n, scene));
        VL_CHECK(render::check_frame_whole());  // the tree of an image left out by an interrupt
        return renderer_core::scene::to_json(tree);
    } catch (const std::bad_alloc&) {
        return base::Error::format("out of memory evaluating frame {}", n);
    }
}

TreesBuilder::TreesBuilder(AnimationPtr anim, uint32_t from, uint32_t to, SceneIndex scene)
    : anim_(std::move(anim)), to_(to), scene_(scene), from_(from), next_(from) {}

bool TreesBuilder::step(std::chrono::milliseconds budget, const std::atomic<bool>& cancel,
                        const std::atomic<bool>* gone) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    try {
        for (; next_ <= to_; ++next_) {
            if (cancel.load(std::memory_order_relaxed)) {
                failed_ = base::Error("cancelled");
                return true;
            }
            if (gone && gone->load(std::memory_order_relaxed)) {
                failed_ = base::Error("the client has gone");
                return true;
            }
            // At least one frame per step, so that every step makes progress.
            if (next_ != from_ && std::chrono::steady_clock::now() >= deadline) return false;
            render::start_frame();
            auto tree = anim_->build_scene(static_cast<uint32_t>(next_), scene_);
            if (!tree.ok()) {
                failed_ = std::move(tree).error();
                return true;
            }
            if (base::Status whole = render::check_frame_whole(); !whole.ok()) {
                failed_ = std::move(whole).error();
                return true;
            }
            if (next_ != from_) json_.push_back(',');
            json_.append(R"({"n":)");
            json_.append(fmt::format_int(next_).str());
            json_.append(R"(,"scene":)");
            renderer_core::scene::write_scene_json(json_, *tree);
            json_.push_back('}');
            if (json_.size() > kMaxRangeAnswer) {
                failed_ = base::Error("range too large");
                return true;
            }
        }
        json_.push_back(']');
    } catch (const std::bad_alloc&) {
        failed_ = base::Error::format("out of memory evaluating frame {}", next_);
    }
    return true;
}

base::Result<std::string> TreesBuilder::take_result() {
    if (failed_) return std::move(*failed_);
    return std::move(json_);
}

base::Result<std::string> trees_json(AnimationPtr anim, uint32_t from, uint32_t to, SceneIndex scene,
                                     const std::atomic<bool>& cancel) {
    renderer_core::CacheScope caches;
    TreesBuilder builder(std::move(anim), from, to, scene);
    while (!builder.step(std::chrono::hours(1), cancel, nullptr)) {
    }
    return builder.take_result();
}

void write_bounds_number(std::string& out, float v) {
    // The scene-tree form, but with the exponent's "+" left out ("1e20", "1e-7").
    const size_t start = out.size();
    base::write_json_number32(out, v);
    const size_t plus = out.find("e+", start);
    if (plus != std::string::npos) out.erase(plus + 1, 1);
}

base::Result<std::string> node_bounds_json(const AnimationDef& anim, uint32_t frame, SceneIndex scene) {
    render::start_frame();
    VL_TRY(const engine::document::NodeBoundsMap bounds, engine::document::frame_node_bounds(anim, frame, scene));
    VL_CHECK(render::check_frame_whole());  // an image's size may have been left out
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
