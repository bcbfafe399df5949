// The judge's verdicts, remembered per digest of the bytes (and of the draw and its fonts), and
// the hook the executable installs. What raster draws drew is kept apart (svg_drawn_pixels.cpp).
#include "renderer_core/image_cache/svg_verdict_cache.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <glib.h>

#include "base/fault.h"
#include "base/interrupt.h"
#include "base/load_once.h"
#include "renderer_core/image_cache/svg_draw_key.h"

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

struct DigestHash {
    std::size_t operator()(const SvgDigest& d) const {
        std::size_t h;
        std::memcpy(&h, d.value.data(), sizeof h);
        return h;
    }
};

class Verdicts {
public:
    std::optional<Stored> remembered(const SvgDrawKey& key) {
        std::lock_guard<std::mutex> l(mutex_);
        auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }

    void remember(const SvgDrawKey& key, Stored verdict) {
        std::lock_guard<std::mutex> l(mutex_);
        store(key, verdict);
    }

    // The verdict under `key`: remembered, or asked of `ask` now. One judgement per key runs at
    // a time; threads asking meanwhile take its verdict instead of starting another child.
    // Nothing when no verdict could be had; that and verdicts that do not last are not
    // remembered.
    template <class Ask>
    std::optional<Stored> decide(const SvgDrawKey& key, Ask ask) {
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
    void store(const SvgDrawKey& key, Stored verdict) {
        auto [it, inserted] = map_.insert_or_assign(key, verdict);
        if (!inserted) return;
        order_.push_back(key);
        if (order_.size() > kMaxVerdicts) {
            map_.erase(order_.front());
            order_.pop_front();
        }
    }

    std::mutex mutex_;
    std::unordered_map<SvgDrawKey, Stored, SvgDrawKeyHash> map_;
    std::deque<SvgDrawKey> order_;  // keys of map_ in the order they were stored
    base::LoadOnce<SvgDrawKey, Decided, SvgDrawKeyHash> loads_;  // judgements under way
    std::unordered_map<SvgDigest, std::string, DigestHash> origins_;
    std::deque<SvgDigest> origin_order_;
};

Verdicts& verdicts() {
    static Verdicts instance;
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

}  // namespace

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
    const SvgDrawKey key = parse_key(subject.digest, subject.max_bytes);
    return as_refusal(verdicts().decide(key, [&] { return ask_judge(request_for(subject)); }));
}

SvgJudge installed_svg_judge() { return installed_judge(); }

SvgJudgeRequest judge_request(const SvgSubject& subject, const SvgDrawSpec& draw) {
    SvgJudgeRequest request = request_for(subject);
    request.draw = draw;
    return request;
}

bool draw_refused(const SvgDrawKey& key) {
    std::optional<Stored> v = verdicts().remembered(key);
    return v && *v != Stored::Drawable;
}

void remember_draw(const SvgDrawKey& key, const SvgJudgement& judgement) {
    if (judgement.lasting && judgement.verdict != SvgVerdict::Drawable) verdicts().remember(key, stored(judgement.verdict));
}

std::optional<SvgRefusal> judge_raster_draw(const SvgSubject& subject, const SvgDrawSpec& draw, bool translation_matters,
                                            const SvgPixelsUse& use, const std::function<bool()>& use_kept) {
    const SvgJudgeRequest request = judge_request(subject, draw);
    const SvgDrawKey key = draw_key(subject, draw, translation_matters);
    Verdicts& v = verdicts();
    // The first draw of a key decides for the draws of it that come meanwhile, which then draw
    // on their own (at once, on other children) if it was drawable, unless its pixels are kept
    // by then; a draw whose verdict is remembered as drawable is drawn at once.
    bool drawn = false;
    bool asked = false;
    std::optional<Stored> verdict = v.decide(key, [&] {
        asked = true;
        return ask_judge(request, use, &drawn);
    });
    if (verdict == Stored::Drawable && !asked) {
        if (use_kept()) return std::nullopt;
        Decided d = ask_judge(request, use, &drawn);
        if (d.verdict && d.lasting && *d.verdict != Stored::Drawable) v.remember(key, *d.verdict);
        verdict = d.verdict;
    }
    if (std::optional<SvgRefusal> r = as_refusal(verdict)) return r;
    if (!drawn) return SvgRefusal::NoVerdict;
    return std::nullopt;
}

std::optional<SvgRefusal> judge_draw(const SvgSubject& subject, const SvgDrawSpec& draw, bool translation_matters) {
    if (!svg_judge_installed()) return std::nullopt;
    return as_refusal(verdicts().decide(draw_key(subject, draw, translation_matters), [&] {
        SvgJudgeRequest request = request_for(subject);
        request.draw = draw;
        return ask_judge(request);
    }));
}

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
