#pragma once
// Laid-out lines of text and the process-wide cache that shares them between frames and threads.
//
// A CachedLine is one top-level text child, shaped, broken into visual lines, aligned and turned
// into glyph outlines; it is immutable and shared. Lines are cached under a LineKey that holds
// everything their shape depends on, and the cache is pruned to its 2048 most recently used
// lines at the end of each render batch.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "renderer_core/path_utils/path_verb.h"
#include "renderer_core/scene/scene.h"

namespace renderer_core::glyph_cache {

// Decoration metrics of a font at a size, in pixels; offsets measured upwards from the baseline.
struct DecorationMetrics {
    float underline_offset = 0;     // from the `post` table
    float underline_thickness = 0;
    float strikeout_offset = 0;     // from the `OS/2` table
    float strikeout_thickness = 0;
    bool operator==(const DecorationMetrics&) const = default;
};

// A glyph's outline at one font size: pixels, relative to the glyph's origin, y up. One outline
// is shared by every instance of the same font, glyph and size, so that a text's memory grows
// with its glyph count, not with the size of each glyph's outline.
using SharedOutline = std::shared_ptr<const path_utils::PathVerbs>;

// One positioned glyph. Coordinates are pixels, y downwards, origin at the top-left of the
// laid-out text.
struct CachedGlyph {
    SharedOutline outline;    // none for a blank (space, joiner, line break)
    uint32_t span = 0;        // index into the child's span list (collect_spans order)
    float x = 0;              // pen position incl. the shaper's x offset; the outline's origin
    float line_top = 0;       // top of the glyph's visual line
    float baseline = 0;       // baseline of the glyph's visual line
    float origin_y = 0;       // the outline's origin: the baseline less the shaper's y offset
    uint32_t cluster_offset = 0;  // byte offset of the glyph's cluster in the line text

    // The outline at its place in the line, y downwards, into `out` (cleared first); nothing
    // for a blank.
    void place_outline(path_utils::PathVerbs& out) const;
    // place_outline into a new list.
    path_utils::PathVerbs verbs() const;
};

struct CachedLine {
    std::vector<CachedGlyph> glyphs;  // visual line by visual line, visual order within a line
    std::vector<std::optional<DecorationMetrics>> span_metrics;  // one entry per span
    float width = 0;   // widest visual line without trailing white space
    float height = 0;  // sum of the visual lines' heights
};

using SharedLine = std::shared_ptr<const CachedLine>;

// What one span contributes to a key. Texts are shared with the scene, never copied.
struct SpanKey {
    scene::SharedText text;
    scene::SharedText family;
    float size = 0;
    float weight = 0;
    bool italic = false;
};

// Everything a laid-out line depends on. Floats compare by their bits (0.0 and -0.0 differ,
// a NaN equals the same NaN). `font_generation` names the state of the font collection the
// line was shaped with, so lines shaped before a font change are not reused after it.
struct LineKey {
    std::vector<SpanKey> spans;
    std::optional<float> max_width;
    scene::TextAlign align = scene::TextAlign::Left;
    float align_width = 0;
    uint64_t font_generation = 0;
    uint64_t hash = 0;  // computed by finish_hash(); not part of equality

    // Computes `hash` over the fields above (with the process's random seed).
    void finish_hash();
    bool operator==(const LineKey& o) const;
};

// `last_used` is atomic so that hits can stamp it under the shared lock; it only ever grows.
struct CacheEntry {
    SharedLine line;
    std::atomic<uint64_t> last_used = 0;  // access stamp; unique across entries

    CacheEntry(SharedLine l, uint64_t stamp) : line(std::move(l)), last_used(stamp) {}
};

// A map of lines with access stamps. The process uses one instance (cache()); tests make their own.
class GlyphCache {
public:
    static constexpr size_t kMaxLines = 2048;

    // The line stored under an equal key, stamped as used now; nothing on a miss.
    // Every lookup advances the access counter.
    SharedLine get(const LineKey& key);
    // Stores a line; an equal key already present gets the new line and a new stamp.
    void store(LineKey key, SharedLine line);
    // Keeps the kMaxLines most recently used lines when there are more.
    void prune();

    size_t size() const;
    // The access stamp of an entry (for tests and diagnostics).
    std::optional<uint64_t> last_used(const LineKey& key) const;

private:
    struct KeyHash {
        size_t operator()(const LineKey& k) const { return size_t(k.hash); }
    };
    // Lookups hold the lock shared (stamps and the counter are atomic); stores and prunes hold it
    // exclusively. Held only for one operation.
    mutable std::shared_mutex mutex_;
    std::unordered_map<LineKey, CacheEntry, KeyHash> entries_;
    std::atomic<uint64_t> counter_ = 0;
};

// The process-wide cache, created empty on first use.
GlyphCache& cache();
SharedLine cache_get(const LineKey& key);
void cache_store(LineKey key, SharedLine line);
void prune_text_cache();

}  // namespace renderer_core::glyph_cache
