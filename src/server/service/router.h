#pragma once
// Matching a request to the route table, and the access-token check in front of every route.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/service/route.h"

namespace server::service {

struct RouteMatch {
    // The route for the method, when the path matched and the method is registered for it.
    const Route* route = nullptr;
    // Methods the matched path answers ("Allow" of a 405); empty when no path matched.
    std::vector<std::string_view> allowed;
    std::map<std::string, std::string, std::less<>> params;  // percent-decoded
};

// HEAD is answered by a path's GET route (without the body).
RouteMatch match_route(const std::vector<Route>& table, std::string_view method, std::string_view path);

// The token check: nothing when the query's `token` equals the state's token byte for byte;
// else 401 with an empty body, or 400 when the query names `token` twice. Compared in
// constant time.
std::optional<Response> auth_layer(const AppState& state, std::string_view query);

}  // namespace server::service
