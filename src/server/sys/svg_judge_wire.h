#pragma once
// How a request travels to a judge worker (in a memory file, which the worker maps) and how the
// worker answers. Internal to the judge.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "renderer_core/image_cache/svg_judge_hook.h"

namespace server::sys::judge_wire {

using renderer_core::image_cache::SvgJudgeRequest;
using renderer_core::image_cache::SvgPixelBox;

// A worker that must make a request's fonts ready first says so before ('p') and after ('s'):
// the judgement's limits start then.
inline constexpr char kPreparing = 'p';
inline constexpr char kStarted = 's';
// The largest answer a worker sends.
inline constexpr std::size_t kMaxAnswer = 64;

// Its last: the library survived the judgement. A raster draw's pixels come with it, in a memory
// file of box.width × box.height words (none for an empty box).
struct Done {
    bool leaving = false;  // the worker ends now: it is not to be handed another judgement
    SvgPixelBox box;
};

// The request without its bytes, which follow it in the file.
std::string encode_head(const SvgJudgeRequest& request);

// A whole request as a worker reads it; the bytes point into `all`. Nothing when `all` is not one.
std::optional<SvgJudgeRequest> decode(std::string_view all);

std::string encode_done(const Done& done);
std::optional<Done> decode_done(std::string_view message);

}  // namespace server::sys::judge_wire
