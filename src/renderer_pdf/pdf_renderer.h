#pragma once
// Rendering scene trees into one PDF document, one page per scene.
//
// Shapes become vector paths, text becomes filled glyph outlines, raster images are embedded
// (each distinct one once per document) and SVG images are drawn as vectors. Nothing is kept
// between calls; several documents may be rendered on different threads at once. Drawing never
// fails: what cannot be drawn is skipped. Only page sizes and the PDF writer produce errors.

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Receives the document's bytes as the writer produces them; false stops the writer.
using ByteSink = std::function<bool(std::span<const uint8_t>)>;

// Supplies the scene of page i; pages are asked for once each, in order 0, 1, …, and a scene
// must stay valid until the next call. An error ends the document with that error.
using PageSource = std::function<base::Result<const renderer_core::scene::Scene*>(size_t page)>;

// The same document as render_to_pdf of the `count` scenes `page` supplies, handed to `sink` as
// it is written, so that only one page's scene needs to exist at a time. A page's size is
// checked when its turn comes ("invalid scene dimensions"); the bytes written before a failure
// are then no usable document. A sink that refuses bytes fails with "PDF serialization error: {}".
base::Status write_pdf_pages(size_t count, const PageSource& page, const ByteSink& sink);

}  // namespace renderer_pdf
