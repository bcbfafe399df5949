#pragma once
// One HTTP connection: requests read one after another (keep-alive), each routed to the API
// table or the static front end.

#include <filesystem>

#include "server/service/net.h"
#include "server/service/static_files.h"

namespace server::service {

struct ServiceSetup {
    AppState state;
    std::unique_ptr<StaticRoot> web_dir;
    const std::vector<Route>* routes = nullptr;  // the API's route table
};

// Serves the connection until the client closes it, an error, an idle timeout or a handler
// that took the socket over returns. Run it on the connection's own strand.
net::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const ServiceSetup> setup);

}  // namespace server::service
