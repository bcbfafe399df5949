/*
 * Builds packages from small documents and images in a temporary directory, then reads them back
 * to check names, order, contents and attributes. A finished archive holds the scenes first, then
 * the images, then the manifest that maps each image name used in a document to its entry. Most
 * checks go through the project's own zip reader; `unzip` and `zipinfo` give a second opinion on
 * the format. The failure tests also pin down what is left in the archive when creation stops
 * early, so the order of writing matters here.
 */
#include "player/create/create_package.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/files.h"
#include "player/package_support.h"
#include "player/config/package_config.h"
#include "player/package/zip_reader.h"

namespace player::create {
namespace {

using testing::image_document;
using testing::WorkDir;

struct Entry {
    std::string name;
    std::string content;
};

// Every entry of the archive in archive order, read back through the package reader.
std::vector<Entry> read_archive(const std::filesystem::path& path) {
    auto zip = package::ZipReader::open(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(zip.ok()) << zip.error().message;
    // An EXPECT does not leave the function, so an archive that cannot be opened is reported above
    // and yields an empty list here.
    std::vector<Entry> out;
    if (!zip.ok()) return out;
    for (uint64_t i = 0; i < zip->size(); ++i) {
        Entry e{zip->info(i)->name, {}};
        // The reader hands the content over in pieces, so they are appended; `e` may be moved into
        // the list only after the read has returned.
        const auto status = zip->read(i, [&](std::span<const uint8_t> b) -> base::Status {
            e.content.append(reinterpret_cast<const char*>(b.data()), b.size());
            return {};
        });
        EXPECT_TRUE(status.ok()) << status.error().message;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<std::string> names(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// The manifest has to be the last entry. If it cannot be parsed, the failure is recorded and an
// empty config returned, so the caller's own checks still run.
config::PackageConfig manifest_of(const std::vector<Entry>& entries) {
    EXPECT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().name, "vlpackage.json");
    auto m = config::read_package_config(entries.back().content);
    EXPECT_TRUE(m.ok()) << m.error().message;
    return m.ok() ? *m : config::PackageConfig{};
}

// Returns what the shell command prints to standard output; the exit status is dropped, so callers
// judge by the text alone.
std::string command_output(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

TEST(CreatePackage, WritesScenesImagesAndManifest) {
    WorkDir dir;
    // An absolute path can only be known at run time, so it is put into the second document by
    // hand, with its JSON quotes.
    const std::string abs_image = (dir.path() / "abs" / "pic.jpg").string();
    dir.write("img/a.png", "AAAA");
    dir.write("img/b.PNG", std::string(100000, 'b'));
    dir.write(abs_image, "JJJJ");
    // The first document names a.png three ways and b.PNG through a keyframe; the second names
    // a.png again, plus an absolute path and a form with "..", which is a file of its own.
    const std::string doc0 = image_document(
        {R"("img/a.png")", R"("img//a.png")", R"("./img/./a.png")", R"({"k": [[0, "img/a.png"], [1, "img/b.PNG"]]})"});
    const std::string doc1 = image_document({R"("img/a.png")", "\"" + abs_image + "\"", R"("img/../img/a.png")"});
    // d0.json is listed twice on purpose: scenes are stored once per list position, even when the
    // file repeats, whereas images are stored once per file.
    const std::vector<std::filesystem::path> files = {dir.write("d0.json", doc0), dir.write("d1.json", doc1),
                                                      dir.path() / "d0.json"};
    ASSERT_TRUE(create_package(files, 25, "out.vlpkg").ok());

    const auto entries = read_archive("out.vlpkg");
    // Three scenes, four images (a.png, b.PNG, the absolute one and the ".." form) and the
    // manifest.
    ASSERT_EQ(entries.size(), 3u + 4u + 1u) << ::testing::PrintToString(names(entries));
    EXPECT_EQ(entries[0].name, "scenes/s0.json");
    EXPECT_EQ(entries[0].content, doc0);
    EXPECT_EQ(entries[1].content, doc1);
    EXPECT_EQ(entries[2].name, "scenes/s2.json");
    EXPECT_EQ(entries[2].content, doc0);

    const auto m = manifest_of(entries);
    EXPECT_EQ(m.scenes, (std::vector<std::string>{"scenes/s0.json", "scenes/s1.json", "scenes/s2.json"}));
    EXPECT_EQ(m.fps, 25u);
    // The keys are the names exactly as the documents spell them, so six spellings lead to four
    // entries.
    std::set<std::string> keys;
    for (const auto& [k, v] : m.image_map) keys.insert(k);
    EXPECT_EQ(keys, (std::set<std::string>{"img/a.png", "img//a.png", "./img/./a.png", "img/b.PNG", abs_image,
                                           "img/../img/a.png"}));
    // One entry for the three forms of a.png; the first document's two images take 0 and 1.
    const std::string a = m.image_map.at("img/a.png");
    EXPECT_EQ(m.image_map.at("img//a.png"), a);
    EXPECT_EQ(m.image_map.at("./img/./a.png"), a);
    // The number depends on the order in which the document's images are visited, which is not
    // fixed, so either one passes. The extension keeps its case, hence .PNG for the other image.
    EXPECT_TRUE(a == "images/0.png" || a == "images/1.png") << a;
    EXPECT_TRUE(m.image_map.at("img/b.PNG") == "images/0.PNG" || m.image_map.at("img/b.PNG") == "images/1.PNG");
    // The second document's two new images take 2 and 3, in no defined order.
    const std::string abs_entry = m.image_map.at(abs_image);
    const std::string dotdot_entry = m.image_map.at("img/../img/a.png");
    EXPECT_TRUE(abs_entry == "images/2.jpg" || abs_entry == "images/3.jpg") << abs_entry;
    EXPECT_TRUE(dotdot_entry == "images/2.png" || dotdot_entry == "images/3.png") << dotdot_entry;
    // The first nine characters, such as "images/2.", hold the number without the extension, so
    // this shows that the two entries do not share a number.
    EXPECT_NE(abs_entry.substr(0, 9), dotdot_entry.substr(0, 9));

    std::map<std::string, std::string> stored;
    // Skips the three scenes at the front and the manifest at the end, which leaves the images.
    for (std::size_t i = 3; i + 1 < entries.size(); ++i) stored[entries[i].name] = entries[i].content;
    EXPECT_EQ(stored.at(a), "AAAA");
    EXPECT_EQ(stored.at(m.image_map.at("img/b.PNG")), std::string(100000, 'b'));
    EXPECT_EQ(stored.at(m.image_map.at(abs_image)), "JJJJ");
    // The same bytes as a.png, stored a second time, because ".." is not resolved when names are
    // compared.
    EXPECT_EQ(stored.at(m.image_map.at("img/../img/a.png")), "AAAA");
}

TEST(CreatePackage, EntryAttributesAsZipinfoSeesThem) {
    WorkDir dir;
    dir.write("a.png", std::string(5000, 'x'));
    const std::vector<std::filesystem::path> files = {dir.write("d.json", image_document({R"("a.png")"}))};
    ASSERT_TRUE(create_package(files, 30, "out.vlpkg").ok());
    // `unzip -t` unpacks each entry and checks its CRC without writing files; zero means that no
    // error was found.
    ASSERT_EQ(testing::run("unzip -tqq out.vlpkg"), 0);
    // -T: decimal timestamps; one line per entry:
    // -rw-r--r--  2.0 unx     5000 b-       27 defN 20261217.103000 images/0.png
    std::istringstream lines(command_output("zipinfo -T -l out.vlpkg"));
    std::string line;
    std::set<std::string> stamps;
    int entries = 0;
    while (std::getline(lines, line)) {
        // Entry lines begin with the file mode, whose first character is "-" for a regular file;
        // this passes over the header and the totals.
        if (!line.starts_with("-")) continue;
        std::istringstream f(line);
        std::string mode, version, host, size, kind, csize, method, stamp, name;
        f >> mode >> version >> host >> size >> kind >> csize >> method >> stamp >> name;
        EXPECT_EQ(mode, "-rw-r--r--") << line;
        EXPECT_EQ(host, "unx") << line;
        EXPECT_EQ(method, "defN") << line;  // Deflate, normal level
        stamps.insert(stamp);
        ++entries;
    }
    // One scene, one image and the manifest.
    EXPECT_EQ(entries, 3);
    // A set of size one means that the entries share one timestamp.
    EXPECT_EQ(stamps.size(), 1u);
}

TEST(CreatePackage, EmptyListAndNoImages) {
    WorkDir dir;
    // No documents is valid input: the result is an archive with only the manifest, and an fps of
    // 0 is passed on unchanged.
    ASSERT_TRUE(create_package({}, 0, "empty.vlpkg").ok());
    auto entries = read_archive("empty.vlpkg");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].content, R"({"scenes":[],"fps":0,"image_map":{}})");

    const std::vector<std::filesystem::path> files = {dir.write("d.json", image_document({}))};
    ASSERT_TRUE(create_package(files, 12, "plain.vlpkg").ok());
    EXPECT_EQ(names(read_archive("plain.vlpkg")), (std::vector<std::string>{"scenes/s0.json", "vlpackage.json"}));
}

TEST(CreatePackage, MissingImageLeavesAReadablePartialArchive) {
    WorkDir dir;
    const std::vector<std::filesystem::path> files = {dir.write("d.json", image_document({R"("gone/x.png")"}))};
    // An existing output is truncated.
    dir.write("out.vlpkg", std::string(100000, 'z'));
    // The old file is far longer than the new archive, so any of its bytes left behind would
    // follow the new content.
    const auto status = create_package(files, 30, "out.vlpkg");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "reading image ./gone/x.png: No such file or directory (os error 2)");
    const auto entries = read_archive("out.vlpkg");
    // The image's entry is begun before its file is read, so it remains, with no content. The
    // archive is still closed properly, but the missing manifest shows that it is incomplete.
    EXPECT_EQ(names(entries), (std::vector<std::string>{"scenes/s0.json", "images/0.png"}));
    EXPECT_EQ(entries[1].content, "");
    EXPECT_EQ(testing::run("unzip -tqq out.vlpkg"), 0);

    // An empty string names the working directory itself.
    const std::vector<std::filesystem::path> empty = {dir.write("e.json", image_document({R"("")"}))};
    const auto e = create_package(empty, 30, "e.vlpkg");
    ASSERT_FALSE(e.ok());
    // The empty name resolves to "./", which exists but is a directory, so the message differs
    // from that of a missing file.
    EXPECT_EQ(e.error().message, "reading image ./: ./ is a directory");
}

TEST(CreatePackage, Errors) {
    WorkDir dir;
    const auto bad_output = create_package({}, 1, "no/such/dir/out.vlpkg");
    ASSERT_FALSE(bad_output.ok());
    EXPECT_EQ(bad_output.error().message, "creating no/such/dir/out.vlpkg: No such file or directory (os error 2)");

    // A write that fails reaches the caller with the system's text.
    const auto full = create_package({}, 1, "/dev/full");
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().message, "No space left on device (os error 28)");

    const std::vector<std::filesystem::path> missing = {"nope.json"};
    const auto m = create_package(missing, 1, "m.vlpkg");
    ASSERT_FALSE(m.ok());
    // Unlike output and image errors, a document that cannot be opened is reported without its
    // path.
    EXPECT_EQ(m.error().message, "No such file or directory (os error 2)");

    // The byte 0xE9 starts a three-byte UTF-8 sequence, but a quote follows it, so the text is
    // invalid.
    const std::vector<std::filesystem::path> latin1 = {dir.write("l.json", "{\"a\":\"\xe9\"}")};
    const auto l = create_package(latin1, 1, "l.vlpkg");
    ASSERT_FALSE(l.ok());
    EXPECT_EQ(l.error().message, "stream did not contain valid UTF-8");

    // The document that fails to parse is already in the archive.
    const std::vector<std::filesystem::path> bad = {dir.write("ok.json", image_document({})),
                                                    dir.write("bad.json", R"({"scenes":[]})")};
    const auto b = create_package(bad, 1, "b.vlpkg");
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().message, "animation must contain at least one scene");
    // The text is stored before it is parsed, so s1.json is present although its document was
    // rejected; the manifest was not reached.
    EXPECT_EQ(names(read_archive("b.vlpkg")), (std::vector<std::string>{"scenes/s0.json", "scenes/s1.json"}));
}

}  // namespace
}  // namespace player::create
