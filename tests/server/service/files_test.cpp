// The project file routes through the real executable.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "base/support/small_disk.h"
#include "server/service/service_support.h"

namespace server::testing {
namespace {

namespace fs = std::filesystem;

// Sent with the JSON bodies that CreatingFilesAndDirectories posts.
const std::map<std::string, std::string> json_type = {{"Content-Type", "application/json"}};

// The tree holds one example for each listing rule, and the answer is compared as one string, so
// order, nesting and field layout are all fixed by this test.
TEST(ServiceFiles, ListingHidesDotNamesSortsAndLimitsDepth) {
    Service svc;
    ASSERT_TRUE(svc.running()) << svc.output();
    const fs::path p = svc.project();
    fs::create_directories(p / ".git/objects");
    write_file(p / ".env", "x");
    fs::create_directories(p / "zeta");
    write_file(p / "Alpha", "");
    write_file(p / "alpha", "");
    write_file(p / "b", "");
    write_file(p / "b.txt", "");
    // One level more than the listing shows: the expected answer ends at "5" with an empty
    // children array, although that directory holds "6".
    fs::create_directories(p / "deep/1/2/3/4/5/6");
    // The target is relative to the link's own directory, so it leads to the zeta made above. The
    // listing still gives it as a plain file without children: links are not followed, which also
    // keeps a link cycle from being walked.
    fs::create_directory_symlink("zeta", p / "link-to-dir");
    // A name that is not UTF-8 is listed with U+FFFD.
    write_file(p / "bad\xff.txt", "");

    HttpReply r = svc.get(svc.with_token("/ls"));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    // Directories come first, then files, each group in byte order: "Alpha" (A is 0x41) precedes
    // "alpha" (a is 0x61), and "b" precedes the longer "b.txt". The replacement character stands
    // in an ordinary literal between two raw ones, because a raw string would keep its \x escapes
    // as text.
    EXPECT_EQ(r.body,
              "["
              R"({"name":"deep","is_dir":true,"children":[{"name":"1","is_dir":true,"children":[{"name":"2","is_dir":true,)"
              R"("children":[{"name":"3","is_dir":true,"children":[{"name":"4","is_dir":true,"children":[)"
              R"({"name":"5","is_dir":true,"children":[]}]}]}]}]}]},)"
              R"({"name":"zeta","is_dir":true,"children":[]},)"
              R"({"name":"Alpha","is_dir":false},{"name":"alpha","is_dir":false},{"name":"b","is_dir":false},)"
              R"({"name":"b.txt","is_dir":false},{"name":"bad)" "\xef\xbf\xbd" R"(.txt","is_dir":false},)"
              R"({"name":"link-to-dir","is_dir":false},{"name":"velloran.toml","is_dir":false}])");
}

// Each row gives the query and the exact status and text that a read must answer. The rows refused
// for their path are then tried as saves, to show that reading and writing share one rule.
TEST(ServiceFiles, PathRules) {
    Service svc;
    ASSERT_TRUE(svc.running()) << svc.output();
    const fs::path p = svc.project();
    fs::create_directories(p / "scenes");
    write_file(p / "scenes/a.vlpy", "print('a')\n");
    // 0xE9 opens a three-byte UTF-8 sequence, and here the file ends right after it, so the
    // content is not valid UTF-8 and the read answers 500 although the file exists.
    write_file(p / "latin1.txt", "caf\xe9");
    struct Case {
        std::string query;
        int get_status;
        std::string get_body;
    };
    // Single dots and an encoded slash are accepted, but a ".." is refused even where the path
    // would stay inside the project, as in scenes/../velloran.toml. A directory exists and so
    // gives 500, not the 404 of a missing name.
    const Case cases[] = {
        {"path=scenes/a.vlpy", 200, "print('a')\n"},
        {"path=./scenes/./a.vlpy", 200, "print('a')\n"},
        {"path=scenes%2Fa.vlpy", 200, "print('a')\n"},
        {"path=missing.txt", 404, "file not found"},
        {"path=latin1.txt", 500, "could not read file"},
        {"path=scenes", 500, "could not read file"},
        {"path=/etc/passwd", 400, "invalid path"},
        {"path=../outside.txt", 400, "invalid path"},
        {"path=scenes/../velloran.toml", 400, "invalid path"},
        {"path=velloran.toml%00.x", 400, "invalid path"},
        {"", 400, "Failed to deserialize query string: missing field `path`"},
        {"path=a&path=b", 400, "Failed to deserialize query string: duplicate field `path`"},
    };
    for (const Case& c : cases) {
        HttpReply got = svc.get(svc.with_token("/file?" + c.query));
        EXPECT_EQ(got.status, c.get_status) << c.query;
        EXPECT_EQ(got.body, c.get_body) << c.query;
        EXPECT_EQ(got.header("content-type"), "text/plain; charset=utf-8") << c.query;
        // The body is compared too, because the last two rows also answer 400, but for a malformed
        // query and not for the path.
        if (c.get_status == 400 && c.get_body == "invalid path") {
            // The same rule refuses a save, and nothing is written.
            HttpReply put = svc.request("PUT", svc.with_token("/file?" + c.query), "new");
            EXPECT_EQ(put.status, 400) << c.query;
            EXPECT_EQ(put.body, "invalid path") << c.query;
        }
    }
    // scenes/../velloran.toml, if resolved, would name this file, so its starting text shows that
    // the refused save did not reach it.
    EXPECT_EQ(read_file(p / "velloran.toml"), "fps = 24\n");
    // This is where ../outside.txt would have landed.
    EXPECT_FALSE(fs::exists(p.parent_path() / "outside.txt"));
}

// Covers creating, overwriting, emptying and two kinds of failed save, each followed by a look at
// the disk where the content matters.
TEST(ServiceFiles, SavesWriteWholeFiles) {
    Service svc;
    ASSERT_TRUE(svc.running()) << svc.output();
    const fs::path p = svc.project();
    HttpReply put = svc.request("PUT", svc.with_token("/file?path=notes.txt"), "first");
    EXPECT_EQ(put.status, 204);
    EXPECT_EQ(put.body, "");
    // The second body is shorter on purpose: writing it over "first" without cutting the file
    // would leave "2ndst".
    EXPECT_EQ(svc.request("PUT", svc.with_token("/file?path=notes.txt"), "2nd").status, 204);
    EXPECT_EQ(read_file(p / "notes.txt"), "2nd");
    // An empty body is a valid save and must still make the file.
    EXPECT_EQ(svc.request("PUT", svc.with_token("/file?path=empty.txt"), "").status, 204);
    EXPECT_TRUE(fs::exists(p / "empty.txt"));

    // A save makes the file but not its parent directories, and the system's own error text is
    // passed on.
    HttpReply missing_dir = svc.request("PUT", svc.with_token("/file?path=nodir/x.txt"), "x");
    EXPECT_EQ(missing_dir.status, 500);
    EXPECT_EQ(missing_dir.body, "No such file or directory (os error 2)");

    // A body that is not UTF-8 leaves the file as it was.
    EXPECT_EQ(svc.request("PUT", svc.with_token("/file?path=notes.txt"), "\xc3\x28").status, 400);
    // 0xC3 opens a two-byte sequence and 0x28 is not a continuation byte, so the body was refused
    // before the file was touched.
    EXPECT_EQ(read_file(p / "notes.txt"), "2nd");
}

// Lists the entries directly in dir whose names begin with a dot, which is how a staging file left
// behind by a save would show up. The iterator skips "." and "..", and its order is unspecified,
// so callers compare with an empty list or a single name.
std::vector<std::string> hidden_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().native().front() == '.') names.push_back(e.path().filename());
    return names;
}

// A save replaces the file it names as a whole: its permission bits stay, and a link saved
// through stays a link while the file it leads to is replaced (or made, when it leads nowhere).
TEST(ServiceFiles, SavesReplaceTheFileKeepingModeAndLinks) {
    Service svc;
    ASSERT_TRUE(svc.running()) << svc.output();
    const fs::path p = svc.project();
    write_file(p / "private.txt", "old");
    // 0640 gives others no access, so a replacement made with the common 0644 would be noticed.
    fs::permissions(p / "private.txt", fs::perms(0640));
    fs::create_directories(p / "real");
    write_file(p / "real/target.txt", "old target");
    fs::create_symlink("real/target.txt", p / "link.txt");
    // The directory real exists but new.txt does not, so a save through this link has to create
    // the file it leads to.
    fs::create_symlink("real/new.txt", p / "dangling.txt");
    // Two hops: chain.txt leads to link.txt, which leads to real/target.txt.
    fs::create_symlink("link.txt", p / "chain.txt");

    // Each row holds the path sent, the body, and the file that must contain it afterwards. Two
    // rows write real/target.txt, so each result is checked before the next save replaces it.
    const std::tuple<std::string, std::string, fs::path> cases[] = {
        {"private.txt", "new private", p / "private.txt"},
        {"link.txt", "through the link", p / "real/target.txt"},
        {"chain.txt", "through two links", p / "real/target.txt"},
        {"dangling.txt", "made through the link", p / "real/new.txt"},
    };
    for (const auto& [path, body, written] : cases) {
        EXPECT_EQ(svc.request("PUT", svc.with_token("/file?path=" + path), body).status, 204) << path;
        EXPECT_EQ(read_file(written), body) << path;
        EXPECT_EQ(svc.get(svc.with_token("/file?path=" + path)).body, body) << path;
    }
    EXPECT_EQ(fs::status(p / "private.txt").permissions() & fs::perms::all, fs::perms(0640));
    for (const char* link : {"link.txt", "dangling.txt", "chain.txt"}) EXPECT_TRUE(fs::is_symlink(p / link)) << link;
    // The first link must still name the second one, not the file at the end of the chain.
    EXPECT_EQ(fs::read_symlink(p / "chain.txt"), "link.txt");
    // A staging file could be left beside the link or beside its target, so both directories are
    // checked.
    EXPECT_TRUE(hidden_names(p).empty());
    EXPECT_TRUE(hidden_names(p / "real").empty());
}

// A project on a small file system that is full: a save that finds no room answers the
// system's text and leaves the file as it was, velloran.toml included, and nothing beside it.
// So does a save in a directory that takes no new file (immutable), whose new content is staged
// in the temporary directory and copied over the file only once it fits.
TEST(ServiceFiles, AFailedSaveLeavesTheFileAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    // Unmounted after the service has gone, with what the mount hid.
    std::optional<test_support::SmallDisk> disk;
    bool locked = false;  // whether the directory "locked" takes no new entry
    {
        ServiceOptions options;
        // Runs before the service starts, so the service finds the small disk already in place of
        // its project directory.
        options.prepare = [&](const fs::path& project) {
            // Read before mounting, because the mount hides the directory's former content; the
            // text is written back onto the new file system below.
            const std::string config = read_file(project / "velloran.toml");
            disk.emplace(project, "size=256k,mode=0755");
            if (!disk->mounted()) return;
            write_file(project / "velloran.toml", config);
            write_file(project / "scene.vlpy", "old scene\n");
            fs::create_directory(project / "locked");
            write_file(project / "locked/scene.vlpy", std::string(50 * 1024, 'o'));
            locked = disk->lock(project / "locked");
            // Filling comes last, since none of the files above could be written to a full disk.
            // The dot in the name makes the filler visible to hidden_names.
            disk->fill(".filler");
        };
        Service svc(options);
        // The hook cannot skip the test itself, so a failed mount is noticed here, once the
        // constructor has returned.
        if (!disk || !disk->mounted()) GTEST_SKIP() << "no tmpfs: " << (disk ? disk->why() : "not mounted");
        ASSERT_TRUE(svc.running()) << svc.output();
        const fs::path& p = svc.project();
        const std::string config = read_file(p / "velloran.toml");
        const std::string large(64 * 1024, 'x');
        for (const std::string path : {"scene.vlpy", "velloran.toml"}) {
            HttpReply put = svc.request("PUT", svc.with_token("/file?path=" + path), large);
            EXPECT_EQ(put.status, 500) << path;
            EXPECT_EQ(put.body, "No space left on device (os error 28)") << path;
        }
        EXPECT_EQ(read_file(p / "scene.vlpy"), "old scene\n");
        EXPECT_EQ(read_file(p / "velloran.toml"), config);
        // The filler alone remains, so the two failed saves left no dot-named staging file.
        EXPECT_EQ(hidden_names(p), std::vector<std::string>{".filler"});
        // When the directory could not be locked, these checks are passed over and the rest of the
        // test still counts.
        if (locked) {
            HttpReply put = svc.request("PUT", svc.with_token("/file?path=locked/scene.vlpy"), large);
            EXPECT_EQ(put.status, 500);
            EXPECT_EQ(put.body, "No space left on device (os error 28)");
            EXPECT_TRUE(read_file(p / "locked/scene.vlpy") == std::string(50 * 1024, 'o'))
                << "now " << read_file(p / "locked/scene.vlpy").size() << " bytes";
        }
        // Room again: the same saves go through.
        fs::remove(p / ".filler");
        // 256 KiB has room for both files at 64 KiB each once the filler is gone.
        EXPECT_EQ(svc.request("PUT", svc.with_token("/file?path=scene.vlpy"), large).status, 204);
        EXPECT_EQ(read_file(p / "scene.vlpy"), large);
        if (locked) {
            EXPECT_EQ(svc.request("PUT", svc.with_token("/file?path=locked/scene.vlpy"), large).status, 204);
            EXPECT_TRUE(read_file(p / "locked/scene.vlpy") == large);
            // Here the content is copied over the existing file, so going from 65536 bytes to 5
            // also shows that the old tail is cut off.
            EXPECT_EQ(svc.request("PUT", svc.with_token("/file?path=locked/scene.vlpy"), "short").status, 204);
            EXPECT_EQ(read_file(p / "locked/scene.vlpy"), "short");
        }
    }
}

// Two clients save the same file at once, and whichever finishes last, the file must hold one body
// entire.
TEST(ServiceFiles, ConcurrentSavesOfOneFileLeaveOneWholeBody) {
    Service svc;
    ASSERT_TRUE(svc.running()) << svc.output();
    // Both bodies have the same length, 1536000 bytes, so a mix would not show in the size and the
    // content itself is compared.
    const std::string a(1500 * 1024, 'a'), b(1500 * 1024, 'b');
    for (int round = 0; round < 8; ++round) {
        std::thread t1([&] { svc.request("PUT", svc.with_token("/file?path=race.txt"), a); });
        // The same file spelled differently: saves kept apart by the path text as sent would not
        // exclude each other here.
        std::thread t2([&] { svc.request("PUT", svc.with_token("/file?path=./race.txt"), b); });
        // Both saves must have ended before the file is read, or the check could meet one still
        // under way.
        t1.join();
        t2.join();
        std::string body = read_file(svc.project() / "race.txt");
        EXPECT_TRUE(body == a || body == b) << "round " << round << ": a mix of " << body.size() << " bytes";
    }
}

// A save to a file named velloran.toml also reloads the project's configuration, so the status
// tells how the reload went, while the file is written in either case.
TEST(ServiceFiles, SavingConfiguration) {
    Service svc;
    ASSERT_TRUE(svc.running()) << svc.output();
    const fs::path p = svc.project();
    // Broken TOML: written, refused with the parser's text.
    HttpReply broken = svc.request("PUT", svc.with_token("/file?path=velloran.toml"), "fps = \"fast\"\n");
    EXPECT_EQ(broken.status, 422);
    // Column 7 is the opening quote: "fps = " takes columns 1 to 6.
    EXPECT_TRUE(broken.body.starts_with("TOML parse error at line 1, column 7")) << broken.body;
    EXPECT_EQ(read_file(p / "velloran.toml"), "fps = \"fast\"\n");
    // A velloran.toml deeper down reloads the root one, which is still broken.
    fs::create_directories(p / "scenes");
    HttpReply nested = svc.request("PUT", svc.with_token("/file?path=scenes/velloran.toml"), "fps = 30\n");
    EXPECT_EQ(nested.status, 422);
    EXPECT_EQ(read_file(p / "scenes/velloran.toml"), "fps = 30\n");
    // Mended: accepted.
    EXPECT_EQ(svc.request("PUT", svc.with_token("/file?path=velloran.toml"), "fps = 30\n").status, 204);
    // This text is broken TOML, yet it is accepted: the reload reads the root file, which is sound
    // again, and not the one just saved.
    EXPECT_EQ(svc.request("PUT", svc.with_token("/file?path=scenes/velloran.toml"), "x = \n").status, 204);
}

TEST(ServiceFiles, CreatingFilesAndDirectories) {
    Service svc;
    ASSERT_TRUE(svc.running()) << svc.output();
    const fs::path p = svc.project();
    fs::create_directories(p / "scenes");
    struct Case {
        std::string route, body;
        int status;
        std::string answer;
        std::string created;  // relative path that must exist afterwards
    };
    // The rows run in order and build on each other: "..." is an ordinary name and is created
    // once, then the same request answers 409. The doubled backslash is JSON for a single one. A
    // body may also be an array, taken by position as dir and name, so one with a single element
    // is too short.
    const Case cases[] = {
        {"/new-file", R"({"dir":"","name":"top.vlpy"})", 204, "", "top.vlpy"},
        {"/new-file", R"({"dir":".","name":".env"})", 204, "", ".env"},
        {"/new-file", R"({"dir":"scenes","name":"..."})", 204, "", "scenes/..."},
        {"/new-file", R"({"dir":"scenes","name":"..."})", 409, "already exists", ""},
        {"/new-file", R"({"dir":"","name":"scenes"})", 409, "already exists", ""},
        {"/new-file", R"({"dir":"","name":"a/b"})", 400, "invalid path", ""},
        {"/new-file", R"({"dir":"","name":"a\\b"})", 400, "invalid path", ""},
        {"/new-file", R"({"dir":"","name":"."})", 400, "invalid path", ""},
        {"/new-file", R"({"dir":"","name":".."})", 400, "invalid path", ""},
        {"/new-file", R"({"dir":"","name":""})", 400, "invalid path", ""},
        {"/new-file", R"({"dir":"","name":"a\u0000b"})", 400, "invalid path", ""},
        {"/new-file", R"({"dir":"../x","name":"a"})", 400, "invalid path", ""},
        {"/new-file", R"({"dir":"scenes/../scenes","name":"a"})", 400, "invalid path", ""},
        {"/new-file", R"({"dir":"/tmp","name":"a"})", 400, "invalid path", ""},
        {"/new-file", R"({"dir":"nodir","name":"a"})", 500, "No such file or directory (os error 2)", ""},
        {"/new-dir", R"({"dir":"scenes","name":"sub"})", 204, "", "scenes/sub"},
        {"/new-dir", R"({"dir":"scenes","name":"sub"})", 409, "already exists", ""},
        {"/new-dir", R"({"dir":"nodir","name":"sub"})", 500, "No such file or directory (os error 2)", ""},
        {"/new-dir", R"(["scenes","arr"])", 204, "", "scenes/arr"},
        {"/new-dir", R"(["scenes"])", 422, "Failed to deserialize the JSON body into the target type: invalid length 1", ""},
    };
    for (const Case& c : cases) {
        HttpReply r = svc.request("POST", svc.with_token(c.route), c.body, json_type);
        EXPECT_EQ(r.status, c.status) << c.route << " " << c.body;
        // Compared by prefix, as the deserializer's message goes on after the part given. An empty
        // answer matches any body, so the 204 rows check the status alone.
        EXPECT_TRUE(r.body.starts_with(c.answer)) << c.route << " " << c.body << ": " << r.body;
        if (!c.created.empty()) EXPECT_TRUE(fs::exists(p / c.created)) << c.created;
    }
    EXPECT_TRUE(fs::is_regular_file(p / "top.vlpy"));
    EXPECT_EQ(fs::file_size(p / "top.vlpy"), 0u);
    EXPECT_TRUE(fs::is_directory(p / "scenes/sub"));
    EXPECT_FALSE(fs::exists(p / "a"));
    // The new dot file stays out of the listing.
    EXPECT_EQ(svc.get(svc.with_token("/ls")).body.find(".env"), std::string::npos);
}

}  // namespace
}  // namespace server::testing
