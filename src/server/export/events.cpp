/*
 * Builds the JSON objects that report an export's progress and outcome, and wraps one as a
 * server-sent event.
 */
#include "server/export/events.h"

#include <fmt/format.h>

#include "base/json_write.h"

namespace server::exports {

namespace {

// Only `text` is escaped, and the writer adds its quotes; `key` and `type` go in as they are, so
// they must need no escaping.
std::string text_event(std::string_view key, std::string_view text, std::string_view type) {
    std::string out = "{\"";
    out += key;
    out += "\":";
    base::write_json_string(out, text);
    out += ",\"type\":\"";
    out += type;
    out += "\"}";
    return out;
}

}  // namespace

std::string progress_event(uint64_t done, uint64_t total) {
    return fmt::format(R"({{"done":{},"total":{},"type":"progress"}})", done, total);
}

std::string ffmpeg_event() { return R"({"type":"ffmpeg"})"; }

std::string done_event(std::string_view path) { return text_event("path", path, "done"); }

std::string error_event(std::string_view message) { return text_event("message", message, "error"); }

// The blank line ends the event, so `json` must not contain a line break.
std::string sse_frame(std::string_view json) { return fmt::format("data: {}\n\n", json); }

}  // namespace server::exports
