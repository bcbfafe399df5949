#pragma once
// How a request travels to a judge worker: in a memory file, which the worker maps. Internal to
// the judge.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "renderer_core/image_cache/svg_judge.h"

namespace server::sys::judge_wire {

using renderer_core::image_cache::SvgJudgeRequest;

// The request without its bytes, which follow it in the file.
std::string encode_head(const SvgJudgeRequest& request);

// A whole request as a worker reads it; the bytes point into `all`. Nothing when `all` is not one.
std::optional<SvgJudgeRequest> decode(std::string_view all);

}  // namespace server::sys::judge_wire
