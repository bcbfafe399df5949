// The export routes. The video exports answer at once with a stream of server-sent events and
// run as jobs of their own on the blocking pool; the PDF and package exports answer once, with
// their result record, when the product is written or the export has failed.

#include <exception>
#include <functional>
#include <new>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/interrupt.h"
#include "server/export/document_exports.h"
#include "server/export/event_queue.h"
#include "server/export/handlers.h"
#include "server/export/video_export.h"
#include "server/render/video_defaults.h"
#include "server/runtime/runtime.h"
#include "server/runtime/blocking.h"
#include "server/service/requests.h"
#include "server/service/route.h"

namespace server::exports {

namespace {

namespace net = boost::asio;
using service::Context;
using service::Field;
using service::JsonKind;
using service::Response;

uint32_t u32_or(const nlohmann::json& body, const char* key, uint32_t fallback) {
    auto it = body.find(key);
    return it == body.end() ? fallback : it->get<uint32_t>();
}

std::optional<uint32_t> optional_u32(const nlohmann::json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end()) return std::nullopt;
    return it->get<uint32_t>();
}

std::string text_or(const nlohmann::json& body, const char* key, std::string fallback) {
    auto it = body.find(key);
    return it == body.end() ? std::move(fallback) : it->get<std::string>();
}

// The fields both video exports read the same way.
template <class Params>
void read_output_fields(const nlohmann::json& body, Params& params) {
    params.width = u32_or(body, "width", 0);
    params.height = u32_or(body, "height", 0);
    params.filename = body["filename"].get<std::string>();
    params.fps = u32_or(body, "fps", render::kDefaultFps);
    params.codec = text_or(body, "codec", default_codec());
    params.crf = u32_or(body, "crf", render::kDefaultCrf);
}

// Runs an export job to its end whatever it meets: an exception that leaves it (memory that ran
// out outside any frame) is its final error event, never the service's end.
void run_to_end(const std::function<void(const EventSink&)>& job, const EventSink& events) {
    std::string failure;
    try {
        job(events);
        return;
    } catch (const std::bad_alloc&) {
        failure = "Out of memory";
    } catch (const std::exception& e) {
        failure = std::string("Export failed: ") + e.what();
    }
    try {
        events(error_event(failure));
    } catch (...) {
        // Not even the error event fits: the stream ends without it.
    }
}

// Marks an export as work that a stop of the service waits for; released with the job.
std::shared_ptr<base::InterruptibleWork> interruptible() { return std::make_shared<base::InterruptibleWork>(); }

// Streams the events of `job` as server-sent events. The job runs on the blocking pool and
// always runs to its end: a client that goes away only loses the later events, which are then
// dropped at once. The stream ends when the job has returned, its private directory removed.
net::awaitable<Response> stream_events(Context& ctx, std::function<void(const EventSink&)> job) {
    auto queue = EventQueue::create(co_await net::this_coro::executor);
    // Held from now on, so that a stop of the service while the job waits for a thread still
    // waits for it to undo what it makes.
    auto held = interruptible();
    std::function<void()> run = [queue, job = std::move(job), held]() mutable {
        run_to_end(job, queue->sink());
        held.reset();
        queue->close();
    };
    runtime::current().spawn_blocking(std::move(run));
    if (!co_await ctx.begin_stream(200, "text/event-stream")) {
        queue->reader_gone();
        co_return Response{};
    }
    for (;;) {
        std::vector<std::string> batch = co_await queue->next();
        if (batch.empty()) break;
        std::string frames;
        for (const std::string& event : batch) frames += sse_frame(event);
        if (!co_await ctx.write(frames)) {
            queue->reader_gone();
            break;
        }
    }
    co_return Response{};
}

// The runner of one sequence export's rebuilds, with the prologue taken once, now.
SceneRunner runner_for(const Context& ctx) {
    return python_runner(resolve_prologue(ctx.state.config->copy().prologue));
}

Response answer(const ExportAnswer& a) { return service::json_response(a.status, a.result.to_json()); }

}  // namespace

// The bodies of POST /export-pdf and POST /export-player, whose handlers the route table names in
// modules of their own.
net::awaitable<Response> pdf_route(Context& ctx);
net::awaitable<Response> player_route(Context& ctx);

net::awaitable<Response> export_handler(Context& ctx) {
    auto body = service::read_json_body(ctx, "ExportParams",
                                        {{"width", JsonKind::U32, Field::Optional},
                                         {"height", JsonKind::U32, Field::Optional},
                                         {"filename", JsonKind::String},
                                         {"fps", JsonKind::U32, Field::Optional},
                                         {"codec", JsonKind::String, Field::Optional},
                                         {"crf", JsonKind::U32, Field::Optional},
                                         {"from_frame", JsonKind::U32, Field::Optional},
                                         {"to_frame", JsonKind::U32, Field::Optional},
                                         {"scene_index", JsonKind::U32, Field::Optional}});
    if (!body) co_return std::move(body).refusal();
    ExportParams params;
    read_output_fields(*body, params);
    params.from_frame = optional_u32(*body, "from_frame");
    params.to_frame = optional_u32(*body, "to_frame");
    params.scene_index = optional_u32(*body, "scene_index");
    // Taken once: a build that replaces the animation meanwhile does not change this export.
    AnimationPtr anim = ctx.state.animation->copy();
    // Jobs are named before any co_await: g++ 12 mishandles lambdas made inside one.
    std::function<void(const EventSink&)> job = [anim, params](const EventSink& events) {
        do_export(anim, params, events);
    };
    co_return co_await stream_events(ctx, std::move(job));
}

net::awaitable<Response> export_seq_video_handler(Context& ctx) {
    auto body = service::read_json_body(ctx, "ExportSeqVideoParams",
                                        {{"seq_path", JsonKind::String},
                                         {"width", JsonKind::U32, Field::Optional},
                                         {"height", JsonKind::U32, Field::Optional},
                                         {"filename", JsonKind::String},
                                         {"fps", JsonKind::U32, Field::Optional},
                                         {"codec", JsonKind::String, Field::Optional},
                                         {"crf", JsonKind::U32, Field::Optional}});
    if (!body) co_return std::move(body).refusal();
    ExportSeqVideoParams params;
    params.seq_path = (*body)["seq_path"].get<std::string>();
    read_output_fields(*body, params);
    std::function<void(const EventSink&)> job = [params, run = runner_for(ctx)](const EventSink& events) {
        do_export_seq_video(params, run, events);
    };
    co_return co_await stream_events(ctx, std::move(job));
}

net::awaitable<Response> pdf_route(Context& ctx) {
    auto body = service::read_json_body(ctx, "ExportPdfParams",
                                        {{"seq_path", JsonKind::String},
                                         {"filename", JsonKind::String},
                                         {"fps", JsonKind::U32},
                                         {"frame_selection", JsonKind::String}});
    if (!body) co_return std::move(body).refusal();
    ExportPdfParams params;
    const std::string selection = (*body)["frame_selection"].get<std::string>();
    if (selection == "cue_frames") params.frame_selection = FrameSelection::CueFrames;
    else if (selection == "cue_plus_key_frames") params.frame_selection = FrameSelection::CuePlusKeyFrames;
    else if (selection == "all_frames") params.frame_selection = FrameSelection::AllFrames;
    else
        co_return service::json_shape_refusal(fmt::format(
            "frame_selection: unknown variant `{}`, expected one of `cue_frames`, `cue_plus_key_frames`, `all_frames`",
            selection));
    params.seq_path = (*body)["seq_path"].get<std::string>();
    params.filename = (*body)["filename"].get<std::string>();
    params.fps = (*body)["fps"].get<uint32_t>();
    std::function<ExportAnswer()> job = [params, run = runner_for(ctx), held = interruptible()] {
        return export_pdf(params, run);
    };
    ExportAnswer result = co_await runtime::run_blocking(std::move(job));
    co_return answer(result);
}

net::awaitable<Response> player_route(Context& ctx) {
    auto body = service::read_json_body(
        ctx, "ExportPlayerParams",
        {{"seq_path", JsonKind::String}, {"filename", JsonKind::String}, {"fps", JsonKind::U32}});
    if (!body) co_return std::move(body).refusal();
    ExportPlayerParams params;
    params.seq_path = (*body)["seq_path"].get<std::string>();
    params.filename = (*body)["filename"].get<std::string>();
    params.fps = (*body)["fps"].get<uint32_t>();
    std::function<ExportAnswer()> job = [params, run = runner_for(ctx), held = interruptible()] {
        return export_player(params, run);
    };
    ExportAnswer result = co_await runtime::run_blocking(std::move(job));
    co_return answer(result);
}

}  // namespace server::exports

namespace server::pdf_export {

boost::asio::awaitable<service::Response> export_pdf_handler(service::Context& ctx) {
    return exports::pdf_route(ctx);
}

}  // namespace server::pdf_export

namespace server::package {

boost::asio::awaitable<service::Response> export_player_handler(service::Context& ctx) {
    return exports::player_route(ctx);
}

}  // namespace server::package
