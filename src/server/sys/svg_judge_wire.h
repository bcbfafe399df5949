#pragma once
// How a request travels to a judge worker and how the worker answers. Internal to the judge.
//
// A request is one message: 'q' and its encoding when that is small, otherwise 'f' carrying a
// memory file that holds the encoding, which the worker maps. The drawing's bytes go with it
// only when the worker may not have them parsed; a worker that has not answers kNeedBytes, and
// the request comes again with them. A raster draw's pixels go into a memory file the worker
// keeps for later draws, handed over (sealed against shrinking) when it is first made.

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "renderer_core/image_cache/svg_judge_hook.h"

namespace server::sys::judge_wire {

using renderer_core::image_cache::SvgJudgeRequest;
using renderer_core::image_cache::SvgPixelBox;

// A worker that must make a request's fonts ready first says so before ('p') and after ('s'):
// the judgement's limits start then.
inline constexpr char kPreparing = 'p';
inline constexpr char kStarted = 's';
// A worker's first message: 'h' and its pid, which tells it apart from none when the launcher that
// made it went before it answered.
std::string encode_hello(std::int32_t pid);
std::optional<std::int32_t> decode_hello(std::string_view message);

// A worker that does not have the request's drawing parsed asks for its bytes.
inline constexpr char kNeedBytes = 'n';
inline constexpr char kInline = 'q';
inline constexpr char kInFile = 'f';
// The largest answer to a single request.
inline constexpr std::size_t kMaxAnswer = 64;
// The largest request sent inline, its tag included.
inline constexpr std::size_t kMaxInline = std::size_t(48) << 10;

// Its last: the library survived the judgement. A raster draw's pixels are the first
// box.width × box.height words of the worker's pixel file (none for an empty box); a new file
// of `file_size` bytes comes with this answer when the worker made one.
struct Done {
    bool leaving = false;  // the worker ends now: it is not to be handed another judgement
    SvgPixelBox box;
    std::uint64_t file_size = 0;  // a new pixel file's size; 0: the file is the one before
};

// A request as a worker reads it.
struct Request {
    SvgJudgeRequest request;  // its bytes point into the message
    bool with_bytes = false;
};

// The request's encoding, after `tag`, with the drawing's bytes or without.
std::string encode(const SvgJudgeRequest& request, bool with_bytes, char tag = kInline);

// A whole encoding as a worker reads it. Nothing when `all` is not one.
std::optional<Request> decode(std::string_view all);

std::string encode_done(const Done& done);
std::optional<Done> decode_done(std::string_view message);

// A batch of raster draws drawn ahead, as far as they go: 'b' and its encoding, or (when larger
// than kMaxInline) 'g' carrying a memory file that holds the encoding. The worker draws what it
// can, one after the other, into its pixel file, and answers once, with kBatchDone. A draw whose
// drawing it has not parsed, and came without its bytes, it leaves undrawn.
inline constexpr char kBatchInline = 'b';
inline constexpr char kBatchInFile = 'g';
inline constexpr char kBatchDone = 'D';
inline constexpr std::size_t kMaxBatch = 256;
// Where each draw of a batch starts in the pixel file: at a multiple of this.
inline constexpr std::size_t kPixelAlign = 64;

struct BatchItem {
    bool drawn = false;
    SvgPixelBox box;
    std::uint64_t offset = 0;  // of its pixels in the pixel file
};

struct BatchDone {
    bool leaving = false;
    std::vector<BatchItem> items;  // one per draw of the batch
    std::uint64_t file_size = 0;   // as for Done
};

inline constexpr std::size_t kMaxBatchAnswer = 2 + 4 + kMaxBatch * 25 + 8;

// The encoding of a batch (at most kMaxBatch draws), after `tag`; with_bytes[i] for each.
std::string encode_batch(std::span<const SvgJudgeRequest> requests, const std::vector<bool>& with_bytes,
                         char tag = kBatchInline);
std::optional<std::vector<Request>> decode_batch(std::string_view all);

std::string encode_batch_done(const BatchDone& done);
std::optional<BatchDone> decode_batch_done(std::string_view message);

}  // namespace server::sys::judge_wire
