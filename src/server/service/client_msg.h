#pragma once
// The requests a WebSocket client sends: one JSON object per text message.
//
//   {"type":"run","path":"scenes/scene1.vlpy","debug":false}   "debug" optional (false)
//   {"type":"terminate"}
//
// Keys in any order; other keys ignored; white space around the object allowed. Invalid: not
// JSON, text after the object, "type" missing or of another value ("Run"), a "run" without a
// string "path", a "debug" that is not true or false, or "type", "path" or "debug" given twice.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace server::service {

namespace client {
struct Run {
    std::string path;
    bool debug = false;
    bool operator==(const Run&) const = default;
};
struct Terminate {
    bool operator==(const Terminate&) const = default;
};
}  // namespace client

using ClientMsg = std::variant<client::Run, client::Terminate>;

// The request, or nothing when the text is not a valid one.
std::optional<ClientMsg> parse_client_msg(std::string_view text);

}  // namespace server::service
