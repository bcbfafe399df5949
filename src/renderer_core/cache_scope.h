#pragma once
// The process-wide image and text caches around one batch of renders (a preview, an export, a
// batch command): the image cache is emptied when the batch starts, so that images changed on
// disk are read again and the last batch's images are not kept, and the text cache is pruned to
// its bound when the batch ends, whatever the outcome.
//
//   {
//       renderer_core::CacheScope caches;   // image cache emptied
//       … evaluate and render …
//   }                                       // text cache pruned

#include "renderer_core/glyph_cache/glyph_cache.h"
#include "renderer_core/image_cache/image_cache.h"

namespace renderer_core {

class CacheScope {
public:
    CacheScope() { image_cache::clear_image_cache(); }
    ~CacheScope() {
        if (prune_) glyph_cache::prune_text_cache();
    }
    CacheScope(const CacheScope&) = delete;
    CacheScope& operator=(const CacheScope&) = delete;

    // Inside the batch, between the documents of a sequence: empties the image cache again, and
    // prunes the text cache as the end would.
    void clear_images() { image_cache::clear_image_cache(); }
    void prune_text() { glyph_cache::prune_text_cache(); }
    // The end leaves the text cache as it is (a single frame whose evaluation failed).
    void keep_text_cache() { prune_ = false; }

private:
    bool prune_ = true;
};

}  // namespace renderer_core
