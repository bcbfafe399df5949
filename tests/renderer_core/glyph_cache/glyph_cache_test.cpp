/*
 * Tests the key that identifies a line of text and the cache that maps such keys to shared lines.
 * Every get, hit or miss, and every store advances one counter, and a hit or a store stamps its
 * entry with the new value. Storing does not evict: the cache grows until prune is called, which
 * removes the entries with the lowest stamps until 2048 remain. The tests read stamps with
 * last_used, which leaves the counter alone.
 */
#include "renderer_core/glyph_cache/glyph_cache.h"

#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "renderer_core/support/log_capture.h"

namespace renderer_core::glyph_cache {
namespace {

using scene::make_text;
using scene::TextAlign;

// The key carries its hash, so finish_hash comes last, once all the fields are set.
LineKey key_of(std::vector<SpanKey> spans, std::optional<float> max_width = std::nullopt,
               TextAlign align = TextAlign::Left, float align_width = 0, uint64_t generation = 1) {
    LineKey k;
    k.spans = std::move(spans);
    k.max_width = max_width;
    k.align = align;
    k.align_width = align_width;
    k.font_generation = generation;
    k.finish_hash();
    return k;
}

SpanKey span_key(const char* text, float size = 16, float weight = 400, bool italic = false,
                 const char* family = "DejaVu Sans") {
    return {make_text(text), make_text(family), size, weight, italic};
}

// The temporary string lives until the end of the full expression, so the c_str() pointer is valid
// while span_key uses it.
LineKey numbered_key(int i) { return key_of({span_key(("line " + std::to_string(i)).c_str())}); }

// The width has no meaning for the cache here; it only marks a line so that a test can recognise
// it.
SharedLine some_line(float width = 1) {
    auto l = std::make_shared<CachedLine>();
    l->width = width;
    return l;
}

TEST(LineKey, EqualityTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Setting the lowest bit changes the payload and leaves the value a NaN, so the two differ in
    // their bits alone.
    const float other_nan = std::bit_cast<float>(std::bit_cast<uint32_t>(nan) | 1u);
    scene::SharedText shared = make_text("abc");
    struct Case {
        const char* what;
        LineKey a, b;
        bool equal;
    };
    // Floats in a key compare by their bits. So 0.0 and -0.0 differ, though == calls them equal,
    // and a NaN matches itself, without which a line stored under a NaN width could not be found
    // again. Span borders count too: "ab" + "c" is not "a" + "bc".
    const Case cases[] = {
        {"same content, different strings", key_of({span_key("abc")}), key_of({span_key("abc")}), true},
        {"one shared string", key_of({{shared, make_text("f"), 16, 400, false}}),
         key_of({{shared, make_text("f"), 16, 400, false}}), true},
        {"text differs", key_of({span_key("abc")}), key_of({span_key("abd")}), false},
        {"family differs", key_of({span_key("a", 16, 400, false, "A")}), key_of({span_key("a", 16, 400, false, "B")}),
         false},
        {"italic differs", key_of({span_key("a", 16, 400, false)}), key_of({span_key("a", 16, 400, true)}), false},
        {"weight differs", key_of({span_key("a", 16, 400)}), key_of({span_key("a", 16, 700)}), false},
        {"size 0.0 vs -0.0", key_of({span_key("a", 0.0f)}), key_of({span_key("a", -0.0f)}), false},
        {"max width 0.0 vs -0.0", key_of({span_key("a")}, 0.0f), key_of({span_key("a")}, -0.0f), false},
        {"max width absent vs 0", key_of({span_key("a")}), key_of({span_key("a")}, 0.0f), false},
        {"max width NaN, same bits", key_of({span_key("a")}, nan), key_of({span_key("a")}, nan), true},
        {"max width NaN, other bits", key_of({span_key("a")}, nan), key_of({span_key("a")}, other_nan), false},
        {"align differs", key_of({span_key("a")}, {}, TextAlign::Center, 10), key_of({span_key("a")}, {}, TextAlign::Right, 10),
         false},
        {"align width differs", key_of({span_key("a")}, {}, TextAlign::Center, 10),
         key_of({span_key("a")}, {}, TextAlign::Center, 11), false},
        {"span count differs", key_of({span_key("a")}), key_of({span_key("a"), span_key("")}), false},
        {"span split differs", key_of({span_key("ab"), span_key("c")}), key_of({span_key("a"), span_key("bc")}), false},
        {"font generation differs", key_of({span_key("a")}, {}, TextAlign::Left, 0, 1),
         key_of({span_key("a")}, {}, TextAlign::Left, 0, 2), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
        // Equal keys must have equal hashes. Unequal keys may collide, so nothing is required of
        // them.
        if (c.equal) {
            EXPECT_EQ(c.a.hash, c.b.hash) << c.what;
        }
    }
}

TEST(GlyphCache, GetStoreAndStamps) {
    GlyphCache cache;
    LineKey a = numbered_key(1), b = numbered_key(2);
    EXPECT_EQ(cache.get(a), nullptr);  // counter 1
    SharedLine la = some_line(1), lb = some_line(2);
    cache.store(a, la);  // counter 2
    cache.store(b, lb);  // counter 3
    // Reading stamps draws none: the next get still takes 4.
    EXPECT_EQ(cache.last_used(a), 2u);
    EXPECT_EQ(cache.last_used(b), 3u);
    EXPECT_EQ(cache.get(numbered_key(3)), nullptr);  // a miss still advances: counter 4
    EXPECT_EQ(cache.get(a), la);                     // counter 5: now more recent than b
    EXPECT_EQ(cache.last_used(a), 5u);
    EXPECT_EQ(cache.last_used(b), 3u);

    // Storing an equal key replaces the line and stamps it, without a new entry.
    SharedLine la2 = some_line(7);
    cache.store(numbered_key(1), la2);  // counter 6
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.get(a), la2);
    // The get just above drew 7 and replaced the 6 from the store.
    EXPECT_EQ(cache.last_used(a), 7u);
}

TEST(GlyphCache, StoreLogsCountAfterInsertion) {
    test_support::LogCapture log("renderer_core::glyph_cache=trace");
    GlyphCache cache;
    cache.store(numbered_key(1), some_line());
    // An equal key again, so the logged size stays at 1 while the store still writes its own line.
    cache.store(numbered_key(1), some_line());
    cache.get(numbered_key(1));
    cache.get(numbered_key(9));
    auto lines = log.lines();
    // One line per call, in call order: two stores, a hit and a miss.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("renderer_core::glyph_cache: glyph cache store cache_size=1"), std::string::npos);
    EXPECT_NE(lines[1].find("glyph cache store cache_size=1"), std::string::npos);
    EXPECT_NE(lines[2].find("glyph cache hit cache_size=1"), std::string::npos);
    EXPECT_NE(lines[3].find("glyph cache miss cache_size=1"), std::string::npos);
}

TEST(GlyphCache, PruneKeeps2048MostRecentlyUsed) {
    test_support::LogCapture log("renderer_core::glyph_cache=debug");
    GlyphCache cache;
    // Fills the cache exactly to the limit, where prune removes nothing and logs nothing.
    for (int i = 0; i < 2048; ++i) cache.store(numbered_key(i), some_line());
    cache.prune();
    EXPECT_EQ(cache.size(), 2048u);
    EXPECT_EQ(log.count("glyph cache pruned"), 0u);

    // Touch line 0 so that line 1 becomes the least recently used, then add one more.
    ASSERT_NE(cache.get(numbered_key(0)), nullptr);
    cache.store(numbered_key(5000), some_line());
    // The store has gone over the limit by one; only the prune below brings it back.
    ASSERT_EQ(cache.size(), 2049u);
    cache.prune();
    EXPECT_EQ(cache.size(), 2048u);
    // last_used serves as the check for presence, since a get would itself change the stamps.
    EXPECT_TRUE(cache.last_used(numbered_key(0)).has_value());
    EXPECT_FALSE(cache.last_used(numbered_key(1)).has_value());
    EXPECT_TRUE(cache.last_used(numbered_key(2)).has_value());
    auto pruned = log.matching("glyph cache pruned");
    ASSERT_EQ(pruned.size(), 1u);
    EXPECT_NE(pruned[0].find("DEBUG"), std::string::npos);
    EXPECT_NE(pruned[0].find("removed=1 remaining=2048"), std::string::npos);
}

TEST(GlyphCache, PrunedLinesStayValidForHolders) {
    GlyphCache cache;
    SharedLine held = some_line(42);
    cache.store(numbered_key(-1), held);
    for (int i = 0; i < 3000; ++i) cache.store(numbered_key(i), some_line());
    cache.prune();
    EXPECT_EQ(cache.size(), 2048u);
    EXPECT_FALSE(cache.last_used(numbered_key(-1)).has_value());
    // Pruning gives up only the cache's own reference; `held` still owns the line.
    EXPECT_EQ(held->width, 42);
}

// Lookups from many threads at once: every one advances the counter, stamps stay unique, and an
// entry keeps the newest stamp any of its hits drew.
TEST(GlyphCache, ConcurrentLookupsAdvanceCounterOnce) {
    GlyphCache cache;
    constexpr int kKeys = 4, kThreads = 8, kLookups = 2000;
    std::vector<LineKey> keys;
    // These stores draw stamps 1 to 4 before any thread starts. Afterwards the threads only read
    // `keys`, so it needs no lock.
    for (int i = 0; i < kKeys; ++i) {
        keys.push_back(numbered_key(i));
        cache.store(keys.back(), some_line());
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLookups; ++i) {
                // Every fifth lookup uses a key that is never stored, which makes 400 misses per
                // thread. The other lookups are offset by `t`, so threads at the same step spread
                // over the keys.
                if (i % 5 == 4) cache.get(numbered_key(1000 + t));  // a miss
                else EXPECT_NE(cache.get(keys[(i + t) % kKeys]), nullptr);
            }
        });
    // All lookups must be finished before the stamps are read, or the totals below would not hold.
    for (std::thread& th : threads) th.join();
    // 4 stores + 8 × 2000 lookups = 16004.
    const uint64_t total = kKeys + uint64_t(kThreads) * kLookups;
    std::set<uint64_t> stamps;
    for (const LineKey& k : keys) stamps.insert(*cache.last_used(k));
    // The set drops duplicates, so four stamps left means that no two entries share one.
    EXPECT_EQ(stamps.size(), size_t(kKeys));
    // Not an equality, because the last values drawn may have gone to misses, which stamp no
    // entry.
    EXPECT_LE(*stamps.rbegin(), total);
    ASSERT_NE(cache.get(keys[0]), nullptr);
    // This get draws 16005 exactly when each earlier call advanced the counter once; a lost update
    // would give a lower number.
    EXPECT_EQ(cache.last_used(keys[0]), total + 1);
}

}  // namespace
}  // namespace renderer_core::glyph_cache
