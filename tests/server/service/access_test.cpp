// The token check, the route table's refusals and the static front end, through the real
// executable.

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "server/service/service_support.h"

namespace server::testing {
namespace {

// The token mixes upper and lower case and holds a plus sign, so the table shows that it is
// compared exactly, and only after form decoding: "%2B" decodes to "+" and matches, while a bare
// "+" becomes a space and does not.
TEST(ServiceAccess, TokenCases) {
    Service svc({.token = "Ab+9"});
    ASSERT_TRUE(svc.running()) << svc.output();
    struct Case {
        std::string query;
        int status;
    };
    const Case cases[] = {
        {"", 401},                             // missing
        {"?token=", 401},                      // empty
        {"?token=ab%2B9", 401},                // wrong case
        {"?token=Ab", 401},                    // prefix
        {"?token=Ab%2B90", 401},               // extension
        {"?token=Ab+9", 401},                  // "+" reads as a space
        {"?token=Ab%2B9", 200},                // the right one
        {"?other=1&token=Ab%2B9&x", 200},      // other keys ignored, any order
        {"?token=Ab%2B9&token=Ab%2B9", 400},   // twice
    };
    for (const Case& c : cases) {
        // The query is appended as written in the table, so the percent escapes and the bare plus
        // sign reach the server untouched.
        HttpReply r = svc.get("/ls" + c.query);
        EXPECT_EQ(r.status, c.status) << c.query;
        // A 401 has neither text nor a content type, so a missing token, an empty one and a near
        // miss all look alike to the client. A repeated token is a malformed query instead: even
        // two right values give 400, with a text that names the field but not its value.
        if (c.status == 401) {
            EXPECT_EQ(r.body, "") << c.query;
            EXPECT_EQ(r.header("content-type"), "") << c.query;
        }
        if (c.status == 400) {
            EXPECT_EQ(r.body, "Failed to deserialize query string: duplicate field `token`");
            EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
        }
    }
}

// An empty configured token does not switch the check off. The key must still be present: no query
// at all gives 401, while "token" with an empty value matches.
TEST(ServiceAccess, EmptyTokenMustStillBeSent) {
    Service svc({.token = ""});
    ASSERT_TRUE(svc.running()) << svc.output();
    EXPECT_EQ(svc.get("/ls").status, 401);
    EXPECT_EQ(svc.get("/ls?token=").status, 200);
    EXPECT_EQ(svc.get("/ls?token").status, 200);  // a key without "=" has the empty value
}

TEST(ServiceAccess, BannerLogAndBoundPort) {
    Service svc({.token = "s3cret+tok"});
    ASSERT_TRUE(svc.running()) << svc.output();
    // A copy of the output from before any request; the checks at the end read the output afresh
    // to see what the requests added.
    const std::string out = svc.output();
    const std::string address = "http://127.0.0.1:" + std::to_string(svc.port()) + "/";
    // The token is printed unchanged in the banner and nowhere else.
    const std::string banner = "\n  \x1b[1m\x1b[95mVel\x1b[0m\n  \x1b[1m\x1b[94m   loran\x1b[0m\n\n  \x1b[1m       " +
                               address + "\x1b[0m\x1b[90m?token=s3cret+tok\x1b[0m\n\n";
    EXPECT_NE(out.find(banner), std::string::npos) << out;
    EXPECT_NE(out.find("server::service: listening at " + address + "\n"), std::string::npos) << out;
    // The first and the last occurrence are the same one, so the token appears at most once; the
    // banner check above has already shown that it appears at all.
    EXPECT_EQ(out.find("s3cret"), out.rfind("s3cret"));
    EXPECT_NE(svc.port(), 0);
    // Requests do not reach the log, their targets and queries least of all.
    svc.get("/ls?token=s3cret%2Btok&path=private");
    // This target needs no valid token. It carries the start of the token, so a logged target
    // would add a second "s3cret" and break the comparison below.
    svc.get("/missing?token=s3cret");
    EXPECT_EQ(svc.output().find("private"), std::string::npos);
    EXPECT_EQ(svc.output().find("s3cret"), svc.output().rfind("s3cret"));
}

// The rows pin the order of the checks as well as their answers. A wrong method gives 405 with or
// without a token, and a missing token gives 401 before the body is looked at. After that come the
// size limit, the UTF-8 check, the content type (415), the JSON syntax (400) and the shape of the
// JSON value (422).
TEST(ServiceAccess, RefusalsBeforeHandlers) {
    Service svc;
    ASSERT_TRUE(svc.running()) << svc.output();
    struct Case {
        std::string method, target;
        bool token;
        std::map<std::string, std::string> headers;
        std::string body;
        int status;
        // Only the start of the body is compared, and an empty prefix matches any body; such a row
        // is checked by its status, plus the empty body required of a 405.
        std::string body_prefix;
    };
    // The limit is inclusive: 2 MiB, or 2097152 bytes, is stored with 204, and one byte more gives
    // 413.
    const std::string big(2 * 1024 * 1024 + 1, 'x');
    const std::string exact(2 * 1024 * 1024, 'x');
    const Case cases[] = {
        {"DELETE", "/ls", false, {}, "", 405, ""},  // wrong method before the token check
        {"DELETE", "/ls", true, {}, "", 405, ""},
        {"POST", "/file", false, {}, "", 405, ""},
        {"PUT", "/file?path=a.txt", false, {}, "x", 401, ""},
        {"PUT", "/file?path=a.txt", true, {}, big, 413, "Failed to buffer the request body"},
        {"PUT", "/file?path=exact.txt", true, {}, exact, 204, ""},
        {"PUT", "/file?path=a.txt", true, {}, "\xff\xfe", 400, "Request body didn't contain valid UTF-8"},
        {"PUT", "/file", true, {}, "x", 400, "Failed to deserialize query string: missing field `path`"},
        {"POST", "/new-file", true, {}, R"({"dir":"","name":"a"})", 415,
         "Expected request with `Content-Type: application/json`"},
        {"POST", "/new-file", true, {{"Content-Type", "text/plain"}}, R"({"dir":"","name":"a"})", 415, ""},
        {"POST", "/new-file", true, {{"Content-Type", "application/json"}}, R"({"dir":"",)", 400,
         "Failed to parse the request body as JSON"},
        {"POST", "/new-file", true, {{"Content-Type", "application/json"}}, R"({"dir":""})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `name`"},
        {"POST", "/new-file", true, {{"Content-Type", "application/json"}}, R"({"dir":"","name":"a","dir":"b"})", 422,
         "Failed to deserialize the JSON body into the target type: duplicate field `dir`"},
        {"POST", "/new-file", true, {{"Content-Type", "application/json"}}, R"({"dir":"","name":7})", 422,
         "Failed to deserialize the JSON body into the target type: invalid type"},
        {"POST", "/new-file", true, {{"Content-Type", "application/json"}}, R"(["", "a", "b"])", 422,
         "Failed to deserialize the JSON body into the target type: invalid length 3"},
        {"POST", "/new-file", true, {{"Content-Type", "application/json"}}, R"("ab")", 422,
         "Failed to deserialize the JSON body into the target type: invalid type"},
        {"POST", "/new-file", true, {{"Content-Type", "application/json; charset=utf-8"}},
         R"({"name":"from-object","dir":"","extra":[1,{"dir":2}],"extra":0})", 204, ""},
        {"POST", "/new-file", true, {{"Content-Type", "application/json"}}, R"(["", "from-array"])", 204, ""},
    };
    for (const Case& c : cases) {
        // The table keeps the bare target, so failure messages show it without the token.
        std::string target = c.token ? svc.with_token(c.target) : c.target;
        HttpReply r = svc.request(c.method, target, c.body, c.headers);
        // The cut to 40 bytes keeps the 2 MiB bodies out of the failure message.
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body.substr(0, 40);
        EXPECT_TRUE(r.body.starts_with(c.body_prefix)) << c.method << " " << c.target << ": " << r.body;
        if (c.status == 405) EXPECT_EQ(r.body, "");
        // Rows that expect a text also expect it to be declared as plain UTF-8 text. Rows with an
        // empty prefix skip this, among them the 204 answers.
        if (!c.body_prefix.empty()) EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
        // Refusal texts never echo the query.
        EXPECT_EQ(r.body.find(svc.token()), std::string::npos);
    }
    // Both accepted shapes must have created their file. In the object, keys may come in any order
    // and unknown ones are skipped, even when repeated or when they hold a nested "dir". In the
    // array, position decides: first "dir", then "name".
    EXPECT_TRUE(std::filesystem::exists(svc.project() / "from-object"));
    EXPECT_TRUE(std::filesystem::exists(svc.project() / "from-array"));
    // Three PUT rows name a.txt and are refused with 401, 413 and 400; none of them may leave a
    // file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(svc.project() / "a.txt"));
}

// These bodies fail in the JSON parser itself, so each answer is a 400 that starts with the same
// prefix, followed by the parser's message.
TEST(ServiceAccess, JsonBodiesThatCannotBeRead) {
    using namespace std::string_literals;
    Service svc;
    ASSERT_TRUE(svc.running()) << svc.output();
    const std::string prefix = "Failed to parse the request body as JSON: ";
    struct Case {
        // The bodies with a NUL byte use the "s" literal, which keeps the full length. Built from
        // a plain literal, the string would end at the NUL, and what is left is a complete, valid
        // object.
        std::string body;
        std::string answer;  // whole, or empty to check only that it is valid UTF-8
    };
    const Case cases[] = {
        {"1e999", prefix + "number overflow parsing '1e999'"},
        {R"({"dir":"","name":-1e400})", prefix + "number overflow parsing '-1e400'"},
        // Text after a NUL byte is trailing text like any other; so is the NUL byte alone.
        {"{\"dir\":\"\",\"name\":\"x\"}\0garbage"s,
         prefix + "parse error at line 1, column 22: syntax error while parsing value - invalid literal; "
                  "last read: '<U+0000>'; expected end of input"},
        {"{\"dir\":\"\",\n\"name\":\"y\"}\0"s,
         prefix + "parse error at line 2, column 12: syntax error while parsing value - invalid literal; "
                  "last read: '<U+0000>'; expected end of input"},
        // Bytes of the body quoted in the answer are made valid UTF-8.
        {"{\"dir\":\"\",\"name\":\"z\"} \xff\xfe", ""},
        {"{\"dir\":\xc3}", ""},
    };
    for (const Case& c : cases) {
        HttpReply r = svc.request("POST", svc.with_token("/new-file"), c.body, {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_TRUE(r.body.starts_with(prefix)) << r.body;
        // For the rows with invalid bytes, only the prefix and the validity of the whole answer
        // are fixed, not how the bytes are replaced.
        if (!c.answer.empty()) EXPECT_EQ(r.body, c.answer);
        EXPECT_TRUE(base::is_valid_utf8(r.body)) << r.body;
    }
    // These names come from bodies whose object is complete before the stray bytes. A parser that
    // stopped at the closing brace would accept them and create the files.
    for (const char* name : {"x", "y", "z"}) EXPECT_FALSE(std::filesystem::exists(svc.project() / name)) << name;
    // Refused before any handler runs: nothing reaches the log.
    EXPECT_EQ(svc.output().find("ERROR"), std::string::npos) << svc.output();
    EXPECT_EQ(svc.output().find("1e999"), std::string::npos) << svc.output();
}

// No request here carries a valid token, and a wrong one makes no difference: files are served or
// refused by path and method alone.
TEST(ServiceAccess, StaticFrontEndWithoutToken) {
    Service svc;
    ASSERT_TRUE(svc.running()) << svc.output();
    struct Case {
        std::string method, target;
        std::map<std::string, std::string> headers;
        int status;
        std::string body;
        // An empty location means that the header is not checked; the redirect rows fill it in and
        // show that the query is carried over.
        std::string location;
    };
    // The range rows read a file of 16 bytes, 0123456789abcdef. Both ends count, so 2-5 gives the
    // four bytes "2345"; -3 means the last three, "def"; 10- runs to the end; 99- starts beyond
    // the end and gives 416. The climbing paths, plain or percent-encoded, must give the same
    // empty 404 as a file that does not exist.
    const Case cases[] = {
        {"GET", "/", {}, 200, "<!doctype html><title>front end stand-in</title>\n", ""},
        {"GET", "/?token=wrong", {}, 200, "<!doctype html><title>front end stand-in</title>\n", ""},
        {"GET", "/index.html", {}, 200, "<!doctype html><title>front end stand-in</title>\n", ""},
        {"GET", "/sub/", {}, 200, "nested index\n", ""},
        {"GET", "/sub", {}, 307, "", "/sub/"},
        {"GET", "/sub?x=1", {}, 307, "", "/sub/?x=1"},
        {"GET", "//sub", {}, 307, "", "/sub/"},  // never "//sub/": that would leave the site
        {"GET", "/assets/app.js", {}, 200, "console.log(\"stand-in\");\n", ""},
        {"GET", "/assets/missing.js", {}, 404, "", ""},
        {"GET", "/ls/", {}, 404, "", ""},  // no API route, so no token check: just no such file
        {"GET", "/missing?token=wrong", {}, 404, "", ""},
        {"POST", "/index.html", {}, 405, "", ""},
        {"GET", "/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd", {}, 404, "", ""},
        {"GET", "/../../../../../../etc/passwd", {}, 404, "", ""},
        {"GET", "/assets/..%2f..%2f..%2f..%2f..%2f..%2fetc%2fpasswd", {}, 404, "", ""},
        {"GET", "//etc/passwd", {}, 404, "", ""},
        {"GET", "/%2fetc%2fpasswd", {}, 404, "", ""},
        {"GET", "/index.html%00.js", {}, 404, "", ""},
        {"GET", "/outside/passwd", {}, 404, "", ""},  // a link in the front end that leads out of it
        {"GET", "/assets/digits.txt", {{"Range", "bytes=2-5"}}, 206, "2345", ""},
        {"GET", "/assets/digits.txt", {{"Range", "bytes=-3"}}, 206, "def", ""},
        {"GET", "/assets/digits.txt", {{"Range", "bytes=10-"}}, 206, "abcdef", ""},
        {"GET", "/assets/digits.txt", {{"Range", "bytes=99-"}}, 416, "", ""},
    };
    for (const Case& c : cases) {
        HttpReply r = svc.request(c.method, c.target, "", c.headers);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        // Bodies are compared whole, so the redirects and refusals must be empty.
        EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
        if (!c.location.empty()) EXPECT_EQ(r.header("location"), c.location) << c.target;
    }
    HttpReply js = svc.get("/assets/app.js");
    EXPECT_EQ(js.header("content-type"), "text/javascript");
    HttpReply ranged = svc.request("GET", "/assets/digits.txt", "", {{"Range", "bytes=2-5"}});
    // The number after the slash is the size of the whole file, not of the part sent.
    EXPECT_EQ(ranged.header("content-range"), "bytes 2-5/16");
    // HEAD reports the length that a GET of the same file would send.
    HttpReply head = svc.request("HEAD", "/assets/digits.txt");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "16");
}

TEST(ServiceAccess, KeepAliveServesSeveralRequestsOnOneConnection) {
    Service svc;
    ASSERT_TRUE(svc.running()) << svc.output();
    // All three requests go out as one block, so the server must answer them in order from what it
    // has already received. Only the last one asks for the connection to be closed.
    std::string raw;
    raw += "GET /assets/digits.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    raw += "GET " + svc.with_token("/ls") + " HTTP/1.1\r\nHost: x\r\n\r\n";
    // This request has no token although the one before it had; the 401 shows that the check is
    // made for each request and not once per connection.
    raw += "GET /ls HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    auto replies = http_exchange(svc.port(), raw);
    // The replies are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].body, "0123456789abcdef");
    EXPECT_EQ(replies[1].status, 200);
    EXPECT_EQ(replies[2].status, 401);
}

TEST(ServiceStart, FailuresBeforeTheBanner) {
    // The first service has to stay alive while the second starts, since it is what keeps the port
    // taken.
    Service first;
    ASSERT_TRUE(first.running()) << first.output();
    // The port in use: exit 1, no banner.
    Service second({.port = std::to_string(first.port())});
    EXPECT_FALSE(second.running());
    EXPECT_EQ(second.wait_exit(), 1);
    const std::string out = second.output();
    EXPECT_NE(out.find("error: could not listen on 127.0.0.1:" + std::to_string(first.port()) +
                       ": Address already in use (os error 98)\n"),
              std::string::npos)
        << out;
    // The banner prints "?token=" after the address, so its absence shows that the banner was not
    // reached.
    EXPECT_EQ(out.find("?token="), std::string::npos);

    // A front end directory that does not exist also ends the start with exit 1, and the message
    // names the configured path.
    Service no_front_end({.env = {{"VELLORAN_WEB_DIST", "/nonexistent/dist"}}});
    EXPECT_EQ(no_front_end.wait_exit(), 1);
    EXPECT_NE(no_front_end.output().find(
                  "error: could not resolve web/dist (/nonexistent/dist): No such file or directory (os error 2)\n"),
              std::string::npos);
}

}  // namespace
}  // namespace server::testing
