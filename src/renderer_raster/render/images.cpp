// Image nodes: raster, SVG and OpenRaster images fitted into the node box, whole or by layer.

#include <cmath>

#include "base/overloaded.h"
#include "renderer_core/image_cache/image_cache.h"
#include "renderer_core/image_cache/svg_draw_plan.h"
#include "renderer_core/transform/transform.h"
#include "renderer_raster/render/cairo_util.h"
#include "renderer_raster/render/draw.h"
#include "renderer_raster/render/svg_drawing.h"
#include "renderer_raster/render/view_clip.h"

namespace renderer_raster::render {

namespace scene = renderer_core::scene;
namespace image_cache = renderer_core::image_cache;

namespace {

// Compares the text, not the pointers. Two absent labels count as equal, so an absent entry in the
// hidden layers hides a layer that has no label.
bool same_text(const scene::SharedText& a, const scene::SharedText& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

bool is_hidden(const scene::Image& image, const scene::SharedText& label) {
    for (const auto& h : image.hidden_layers) {
        if (same_text(h, label)) return true;
    }
    return false;
}

// The first layer view naming `label`, if any.
const scene::ImageLayer* layer_view(const scene::Image& image, const scene::SharedText& label) {
    for (const auto& l : image.layers) {
        if (same_text(l.layer_name, label)) return &l;
    }
    return nullptr;
}

// A layer's opacity and transform: a view multiplies its alpha in and moves the layer by its
// (x, y) in pixel-map pixels, after the node transform.
struct LayerDraw {
    float opacity;
    AffineTransform transform;
};
// Without a view the layer keeps the node's opacity and transform. The shift is concatenated after
// `m`, so the node's scale and rotation do not affect it: a view at (10, 0) moves the layer 10
// canvas pixels to the right even in a node drawn at half size.
LayerDraw layer_draw(const scene::ImageLayer* view, float opacity, const AffineTransform& m) {
    if (view == nullptr) return {opacity, m};
    AffineTransform shift{1, 0, 0, 1, float(view->node_box.x), float(view->node_box.y)};
    return {float(view->alpha) * opacity, m.concat(shift)};
}

void draw_ora_layer(cairo_t* cr, const image_cache::OraLayer& layer, const ImagePlacement& placement,
                    const AffineTransform& t, float opacity) {
    // The layer's position is in image pixels, so it is scaled before it is added to the offset: x
    // = 20 at scale 0.5 with an offset of 5 starts at node unit 15. Width and height stay those of
    // the node box.
    ImagePlacement p = placement;
    p.offset_x = placement.offset_x + float(layer.x) * placement.scale_x;
    p.offset_y = placement.offset_y + float(layer.y) * placement.scale_y;
    render_raster_pixmap(cr, {layer.pixels, layer.width, layer.height, layer.reduced}, p, t, opacity);
}

// Walks the labels in their stored order, so later layers paint over earlier ones. The caller must
// have checked that `layer_labels` is present, as it is dereferenced here.
void draw_by_layers(cairo_t* cr, const scene::Image& node, const image_cache::CachedImage& image,
                    const ImagePlacement& placement, const AffineTransform& m, float opacity) {
    const bool svg = std::holds_alternative<image_cache::Svg>(image.content);
    for (const scene::SharedText& label : *image.layer_labels) {
        if (is_hidden(node, label)) continue;
        const image_cache::OraLayer* ora_layer = nullptr;
        if (!svg) {
            // An OpenRaster layer is found by name and the first match is taken. An absent label
            // matches none, so it is skipped.
            for (const auto& l : std::get<image_cache::Ora>(image.content).layers) {
                if (label && l.name == *label) {
                    ora_layer = &l;
                    break;
                }
            }
            if (ora_layer == nullptr) continue;
        }
        LayerDraw d = layer_draw(layer_view(node, label), opacity, m);
        // Written as a negation so that a NaN opacity is skipped along with zero and negative
        // ones.
        if (!(d.opacity > 0.0f)) continue;
        if (svg) {
            draw_svg_layer_view(cr, *node.path, label ? std::string_view(*label) : std::string_view(), placement,
                                d.transform, d.opacity);
        } else {
            draw_ora_layer(cr, *ora_layer, placement, d.transform, d.opacity);
        }
    }
}

}  // namespace

void draw_image_node(cairo_t* cr, const scene::Image& node, const AffineTransform& parent, float opacity) {
    if (!node.path) return;
    AffineTransform m = renderer_core::transform::transform_node_box(node.node_box, parent);
    if (!matrix_usable(m)) return;  // checked before the file is loaded: a hidden image costs nothing
    float w = float(node.node_box.width), h = float(node.node_box.height);
    // The negated tests also turn away NaN sides, and keep the scales computed below from being
    // zero or negative.
    if (!(w > 0.0f) || !(h > 0.0f)) return;
    // A box reaching beyond cairo's coordinate range is drawn in the part that shows, if any:
    // one that shows nothing is left out before the file is loaded.
    const cairo_matrix_t box = to_cairo(m);
    if (!box_representable(box, w, h) && !visible_part(cr, box, w, h)) return;
    image_cache::SharedImage image = image_cache::load_image(*node.path);
    if (!image) return;
    float iw = image->size.width, ih = image->size.height;
    if (!(iw > 0.0f) || !(ih > 0.0f)) return;

    float rx = w / iw, ry = h / ih;
    ImagePlacement placement{rx, ry, 0, 0, w, h};
    if (node.keep_aspect) {
        // The smaller ratio fits the whole image, and the spare room is split evenly. A 100 × 100
        // image in a 200 × 100 box has ratios 2 and 1, so k is 1 and the offsets are 50 and 0.
        float k = std::fmin(rx, ry);
        placement = {k, k, (w - iw * k) * 0.5f, (h - ih * k) * 0.5f, w, h};
    }
    const float alpha = float(node.alpha) * opacity;
    // A single layer view or hidden layer is enough to leave the whole-image path, since each
    // layer may then need its own opacity, shift or omission.
    const bool unfiltered = node.layers.empty() && node.hidden_layers.empty();
    const bool has_labels = image->layer_labels && !image->layer_labels->empty();

    std::visit(base::overloaded{
                   [&](const image_cache::Raster& r) {
                       // While SVG draws are being noted, raster and OpenRaster content is passed
                       // over and only the SVG branch goes on.
                       if (image_cache::noting_svg_draws()) return;
                       render_raster_pixmap(cr, {r.pixels, r.width, r.height, r.reduced}, placement, m, alpha);
                   },
                   [&](const image_cache::Svg&) {
                       // An SVG without labels is drawn whole even when the node names views or
                       // hidden layers, as there is nothing to match them against.
                       if (unfiltered || !has_labels) {
                           draw_svg_image(cr, *image, placement, m, alpha);
                       } else {
                           draw_by_layers(cr, node, *image, placement, m, alpha);
                       }
                   },
                   [&](const image_cache::Ora& ora) {
                       if (image_cache::noting_svg_draws()) return;
                       if (unfiltered) {
                           for (const auto& layer : ora.layers) draw_ora_layer(cr, layer, placement, m, alpha);
                       } else if (has_labels) {
                           // Unlike an SVG, an OpenRaster image without labels draws nothing once
                           // the node filters its layers.
                           draw_by_layers(cr, node, *image, placement, m, alpha);
                       }
                   },
               },
               image->content);
}

}  // namespace renderer_raster::render
