// Requests whose HTTP framing is broken, sent byte for byte to the real service: each is
// answered (400, or 501 for a transfer coding it does not know) and its connection ends, so the
// request behind it on the same connection is never read as one.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/service/service_support.h"

namespace server::testing {
namespace {

TEST(ServiceFraming, BrokenFramingIsAnsweredAndEndsTheConnection) {
    Service svc;
    ASSERT_TRUE(svc.running()) << svc.output();
    const std::string start = "POST " + svc.with_token("/cancel-frames") + " HTTP/1.1\r\nHost: x\r\n";
    // Sent right behind each case; answered only when the case is read as a whole request.
    const std::string next = "GET /assets/digits.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* what;
        std::string raw;
        int status;
    } cases[] = {
        {"lengths that differ", start + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
        {"a list of lengths that differ", start + "Content-Length: 3, 4\r\n\r\nabcd", 400},
        {"a length, then chunked", start + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"chunked, then a length", start + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n", 400},
        {"obs-fold", start + "X-Folded: a\r\n b\r\nContent-Length: 0\r\n\r\n", 400},
        {"a space before the colon", start + "Content-Length : 0\r\n\r\n", 400},
        {"a space before the colon of another field", start + "X-Name : v\r\n\r\n", 400},
        {"chunked, identity", start + "Transfer-Encoding: chunked, identity\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
        {"identity", start + "Transfer-Encoding: identity\r\n\r\n", 400},
        {"an empty coding", start + "Transfer-Encoding: \r\n\r\n", 400},
        {"chunked twice", start + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", 400},
        {"chunked on two lines", start + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400},
        {"chunked with a parameter", start + "Transfer-Encoding: chunked;x=1\r\n\r\n0\r\n\r\n", 400},
        {"gzip alone", start + "Transfer-Encoding: gzip\r\n\r\n", 400},
        {"a broken chunk size", start + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 400},
        {"a GET with chunked, identity", "GET /assets/digits.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n",
         400},
        {"an unknown coding before chunked", start + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
        {"the same on two lines", start + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
    };
    for (const Case& c : cases) {
        auto replies = http_exchange(svc.port(), c.raw + next);
        ASSERT_EQ(replies.size(), 1u) << c.what;
        EXPECT_EQ(replies[0].status, c.status) << c.what;
        EXPECT_EQ(replies[0].header("connection"), "close") << c.what;
    }

    // Sound framing on the same route: a chunked body in any case of letters, one length sent
    // twice are read, and the connection goes on.
    for (const std::string& framing :
         {std::string("Transfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"),
          std::string("Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc")}) {
        auto replies = http_exchange(svc.port(), start + framing + next);
        ASSERT_EQ(replies.size(), 2u) << framing;
        EXPECT_EQ(replies[0].status, 204) << framing;
        EXPECT_EQ(replies[1].body, "0123456789abcdef") << framing;
    }
}

}  // namespace
}  // namespace server::testing
