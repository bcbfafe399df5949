#pragma once
// A frame's SVG raster draws drawn side by side. A frame meets its drawings one after the other,
// and each raster draw is a round trip to a judge's child: drawn in turn, a frame of many small
// drawings waits on as many round trips, and frames drawn side by side on the same drawings wait
// on one another's. Drawn once with its SVG draws only noted (onto a recording surface, which
// costs little), a frame tells them all; the children then draw them at once, and the frame drawn
// for real takes their pixels.
//
//   {
//       SvgDrawPlan plan;   // this thread's raster draws are noted, not drawn
//       … draw the frame onto a recording surface of its size …
//       plan.draw();        // the noted draws drawn at once
//       … draw the frame …  // its draws take what was drawn; any other is drawn as usual
//   }                       // what was drawn goes

#include <memory>

namespace renderer_core::image_cache {

class SvgDrawPlan {
public:
    SvgDrawPlan();
    ~SvgDrawPlan();
    SvgDrawPlan(const SvgDrawPlan&) = delete;
    SvgDrawPlan& operator=(const SvgDrawPlan&) = delete;

    // Ends the noting: has the noted draws that are not drawn, refused or under way already
    // drawn by the judge's children, several at once, and keeps their pixels for this thread's
    // draws until the plan ends. A draw the children did not finish is left to the frame, which
    // draws it (and reports its refusal) as usual.
    void draw();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Whether planning can spare anything: a judge is installed.
bool svg_draws_planned();

// Whether this thread is noting a frame's SVG draws now: what else the frame draws may be left
// out (a raster image's pixels, which a recording surface would copy).
bool noting_svg_draws();

}  // namespace renderer_core::image_cache
