/*
 * Feeds JSON texts to parse_client_msg, which gives a typed request or, for anything it does not
 * accept, an empty result.
 */
#include "server/service/client_msg.h"

#include <gtest/gtest.h>

namespace server::service {
namespace {

TEST(ClientMsg, ValidRequests) {
    // A missing "debug" means false, keys may come in any order and unknown ones are ignored.
    // "terminate" ignores even a "path" of the wrong type.
    const std::pair<std::string, ClientMsg> cases[] = {
        {R"({"type":"run","path":"scenes/scene1.vlpy","debug":false})", client::Run{"scenes/scene1.vlpy", false}},
        {R"({"type":"run","path":"scenes/scene1.vlpy"})", client::Run{"scenes/scene1.vlpy", false}},
        {R"({"debug":true,"path":"s.vlpy","type":"run"})", client::Run{"s.vlpy", true}},
        {R"(  {"type":"run","path":"a\"b","extra":{"x":[1,2]},"debug":true} )", client::Run{"a\"b", true}},
        {R"({"type":"terminate"})", client::Terminate{}},
        {R"({"type":"terminate","path":5})", client::Terminate{}},
    };
    for (const auto& [text, expected] : cases) {
        auto msg = parse_client_msg(text);
        ASSERT_TRUE(msg.has_value()) << text;
        EXPECT_EQ(*msg, expected) << text;
    }
}

TEST(ClientMsg, InvalidRequests) {
    // "debug" may be left out but not be null. Type names are case-sensitive, repeated known keys
    // are refused, and nothing but white space may follow the object.
    const char* cases[] = {
        R"({"type":"run"})",
        R"({"type":"Run","path":"scenes/scene1.vlpy"})",
        R"({"type":"run","path":"s.vlpy","debug":"yes"})",
        R"({"type":"run","path":"s.vlpy","debug":null})",
        R"({"type":"run","path":"a.vlpy","path":"b.vlpy"})",
        R"({"type":"run","type":"run","path":"a.vlpy"})",
        R"({"type":"run","path":1})",
        R"({"type":5})",
        R"({"path":"s.vlpy"})",
        R"({})",
        "",
        "not json",
        R"({"type":"terminate"} x)",
        R"({"type":"terminate"}{})",
        R"(["run","s.vlpy",false])",
        R"("run")",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(parse_client_msg(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace server::service
