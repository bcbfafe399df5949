#pragma once
// One HTTP connection: requests read one after another (keep-alive), each routed to the API
// table or the static front end.

#include <chrono>
#include <filesystem>

#include "server/service/net.h"
#include "server/service/static_files.h"

namespace server::service {

struct ServiceSetup {
    AppState state;
    StaticRoot web_dir;
    // See Connection::idle_timeout.
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(120);
    std::vector<Route> routes;  // the API's route table
};

// Serves the connection until the client closes it, an error, an idle timeout or a handler
// that took the socket over returns. Run it on the connection's own strand.
net::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const ServiceSetup> setup);

}  // namespace server::service
