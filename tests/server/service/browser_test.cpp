// One end-to-end check in a real browser: headless Chromium loads a page of the fixture front
// end that opens /ws with the token, sends "run" and lists the messages it gets; the test reads
// them back from the dumped DOM.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "server/service/service_support.h"
#include "server/subprocess_support.h"

namespace server::service {
namespace {

namespace fs = std::filesystem;

TEST(Browser, BuildChannelInHeadlessChromium) {
    const char* chromium = "/usr/bin/chromium";
    if (::access(chromium, X_OK) != 0) GTEST_SKIP() << "no " << chromium;

    testing::Service service(testing::standin_options());
    ASSERT_TRUE(service.running()) << service.output();
    fs::create_directories(service.project() / "scenes");
    testing::write_file(service.project() / "scenes/web.vlpy", "print('hello <browser>')\nwrite_doc('two_scenes.json')\n");

    // A port that accepts and never answers: the page's request to it stays pending until the
    // build is done.
    int hold = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(hold, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(hold, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(hold, 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(hold, reinterpret_cast<sockaddr*>(&addr), &len);

    testing::TempDir profile;
    const std::string url = "http://127.0.0.1:" + std::to_string(service.port()) + "/build.html?token=" +
                            service.token() + "&script=scenes/web.vlpy&hold=" + std::to_string(ntohs(addr.sin_port));
    auto result = testing::run_program({"/usr/bin/timeout", "90", chromium, "--headless", "--no-sandbox", "--disable-gpu",
                                        "--disable-quic", "--no-first-run", "--disable-background-networking",
                                        "--disable-component-update", "--disable-sync",
                                        "--user-data-dir=" + profile.path().string(), "--virtual-time-budget=30000",
                                        "--dump-dom", url});
    ::close(hold);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string& dom = result.out;
    EXPECT_NE(dom.find("<title>done</title>"), std::string::npos) << dom;
    // The messages in arrival order, as the page wrote them (the DOM escapes '<' and '>').
    const std::string expected[] = {
        R"({"type":"config","fps":24})",
        R"({"type":"output","text":"hello &lt;browser&gt;"})",
        R"({"type":"tree","key_frames":[0,)",
        R"({"type":"done","exit_code":0})",
    };
    size_t at = 0;
    for (const std::string& m : expected) {
        size_t found = dom.find(m, at);
        EXPECT_NE(found, std::string::npos) << m << "\n" << dom;
        if (found != std::string::npos) at = found;
    }
}

}  // namespace
}  // namespace server::service
