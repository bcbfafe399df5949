#pragma once
// The progress events of the video exports and their server-sent-event wire form. Each event is
// one compact JSON object with its keys in byte order; a stream is
//   progress* (error | ffmpeg (done | error))

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace server::exports {

// {"done":3,"total":48,"type":"progress"}
std::string progress_event(uint64_t done, uint64_t total);
// {"type":"ffmpeg"}: every frame is rendered and encoding begins.
std::string ffmpeg_event();
// {"path":"exports/clip.mp4","type":"done"}
std::string done_event(std::string_view path);
// {"message":"…","type":"error"}
std::string error_event(std::string_view message);

// One server-sent event carrying `json` as its single data field: "data: {json}\n\n".
std::string sse_frame(std::string_view json);

// Where an export's events go. Called from the export's thread and, while frames render, from
// the render workers at once; it must never block on the client (a client that has gone away
// just loses the events).
using EventSink = std::function<void(std::string event)>;

}  // namespace server::exports
