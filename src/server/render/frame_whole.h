#pragma once
// Whether a frame evaluated and drawn just now holds everything it should.
//
// An interrupt drops the SVG judgements under way, and an image whose judgement was dropped is
// left out of the scene or the picture it was meant for. The interrupt is recorded before
// anything can observe it, so a frame that finds none once it has been evaluated and drawn is
// whole, and one that finds one may lack an image: that frame must not leave the process (be
// written, renamed over a file, handed to an encoder or sent to a client).

#include "base/interrupt.h"
#include "base/result.h"

namespace server::render {

// Called after a frame has been evaluated (and drawn, where it is drawn) and before anything of
// it leaves the process: fails with "interrupted" once an interrupt has arrived.
inline base::Status check_frame_whole() {
    if (base::interrupt_signal() != 0) return base::Error("interrupted");
    return {};
}

}  // namespace server::render
