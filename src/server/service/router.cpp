#include "server/service/router.h"

#include "server/service/requests.h"

namespace server::service {

namespace {

std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

bool match_pattern(std::string_view pattern, std::string_view path,
                   std::map<std::string, std::string, std::less<>>& params) {
    auto want = segments(pattern);
    auto have = segments(path);
    if (want.size() != have.size()) return false;
    std::map<std::string, std::string, std::less<>> found;
    for (size_t i = 0; i < want.size(); ++i) {
        std::string_view w = want[i];
        if (w.size() >= 2 && w.front() == '{' && w.back() == '}') {
            if (have[i].empty()) return false;
            found.emplace(std::string(w.substr(1, w.size() - 2)), percent_decode(have[i]));
        } else if (w != have[i]) {
            return false;
        }
    }
    params = std::move(found);
    return true;
}

bool equal_constant_time(std::string_view given, std::string_view secret) {
    // Every byte of the secret is looked at whatever the input, so the time does not tell how
    // much of it matched.
    unsigned char diff = given.size() == secret.size() ? 0 : 1;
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
    auto read = read_query(query, {{"token", Field::Optional}});
    if (!read) return std::move(read).refusal();
    auto it = read->find("token");
    if (it != read->end() && equal_constant_time(it->second, *state.token)) return std::nullopt;
    return empty_response(401);
}

}  // namespace server::service
