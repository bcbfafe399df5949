/*
 * Keeps laid-out text lines in a hash map and evicts the least recently used ones when asked to
 * prune. A caller fills a LineKey, calls finish_hash, then looks it up with get and, on a miss,
 * lays the line out and hands it to store. Each get and store draws a stamp from one shared
 * counter, and prune ranks entries by those stamps. Lookups share the lock and touch only atomics,
 * while store and prune take it exclusively. Separately, CachedGlyph moves a shared outline to its
 * place in the line.
 */
#include "renderer_core/glyph_cache/glyph_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <random>
#include <string_view>

#include "base/log.h"

namespace renderer_core::glyph_cache {

using path_utils::PathVerb;
using path_utils::PathVerbs;

namespace {

constexpr const char* kTarget = "renderer_core::glyph_cache";

// Drawn once per process, so hashes agree between threads but differ from run to run; they must
// not be saved.
uint64_t random_seed() {
    static const uint64_t seed = [] {
        std::random_device rd;
        return (uint64_t(rd()) << 32) ^ rd();
    }();
    return seed;
}

// A seeded multiply-mix hash: one 64x64->128 multiply per 8 bytes.
class Hasher {
public:
    explicit Hasher(uint64_t seed) : h_(seed ^ 0x2d358dccaa6c78a5ull) {}

    void add(uint64_t v) { h_ = mix(h_ ^ v, 0x8bb84b93962eacc9ull); }
    void add_bytes(std::string_view s) {
        // The length goes in first so that adjacent strings keep their boundary: "ab" then "c"
        // feeds different words from "a" then "bc".
        add(s.size());
        const char* p = s.data();
        size_t n = s.size();
        while (n >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            h_ = mix(h_ ^ w, 0x4b33a62ed433d4a3ull);
            p += 8;
            n -= 8;
        }
        if (n) {
            // The last 1 to 7 bytes are padded with zeros; the length mixed in earlier tells "a"
            // from "a" followed by a NUL.
            uint64_t w = 0;
            std::memcpy(&w, p, n);
            h_ = mix(h_ ^ w, 0x4d5a2da51de1aa47ull);
        }
    }
    uint64_t finish() const { return mix(h_, 0x9e3779b97f4a7c15ull); }

private:
    static uint64_t mix(uint64_t a, uint64_t b) {
        __uint128_t r = static_cast<__uint128_t>(a) * b;
        return uint64_t(r) ^ uint64_t(r >> 64);
    }
    uint64_t h_;
};

std::string_view view(const scene::SharedText& t) { return t ? std::string_view(*t) : std::string_view(); }

// The pointer test spares comparing texts that are shared. A null text equals an empty one, which
// agrees with the hash because both go through view().
bool same_text(const scene::SharedText& a, const scene::SharedText& b) {
    return a == b || view(a) == view(b);
}

}  // namespace

// Outlines have y up and the line has y down, so y is subtracted: with origin_y 20, a point 5
// above the origin lands at 15.
void CachedGlyph::place_outline(PathVerbs& out) const {
    out.clear();
    if (!outline) return;
    out.reserve(outline->size());
    const float ox = x, oy = origin_y;
    for (const PathVerb& v : *outline) {
        switch (v.kind) {
            case PathVerb::Kind::MoveTo: out.push_back(PathVerb::move_to(ox + v.x1, oy - v.y1)); break;
            case PathVerb::Kind::LineTo: out.push_back(PathVerb::line_to(ox + v.x1, oy - v.y1)); break;
            case PathVerb::Kind::QuadTo:
                out.push_back(PathVerb::quad_to(ox + v.x1, oy - v.y1, ox + v.x2, oy - v.y2));
                break;
            case PathVerb::Kind::CubicTo:
                out.push_back(PathVerb::cubic_to(ox + v.x1, oy - v.y1, ox + v.x2, oy - v.y2, ox + v.x3, oy - v.y3));
                break;
            case PathVerb::Kind::Close: out.push_back(PathVerb::close()); break;
        }
    }
}

PathVerbs CachedGlyph::verbs() const {
    PathVerbs out;
    place_outline(out);
    return out;
}

// Must run after the last field change and before the key is used in the cache, since the map's
// hasher just reads the stored value. Any field added to operator== and able to differ between
// equal keys must stay out of here.
void LineKey::finish_hash() {
    Hasher h(random_seed());
    h.add(spans.size());
    for (const SpanKey& s : spans) {
        h.add_bytes(view(s.text));
        h.add_bytes(view(s.family));
        h.add(std::bit_cast<uint32_t>(s.size));
        h.add(std::bit_cast<uint32_t>(s.weight));
        h.add(s.italic);
    }
    // Hashed apart from the value so that no limit and a limit of 0.0 feed different input.
    h.add(max_width.has_value());
    h.add(max_width ? std::bit_cast<uint32_t>(*max_width) : 0u);
    h.add(static_cast<uint64_t>(align));
    h.add(std::bit_cast<uint32_t>(align_width));
    h.add(font_generation);
    hash = h.finish();
}

// Cheap fields are tested before the texts. Floats compare by bits to match finish_hash; an
// ordinary == would make a NaN key miss its own entry and would call 0.0 and -0.0 equal although
// they hash differently.
bool LineKey::operator==(const LineKey& o) const {
    if (spans.size() != o.spans.size() || max_width.has_value() != o.max_width.has_value() || align != o.align ||
        std::bit_cast<uint32_t>(align_width) != std::bit_cast<uint32_t>(o.align_width) ||
        font_generation != o.font_generation)
        return false;
    if (max_width && std::bit_cast<uint32_t>(*max_width) != std::bit_cast<uint32_t>(*o.max_width)) return false;
    for (size_t i = 0; i < spans.size(); ++i) {
        const SpanKey& a = spans[i];
        const SpanKey& b = o.spans[i];
        if (std::bit_cast<uint32_t>(a.size) != std::bit_cast<uint32_t>(b.size) ||
            std::bit_cast<uint32_t>(a.weight) != std::bit_cast<uint32_t>(b.weight) || a.italic != b.italic ||
            !same_text(a.text, b.text) || !same_text(a.family, b.family))
            return false;
    }
    return true;
}

SharedLine GlyphCache::get(const LineKey& key) {
    std::shared_lock lock(mutex_);
    const uint64_t stamp = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        VL_TRACE(kTarget, "glyph cache miss", {"cache_size", entries_.size()});
        return nullptr;
    }
    // Concurrent hits on one entry may arrive out of stamp order; keep the newest stamp.
    std::atomic<uint64_t>& last = it->second.last_used;
    uint64_t seen = last.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`. If stamp 8 was stored first, the thread holding 7 sees 8
    // and stops, so the entry does not look older than it is.
    while (seen < stamp && !last.compare_exchange_weak(seen, stamp, std::memory_order_relaxed)) {
    }
    VL_TRACE(kTarget, "glyph cache hit", {"cache_size", entries_.size()});
    // The returned pointer is copied under the lock, so the caller's line survives a later prune
    // or replacement.
    return it->second.line;
}

void GlyphCache::store(LineKey key, SharedLine line) {
    SharedLine replaced;  // released after the lock
    {
        std::unique_lock lock(mutex_);
        const uint64_t stamp = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
        // `line` is passed as a copy because it is still needed below when the key exists; in that
        // case try_emplace leaves its arguments unmoved and the old key stays.
        auto [it, inserted] = entries_.try_emplace(std::move(key), line, stamp);
        if (!inserted) {
            replaced = std::move(it->second.line);
            it->second.line = std::move(line);
            // A plain store is enough: stamps are drawn under the lock, held exclusively here, so
            // this one is the newest.
            it->second.last_used.store(stamp, std::memory_order_relaxed);
        }
        VL_TRACE(kTarget, "glyph cache store", {"cache_size", entries_.size()});
    }
}

void GlyphCache::prune() {
    // Declared before the lock because locals are destroyed in reverse order; freeing many lines
    // would otherwise hold up every lookup.
    std::vector<SharedLine> removed_lines;  // released after the lock
    std::unique_lock lock(mutex_);
    const size_t n = entries_.size();
    if (n <= kMaxLines) return;
    std::vector<uint64_t> stamps;
    stamps.reserve(n);
    for (const auto& [k, e] : entries_) stamps.push_back(e.last_used.load(std::memory_order_relaxed));
    // Finds the newest stamp to be dropped. With 2050 entries the index is 1, the second smallest
    // stamp, so two entries go and 2048 stay. This count relies on stamps being unique, and the
    // early return keeps the index from going below zero.
    std::nth_element(stamps.begin(), stamps.begin() + (n - kMaxLines - 1), stamps.end());
    const uint64_t threshold = stamps[n - kMaxLines - 1];
    removed_lines.reserve(n - kMaxLines);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.last_used.load(std::memory_order_relaxed) <= threshold) {
            removed_lines.push_back(std::move(it->second.line));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    VL_DEBUG(kTarget, "glyph cache pruned", {"removed", n - entries_.size()}, {"remaining", entries_.size()});
}

size_t GlyphCache::size() const {
    std::shared_lock lock(mutex_);
    return entries_.size();
}

// Neither stamps the entry nor advances the counter, so looking does not change what prune
// removes.
std::optional<uint64_t> GlyphCache::last_used(const LineKey& key) const {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second.last_used.load(std::memory_order_relaxed);
}

GlyphCache& cache() {
    // Never deleted, so code that runs during static destruction can still use the cache.
    static GlyphCache* c = new GlyphCache();  // lives until the process ends
    return *c;
}

SharedLine cache_get(const LineKey& key) { return cache().get(key); }
void cache_store(LineKey key, SharedLine line) { cache().store(std::move(key), std::move(line)); }
void prune_text_cache() { cache().prune(); }

}  // namespace renderer_core::glyph_cache
