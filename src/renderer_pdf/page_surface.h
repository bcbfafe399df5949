#pragma once
// One PDF page being drawn, seen as a graphics-state stack: every push (transform, clip,
// opacity) is matched by one pop.
//
// cairo puts a context into a sticky error state on a non-invertible or non-finite matrix,
// after which everything drawn on the page is silently dropped. A transform whose composition
// with the current one is not usable is therefore never handed to cairo: it is pushed as a
// blocked entry, and nothing is drawn until it is popped again.

#include <cstdint>
#include <vector>

#include "renderer_core/transform/affine_transform.h"
#include "renderer_raster/render/raster_path.h"

typedef struct _cairo cairo_t;

namespace renderer_pdf {

using renderer_core::transform::AffineTransform;
using renderer_raster::render::RasterPath;

class PageSurface {
public:
    // Draws through `cr`, which must stay valid while the surface lives. The stack starts empty.
    explicit PageSurface(cairo_t* cr) : cr_(cr) {}
    // Pops whatever is still pushed.
    ~PageSurface();
    PageSurface(const PageSurface&) = delete;
    PageSurface& operator=(const PageSurface&) = delete;

    // Applies `t` before the current transform (a point p lands at current(t(p))).
    void push_transform(const AffineTransform& t);
    // Restricts drawing to the inside of `path` (current coordinates, non-zero rule).
    void push_clip(const RasterPath& path);
    // Draws everything up to the matching pop as one group composited at `opacity` (0..1).
    void push_opacity(float opacity);
    void pop();

    // Whether drawing reaches the page: false under a blocked transform.
    bool drawable() const { return blocked_ == 0; }
    size_t depth() const { return stack_.size(); }

    // The context to draw on; only while drawable().
    cairo_t* context() const { return cr_; }

    // The size of one unit of the current coordinates on the page: the square root of the
    // current transform's absolute determinant.
    double unit_scale() const;

private:
    enum class Entry : uint8_t { Saved, Group, Blocked };
    struct Pushed {
        Entry entry;
        float opacity = 1;
    };

    cairo_t* cr_;
    std::vector<Pushed> stack_;
    int blocked_ = 0;  // blocked entries on the stack
};

}  // namespace renderer_pdf
