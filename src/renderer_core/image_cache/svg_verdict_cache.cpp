// The judge's verdicts, remembered per digest of the bytes (and of the draw and its fonts), and
// the hook the executable installs.
#include "renderer_core/image_cache/svg_verdict_cache.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <glib.h>

#include "base/fault.h"
#include "base/interrupt.h"
#include "base/load_once.h"
#include "renderer_core/image_cache/svg_draw_plan.h"
#include "renderer_core/image_cache/svg_surface.h"

namespace renderer_core::image_cache {
namespace {

// Verdicts kept at most; the oldest go first. An animated zoom is judged once per frame, so a
// service that runs for days would otherwise grow without bound. A verdict that went is asked
// again when needed.
constexpr std::size_t kMaxVerdicts = std::size_t(1) << 16;
// Files remembered by digest, for messages about drawings made from their bytes.
constexpr std::size_t kMaxOrigins = 4096;

enum class Stored : std::uint8_t { Drawable, Failed, TooSlow, BadGzip };

// A judgement's outcome: a verdict (none when none could be had), and whether it holds for good.
struct Decided {
    std::optional<Stored> verdict;
    bool lasting = false;
};

// A parse (no draw numbers) or one draw of some bytes. Numbers are compared by their bits, so a
// verdict passes only to the very same draw.
struct Key {
    SvgDigest digest;
    std::uint64_t max_bytes = 0;
    bool draw = false;
    std::uint64_t fonts = 0;  // draws only: text is laid out with them
    SvgTarget target = SvgTarget::Raster;
    // xx, yx, xy, yy, the viewport, the surface size and (when it matters) x0 and y0.
    std::array<std::uint64_t, 12> numbers{};
    bool operator==(const Key&) const = default;
};

struct KeyHash {
    std::size_t operator()(const Key& k) const {
        std::uint64_t h;
        std::memcpy(&h, k.digest.value.data(), sizeof h);  // already uniform
        auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0x100000001B3ull + (h >> 29); };
        mix(k.max_bytes);
        mix(k.fonts);
        mix(std::uint64_t(k.draw) << 8 | std::uint64_t(k.target));
        for (std::uint64_t v : k.numbers) mix(v);
        return std::size_t(h);
    }
};

struct DigestHash {
    std::size_t operator()(const SvgDigest& d) const {
        std::size_t h;
        std::memcpy(&h, d.value.data(), sizeof h);
        return h;
    }
};

Key parse_key(const SvgDigest& digest, std::uint64_t max_bytes) { return Key{digest, max_bytes}; }

Key draw_key(const SvgSubject& s, const SvgDrawSpec& draw, bool translation_matters) {
    Key k{s.digest, s.max_bytes, true, s.fonts_key, draw.target};
    const double numbers[] = {draw.xx,
                              draw.yx,
                              draw.xy,
                              draw.yy,
                              draw.viewport.x,
                              draw.viewport.y,
                              draw.viewport.width,
                              draw.viewport.height,
                              double(draw.width),
                              double(draw.height),
                              translation_matters ? draw.x0 : 0.0,
                              translation_matters ? draw.y0 : 0.0};
    for (std::size_t i = 0; i < k.numbers.size(); ++i) k.numbers[i] = std::bit_cast<std::uint64_t>(numbers[i]);
    return k;
}

class Verdicts {
public:
    std::optional<Stored> remembered(const Key& key) {
        std::lock_guard<std::mutex> l(mutex_);
        auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }

    void remember(const Key& key, Stored verdict) {
        std::lock_guard<std::mutex> l(mutex_);
        store(key, verdict);
    }

    // The verdict under `key`: remembered, or asked of `ask` now. One judgement per key runs at
    // a time; threads asking meanwhile take its verdict instead of starting another child.
    // Nothing when no verdict could be had; that and verdicts that do not last are not
    // remembered.
    template <class Ask>
    std::optional<Stored> decide(const Key& key, Ask ask) {
        Decided d = loads_.get(
            mutex_, key,
            [&]() -> std::optional<Decided> {
                auto it = map_.find(key);
                if (it == map_.end()) return std::nullopt;
                return Decided{it->second, true};
            },
            ask,
            [&](const Decided& d) {
                if (d.verdict && d.lasting) store(key, *d.verdict);
            });
        return d.verdict;
    }

    std::string origin(const SvgDigest& digest) {
        std::lock_guard<std::mutex> l(mutex_);
        auto it = origins_.find(digest);
        return it == origins_.end() ? std::string() : it->second;
    }

    void note_origin(const SvgDigest& digest, std::string_view path) {
        std::lock_guard<std::mutex> l(mutex_);
        auto [it, inserted] = origins_.insert_or_assign(digest, std::string(path));
        if (!inserted) return;
        origin_order_.push_back(digest);
        if (origin_order_.size() > kMaxOrigins) {
            origins_.erase(origin_order_.front());
            origin_order_.pop_front();
        }
    }

private:
    void store(const Key& key, Stored verdict) {
        auto [it, inserted] = map_.insert_or_assign(key, verdict);
        if (!inserted) return;
        order_.push_back(key);
        if (order_.size() > kMaxVerdicts) {
            map_.erase(order_.front());
            order_.pop_front();
        }
    }

    std::mutex mutex_;
    std::unordered_map<Key, Stored, KeyHash> map_;
    std::deque<Key> order_;  // keys of map_ in the order they were stored
    base::LoadOnce<Key, Decided, KeyHash> loads_;  // judgements under way
    std::unordered_map<SvgDigest, std::string, DigestHash> origins_;
    std::deque<SvgDigest> origin_order_;
};

Verdicts& verdicts() {
    static Verdicts instance;
    return instance;
}

// What raster draws drew in this render batch, by the whole draw (translation included): a
// drawing that stays put over still frames is drawn once (or twice, when one thread draws the
// frames). Pixels are copied out of the child's memory only for a draw asked for more than once
// (by frames drawn at once, or one after the other), not for every moving drawing; the most
// recently used are kept, up to a bound on their bytes.
class DrawnPixels {
public:
    // Hands the pixels kept for `key` to `use`; false when none are kept.
    bool use(const Key& key, const SvgPixelsUse& use) {
        std::shared_ptr<const Copy> copy;
        {
            std::lock_guard<std::mutex> l(mutex_);
            auto it = map_.find(key);
            if (it == map_.end()) return false;
            order_.splice(order_.begin(), order_, it->second);
            copy = it->second->second;
        }
        use(SvgPixels{copy->box, copy->bytes.data()});
        return true;
    }

    bool has(const Key& key) {
        std::lock_guard<std::mutex> l(mutex_);
        return map_.count(key) != 0;
    }

    // Notes that a draw of `key` is asked for.
    void ask(const Key& key) {
        std::lock_guard<std::mutex> l(mutex_);
        if (asked_.size() >= kMaxAsked) asked_.clear();
        ++asked_[key];
    }

    // Keeps a copy of what a child drew for `key` when it was asked for more than once.
    void offer(const Key& key, const SvgPixels& pixels) {
        const std::size_t bytes = svg_pixel_bytes(pixels.box);
        if (bytes > kMaxBytes) return;
        {
            std::lock_guard<std::mutex> l(mutex_);
            auto it = asked_.find(key);
            if (map_.count(key) || it == asked_.end() || it->second < 2) return;
        }
        auto copy = std::make_shared<Copy>();
        copy->box = pixels.box;
        copy->bytes.assign(pixels.data, pixels.data + bytes);
        std::lock_guard<std::mutex> l(mutex_);
        if (map_.count(key)) return;
        order_.emplace_front(key, std::move(copy));
        map_.emplace(key, order_.begin());
        bytes_ += bytes;
        while (bytes_ > kMaxBytes) {
            bytes_ -= svg_pixel_bytes(order_.back().second->box);
            map_.erase(order_.back().first);
            order_.pop_back();
        }
    }

    void clear() {
        std::list<std::pair<Key, std::shared_ptr<const Copy>>> dropped;
        std::lock_guard<std::mutex> l(mutex_);
        dropped.swap(order_);
        map_.clear();
        asked_.clear();
        bytes_ = 0;
    }

private:
    struct Copy {
        SvgPixelBox box;
        std::vector<std::uint8_t> bytes;
    };
    static constexpr std::size_t kMaxBytes = std::size_t(64) << 20;
    static constexpr std::size_t kMaxAsked = 4096;

    std::mutex mutex_;
    std::list<std::pair<Key, std::shared_ptr<const Copy>>> order_;  // the most recently used first
    std::unordered_map<Key, std::list<std::pair<Key, std::shared_ptr<const Copy>>>::iterator, KeyHash> map_;
    std::unordered_map<Key, int, KeyHash> asked_;  // how often each draw was asked for
    std::size_t bytes_ = 0;
};

DrawnPixels& drawn_pixels() {
    static DrawnPixels instance;
    return instance;
}

// Draws that a thread's plan has under way, by the whole draw: another thread that plans the same
// draw leaves it to that one, and one about to draw it waits for its pixels.
class PlannedDraws {
public:
    // Whether this thread may draw `key` (no other plan has it under way).
    bool claim(const Key& key) {
        std::lock_guard<std::mutex> l(mutex_);
        return under_way_.insert(key).second;
    }

    void finish(const std::vector<Key>& keys) {
        {
            std::lock_guard<std::mutex> l(mutex_);
            for (const Key& k : keys) under_way_.erase(k);
        }
        done_.notify_all();
    }

    // Returns once no plan has `key` under way (or an interrupt came).
    void wait(const Key& key) {
        std::unique_lock<std::mutex> l(mutex_);
        while (under_way_.count(key) && base::interrupt_signal() == 0) done_.wait_for(l, std::chrono::milliseconds(100));
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::unordered_set<Key, KeyHash> under_way_;
};

PlannedDraws& planned_draws() {
    static PlannedDraws instance;
    return instance;
}

struct JudgeSlot {
    std::mutex mutex;
    SvgJudge judge;
    std::atomic<bool> installed{false};
};

JudgeSlot& judge_slot() {
    static JudgeSlot slot;
    return slot;
}

Stored stored(SvgVerdict v) {
    switch (v) {
        case SvgVerdict::Drawable: return Stored::Drawable;
        case SvgVerdict::Failed: return Stored::Failed;
        case SvgVerdict::TooSlow: return Stored::TooSlow;
    }
    return Stored::Failed;
}

SvgJudge installed_judge() {
    JudgeSlot& s = judge_slot();
    std::lock_guard<std::mutex> l(s.mutex);
    return s.judge;
}

// Asks the installed judge; `use` takes what a raster draw drew, and `drawn` says whether it did.
Decided ask_judge(const SvgJudgeRequest& request, const SvgPixelsUse& use = {}, bool* drawn = nullptr) {
    SvgJudge judge = installed_judge();
    if (!judge) return {};  // turned off meanwhile
    Decided decided;
    bool had_pixels = false;
    judge(std::span(&request, 1), [&](std::size_t, const std::optional<SvgJudgement>& j, const SvgPixels* pixels) {
        if (!j) return;
        decided = Decided{stored(j->verdict), j->lasting};
        if (pixels && use) use(*pixels);
        had_pixels = pixels != nullptr;
    });
    if (drawn && decided.verdict == Stored::Drawable) {
        // A raster draw that finished without pixels did not happen.
        if (!had_pixels) return {};
        *drawn = true;
    }
    return decided;
}

std::optional<SvgRefusal> as_refusal(std::optional<Stored> verdict) {
    if (!verdict) return SvgRefusal::NoVerdict;
    switch (*verdict) {
        case Stored::Drawable: return std::nullopt;
        case Stored::Failed: return SvgRefusal::LibraryFailed;
        case Stored::TooSlow: return SvgRefusal::TooSlow;
        case Stored::BadGzip: return SvgRefusal::BadGzip;
    }
    return SvgRefusal::LibraryFailed;
}

SvgJudgeRequest request_for(const SvgSubject& s) {
    return SvgJudgeRequest{s.bytes, s.digest.value, s.max_bytes, s.with_fonts, s.font_dirs, std::nullopt, s.features};
}

// A plan's draws noted at most, and the pixels it keeps at most: a frame beyond them draws the
// rest as usual. A draw whose box covers more than kPlanMaxDrawPixels pixels is left to the frame
// too: its draw outweighs a round trip.
constexpr std::size_t kPlanMaxDraws = 4096;
constexpr std::size_t kPlanMaxBytes = std::size_t(64) << 20;
constexpr std::int64_t kPlanMaxDrawPixels = std::int64_t(1) << 20;

}  // namespace

struct SvgDrawPlan::State {
    struct Noted {
        const SvgSubject* subject;  // held by the frame's scene
        SvgDrawSpec draw;
        Key key;    // the verdict's
        Key whole;  // the pixels'
    };
    struct Drawn {
        SvgPixelBox box;
        std::size_t at = 0;  // in `pixels`
    };
    State* outer = nullptr;
    bool noting = true;
    std::vector<Noted> noted;
    std::unordered_map<Key, Drawn, KeyHash> drawn;
    // Their pixels: the thread's memory for them, or (in a plan inside another) `own`.
    std::vector<std::uint8_t>* pixels = nullptr;
    std::vector<std::uint8_t> own;
};

namespace {

thread_local SvgDrawPlan::State* current_plan = nullptr;
// Where a thread's plans keep pixels: memory kept from one frame to the next (fresh pages for
// every frame cost more than the copy), given back beyond this size.
thread_local std::vector<std::uint8_t> plan_pixels;
constexpr std::size_t kPlanPixelsKept = std::size_t(16) << 20;

}  // namespace

SvgDrawPlan::SvgDrawPlan() : state_(std::make_unique<State>()) {
    state_->outer = current_plan;
    state_->pixels = current_plan ? &state_->own : &plan_pixels;
    current_plan = state_.get();
}

SvgDrawPlan::~SvgDrawPlan() {
    current_plan = state_->outer;
    if (state_->pixels != &plan_pixels) return;
    plan_pixels.clear();
    if (plan_pixels.capacity() > kPlanPixelsKept) std::vector<std::uint8_t>().swap(plan_pixels);
}

bool svg_draws_planned() { return svg_judge_installed(); }

bool note_planned_draw(const SvgSubject& subject, const SvgDrawSpec& draw, bool translation_matters) {
    SvgDrawPlan::State* plan = current_plan;
    if (!plan || !plan->noting) return false;
    if (plan->noted.size() < kPlanMaxDraws) {
        const Key whole = draw_key(subject, draw, true);
        plan->noted.push_back({&subject, draw, draw_key(subject, draw, translation_matters), whole});
        drawn_pixels().ask(whole);
    }
    return true;
}

void SvgDrawPlan::draw() {
    State& st = *state_;
    st.noting = false;
    SvgJudge judge = installed_judge();
    if (!judge || st.noted.empty()) return;
    DrawnPixels& kept = drawn_pixels();
    Verdicts& v = verdicts();
    std::vector<SvgJudgeRequest> requests;
    std::vector<const State::Noted*> asked;
    std::vector<Key> claimed;
    std::unordered_set<Key, KeyHash> seen;
    std::size_t bytes = 0;
    for (const State::Noted& n : st.noted) {
        if (!seen.insert(n.whole).second || kept.has(n.whole)) continue;
        // A refusal remembered is the frame's to report.
        if (std::optional<Stored> r = v.remembered(n.key); r && *r != Stored::Drawable) continue;
        const SvgPixelBox placed = placed_box(n.draw);
        const std::int64_t pixels = std::int64_t(placed.width) * std::int64_t(std::max(placed.height, 0));
        if (pixels > kPlanMaxDrawPixels || bytes + std::size_t(pixels) * 4 > kPlanMaxBytes) continue;
        if (!planned_draws().claim(n.whole)) continue;
        claimed.push_back(n.whole);
        bytes += std::size_t(pixels) * 4;
        SvgJudgeRequest request = request_for(*n.subject);
        request.draw = n.draw;
        requests.push_back(std::move(request));
        asked.push_back(&n);
    }
    if (!requests.empty()) {
        // No draw inks beyond its surface: the room for all of them is known before they come.
        std::vector<std::uint8_t>& room = *st.pixels;
        room.reserve(room.size() + bytes);
        judge(requests, [&](std::size_t i, const std::optional<SvgJudgement>& j, const SvgPixels* pixels) {
            const State::Noted& n = *asked[i];
            if (j && j->lasting && j->verdict != SvgVerdict::Drawable) v.remember(n.key, stored(j->verdict));
            const std::size_t size = pixels ? svg_pixel_bytes(pixels->box) : 0;
            if (!pixels || room.size() + size > room.capacity()) return;
            st.drawn[n.whole] = State::Drawn{pixels->box, room.size()};
            room.insert(room.end(), pixels->data, pixels->data + size);
            kept.offer(n.whole, *pixels);
        });
    }
    planned_draws().finish(claimed);
}

SvgDigest svg_digest(std::string_view bytes) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    if (!sum) base::fault("GLib has no SHA-256");
    // g_checksum_update takes a signed length: large inputs go in pieces.
    constexpr std::size_t kPiece = std::size_t(1) << 30;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        std::size_t n = std::min(kPiece, bytes.size() - at);
        g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data() + at), gssize(n));
    }
    SvgDigest d;
    gsize length = d.value.size();
    g_checksum_get_digest(sum, d.value.data(), &length);
    g_checksum_free(sum);
    return d;
}

std::string refusal_text(SvgRefusal refusal) {
    switch (refusal) {
        case SvgRefusal::LibraryFailed: return "the SVG library failed on it";
        case SvgRefusal::TooSlow: return "drawing it took longer than its time limit";
        case SvgRefusal::BadGzip: return "damaged or oversized gzip data";
        case SvgRefusal::NoVerdict: return "no verdict on it could be had";
    }
    return "the SVG library failed on it";
}

void set_svg_judge(SvgJudge judge) {
    JudgeSlot& s = judge_slot();
    std::lock_guard<std::mutex> l(s.mutex);
    s.installed = bool(judge);
    s.judge = std::move(judge);
}

bool svg_judge_installed() { return judge_slot().installed.load(std::memory_order_relaxed); }

std::optional<SvgRefusal> remembered_parse_refusal(const SvgDigest& digest, std::uint64_t max_bytes) {
    std::optional<Stored> v = verdicts().remembered(parse_key(digest, max_bytes));
    if (!v) return std::nullopt;
    return as_refusal(v);
}

void remember_bad_gzip(const SvgDigest& digest, std::uint64_t max_bytes) {
    verdicts().remember(parse_key(digest, max_bytes), Stored::BadGzip);
}

std::optional<SvgRefusal> judge_parse(const SvgSubject& subject) {
    if (!svg_judge_installed()) return std::nullopt;
    const Key key = parse_key(subject.digest, subject.max_bytes);
    return as_refusal(verdicts().decide(key, [&] { return ask_judge(request_for(subject)); }));
}

std::optional<SvgRefusal> judge_draw(const SvgSubject& subject, const SvgDrawSpec& draw, bool translation_matters) {
    if (!svg_judge_installed()) return std::nullopt;
    return as_refusal(verdicts().decide(draw_key(subject, draw, translation_matters), [&] {
        SvgJudgeRequest request = request_for(subject);
        request.draw = draw;
        return ask_judge(request);
    }));
}

std::optional<SvgRefusal> draw_by_judge(const SvgSubject& subject, const SvgDrawSpec& draw, bool translation_matters,
                                        const SvgPixelsUse& use) {
    SvgJudgeRequest request = request_for(subject);
    request.draw = draw;
    const Key key = draw_key(subject, draw, translation_matters);
    const Key whole = draw_key(subject, draw, true);
    if (const SvgDrawPlan::State* plan = current_plan) {
        if (auto it = plan->drawn.find(whole); it != plan->drawn.end()) {
            use(SvgPixels{it->second.box, plan->pixels->data() + it->second.at});
            return std::nullopt;
        }
    }
    DrawnPixels& kept = drawn_pixels();
    if (kept.use(whole, use)) return std::nullopt;
    // Another thread's plan drawing the very same draw: its pixels.
    planned_draws().wait(whole);
    if (kept.use(whole, use)) return std::nullopt;
    kept.ask(whole);
    Verdicts& v = verdicts();
    // The first draw of a key decides for the draws of it that come meanwhile, which then draw
    // on their own (at once, on other children) if it was drawable, unless it was the same draw;
    // a draw whose verdict is remembered as drawable is drawn at once.
    bool drawn = false;
    bool asked = false;
    auto ask = [&] {
        return ask_judge(
            request,
            [&](const SvgPixels& pixels) {
                use(pixels);
                kept.offer(whole, pixels);
            },
            &drawn);
    };
    std::optional<Stored> verdict = v.decide(key, [&] {
        asked = true;
        return ask();
    });
    if (verdict == Stored::Drawable && !asked) {
        if (kept.use(whole, use)) return std::nullopt;
        Decided d = ask();
        if (d.verdict && d.lasting && *d.verdict != Stored::Drawable) v.remember(key, *d.verdict);
        verdict = d.verdict;
    }
    if (std::optional<SvgRefusal> r = as_refusal(verdict)) return r;
    if (!drawn) return SvgRefusal::NoVerdict;
    return std::nullopt;
}

void forget_drawn_pixels() { drawn_pixels().clear(); }

namespace {
thread_local std::optional<std::string> lost_svg;
}  // namespace

void note_lost_svg(const std::string& origin) {
    if (base::interrupt_signal() != 0) return;  // the interrupt tells the frame already
    lost_svg = origin.empty() ? std::string("(unnamed)") : origin;
}

std::optional<std::string> take_lost_svg() { return std::exchange(lost_svg, std::nullopt); }

std::string origin_of(const SvgDigest& digest) { return verdicts().origin(digest); }

void note_origin(const SvgDigest& digest, std::string_view path) { verdicts().note_origin(digest, path); }

}  // namespace renderer_core::image_cache
