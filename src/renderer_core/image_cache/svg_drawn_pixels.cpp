// What raster draws drew: kept across still frames of a render batch, and drawn ahead for a frame
// that plans its draws (svg_draw_plan.h); the raster draw's way to a judge's child.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/interrupt.h"
#include "renderer_core/image_cache/svg_draw_key.h"
#include "renderer_core/image_cache/svg_draw_plan.h"
#include "renderer_core/image_cache/svg_surface.h"
#include "renderer_core/image_cache/svg_verdict_cache.h"

namespace renderer_core::image_cache {
namespace {

// What raster draws drew in this render batch, by the whole draw (translation included): a
// drawing that stays put over still frames is drawn once (or twice, when one thread draws the
// frames). Pixels are copied out of the child's memory only for a draw asked for more than once
// (by frames drawn at once, or one after the other), not for every moving drawing; the most
// recently used are kept, up to a bound on their bytes.
class DrawnPixels {
public:
    // Hands the pixels kept for `key` to `use`; false when none are kept.
    bool use(const SvgDrawKey& key, const SvgPixelsUse& use) {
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

    bool has(const SvgDrawKey& key) {
        std::lock_guard<std::mutex> l(mutex_);
        return map_.count(key) != 0;
    }

    // Notes that a draw of `key` is asked for.
    void ask(const SvgDrawKey& key) {
        std::lock_guard<std::mutex> l(mutex_);
        if (asked_.size() >= kMaxAsked) asked_.clear();
        ++asked_[key];
    }

    // Keeps a copy of what a child drew for `key` when it was asked for more than once.
    void offer(const SvgDrawKey& key, const SvgPixels& pixels) {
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
        std::list<std::pair<SvgDrawKey, std::shared_ptr<const Copy>>> dropped;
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
    std::list<std::pair<SvgDrawKey, std::shared_ptr<const Copy>>> order_;  // the most recently used first
    std::unordered_map<SvgDrawKey, std::list<std::pair<SvgDrawKey, std::shared_ptr<const Copy>>>::iterator, SvgDrawKeyHash> map_;
    std::unordered_map<SvgDrawKey, int, SvgDrawKeyHash> asked_;  // how often each draw was asked for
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
    bool claim(const SvgDrawKey& key) {
        std::lock_guard<std::mutex> l(mutex_);
        return under_way_.insert(key).second;
    }

    void finish(const std::vector<SvgDrawKey>& keys) {
        {
            std::lock_guard<std::mutex> l(mutex_);
            for (const SvgDrawKey& k : keys) under_way_.erase(k);
        }
        done_.notify_all();
    }

    // Returns once no plan has `key` under way (or an interrupt came).
    void wait(const SvgDrawKey& key) {
        std::unique_lock<std::mutex> l(mutex_);
        while (under_way_.count(key) && base::interrupt_signal() == 0) done_.wait_for(l, std::chrono::milliseconds(100));
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::unordered_set<SvgDrawKey, SvgDrawKeyHash> under_way_;
};

PlannedDraws& planned_draws() {
    static PlannedDraws instance;
    return instance;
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
        SvgDrawKey key;    // the verdict's
        SvgDrawKey whole;  // the pixels'
    };
    struct Drawn {
        SvgPixelBox box;
        std::size_t at = 0;  // in `pixels`
    };
    State* outer = nullptr;
    bool noting = true;
    std::vector<Noted> noted;
    std::unordered_map<SvgDrawKey, Drawn, SvgDrawKeyHash> drawn;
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

bool noting_svg_draws() { return current_plan && current_plan->noting; }

bool note_planned_draw(const SvgSubject& subject, const SvgDrawSpec& draw, bool translation_matters) {
    SvgDrawPlan::State* plan = current_plan;
    if (!plan || !plan->noting) return false;
    if (plan->noted.size() < kPlanMaxDraws) {
        const SvgDrawKey whole = draw_key(subject, draw, true);
        plan->noted.push_back({&subject, draw, draw_key(subject, draw, translation_matters), whole});
        drawn_pixels().ask(whole);
    }
    return true;
}

void SvgDrawPlan::draw() {
    State& st = *state_;
    st.noting = false;
    SvgJudge judge = installed_svg_judge();
    if (!judge || st.noted.empty()) return;
    DrawnPixels& kept = drawn_pixels();
    std::vector<SvgJudgeRequest> requests;
    std::vector<const State::Noted*> asked;
    std::vector<SvgDrawKey> claimed;
    std::unordered_set<SvgDrawKey, SvgDrawKeyHash> seen;
    std::size_t bytes = 0;
    for (const State::Noted& n : st.noted) {
        if (!seen.insert(n.whole).second || kept.has(n.whole)) continue;
        // A refusal remembered is the frame's to report.
        if (draw_refused(n.key)) continue;
        const SvgPixelBox placed = placed_box(n.draw);
        const std::int64_t pixels = std::int64_t(placed.width) * std::int64_t(std::max(placed.height, 0));
        if (pixels > kPlanMaxDrawPixels || bytes + std::size_t(pixels) * 4 > kPlanMaxBytes) continue;
        if (!planned_draws().claim(n.whole)) continue;
        claimed.push_back(n.whole);
        bytes += std::size_t(pixels) * 4;
        requests.push_back(judge_request(*n.subject, n.draw));
        asked.push_back(&n);
    }
    if (!requests.empty()) {
        // No draw inks beyond its surface: the room for all of them is known before they come.
        std::vector<std::uint8_t>& room = *st.pixels;
        room.reserve(room.size() + bytes);
        judge(requests, [&](std::size_t i, const std::optional<SvgJudgement>& j, const SvgPixels* pixels) {
            const State::Noted& n = *asked[i];
            if (j) remember_draw(n.key, *j);
            const std::size_t size = pixels ? svg_pixel_bytes(pixels->box) : 0;
            if (!pixels || room.size() + size > room.capacity()) return;
            st.drawn[n.whole] = State::Drawn{pixels->box, room.size()};
            room.insert(room.end(), pixels->data, pixels->data + size);
            kept.offer(n.whole, *pixels);
        });
    }
    planned_draws().finish(claimed);
}

std::optional<SvgRefusal> draw_by_judge(const SvgSubject& subject, const SvgDrawSpec& draw, bool translation_matters,
                                        const SvgPixelsUse& use) {
    const SvgDrawKey whole = draw_key(subject, draw, true);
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
    return judge_raster_draw(
        subject, draw, translation_matters,
        [&](const SvgPixels& pixels) {
            use(pixels);
            kept.offer(whole, pixels);
        },
        [&] { return kept.use(whole, use); });
}

void forget_drawn_pixels() { drawn_pixels().clear(); }

}  // namespace renderer_core::image_cache
