#pragma once
// The render job of the video exports: frames evaluated, rendered, encoded as PNG and written as
// numbered files on the batch renderer's pool, each written file reported as progress.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/result.h"
#include "server/export/events.h"
#include "server/render/frame_source.h"
#include "server/render/resolution.h"

namespace server::exports {

// The size every frame is fitted into: both sides when both are non-zero; otherwise none, and
// frames keep their scene's own size.
inline std::optional<render::Resolution> fit_into(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    return render::Resolution{width, height};
}

// One counter of finished frames over a whole export, shared by the render workers.
class Progress {
public:
    Progress(uint64_t total, EventSink sink) : total_(total), sink_(std::move(sink)) {}

    // Counts one written frame and sends the progress event with the new count.
    void frame_written() { sink_(progress_event(done_.fetch_add(1, std::memory_order_relaxed) + 1, total_)); }
    uint64_t total() const { return total_; }

private:
    std::atomic<uint64_t> done_{0};
    const uint64_t total_;
    EventSink sink_;
};

// Renders source.build(first_frame + i) into "{dir}/frame{first_number + i}.png" for every
// i < count (first_frame + count − 1 must be a frame number), in parallel on one worker per
// processor. Once a frame has failed, or the process has been interrupted, no further frame is
// started; the failure of the lowest position is returned (the engine's, the renderer's, the
// encoder's or the write's message, "out of memory rendering frame {n}", "interrupted"; see
// render::render_frame_files). Blocking.
base::Status render_numbered_frames(const render::FrameScenes& source, uint32_t first_frame, uint64_t count,
                                    uint64_t first_number, std::optional<render::Resolution> fit, const std::filesystem::path& dir,
                                    Progress& progress);

}  // namespace server::exports
