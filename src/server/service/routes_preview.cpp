// Frame previews, scene trees and node bounds of the last build.

#include <boost/asio/this_coro.hpp>

#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "base/log.h"
#include "renderer_core/cache_scope.h"
#include "server/runtime/blocking.h"
#include "server/service/handlers.h"
#include "server/service/preview.h"
#include "server/service/requests.h"
#include "server/service/route.h"

namespace server::service {

namespace {

constexpr const char* kTarget = "server::service";
// How long one step of a tree range holds a thread of the shared pool.
constexpr std::chrono::milliseconds kTreesStep{20};

// The query keys the preview routes read, each optional here; required ones are checked by
// read_query. Numbers are decimal text.
struct PreviewQuery {
    std::optional<uint32_t> from, to, frame, scene;
    float scale = 1.0f;
};

// A 32-bit float as decimal text, with an optional sign, exponent, "inf" or "NaN".
std::optional<float> parse_f32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    float v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

Read<PreviewQuery> read_preview_query(const Context& ctx, std::initializer_list<QueryField> fields) {
    auto values = read_query(ctx.query(), fields);
    if (!values) return std::move(values).refusal();
    PreviewQuery q;
    for (const auto& [key, text] : *values) {
        if (key == "scale") {
            auto v = parse_f32(text);
            if (!v) return text_response(400, fmt::format("{}scale: invalid float literal", query_refusal_prefix));
            q.scale = *v;
            continue;
        }
        auto n = query_u32(text);
        if (!n) return std::move(n).refusal();
        if (key == "from") q.from = *n;
        else if (key == "to") q.to = *n;
        else if (key == "frame") q.frame = *n;
        else if (key == "scene") q.scene = *n;
    }
    return q;
}

SceneIndex scene_index(const PreviewQuery& q) { return q.scene ? SceneIndex(*q.scene) : std::nullopt; }

Response no_animation() { return text_response(404, "no animation"); }

}  // namespace

AnimationPtr get_animation(const AppState& state) { return state.animation->copy(); }

boost::asio::awaitable<Response> frame_handler(Context& ctx) {
    auto n = path_u32(ctx, "n");
    if (!n) co_return std::move(n).refusal();
    auto q = read_preview_query(ctx, {{"scale", Field::Optional}, {"scene", Field::Optional}});
    if (!q) co_return std::move(q).refusal();
    AnimationPtr anim = get_animation(ctx.state);
    if (!anim) co_return no_animation();
    // Only rendering would tell the PNG's length, so HEAD is answered without it.
    if (ctx.method() == "HEAD") co_return head_response(200, "image/png");
    // On the shared pool, so that no more frames are drawn at once than it has threads (one per
    // processor), whatever the number of clients; the others wait their turn there, and one
    // whose client has left by then is dropped.
    auto job = [anim, gone = ctx.watch_client(), n = *n, scene = scene_index(*q), scale = clamp_scale(q->scale)] {
        std::optional<base::Result<std::vector<uint8_t>>> png;
        if (!gone->load(std::memory_order_relaxed)) png = render_frame_png(*anim, n, scene, scale);
        return png;
    };
    auto png = co_await runtime::run_on_pool(std::move(job));
    if (!png) co_return text_response(500, "the client has gone");  // read by nobody, logged nowhere
    if (!png->ok()) {
        VL_WARN(kTarget, fmt::format("rending failed: {}", png->error().message));
        co_return text_response(500, "render failed");
    }
    co_return Response{200, "image/png", std::string((*png)->begin(), (*png)->end()), {}};
}

// The answer streams out frame by frame as the batch hands the frames out in order, so that
// memory holds only the frames in flight, and a client that leaves stops the batch. A HEAD
// request gets the headers GET would send, without a length (GET sends none either: its answer
// is chunked), so nothing is rendered for it and nothing runs on once its client has left.
boost::asio::awaitable<Response> frames_handler(Context& ctx) {
    auto q = read_preview_query(ctx, {{"from"}, {"to"}, {"scale", Field::Optional}, {"scene", Field::Optional}});
    if (!q) co_return std::move(q).refusal();
    AnimationPtr anim = get_animation(ctx.state);
    if (!anim) co_return no_animation();
    if (*q->to < *q->from) co_return text_response(400, "invalid range");
    if (ctx.method() == "HEAD") {
        co_await ctx.begin_stream(200, application_json);
        co_return Response{};
    }
    ctx.state.cancel->store(false, std::memory_order_relaxed);
    const FramesBatch::Range range{*q->from, *q->to, scene_index(*q), clamp_scale(q->scale)};
    renderer_core::CacheScope caches;
    auto batch = FramesBatch::start(anim, range, ctx.state.cancel, ctx.watch_client(),
                                    co_await boost::asio::this_coro::executor);
    bool first = true;
    if (co_await ctx.begin_stream(200, application_json) && co_await ctx.write("[")) {
        while (auto element = co_await batch->next()) {
            if (!co_await ctx.write(std::string_view(*element).substr(first ? 1 : 0))) break;
            first = false;
            batch->recycle(std::move(*element));
        }
        if (!ctx.client_gone()) co_await ctx.write("]");
    }
    co_return Response{};
}

boost::asio::awaitable<Response> cancel_frames_handler(Context& ctx) {
    ctx.state.cancel->store(true, std::memory_order_relaxed);
    co_return empty_response(204);
}

boost::asio::awaitable<Response> tree_handler(Context& ctx) {
    auto n = path_u32(ctx, "n");
    if (!n) co_return std::move(n).refusal();
    auto q = read_preview_query(ctx, {{"scene", Field::Optional}});
    if (!q) co_return std::move(q).refusal();
    AnimationPtr anim = get_animation(ctx.state);
    if (!anim) co_return no_animation();
    // Evaluation stays off the I/O threads, like every other preview.
    auto job = [anim, n = *n, scene = scene_index(*q)] { return std::optional(tree_json(*anim, n, scene)); };
    auto tree = co_await runtime::run_blocking(std::move(job));
    if (!tree->ok()) {
        VL_WARN(kTarget, "build_scene failed in tree_handler", {"frame", *n}, {"error", tree->error().message});
        co_return text_response(500, tree->error().message);
    }
    co_return json_response(200, std::move(**tree));
}

boost::asio::awaitable<Response> trees_handler(Context& ctx) {
    auto q = read_preview_query(ctx, {{"from"}, {"to"}, {"scene", Field::Optional}});
    if (!q) co_return std::move(q).refusal();
    AnimationPtr anim = get_animation(ctx.state);
    if (!anim) co_return no_animation();
    const uint32_t from = *q->from, to = *q->to;
    if (to < from) co_return text_response(400, "invalid range");
    // On the shared pool in steps, so that long ranges take turns with other previews instead of
    // holding a thread each; a client that leaves stops it.
    auto builder = std::make_shared<TreesBuilder>(anim, from, to, scene_index(*q));
    auto gone = ctx.watch_client();
    {
        renderer_core::CacheScope caches;
        for (;;) {
            auto step = [builder, cancel = ctx.state.cancel, gone] { return builder->step(kTreesStep, *cancel, gone.get()); };
            if (co_await runtime::run_on_pool(std::move(step))) break;
        }
    }
    if (ctx.client_gone()) co_return text_response(500, "the client has gone");  // read by nobody, logged nowhere
    auto trees = std::optional(builder->take_result());
    if (!trees->ok()) {
        VL_WARN(kTarget, "build_scene failed in trees_handler", {"from", from}, {"to", to},
                {"error", trees->error().message});
        co_return text_response(500, trees->error().message);
    }
    co_return json_response(200, std::move(**trees));
}

boost::asio::awaitable<Response> node_bounds_handler(Context& ctx) {
    auto q = read_preview_query(ctx, {{"frame", Field::Optional}, {"scene", Field::Optional}});
    if (!q) co_return std::move(q).refusal();
    AnimationPtr anim = get_animation(ctx.state);
    if (!anim) co_return no_animation();
    auto job = [anim, frame = q->frame.value_or(0), scene = scene_index(*q)] {
        return std::optional(node_bounds_json(*anim, frame, scene));
    };
    auto bounds = co_await runtime::run_blocking(std::move(job));
    if (!bounds->ok()) co_return text_response(500, bounds->error().message);
    co_return json_response(200, std::move(**bounds));
}

}  // namespace server::service
