// Image nodes: raster images and OpenRaster layers embedded once per document, SVG drawings
// parsed again and drawn as vectors. Where a box reaches so far that viewers cannot scale the
// embedded image, or librsvg's geometry would leave cairo's range, the part of the page the
// image covers is drawn rasterised by the raster renderer instead.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/log.h"
#include "base/overloaded.h"
#include "renderer_core/image_cache/image_cache.h"
#include "renderer_core/image_cache/svg_layers.h"
#include "renderer_core/image_cache/svg_judge_hook.h"
#include "renderer_core/image_cache/svg_parse.h"
#include "renderer_core/resources/resources.h"
#include "renderer_core/transform/transform.h"
#include "renderer_pdf/pdf_renderer_impl.h"
#include "renderer_raster/render/cairo_util.h"
#include "renderer_raster/render/image_draw.h"
#include "renderer_raster/render/svg_drawing.h"
#include "renderer_raster/render/view_clip.h"

namespace renderer_pdf {

namespace image_cache = renderer_core::image_cache;
using renderer_core::transform::transform_node_box;
using renderer_raster::render::ContextPtr;
using renderer_raster::render::DeviceBox;
using renderer_raster::render::Pixmap;
using renderer_raster::render::kMaxSurfaceSide;
using renderer_raster::render::PixelRect;
using renderer_raster::render::surface_over;
using renderer_raster::render::SurfacePtr;
using renderer_raster::render::UserBox;
using renderer_raster::render::visible_part;

namespace {

// Opacity groups are left out for alphas this close to 1.
constexpr float kOpaqueTolerance = 0.0001f;

bool placement_drawable(const ImagePlacement& p) {
    return p.width > 0 && p.height > 0 && std::isfinite(p.width) && std::isfinite(p.height);
}

AffineTransform translated(float dx, float dy, const AffineTransform& t) {
    return AffineTransform{1, 0, 0, 1, dx, dy}.concat(t);
}

bool needs_opacity_group(float alpha) { return std::fabs(alpha - 1.0f) > kOpaqueTolerance; }

bool is_hidden(const scene::Image& image, const std::string& name) {
    for (const scene::SharedText& h : image.hidden_layers) {
        if (h && *h == name) return true;
    }
    return false;
}

const scene::ImageLayer* find_layer(const scene::Image& image, const std::string& name) {
    for (const scene::ImageLayer& l : image.layers) {
        if (l.layer_name && *l.layer_name == name) return &l;
    }
    return nullptr;
}

// A layer of a filtered image: its transform and alpha, or none when it is not drawn.
struct LayerDraw {
    AffineTransform transform;
    float alpha;
};
std::optional<LayerDraw> layer_draw(const scene::Image& image, const std::string& name, const AffineTransform& t,
                                    float image_alpha) {
    if (is_hidden(image, name)) return std::nullopt;
    const scene::ImageLayer* layer = find_layer(image, name);
    float a = layer ? image_alpha * float(layer->alpha) : image_alpha;
    if (a <= 0.0f) return std::nullopt;  // NaN is drawn: the opacity rule makes it 1
    return LayerDraw{image_layer_translate(layer, t), a};
}

std::string ora_key(const std::string& path, const std::string& layer) {
    std::string key = path;
    key.push_back('\0');
    key += "ora";
    key.push_back('\0');
    key += layer;
    return key;
}

// Whether the box (0, 0)–(w, h) under `t` can show on the page: one reaching beyond the range
// cairo is handed unchanged only when part of it lies within the clip. One that shows nothing
// is left out before the file is loaded.
bool box_on_page(const PageSurface& surface, const AffineTransform& t, double w, double h) {
    if (!surface.drawable()) return false;
    cairo_matrix_t local = renderer_raster::render::to_cairo(t), current, full;
    cairo_get_matrix(surface.context(), &current);
    cairo_matrix_multiply(&full, &local, &current);
    if (!renderer_raster::render::matrix_usable(full)) return false;
    return renderer_raster::render::box_representable(full, float(w), float(h)) ||
           renderer_raster::render::visible_part(surface.context(), full, float(w), float(h));
}

// Whether viewers can draw the pixels of an image box (0, 0)–(w, h) placed by `m` from the image
// embedded as it is. They scale it to its whole drawn size before they clip it, which fails
// beyond 2^28 page units (and more so for a box reaching beyond the range cairo is handed
// unchanged).
bool embeddable(const cairo_matrix_t& m, double w, double h) {
    const double area = std::fabs(m.xx * m.yy - m.xy * m.yx) * w * h;
    return renderer_raster::render::box_representable(m, w, h) && area <= double(Pixmap::kMaxPixels);
}

// Draws the box (0, 0)–(w, h) under `m` rasterised, for an image that cannot be embedded as it is
// or a drawing whose geometry would reach beyond cairo's range and wrap. The part of the page the
// box covers gets an image of one pixel a page unit, into which `draw` draws under the matrix it
// is handed, painted at `opacity`. The image owns its pixels.
void draw_rasterized(cairo_t* cr, const cairo_matrix_t& m, double w, double h, double opacity,
                     const std::function<void(cairo_t*, const cairo_matrix_t&)>& draw) {
    std::optional<UserBox> part = visible_part(cr, m, w, h);
    if (!part) return;
    const DeviceBox view = renderer_raster::render::device_view(cr);
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (double x : {part->left, part->right}) {
        for (double y : {part->top, part->bottom}) {
            double dx = x, dy = y;
            cairo_matrix_transform_point(&m, &dx, &dy);
            x0 = std::min(x0, dx), y0 = std::min(y0, dy), x1 = std::max(x1, dx), y1 = std::max(y1, dy);
        }
    }
    x0 = std::floor(std::max(x0, view.left)), y0 = std::floor(std::max(y0, view.top));
    x1 = std::ceil(std::min(x1, view.right)), y1 = std::ceil(std::min(y1, view.bottom));
    if (!(x1 > x0) || !(y1 > y0) || !Pixmap::size_allowed(uint64_t(x1 - x0), uint64_t(y1 - y0))) return;
    SurfacePtr image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(x1 - x0), int(y1 - y0)));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return;
    {
        ContextPtr icr(cairo_create(image.get()));
        cairo_matrix_t shift, to_image;
        cairo_matrix_init_translate(&shift, -x0, -y0);
        cairo_matrix_multiply(&to_image, &m, &shift);
        draw(icr.get(), to_image);
    }
    cairo_surface_flush(image.get());
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr);
    cairo_set_source_surface(cr, image.get(), x0, y0);
    cairo_paint_with_alpha(cr, opacity);
    cairo_restore(cr);
}

// A drawing (parsed from `source`, with `layers` as svg_features tells) whose box reaches beyond
// the range cairo is handed unchanged, drawn rasterised at `opacity` when librsvg cannot draw it as vectors: when its
// ink reaches beyond cairo's range, or when it has layers, which librsvg would size by the whole
// box. False (nothing drawn) for any other drawing.
bool draw_far_svg(cairo_t* cr, const image_cache::SvgTree& tree, std::string_view source, bool layers, double w,
                  double h, const cairo_matrix_t& m, double opacity) {
    if (renderer_raster::render::box_representable(m, w, h)) return false;
    if (renderer_raster::render::svg_within_reach(tree, w, h, m) && !layers) return false;
    auto window = [&](const image_cache::SvgWindow& part) -> std::unique_ptr<image_cache::SvgTree> {
        auto cut = image_cache::parse_svg_window(source, tree.fonts(), part);
        return cut ? std::move(cut->tree) : nullptr;
    };
    draw_rasterized(cr, m, w, h, opacity, [&](cairo_t* icr, const cairo_matrix_t& to_image) {
        renderer_raster::render::draw_svg_under(icr, tree, w, h, to_image, window);
    });
    return true;
}

}  // namespace

AffineTransform image_layer_translate(const scene::ImageLayer* layer, const AffineTransform& t) {
    if (!layer) return t;
    return translated(float(layer->node_box.x), float(layer->node_box.y), t);
}

void PdfRenderer::render_image(PageSurface& surface, const scene::Image& image, float alpha) {
    AffineTransform t = transform_node_box(image.node_box, {});
    if (!image.path) return;
    if (!box_on_page(surface, t, image.node_box.width, image.node_box.height)) return;
    const std::string& path = *image.path;
    image_cache::SharedImage cached = image_cache::load_image(path);
    if (!cached) return;
    float w = float(image.node_box.width), h = float(image.node_box.height);
    float iw = cached->size.width, ih = cached->size.height;
    if (!(w > 0) || !(h > 0) || !(iw > 0) || !(ih > 0)) return;

    float sx = w / iw, sy = h / ih, ox = 0, oy = 0;
    if (image.keep_aspect) {
        float s = std::fmin(sx, sy);  // a NaN operand yields the other
        sx = sy = s;
        ox = (w - iw * s) / 2;
        oy = (h - ih * s) / 2;
    }
    float image_alpha = alpha * float(image.alpha);
    bool filtered = !image.layers.empty() || !image.hidden_layers.empty();

    std::visit(
        base::overloaded{
            [&](const image_cache::Raster& r) {
                ImagePlacement p{sx, sy, ox, oy, float(r.width) * sx, float(r.height) * sy};
                draw_raster_pixmap(surface, path, cached, r.pixels, r.width, r.height, p, image_alpha, t);
            },
            [&](const image_cache::Ora& ora) {
                auto draw_layer = [&](const image_cache::OraLayer& l, float a, const AffineTransform& lt) {
                    ImagePlacement p{sx, sy, ox + float(l.x) * sx, oy + float(l.y) * sy, float(l.width) * sx,
                                     float(l.height) * sy};
                    draw_raster_pixmap(surface, ora_key(path, l.name), cached, l.pixels, l.width, l.height, p, a,
                                       lt);
                };
                if (!filtered) {
                    for (const image_cache::OraLayer& l : ora.layers) draw_layer(l, image_alpha, t);
                    return;
                }
                if (!cached->layer_labels) return;
                for (const scene::SharedText& name : *cached->layer_labels) {
                    if (!name) continue;
                    const image_cache::OraLayer* stored = nullptr;
                    for (const image_cache::OraLayer& l : ora.layers) {
                        if (l.name == *name) {
                            stored = &l;
                            break;
                        }
                    }
                    if (!stored) continue;
                    if (auto d = layer_draw(image, *name, t, image_alpha)) draw_layer(*stored, d->alpha, d->transform);
                }
            },
            [&](const image_cache::Svg& svg) {
                ImagePlacement p{sx, sy, ox, oy, iw * sx, ih * sy};
                const auto& labels = cached->layer_labels;
                if (!filtered || !labels || labels->empty()) {
                    draw_svg_bytes(surface, svg.source, p, t, image_alpha);
                    return;
                }
                for (const scene::SharedText& label : *labels) {
                    if (!label) continue;
                    auto d = layer_draw(image, *label, t, image_alpha);
                    if (!d) continue;
                    image_cache::SharedImage view = image_cache::load_svg_layer(path, *label);
                    const auto* view_svg = view ? std::get_if<image_cache::Svg>(&view->content) : nullptr;
                    if (!view_svg) continue;
                    draw_svg_bytes(surface, view_svg->source, p, d->transform, d->alpha);
                }
            },
        },
        cached->content);
}

// cairo writes each tile as straight-alpha RGB and a soft mask, reading the pixels when it writes
// the document.
std::vector<PdfRenderer::ImageTile> PdfRenderer::image_tiles(std::span<const uint8_t> pixels, uint32_t width,
                                                             uint32_t height) {
    std::vector<ImageTile> tiles;
    if (width == 0 || height == 0 || pixels.size() != size_t(width) * height * 4) return tiles;
    for (uint32_t y = 0; y < height; y += kMaxSurfaceSide) {
        for (uint32_t x = 0; x < width; x += kMaxSurfaceSide) {
            PixelRect part{x, y, std::min(width - x, kMaxSurfaceSide), std::min(height - y, kMaxSurfaceSide)};
            SurfacePtr tile = surface_over(pixels.data(), width, part);
            if (!tile) return {};
            tiles.push_back({x, y, ImageHandle(tile.release())});
        }
    }
    return tiles;
}

void PdfRenderer::draw_raster_pixmap(PageSurface& surface, const std::string& key, std::shared_ptr<const void> owner,
                                     std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                     const ImagePlacement& placement, float alpha, const AffineTransform& t) {
    auto found = embedded_images_.find(key);
    if (found == embedded_images_.end()) {
        std::vector<ImageTile> tiles = image_tiles(pixels, width, height);
        found = embedded_images_.emplace(key, EmbeddedImage{std::move(owner), std::move(tiles)}).first;
    }
    const std::vector<ImageTile>& tiles = found->second.tiles;
    if (tiles.empty() || !placement_drawable(placement)) return;

    size_t depth = surface.depth();
    surface.push_transform(translated(placement.offset_x, placement.offset_y, t));
    if (needs_opacity_group(alpha)) surface.push_opacity(opacity_value(alpha));
    // The image's pixels span width × height node units.
    surface.push_transform(AffineTransform{placement.width / float(width), 0, 0, placement.height / float(height), 0, 0});
    if (surface.drawable()) {
        cairo_t* cr = surface.context();
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        if (!embeddable(m, width, height)) {
            image_cache::ReducedCopies none;  // drawn far above its size: never reduced
            draw_rasterized(cr, m, width, height, 1.0, [&](cairo_t* icr, const cairo_matrix_t& to_image) {
                renderer_raster::render::paint_pixels(icr, {pixels, width, height, none}, to_image);
            });
        } else {
            for (const ImageTile& tile : tiles) {
                cairo_set_source_surface(cr, tile.surface.get(), tile.x, tile.y);
                cairo_paint(cr);
            }
        }
    }
    while (surface.depth() > depth) surface.pop();
}

void PdfRenderer::draw_svg_bytes(PageSurface& surface, std::string_view bytes, const ImagePlacement& placement,
                                 const AffineTransform& t, float alpha) {
    base::Result<image_cache::ParsedSvg> parsed =
        image_cache::parse_svg_checked(bytes, renderer_core::Resources::get().fontdb());
    if (!parsed) {
        VL_WARN("renderer_pdf", fmt::format("SVG re-parse for PDF failed: {}", parsed.error().message));
        return;
    }
    if (!placement_drawable(placement)) return;
    float svg_w = parsed->size.width, svg_h = parsed->size.height;
    if (!(svg_w > 0) || !(svg_h > 0)) return;

    size_t depth = surface.depth();
    surface.push_transform(translated(placement.offset_x, placement.offset_y, t));
    // Scaled into the placement box, each direction on its own.
    surface.push_transform(AffineTransform{placement.width / svg_w, 0, 0, placement.height / svg_h, 0, 0});
    if (surface.drawable()) {
        cairo_t* cr = surface.context();
        cairo_matrix_t ctm;
        cairo_get_matrix(cr, &ctm);
        if (draw_far_svg(cr, *parsed->tree, bytes, parsed->features.layers, svg_w, svg_h, ctm,
                         needs_opacity_group(alpha) ? opacity_value(alpha) : 1.0)) {
            while (surface.depth() > depth) surface.pop();
            return;
        }
        // librsvg draws with a context of its own on a group of ours, so that whatever it leaves
        // behind (unbalanced state, an error) cannot reach the page. The group is painted at the
        // image's opacity.
        cairo_push_group(cr);
        {
            ContextPtr own(cairo_create(cairo_get_group_target(cr)));
            cairo_set_matrix(own.get(), &ctm);
            image_cache::draw_svg_document(own.get(), *parsed->tree, {0, 0, svg_w, svg_h}, image_cache::SvgTarget::Pdf);
        }
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, needs_opacity_group(alpha) ? opacity_value(alpha) : 1.0);
    }
    while (surface.depth() > depth) surface.pop();
}

}  // namespace renderer_pdf
