/*
 * Reads one WebSocket text message in a single pass, collecting the fields it knows, and picks the
 * request only once the whole object has been read. Errors inside carry a text, but the public
 * function turns each into an empty optional, so callers learn only that the message was invalid.
 */
#include "server/service/client_msg.h"

#include "engine/json/reader.h"

namespace server::service {

namespace {

using engine::json::Kind;
using engine::json::Value;

// Reads the object; any failure makes the message invalid.
base::Result<ClientMsg> read_client_msg(std::string_view text) {
    engine::json::Reader r(text);
    VL_CHECK(r.begin_object());
    std::optional<std::string> type;
    std::optional<Value> path, debug;  // buffered: their types matter only for "run"
    for (;;) {
        VL_TRY(auto key, r.next_key());
        if (!key) break;
        if (*key == "type") {
            if (type) return r.error("duplicate field `type`");
            VL_TRY(std::string_view t, r.read_string());
            type.emplace(t);
        } else if (*key == "path" || *key == "debug") {
            // A filled slot marks the key as seen, so even a null value counts: "debug":null is
            // refused below, not defaulted to false.
            std::optional<Value>& slot = *key == "path" ? path : debug;
            if (slot) return r.error("duplicate field");
            VL_TRY(slot, r.read_value());
        } else {
            VL_CHECK(r.skip_value());
        }
    }
    VL_CHECK(r.finish());
    if (type == "terminate") return ClientMsg(client::Terminate{});
    // An empty optional compares unequal to "run", so a missing type ends here too.
    if (type != "run" || !path) return r.error("not a request");
    client::Run run;
    if (auto* s = std::get_if<std::string>(&path->data)) {
        run.path = std::move(*s);
    } else {
        return r.error("`path` is not a string");
    }
    if (debug) {
        auto* b = std::get_if<bool>(&debug->data);
        if (!b) return r.error("`debug` is not a boolean");
        run.debug = *b;
    }
    return ClientMsg(std::move(run));
}

}  // namespace

std::optional<ClientMsg> parse_client_msg(std::string_view text) {
    auto msg = read_client_msg(text);
    if (!msg.ok()) return std::nullopt;
    return std::move(msg).value();
}

}  // namespace server::service
