#pragma once
// The PDF renderer's tree walk, internal to the library (and its tests).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "renderer_core/glyph_cache/glyph_cache.h"
#include "renderer_core/scene/scene.h"
#include "renderer_pdf/page_surface.h"
#include "renderer_pdf/pdf_paint.h"
#include "renderer_pdf/pdf_renderer.h"

typedef struct _cairo_surface cairo_surface_t;

namespace renderer_pdf {

namespace scene = renderer_core::scene;

// Whether a scene side (scene pixels) makes a usable page side: positive and finite as a 32-bit
// float, at least 2^-40 points (cairo writes smaller sizes as 0) and at most 8388607 points
// (cairo's fixed-point geometry wraps beyond).
bool page_side_usable(double side);

// render_to_pdf with the bytes handed to `sink`. A sink that refuses bytes fails the document
// with "PDF serialization error: {}".
base::Status write_pdf(std::span<const scene::Scene* const> scenes, const ByteSink& sink);

// Where an image lies in its node: image pixel (u, v) lands on node point
// (offset_x + u·scale_x, offset_y + v·scale_y); width × height is the drawn size in node units.
struct ImagePlacement {
    float scale_x = 1, scale_y = 1;
    float offset_x = 0, offset_y = 0;
    float width = 0, height = 0;
};

// `t` followed by a translation by the layer's (x, y); `t` itself without a layer.
AffineTransform image_layer_translate(const scene::ImageLayer* layer, const AffineTransform& t);

// The line width a stroke of `width` (current units) is drawn with: the width itself, or for 0
// a hairline of one device pixel; none for a negative or non-finite width, which is not drawn.
std::optional<double> stroke_width(const PageSurface& surface, float width);

// Fills `path` with a solid colour at an opacity (0..1 after the opacity rule), non-zero rule.
void fill_solid(PageSurface& surface, const RasterPath& path, const Color& color, float opacity);

// A dash pattern: `on` drawn, `off` skipped, starting `offset` into the pattern.
struct Dash {
    float on = 0, off = 0, offset = 0;
};

// Strokes `path` with a solid colour: miter limit 10, butt caps, miter joins, the dash when it
// is usable (else solid). A width of 0 is a hairline; a negative or non-finite one draws nothing.
void stroke_solid(PageSurface& surface, const RasterPath& path, const Color& color, float opacity, float width,
                  const std::optional<Dash>& dash);

// Fills, then strokes, `path` with a node's style; `bounds` places a gradient.
void fill_and_stroke(PageSurface& surface, const RasterPath& path, const scene::Style& style, const Bounds& bounds,
                     float alpha);

// The laid-out lines of a text node, drawn as glyph outlines in text-layout units.
void render_text_lines(PageSurface& surface, const std::vector<scene::TextChild>& children,
                       std::span<const renderer_core::glyph_cache::SharedLine> lines,
                       const std::optional<scene::SharedText>& language, const std::optional<scene::SharedText>& theme,
                       float alpha, float scale_x, float scale_y, double reveal);

// Draws the pages of one document. Holds the images embedded so far, so that each distinct
// raster image is embedded once per document.
class PdfRenderer {
public:
    PdfRenderer();
    ~PdfRenderer();
    PdfRenderer(const PdfRenderer&) = delete;
    PdfRenderer& operator=(const PdfRenderer&) = delete;

    // Background, camera and top-level nodes of one page of the scene's size.
    void render_scene(PageSurface& surface, const scene::Scene& scene);
    // One node (and a group's subtree); `alpha` is the product of the enclosing group alphas.
    void render_node(PageSurface& surface, const scene::Node& node, float alpha);

    // Raster pixels as the image cache holds them (width × height premultiplied words), embedded
    // under `key` on first use. `owner` keeps the pixels alive while the document refers to them.
    void draw_raster_pixmap(PageSurface& surface, const std::string& key, std::shared_ptr<const void> owner,
                            std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                            const ImagePlacement& placement, float alpha, const AffineTransform& t);
    // Parses SVG bytes again and draws them as vectors into the placement. A parse failure logs
    // "SVG re-parse for PDF failed: {}" (WARN, renderer_pdf) and draws nothing.
    void draw_svg_bytes(PageSurface& surface, std::string_view bytes, const ImagePlacement& placement,
                        const AffineTransform& t, float alpha);

private:
    struct SurfaceRelease {
        void operator()(cairo_surface_t* s) const;
    };
    using ImageHandle = std::unique_ptr<cairo_surface_t, SurfaceRelease>;
    // One piece of an embedded image, at (x, y) in its pixels.
    struct ImageTile {
        uint32_t x = 0, y = 0;
        ImageHandle surface;
    };
    // The cache's pixels seen as cairo images in tiles, without a copy; none when a tile cannot
    // be made.
    static std::vector<ImageTile> image_tiles(std::span<const uint8_t> pixels, uint32_t width, uint32_t height);
    // An embedded image: its tiles read the owner's pixels, which therefore go last.
    struct EmbeddedImage {
        std::shared_ptr<const void> owner;
        std::vector<ImageTile> tiles;
    };

    void render_group(PageSurface& surface, const scene::Group& group, float alpha);
    void render_image(PageSurface& surface, const scene::Image& image, float alpha);

    // Raster images registered with the writer, by image path (or path, NUL, "ora", NUL, layer
    // name for one OpenRaster layer), in tiles. A key that failed to register maps to none.
    std::unordered_map<std::string, EmbeddedImage> embedded_images_;
    int group_depth_ = 0;  // groups entered on the current page
};

}  // namespace renderer_pdf
