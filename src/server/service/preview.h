#pragma once
// The preview work behind the frame, frame-range, scene-tree and node-bounds routes: functions
// over an animation, run by the handlers on the blocking pool (single frames: the shared pool),
// and the range batches, which run on the shared data-parallel pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/result.h"
#include "engine/document/animation_def.h"
#include "server/service/app_state.h"

namespace server::service {

using engine::document::AnimationDef;
using engine::document::SceneIndex;

// The animation of the last build, or null: a copy of the slot's pointer, taken under its
// lock, so a build that replaces it meanwhile does not affect the caller.
AnimationPtr get_animation(const AppState& state);

// The scale handed to the renderer: clamped to 0.01 … 256.
float clamp_scale(float scale);

// One frame as a PNG file (straight alpha): empties the image cache, evaluates, renders,
// prunes the glyph cache (only after a successful evaluation) and encodes. Fails with the
// engine's message, the renderer's size refusal, "out of memory rendering frame {n}", or
// "interrupted" once an interrupt has come, which may have left an image out of the frame
// (render/frame_whole.h).
base::Result<std::vector<uint8_t>> render_frame_png(const AnimationDef& anim, uint32_t n, SceneIndex scene,
                                                    float scale);

// A tree-range answer (assembled in memory) that passes this many bytes fails with "range too
// large".
inline constexpr size_t kMaxRangeAnswer = size_t(1) << 30;

// The element of frame n in a frame-range answer, after a comma: ,{"n":n,"png":"<Base64>"}.
std::string frame_element(uint64_t n, std::span<const uint8_t> png);
// The same written into `out`, replacing its text and keeping its memory.
void write_frame_element(std::string& out, uint64_t n, std::span<const uint8_t> png);

// One GET /frames batch: the frames from … to (inclusive) rendered on the shared data-parallel
// pool, frame by frame, and handed out in ascending order as their answer elements; a frame that
// fails is left out. Every batch of the process shares the pool's threads and one set of frame
// pipelines (one per frame being drawn, released once no batch runs), and holds at most
// window() frames of its own in flight (queued, drawn, or waiting for an earlier one), so that
// memory does not grow with the number of batches or the length of a range.
//
// Each frame reads `cancel` and `gone` when it starts: once it finds either set, no later frame
// starts. Frames under way finish; with `gone` set they are not waited for.
class FramesBatch : public std::enable_shared_from_this<FramesBatch> {
public:
    struct Range {
        uint32_t from = 0, to = 0;
        SceneIndex scene;
        float scale = 1.0f;  // clamped already
    };
    // Starts the batch; next() is then called on `strand` only (a strand or a one-threaded
    // context). `gone` may be null.
    static std::shared_ptr<FramesBatch> start(AnimationPtr anim, Range range,
                                              std::shared_ptr<const std::atomic<bool>> cancel,
                                              std::shared_ptr<const std::atomic<bool>> gone,
                                              boost::asio::any_io_executor strand);
    ~FramesBatch();
    FramesBatch(const FramesBatch&) = delete;
    FramesBatch& operator=(const FramesBatch&) = delete;

    // The element (frame_element) of the next frame in order that rendered, waiting for it;
    // nothing once the range is done, stopped by `cancel` and drained, or `gone` is set.
    boost::asio::awaitable<std::optional<std::string>> next();
    // Hands an element back once it has been sent, so that its memory carries the next one:
    // the pool threads then allocate nothing per frame, and no memory goes back and forth
    // between threads.
    void recycle(std::string element);

    // Frames a batch keeps in flight at most.
    static size_t window();

private:
    FramesBatch(AnimationPtr anim, Range range, std::shared_ptr<const std::atomic<bool>> cancel,
                std::shared_ptr<const std::atomic<bool>> gone, boost::asio::any_io_executor strand);
    void submit_more();
    std::optional<std::string> render(uint64_t frame);
    void finished(uint64_t frame, std::optional<std::string> element);
    bool stopping() const;

    const AnimationPtr anim_;
    const Range range_;
    const std::shared_ptr<const std::atomic<bool>> cancel_, gone_;
    std::atomic<bool> halt_{false};  // a frame saw the stop: queued frames skip their work
    std::mutex spare_mutex_;          // guards spare_
    std::vector<std::string> spare_;  // elements sent, their memory kept for the next ones
    boost::asio::steady_timer wake_;  // on the strand: next() waits on it
    // Only on the strand:
    uint64_t next_submit_, next_out_;
    const uint64_t end_;  // one past the last frame
    size_t in_flight_ = 0;
    std::map<uint64_t, std::optional<std::string>> done_;  // finished, not yet handed out
};

// One frame's scene-tree JSON: empties the image cache, evaluates, prunes the glyph cache
// (whatever the outcome). Fails with the engine's message, or "interrupted" once an interrupt
// has come.
base::Result<std::string> tree_json(const AnimationDef& anim, uint32_t n, SceneIndex scene);

// The trees of from … to as the JSON array of {"n":…,"scene":{…}}, built one after another in
// steps of a bounded time, so that a long range takes turns with other work on the pool it runs
// on. The first failure ends it ("cancelled" when `cancel` is set before a frame, "range too
// large" when the answer passes kMaxRangeAnswer, "interrupted" once an interrupt has come).
class TreesBuilder {
public:
    TreesBuilder(AnimationPtr anim, uint32_t from, uint32_t to, SceneIndex scene);

    // Builds frames until the range is done, a frame fails, `cancel` or `gone` (may be null) is
    // set, or `budget` has passed; true once the result is there (after `gone`: not meant for
    // anyone).
    bool step(std::chrono::milliseconds budget, const std::atomic<bool>& cancel, const std::atomic<bool>* gone);
    // The answer or the first failure, once step() has returned true.
    base::Result<std::string> take_result();

private:
    const AnimationPtr anim_;
    const uint64_t to_;
    const SceneIndex scene_;
    const uint64_t from_;
    uint64_t next_;
    std::string json_ = "[";
    std::optional<base::Error> failed_;
};

// The whole of a TreesBuilder on the calling thread. Empties the image cache at the start and
// prunes the glyph cache at the end, whatever the outcome.
base::Result<std::string> trees_json(AnimationPtr anim, uint32_t from, uint32_t to, SceneIndex scene,
                                     const std::atomic<bool>& cancel);

// The world-space box of every node of one frame as {"<id>":{"x":…,"y":…,"width":…,
// "height":…},…}, numbers in their shortest 32-bit form ("10.0", "0.25", "1e20", null when not
// finite). Touches neither cache. Fails past the engine's bound on nodes per frame, or with
// "interrupted" once an interrupt has come.
base::Result<std::string> node_bounds_json(const AnimationDef& anim, uint32_t frame, SceneIndex scene);

// A 32-bit number as the node-bounds answer writes it.
void write_bounds_number(std::string& out, float v);

}  // namespace server::service
