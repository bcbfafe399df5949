// The router's pure parts without a running service: which route a request meets, and the
// token check in front of every route. The spawned-service tests cover the same answers end to end.

#include "server/service/router.h"

#include <gtest/gtest.h>

#include "server/api/route_table.h"
#include "server/service/app_state.h"
#include "server/service/handlers.h"

namespace server::service {
namespace {

using Params = std::map<std::string, std::string, std::less<>>;

TEST(Router, MatchesTheRouteTable) {
    struct Case {
        const char* method;
        const char* path;
        Handler handler;  // nullptr: no route
        std::vector<std::string_view> allowed;
        Params params;
    };
    const Case cases[] = {
        {"GET", "/ls", ls_handler, {"GET", "HEAD"}, {}},
        {"HEAD", "/ls", ls_handler, {"GET", "HEAD"}, {}},  // HEAD is served by GET
        {"POST", "/ls", nullptr, {"GET", "HEAD"}, {}},     // a 405
        {"PUT", "/file", file_save_handler, {"GET", "HEAD", "PUT"}, {}},
        {"DELETE", "/file", nullptr, {"GET", "HEAD", "PUT"}, {}},
        {"GET", "/frame/12", frame_handler, {"GET", "HEAD"}, {{"n", "12"}}},
        {"GET", "/frame/a%20b", frame_handler, {"GET", "HEAD"}, {{"n", "a b"}}},  // percent-decoded
        {"GET", "/frame/", nullptr, {}, {}},       // an empty segment fills no parameter
        {"GET", "/frame/1/2", nullptr, {}, {}},    // segment counts must agree
        {"GET", "/frame", nullptr, {}, {}},
        {"GET", "/nothing", nullptr, {}, {}},      // a 404
        {"GET", "/ls/", nullptr, {}, {}},
        {"GET", "", nullptr, {}, {}},
        {"get", "/ls", nullptr, {"GET", "HEAD"}, {}},  // methods compare exactly
    };
    const std::vector<Route>& table = api::route_table();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const RouteMatch m = match_route(table, c.method, c.path);
        EXPECT_EQ(m.route ? m.route->handler : nullptr, c.handler);
        EXPECT_EQ(m.allowed, c.allowed);
        EXPECT_EQ(m.params, c.params);
    }
}

TEST(Router, SeveralParametersAndTheFirstRouteWins) {
    const std::vector<Route> table = {
        {"GET", "/a/{x}/b/{y}", ls_handler},
        {"GET", "/a/{x}/b/{y}", file_handler},  // shadowed
        {"POST", "/a/{z}/b/{w}", file_save_handler},
    };
    RouteMatch m = match_route(table, "GET", "/a/1/b/%2F");
    EXPECT_EQ(m.route ? m.route->handler : nullptr, ls_handler);
    EXPECT_EQ(m.params, (Params{{"x", "1"}, {"y", "/"}}));
    EXPECT_EQ(m.allowed, (std::vector<std::string_view>{"GET", "HEAD", "GET", "HEAD", "POST"}));

    m = match_route(table, "POST", "/a/1/b/2");
    EXPECT_EQ(m.route ? m.route->handler : nullptr, file_save_handler);
    EXPECT_EQ(m.params, (Params{{"w", "2"}, {"z", "1"}}));
}

TEST(Router, TokenCheck) {
    const AppState state = AppState::make({}, "s3cret");
    struct Case {
        const char* query;
        std::optional<unsigned> status;  // none: let through
    };
    const Case cases[] = {
        {"token=s3cret", std::nullopt},
        {"frame=2&token=s3cret&x=1", std::nullopt},
        {"", 401},
        {"token=", 401},
        {"token=s3cre", 401},   // a prefix
        {"token=s3cretX", 401},  // longer
        {"token=S3CRET", 401},   // byte for byte
        {"tokens=s3cret", 401},
        {"token=s3cret&token=s3cret", 400},  // named twice
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::optional<Response> r = auth_layer(state, c.query);
        ASSERT_EQ(r.has_value(), c.status.has_value());
        if (r) EXPECT_EQ(r->status, *c.status);
    }
    // A refusal for a missing or wrong token has an empty body.
    EXPECT_TRUE(auth_layer(state, "token=x")->body.empty());
}

}  // namespace
}  // namespace server::service
