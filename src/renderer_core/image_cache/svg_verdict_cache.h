#pragma once
// The verdicts of the SVG judge (svg_judge_hook.h), remembered for the life of the process, and the
// bytes a parsed drawing came from, which its draws are judged (and drawn) with. Internal to the
// image cache.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "renderer_core/image_cache/svg_judge_hook.h"

namespace renderer_core::image_cache {

// SHA-256 of a drawing's bytes: a verdict must never pass to other bytes.
struct SvgDigest {
    std::array<std::uint8_t, 32> value{};
    bool operator==(const SvgDigest&) const = default;
};

SvgDigest svg_digest(std::string_view bytes);

// What a parsed drawing (SvgTree) keeps so that each of its draws can be judged: the bytes it was
// parsed from and how. Made only while a judge is installed.
struct SvgSubject {
    SvgDigest digest;
    std::string bytes;  // as given to parse_svg: plain or compressed
    std::uint64_t max_bytes = 0;
    bool with_fonts = true;
    std::vector<std::string> font_dirs;
    // A digest of the fonts (with_fonts and font_dirs): a verdict on a draw holds for its fonts
    // only, as a project's font directories change while the service runs.
    std::uint64_t fonts_key = 0;
    std::string origin;  // the file it came from, for messages; empty when unknown
    SvgFeatures features;  // of its elements
};

// Takes a raster draw's pixels, which stay valid only during the call.
using SvgPixelsUse = std::function<void(const SvgPixels&)>;

// Why a drawing is left out: a verdict (or the want of one) in words.
enum class SvgRefusal : std::uint8_t {
    LibraryFailed,  // "the SVG library failed on it"
    TooSlow,        // "drawing it took longer than 10 s"
    BadGzip,        // "damaged or oversized gzip data"
    NoVerdict,      // "no verdict on it could be had" (not remembered)
};

std::string refusal_text(SvgRefusal refusal);

// Whether a judge is installed.
bool svg_judge_installed();

// Parsing: the refusal remembered for these bytes (parsed with this inflate bound), if any.
std::optional<SvgRefusal> remembered_parse_refusal(const SvgDigest& digest, std::uint64_t max_bytes);
// Remembers that these bytes do not inflate within the bound.
void remember_bad_gzip(const SvgDigest& digest, std::uint64_t max_bytes);
// Parsing: the judge's verdict on the subject's bytes (asked now unless remembered), as a
// refusal or nothing when they may be parsed. Without a judge, nothing.
std::optional<SvgRefusal> judge_parse(const SvgSubject& subject);
// A PDF draw: the same for one draw of the subject's bytes.
std::optional<SvgRefusal> judge_draw(const SvgSubject& subject, const SvgDrawSpec& draw, bool translation_matters);
// A raster draw: hands `use` the pixels a child drew the subject's bytes into (kept ones when it
// can), or says why there are none. `draw` is the draw as it happens; its verdict is remembered
// as for judge_draw. Defined with the kept pixels (svg_drawn_pixels.cpp).
std::optional<SvgRefusal> draw_by_judge(const SvgSubject& subject, const SvgDrawSpec& draw, bool translation_matters,
                                        const SvgPixelsUse& use);

// Notes that this thread left out the SVG image from `origin` for want of a verdict (take_lost_svg).
void note_lost_svg(const std::string& origin);

// A draw of a frame this thread is planning (svg_draw_plan.h) is noted there instead of drawn:
// true when it was.
bool note_planned_draw(const SvgSubject& subject, const SvgDrawSpec& draw, bool translation_matters);

struct SvgDrawKey;

// The installed judge (empty when none is).
SvgJudge installed_svg_judge();
// The request for a draw of the subject's bytes.
SvgJudgeRequest judge_request(const SvgSubject& subject, const SvgDrawSpec& draw);
// Whether a refusal of this draw is remembered.
bool draw_refused(const SvgDrawKey& key);
// Remembers a judgement of this draw that holds for good and refuses it.
void remember_draw(const SvgDrawKey& key, const SvgJudgement& judgement);
// A raster draw's verdict, asked of the judge unless remembered, with the pixels a child drew
// handed to `use`. The first draw of a key decides for the draws of it that come meanwhile;
// those then draw on their own unless `use_kept` finds their pixels kept by then.
std::optional<SvgRefusal> judge_raster_draw(const SvgSubject& subject, const SvgDrawSpec& draw, bool translation_matters,
                                            const SvgPixelsUse& use, const std::function<bool()>& use_kept);

// Forgets what raster draws drew (kept within a render batch: the image cache's clear calls it).
void forget_drawn_pixels();

// The file bytes with this digest were last loaded from, as recorded by note_origin, or "".
std::string origin_of(const SvgDigest& digest);
void note_origin(const SvgDigest& digest, std::string_view path);

// Whether `path` has not failed yet in this render batch (a failure is then worth a message);
// defined by the image cache, whose clear starts a new batch.
bool first_failure_in_batch(const std::string& path);

}  // namespace renderer_core::image_cache
