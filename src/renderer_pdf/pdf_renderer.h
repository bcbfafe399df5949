#pragma once
// Rendering scene trees into one PDF document, one page per scene.
//
// Shapes become vector paths, text becomes filled glyph outlines, raster images are embedded
// (each distinct one once per document) and SVG images are drawn as vectors. Nothing is kept
// between calls; several documents may be rendered on different threads at once. Drawing never
// fails: what cannot be drawn is skipped. Only page sizes and the PDF writer produce errors.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "renderer_core/scene/scene.h"

namespace renderer_pdf {

// The bytes of a PDF with one page per scene, in order, each page `width` × `height` points
// (one scene pixel is one point). Fails with "invalid scene dimensions" when any scene's size is
// not usable for a page (checked for every scene before anything is drawn), and with "PDF
// serialization error: {}" when the writer fails. An empty list gives a document with one blank
// 1 × 1 point page, the least the writer produces.
base::Result<std::vector<uint8_t>> render_to_pdf(std::span<const renderer_core::scene::Scene* const> scenes);
base::Result<std::vector<uint8_t>> render_to_pdf(std::span<const renderer_core::scene::Scene> scenes);

}  // namespace renderer_pdf
