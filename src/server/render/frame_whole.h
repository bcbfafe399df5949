#pragma once
// Whether a frame evaluated and drawn just now holds everything it should.
//
// An interrupt drops the SVG judgements under way, and an image whose judgement was dropped is
// left out of the scene or the picture it was meant for. The interrupt is recorded before
// anything can observe it, so a frame that finds none once it has been evaluated and drawn is
// whole, and one that finds one may lack an image: that frame must not leave the process (be
// written, renamed over a file, handed to an encoder or sent to a client). The same holds for a
// frame one of whose SVG images had no verdict even after its retries (the judge's children died
// or were stopped, not for the drawing): the thread that evaluated and drew it knows.

#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/interrupt.h"
#include "base/result.h"
#include "renderer_core/image_cache/image_cache.h"

namespace server::render {

// Called before a frame is evaluated on a thread: forgets what an earlier frame there left.
inline void start_frame() { (void)renderer_core::image_cache::take_lost_svg(); }

// Called after a frame has been evaluated (and drawn, where it is drawn) and before anything of
// it leaves the process, on the thread that did both: fails with "interrupted" once an interrupt
// has arrived, and with "SVG image {path} could not be drawn: no verdict on it could be had" for
// an image left out for want of a verdict.
inline base::Status check_frame_whole() {
    std::optional<std::string> lost = renderer_core::image_cache::take_lost_svg();
    if (base::interrupt_signal() != 0) return base::Error("interrupted");
    if (lost) return base::Error(fmt::format("SVG image {} could not be drawn: no verdict on it could be had", *lost));
    return {};
}

}  // namespace server::render
