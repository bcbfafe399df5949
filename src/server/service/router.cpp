/*
 * Finds the route for a request path and method, and checks the access token in its query.
 * match_route tries the table in order, with match_pattern walking pattern and path segment by
 * segment. Its result points into the table, which must outlive it. auth_layer reads the token
 * through read_query and returns nothing when the request may go on.
 */
#include "server/service/router.h"

#include "server/service/requests.h"

#include <optional>

namespace server::service {

namespace {

// The next "/"-separated segment of `rest`, consumed from it; nothing at the end.
std::optional<std::string_view> next_segment(std::string_view& rest, bool& done) {
    // The flag is needed because an empty rest can still be a segment: "a/" gives "a", then "",
    // then nothing. A trailing slash therefore matters when matching.
    if (done) return std::nullopt;
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (slash == std::string_view::npos) done = true;
    else rest.remove_prefix(slash + 1);
    return seg;
}

// Compares segment by segment without allocating (most requests meet every pattern).
bool match_pattern(std::string_view pattern, std::string_view path,
                   std::map<std::string, std::string, std::less<>>& params) {
    std::string_view want = pattern, have = path;
    bool want_done = false, have_done = false;
    std::vector<std::pair<std::string_view, std::string_view>> found;
    for (;;) {
        auto w = next_segment(want, want_done);
        auto h = next_segment(have, have_done);
        if (!w || !h) {
            if (w || h) return false;
            break;
        }
        if (w->size() >= 2 && w->front() == '{' && w->back() == '}') {
            if (h->empty()) return false;
            found.emplace_back(w->substr(1, w->size() - 2), *h);
        } else if (*w != *h) {
            return false;
        }
    }
    params.clear();
    // Decoding after the split keeps "a%2Fb" one segment, so a parameter can contain a slash.
    // Parameters are written only once the whole pattern has matched.
    for (auto [name, value] : found) params.emplace(std::string(name), percent_decode(value));
    return true;
}

bool equal_constant_time(std::string_view given, std::string_view secret) {
    // Every byte of the secret is looked at whatever the input, so the time does not tell how
    // much of it matched.
    unsigned char diff = given.size() == secret.size() ? 0 : 1;
    // Runs over the secret's length and pads a short input with zeros; a difference in length is
    // already recorded in diff.
    for (size_t i = 0; i < secret.size(); ++i) {
        unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(secret[i]));
    }
    volatile unsigned char result = diff;
    return result == 0;
}

}  // namespace

RouteMatch match_route(const std::vector<Route>& table, std::string_view method, std::string_view path) {
    RouteMatch m;
    std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
    for (const Route& r : table) {
        std::map<std::string, std::string, std::less<>> params;
        if (!match_pattern(r.pattern, path, params)) continue;
        // The loop continues after a route is found so that allowed gathers the methods of all
        // matching patterns. For the route itself, the first match in table order wins.
        m.allowed.push_back(r.method);
        if (r.method == "GET") m.allowed.push_back("HEAD");
        if (!m.route && r.method == wanted) {
            m.route = &r;
            m.params = std::move(params);
        }
    }
    return m;
}

std::optional<Response> auth_layer(const AppState& state, std::string_view query) {
    // Declared optional so that a missing token ends in the 401 below and not in a 400 for a
    // missing field.
    auto read = read_query(query, {{"token", Field::Optional}});
    if (!read) return std::move(read).refusal();
    auto it = read->find("token");
    if (it != read->end() && equal_constant_time(it->second, *state.token)) return std::nullopt;
    return empty_response(401);
}

}  // namespace server::service
