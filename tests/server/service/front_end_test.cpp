// The front-end directory as it changes on disk while the service runs, and the links in it.

#include <span>

#include <gtest/gtest.h>

#include "server/service/service_support.h"

namespace server::testing {
namespace {

namespace fs = std::filesystem;

void build_front_end(const fs::path& dist, const std::string& version) {
    fs::create_directories(dist / "assets");
    write_file(dist / "index.html", version + "\n");
    write_file(dist / "assets" / (version + ".js"), "// " + version + "\n");
}

TEST(ServiceFrontEnd, RebuiltDirectoryIsServedAtOnceAndLinksInsideAreFollowed) {
    TempDir site;
    const fs::path dist = fs::canonical(site.path()) / "dist";
    build_front_end(dist, "v1");
    fs::create_symlink(dist / "index.html", dist / "absolute.html");       // absolute, inside
    fs::create_symlink(dist / "assets", dist / "absolute-dir");            // absolute, a directory inside
    fs::create_symlink("../../dist/index.html", dist / "assets/up.html");  // leaves and comes back
    fs::create_symlink("/etc/passwd", dist / "passwd");                    // absolute, outside
    fs::create_symlink("../outside.txt", dist / "escape.txt");             // relative, outside
    write_file(site.path() / "outside.txt", "secret\n");

    Service svc({.env = {{"VELLORAN_WEB_DIST", dist.string()}}});
    ASSERT_TRUE(svc.running()) << svc.output();
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    auto expect_served = [&](std::span<const Case> cases) {
        for (const Case& c : cases) {
            HttpReply r = svc.get(c.target);
            EXPECT_EQ(r.status, c.status) << c.target;
            EXPECT_EQ(r.body, c.body) << c.target;
        }
    };
    const Case before[] = {
        {"/", 200, "v1\n"},
        {"/absolute.html", 200, "v1\n"},
        {"/absolute-dir/v1.js", 200, "// v1\n"},
        {"/assets/up.html", 200, "v1\n"},
        {"/passwd", 404, ""},
        {"/escape.txt", 404, ""},
    };
    expect_served(before);

    // A build tool replaces the whole directory.
    fs::rename(dist, site.path() / "dist.old");
    build_front_end(dist, "v2");
    const Case after[] = {
        {"/", 200, "v2\n"},
        {"/index.html", 200, "v2\n"},
        {"/assets/v2.js", 200, "// v2\n"},
        {"/assets/v1.js", 404, ""},
        {"/absolute.html", 404, ""},
    };
    expect_served(after);

    // While the directory is missing, nothing is found; once it is back, it is served again.
    fs::rename(dist, site.path() / "dist.v2");
    EXPECT_EQ(svc.get("/").status, 404);
    fs::rename(site.path() / "dist.v2", dist);
    EXPECT_EQ(svc.get("/").body, "v2\n");
}

}  // namespace
}  // namespace server::testing
