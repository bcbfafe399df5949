/*
 * Builds package archives in a scratch directory, opens them with load_package and checks either
 * the loaded result or the exact error text. Good packages are followed from the manifest through
 * extraction to the paths that the parsed scenes hold. Bad ones go through expect_failure, which
 * also demands that the temporary directory is empty afterwards. A loaded package owns its
 * extraction directory, so a test has to let go of the package before it can expect that directory
 * to be gone. Archives are named by relative paths, which ties them to the working directory that
 * WorkDir sets up.
 */
#include "player/open/load_package.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <variant>

#include <sys/stat.h>
#include <zlib.h>

#include "player/package_support.h"
#include "player/config/package_config.h"
#include "player/create/create_package.h"
#include "player/package/zip_writer.h"

namespace player::open {
namespace {

using testing::image_document;
using testing::RawEntry;
using testing::stored;
using testing::WorkDir;

// A file that can't be opened reads as an empty string, so a missing file shows up as a mismatch
// wherever some content is expected.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Pastes the JSON together without escaping: scene names must not need any, and image_map must
// already be a JSON object. For scenes "a" and "b" the result is
// {"scenes":["a","b"],"fps":24,"image_map":{}}.
std::string manifest(const std::vector<std::string>& scenes, const std::string& image_map = "{}", uint32_t fps = 24) {
    std::string list;
    for (const auto& s : scenes) list += (list.empty() ? "\"" : ",\"") + s + "\"";
    return "{\"scenes\":[" + list + "],\"fps\":" + std::to_string(fps) + ",\"image_map\":" + image_map + "}";
}

// The `file` constant of image node `id` of the first scene.
std::string image_file(const engine::document::AnimationDef& def, uint32_t id) {
    // std::get throws if the node is not an image or its path is not a constant, which fails the
    // calling test.
    const auto& image = std::get<engine::nodes::Image>(def.scenes()[0].nodes[id].kind);
    const auto& text = std::get<engine::values::Const<engine::values::Text>>(image.path->form).value;
    return *text;
}

// The ASSERT leaves just this helper, so after a package that loads by mistake the calling test
// goes on with its next case. The last check needs dir.tmp() to hold nothing else, so no other
// loaded package may be alive there during the call.
void expect_failure(const WorkDir& dir, const std::filesystem::path& package, const std::string& message) {
    auto loaded = load_package(package);
    ASSERT_FALSE(loaded.ok()) << package;
    EXPECT_EQ(loaded.error().message, message) << package;
    EXPECT_TRUE(testing::files_below(dir.tmp()).empty()) << "extraction directory left behind";
}

// The writer gets two documents of 3 and 4 frames and a rate of 12, and the loader has to give
// back two definitions, 7 frames and that rate.
TEST(LoadPackage, RoundTripThroughTheWriter) {
    WorkDir dir;
    dir.write("img/a.png", "PNGDATA");
    dir.write("img/b.jpg", "JPEGDATA");
    const std::vector<std::filesystem::path> files = {
        dir.write("d0.json", image_document({R"("img/a.png")", R"("img//a.png")"}, 3)),
        dir.write("d1.json", image_document({R"("img/b.jpg")"}, 4))};
    ASSERT_TRUE(create::create_package(files, 12, "p.vlpkg").ok());

    auto loaded = load_package("p.vlpkg");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_EQ(loaded->fps, 12u);
    EXPECT_EQ(loaded->width, 16u);
    EXPECT_EQ(loaded->height, 9u);
    ASSERT_EQ(loaded->defs.size(), 2u);
    EXPECT_EQ(loaded->timeline.frames.size(), 7u);
    const auto root = loaded->temp_dir.path();
    EXPECT_EQ(root.parent_path(), dir.tmp());
    EXPECT_TRUE(root.filename().string().starts_with("velloran-player-"));

    // Every image string now names its extracted file.
    const std::string a = image_file(*loaded->defs[0], 0);
    // The document spelled this image once as img/a.png and once as img//a.png; both must lead to
    // the same extracted file.
    EXPECT_EQ(image_file(*loaded->defs[0], 1), a);
    EXPECT_EQ(std::filesystem::path(a).parent_path(), root / "images");
    EXPECT_EQ(read_file(a), "PNGDATA");
    EXPECT_EQ(read_file(image_file(*loaded->defs[1], 0)), "JPEGDATA");

    // Assigning an error destroys the package held until now, and its temp_dir takes the extracted
    // files with it.
    loaded = base::Error("dropped");
    EXPECT_TRUE(testing::files_below(dir.tmp()).empty());
}

// Two archives share one scene and one image map and differ in how their entries are compressed.
// The image contents end in different letters, so data handed to the wrong entry would be noticed.
TEST(LoadPackage, EveryCompressionMethodReadsBack) {
    WorkDir dir;
    const std::string image(70000, 'q');
    const std::string doc = image_document({R"("bz.png")", R"("lz.png")", R"("xz.png")", R"("zs.png")"});
    // The map names all four images although neither archive holds more than two of them. Both
    // still load, since a mapped path does not need an extracted file behind it.
    const std::string map = R"({"bz.png":"images/bz","lz.png":"images/lz","xz.png":"images/xz","zs.png":"images/zs"})";
    dir.write("stage/images/bz", image + "bz");
    dir.write("stage/images/lz", image + "lz");
    dir.write("stage/scenes/s0.json", doc);
    dir.write("stage/vlpackage.json", manifest({"scenes/s0.json"}, map));
    // The external tools zip and python3 must be installed. The first creates the archive with
    // bzip2 entries, and the second opens it in append mode to add LZMA ones, the manifest among
    // them, so the archive is complete only after both have run.
    ASSERT_EQ(testing::run("cd stage && zip -q -Z bzip2 ../p.vlpkg images/bz scenes/s0.json"), 0);
    ASSERT_EQ(testing::run("cd stage && python3 -c \"import zipfile; z = zipfile.ZipFile('../p.vlpkg', 'a', "
                           "zipfile.ZIP_LZMA); z.write('images/lz'); z.write('vlpackage.json'); z.close()\""),
              0);
    // Copy those entries' raw bytes into a hand-made archive beside XZ and Zstandard ones.
    auto loaded_mixed = load_package("p.vlpkg");
    ASSERT_TRUE(loaded_mixed.ok()) << loaded_mixed.error().message;
    EXPECT_EQ(read_file(loaded_mixed->temp_dir.path() / "images/bz"), image + "bz");
    EXPECT_EQ(read_file(loaded_mixed->temp_dir.path() / "images/lz"), image + "lz");

    testing::write_zip("q.vlpkg", {testing::xz_entry("images/xz", image + "xz"),
                                   testing::zstd_entry("images/zs", image + "zs"),
                                   testing::zstd_entry("scenes/s0.json", doc),
                                   testing::xz_entry("vlpackage.json", manifest({"scenes/s0.json"}, map))});
    auto loaded = load_package("q.vlpkg");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_EQ(read_file(loaded->temp_dir.path() / "images/xz"), image + "xz");
    EXPECT_EQ(read_file(loaded->temp_dir.path() / "images/zs"), image + "zs");
}

// Mixes three acceptable names (images/, images/sub/ and files below them) with names that climb
// out through "..", start at the root, lie outside images/ or contain a NUL byte. The unacceptable
// ones are skipped without an error, and the package still loads. The names with a NUL are built
// with an explicit length because a plain literal would end at that byte.
TEST(LoadPackage, OnlyImageEntriesInsideTheDirectoryAreWritten) {
    WorkDir dir;
    const std::string doc = image_document({});
    testing::write_zip("p.vlpkg", {stored("images/", ""), stored("images/sub/", ""), stored("images/sub/x.png", "x"),
                                   stored("images/../escape.png", "e"), stored("images/a/../../escape2.png", "e"),
                                   stored("/images/abs.png", "a"), stored("other/y.png", "y"),
                                   stored(std::string("images/nul\0/../../x.png", 24), "n"),
                                   stored(std::string("images/n\0ul.png", 16), "n"),
                                   stored("images/top.png", "t"), stored("scenes/s0.json", doc),
                                   stored("vlpackage.json", manifest({"scenes/s0.json"}))});
    auto loaded = load_package("p.vlpkg");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    // The listing covers the whole extraction directory, with directories marked by a trailing
    // slash, so one stray file anywhere in it fails the comparison.
    EXPECT_EQ(testing::files_below(loaded->temp_dir.path()),
              (std::vector<std::string>{"images/", "images/sub/", "images/sub/x.png", "images/top.png"}));
    // The extraction directory sits directly in dir.tmp(), so these two look one level above it
    // for anything that got out.
    EXPECT_FALSE(std::filesystem::exists(dir.tmp() / "escape.png"));
    EXPECT_FALSE(std::filesystem::exists(dir.tmp() / "images"));
}

// Each archive carries one defect, and the manifest is otherwise readable, so the expected message
// belongs to that defect. Some archives leave out the scene file because loading has to stop at
// the image before the scene matters.
TEST(LoadPackage, RefusalsRemoveTheDirectory) {
    WorkDir dir;
    const std::string doc = image_document({});
    const std::string ok_manifest = manifest({"scenes/s0.json"});

    RawEntry corrupt = stored("images/a.png", "abcdef");
    // The data stays intact and one bit of the declared checksum flips, so only the comparison at
    // the end of reading can notice.
    corrupt.crc ^= 1;
    testing::write_zip("crc.vlpkg", {corrupt, stored("scenes/s0.json", doc), stored("vlpackage.json", ok_manifest)});
    expect_failure(dir, "crc.vlpkg", "Invalid checksum");
    // The same for a compressed entry, which our decoders check.
    const auto deflated = package::deflate_entry("images/a.png", std::vector<uint8_t>(5000, 7));
    // Method 8 is deflate. The compressed bytes and the size are right, and again just the
    // checksum is off.
    RawEntry corrupt_deflate{"images/a.png", 8, std::string(deflated.data.begin(), deflated.data.end()),
                             deflated.crc ^ 0x100, deflated.size};
    testing::write_zip("crc8.vlpkg", {corrupt_deflate, stored("vlpackage.json", ok_manifest)});
    expect_failure(dir, "crc8.vlpkg", "Invalid checksum");
    RawEntry truncated = corrupt_deflate;
    // The right checksum is put back first, so that the missing half of the compressed data is the
    // one thing wrong.
    truncated.crc = deflated.crc;
    truncated.data.resize(truncated.data.size() / 2);
    testing::write_zip("trunc.vlpkg", {truncated, stored("vlpackage.json", ok_manifest)});
    expect_failure(dir, "trunc.vlpkg", "entry images/a.png: compressed data ended early");

    RawEntry longer = stored("images/a.png", "abcdef");
    // Six stored bytes are declared as three.
    longer.size = 3;
    testing::write_zip("long.vlpkg", {longer, stored("vlpackage.json", ok_manifest)});
    expect_failure(dir, "long.vlpkg", "entry images/a.png holds more data than declared");

    // A size beyond what all images together may take is refused before anything is decoded;
    // one within it must be there.
    RawEntry bomb = testing::zstd_entry("images/a.png", std::string(1000, 'a'));
    // Each entry declares 3 GiB but decodes to 1000 bytes. Three of them declare 9 GiB, over the
    // limit of 8, and are refused on the sum. One alone stays below the limit, so it is decoded
    // and then found to be too short.
    bomb.size = (uint64_t{3} << 30);
    RawEntry bomb2 = bomb, bomb3 = bomb;
    bomb2.name = "images/b.png";
    bomb3.name = "images/c.png";
    testing::write_zip("bomb.vlpkg", {bomb, bomb2, bomb3, stored("vlpackage.json", ok_manifest)});
    expect_failure(dir, "bomb.vlpkg", "package images exceed the 8 GiB limit");
    testing::write_zip("bomb1.vlpkg", {bomb, stored("vlpackage.json", ok_manifest)});
    expect_failure(dir, "bomb1.vlpkg", "entry images/a.png holds less data than declared");

    // The counterpart of the longer entry: three bytes decoded, ten declared.
    RawEntry shorter = testing::zstd_entry("images/a.png", "abc");
    shorter.size = 10;
    testing::write_zip("short.vlpkg", {shorter, stored("vlpackage.json", ok_manifest)});
    expect_failure(dir, "short.vlpkg", "entry images/a.png holds less data than declared");

    RawEntry deflate64 = stored("images/a.png", "abc");
    // The bytes are still plain stored data; the method number alone causes the refusal.
    deflate64.method = 9;
    testing::write_zip("d64.vlpkg", {deflate64, stored("vlpackage.json", ok_manifest)});
    expect_failure(dir, "d64.vlpkg", "unsupported compression method 9");

    RawEntry encrypted = stored("images/a.png", "abc");
    // Bit 0 of the flags marks an encrypted entry in the zip format.
    encrypted.flags = 1;
    testing::write_zip("enc.vlpkg", {encrypted, stored("vlpackage.json", ok_manifest)});
    expect_failure(dir, "enc.vlpkg", "entry images/a.png is encrypted");

    // An image without any scene is not enough for a package.
    testing::write_zip("none.vlpkg", {stored("images/a.png", "abc"), stored("vlpackage.json", manifest({}))});
    expect_failure(dir, "none.vlpkg", "package contains no scenes");

    // The first listed scene exists and the second does not; one missing scene refuses the whole
    // package.
    testing::write_zip("lost.vlpkg", {stored("vlpackage.json", manifest({"scenes/s0.json", "scenes/s1.json"})),
                                      stored("scenes/s0.json", doc)});
    expect_failure(dir, "lost.vlpkg", "specified file not found in archive");

    // The scene is valid JSON without the required member, so the position in the message is that
    // of the closing brace, column 2.
    testing::write_zip("badscene.vlpkg", {stored("vlpackage.json", ok_manifest), stored("scenes/s0.json", "{}")});
    expect_failure(dir, "badscene.vlpkg", "missing field `scenes` at line 1 column 2");

    // The scene parses, but it was built with a frame count of 0, which leaves the timeline empty.
    testing::write_zip("empty.vlpkg", {stored("vlpackage.json", ok_manifest), stored("scenes/s0.json", image_document({}, 0))});
    expect_failure(dir, "empty.vlpkg", "package has no frames to play");
}

// The bytes of the archive at `path`.
std::string bytes_of(const std::filesystem::path& path) { return read_file(path); }
// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next load opens it. Existing content is truncated.
void put_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

TEST(LoadPackage, AnEntryThatComesAgainReplacesTheEarlierOne) {
    // As a zip tool leaves an archive it has updated in place: the later entry is the image.
    WorkDir dir;
    const std::string doc = image_document({"\"pic.png\""});
    // One replacement is longer than the old content and one is shorter. The short one shows that
    // the old file is truncated: "n" written over "old 1" without that would read back as "nld 1".
    testing::write_zip("dup.vlpkg", {stored("images/0.png", "old"), stored("images/sub/1.png", "old 1"),
                                     stored("scenes/s0.json", doc), stored("images/0.png", "new, longer"),
                                     stored("images/sub/1.png", "n"),
                                     stored("vlpackage.json", manifest({"scenes/s0.json"},
                                                                       R"({"pic.png":"images/0.png"})"))});
    {
        // The enclosing block ends this package's life before expect_failure runs below, which
        // needs the temporary directory to be empty.
        auto loaded = load_package("dup.vlpkg");
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
        EXPECT_EQ(read_file(loaded->temp_dir.path() / "images/0.png"), "new, longer");
        EXPECT_EQ(read_file(loaded->temp_dir.path() / "images/sub/1.png"), "n");
        EXPECT_EQ(image_file(*loaded->defs[0], 0), (loaded->temp_dir.path() / "images/0.png").string());
    }

    // An entry whose name is a directory made by an earlier one is refused, and writes nothing
    // elsewhere.
    testing::write_zip("dirfile.vlpkg", {stored("images/sub/1.png", "x"), stored("images/sub", "y"),
                                         stored("scenes/s0.json", doc),
                                         stored("vlpackage.json", manifest({"scenes/s0.json"}))});
    // Extracting images/sub/1.png has made images/sub a directory, so opening that name as a file
    // fails with the system's own error.
    expect_failure(dir, "dirfile.vlpkg", "Is a directory (os error 21)");
}

// Damages one field at a time in the local header of a good archive. The central directory is left
// alone, so the entry is still found under its name and the message can include it.
TEST(LoadPackage, ADamagedLocalHeaderIsNamedWithItsEntry) {
    WorkDir dir;
    const std::string doc = image_document({});
    testing::write_zip("ok.vlpkg", {stored("scenes/s0.json", doc), stored("images/a.png", "abcdef"),
                                    stored("vlpackage.json", manifest({"scenes/s0.json"}))});
    const std::string good = bytes_of("ok.vlpkg");
    // The search starts at 1 because the first entry's header stands at 0. The next match is the
    // second entry, the image.
    const size_t header = good.find(std::string("PK\3\4", 4), 1);  // the image's local header
    ASSERT_NE(header, std::string::npos);
    // A local header has 30 fixed bytes before the name, with the name length at offset 26 and the
    // extra field length at 28. This confirms that the match is the image's header before the
    // cases below rely on those offsets.
    ASSERT_EQ(good.substr(header + 30, 12), "images/a.png");
    const struct Case {
        const char* name;
        size_t offset;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"signature", header, "PK\7\7", "entry images/a.png: damaged local header (no local header signature)"},
        {"name length", header + 26, "\xff\xff",
         "entry images/a.png: damaged local header (its name and extra field lengths put the data past the end of "
         "the archive)"},
        {"extra field length", header + 28, std::string("\x00\xf0", 2),
         "entry images/a.png: damaged local header (its name and extra field lengths put the data past the end of "
         "the archive)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh copy of the good archive, and the replacement has the
        // same length as what it covers, so no other offset moves.
        std::string damaged = good;
        damaged.replace(c.offset, c.bytes.size(), c.bytes);
        put_bytes("damaged.vlpkg", damaged);
        expect_failure(dir, "damaged.vlpkg", c.message);
    }
}

// An image entry of 1.1 GB, beyond what one read used to be allowed: it is streamed to its
// file. The package holds it deflated (about a megabyte); the extracted file needs the disk.
TEST(LoadPackage, AnImageEntryOfMoreThanAGibibyteIsExtracted) {
    WorkDir dir;
    // 1100 chunks of 1 MiB are 1,153,433,600 bytes, a little more than the 1,073,741,824 of a
    // gibibyte.
    constexpr uint64_t kChunk = uint64_t{1} << 20, kSize = 1100 * kChunk;
    const auto space = std::filesystem::space(dir.tmp());
    // Asks for 512 MiB beyond the extracted image, 1612 MiB in all, and skips the test rather than
    // failing on a full disk.
    if (space.available < kSize + (uint64_t{512} << 20)) GTEST_SKIP() << "less than 1.6 GB free in " << dir.tmp();

    // One chunk of zeros deflated and flushed in full is a stream piece that stands alone, so it
    // may follow itself any number of times; an empty final block ends the stream.
    const std::vector<uint8_t> zeros(kChunk, 0);
    z_stream z{};
    // The negative window size selects raw deflate without the zlib header and trailer, which is
    // the form a zip entry holds.
    ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The extra 64 bytes leave room for the flush marker, so that one deflate call can write the
    // whole piece.
    std::string piece(deflateBound(&z, kChunk) + 64, '\0'), end(64, '\0');
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = uInt(kChunk);
    z.next_out = reinterpret_cast<Bytef*>(piece.data());
    z.avail_out = uInt(piece.size());
    ASSERT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    piece.resize(piece.size() - z.avail_out);
    // All input has been consumed by now, so finishing the stream writes nothing but its end into
    // this second buffer.
    z.next_out = reinterpret_cast<Bytef*>(end.data());
    z.avail_out = uInt(end.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    end.resize(end.size() - z.avail_out);
    deflateEnd(&z);
    // The data and the checksum are filled in below; the declared size is that of the extracted
    // image.
    RawEntry big{"images/0.png", 8, "", 0, kSize};
    uLong crc = crc32(0, nullptr, 0);
    // The checksum covers the uncompressed bytes, so it runs over the same chunk of zeros 1100
    // times while the compressed piece is appended as often. The full image is never held in
    // memory here.
    for (uint64_t i = 0; i < kSize / kChunk; ++i) {
        big.data += piece;
        crc = crc32(crc, zeros.data(), uInt(kChunk));
    }
    big.data += end;
    big.crc = uint32_t(crc);

    const std::string doc = image_document({"\"big.png\""});
    testing::write_zip("big.vlpkg", {stored("scenes/s0.json", doc), big,
                                     stored("vlpackage.json", manifest({"scenes/s0.json"},
                                                                       R"({"big.png":"images/0.png"})"))});
    {
        // The package must go out of scope before the check after the block, which expects its
        // directory to be removed.
        auto loaded = load_package("big.vlpkg");
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
        EXPECT_EQ(std::filesystem::file_size(loaded->temp_dir.path() / "images/0.png"), kSize);
    }
    EXPECT_TRUE(testing::files_below(dir.tmp()).empty());
}

// Covers files that can't be opened, are not archives, or lack a usable manifest. expect_failure
// finds the temporary directory empty here too.
TEST(LoadPackage, FailuresBeforeTheDirectoryExists) {
    WorkDir dir;
    expect_failure(dir, "missing.vlpkg", "cannot open missing.vlpkg: No such file or directory (os error 2)");
    dir.write("text.vlpkg", "not a zip at all");
    expect_failure(dir, "text.vlpkg", "Not a zip archive");
    testing::write_zip("nomanifest.vlpkg", {stored("scenes/s0.json", image_document({}))});
    expect_failure(dir, "nomanifest.vlpkg", "specified file not found in archive");
    testing::write_zip("badmanifest.vlpkg", {stored("vlpackage.json", R"({"scenes":[],"fps":1})")});
    // The text is 21 characters long and the missing member is noticed at its closing brace, hence
    // column 21.
    expect_failure(dir, "badmanifest.vlpkg", "missing field `image_map` at line 1 column 21");
    // In UTF-8 the byte e9 starts a three-byte sequence, so it is not valid standing alone.
    testing::write_zip("latin1.vlpkg", {stored("vlpackage.json", "\xe9")});
    expect_failure(dir, "latin1.vlpkg", "stream did not contain valid UTF-8");

    // Regular files only, and a FIFO without waiting for a writer.
    std::filesystem::create_directory("dir.vlpkg");
    expect_failure(dir, "dir.vlpkg", "cannot open dir.vlpkg: Is a directory (os error 21)");
    // Nobody opens the other end of this FIFO, so an ordinary blocking open for reading would hang
    // the test instead of returning an error.
    ASSERT_EQ(::mkfifo("fifo.vlpkg", 0600), 0);
    expect_failure(dir, "fifo.vlpkg", "cannot open fifo.vlpkg: No such device or address (os error 6)");
}

TEST(LoadPackage, RefusesATemporaryDirectoryThatIsNotUtf8WhenThereAreImages) {
    WorkDir dir;
    // A lone e9 byte is a legal file name on Linux but not valid UTF-8, so this path can't be
    // written into a scene's JSON text as it is.
    const auto latin1 = dir.path() / "tmp\xe9";
    std::filesystem::create_directory(latin1);
    ::setenv("TMPDIR", latin1.c_str(), 1);
    const std::string doc = image_document({R"("a.png")"});
    const std::string map = R"({"a.png":"images/0.png"})";
    testing::write_zip("p.vlpkg", {stored("images/0.png", "zero"), stored("scenes/s0.json", doc),
                                   stored("vlpackage.json", manifest({"scenes/s0.json"}, map))});
    auto loaded = load_package("p.vlpkg");
    ASSERT_FALSE(loaded.ok());
    // The message has to be readable text itself, so the bad byte appears in it as the replacement
    // character.
    EXPECT_EQ(loaded.error().message, "the temporary directory " + dir.path().string() +
                                          "/tmp\uFFFD is not valid UTF-8; set TMPDIR to another one");
    // TMPDIR now points to this directory, so this is where a leftover would be found.
    EXPECT_TRUE(std::filesystem::is_empty(latin1));

    // Without images nothing names the directory, and the package plays.
    testing::write_zip("q.vlpkg", {stored("scenes/s0.json", image_document({})),
                                   stored("vlpackage.json", manifest({"scenes/s0.json"}))});
    EXPECT_TRUE(load_package("q.vlpkg").ok());
}

TEST(LoadPackage, RewriteFindsEscapedKeysAndEscapesThePath) {
    WorkDir dir;
    // A temporary directory whose name needs escaping in JSON.
    const auto odd_tmp = dir.path() / "t\"mp\\x\ny";
    std::filesystem::create_directory(odd_tmp);
    ::setenv("TMPDIR", odd_tmp.c_str(), 1);

    // Whole strings are matched by their text: "a.png" does not disturb "xa.png", and the
    // escaped form "a\u002epng" is found like the plain one.
    const std::string doc = image_document({R"("a.png")", R"("xa.png")", R"("a\u002epng")"});
    // The key "a" also stands quoted as the scene's name, which is rewritten like a file.
    const std::string map =
        R"({"a.png":"images/0.png","xa.png":"images/1.png","a":"/elsewhere/abs.png"})";
    testing::write_zip("p.vlpkg", {stored("images/0.png", "zero"), stored("scenes/s0.json", doc),
                                   stored("vlpackage.json", manifest({"scenes/s0.json"}, map))});
    auto loaded = load_package("p.vlpkg");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    const auto root = loaded->temp_dir.path();
    EXPECT_EQ(root.parent_path(), odd_tmp);
    // This path went into the scene text in escaped form and came back through the parser, so
    // equality shows that nothing was lost on the way.
    EXPECT_EQ(image_file(*loaded->defs[0], 0), (root / "images/0.png").string());
    EXPECT_EQ(read_file(image_file(*loaded->defs[0], 0)), "zero");
    // A value naming no extracted file still yields a path; the image loader reports it later.
    EXPECT_EQ(image_file(*loaded->defs[0], 1), (root / "images/1.png").string());
    EXPECT_EQ(image_file(*loaded->defs[0], 2), (root / "images/0.png").string());
    // An absolute path in the image map is taken as it stands and not placed below the extraction
    // directory.
    EXPECT_EQ(loaded->defs[0]->scenes()[0].name, "/elsewhere/abs.png");
}

// The same archive is opened twice with both packages alive, so the directory name can't depend on
// the archive alone.
TEST(LoadPackage, TwoPlayersNeverShareADirectory) {
    WorkDir dir;
    testing::write_zip("p.vlpkg", {stored("images/0.png", "zero"), stored("scenes/s0.json", image_document({})),
                                   stored("vlpackage.json", manifest({"scenes/s0.json"}))});
    auto first = load_package("p.vlpkg");
    auto second = load_package("p.vlpkg");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first->temp_dir.path(), second->temp_dir.path());
    // Dropping the first package removes its own directory; the second one's file must still be
    // readable.
    first = base::Error("quit");
    EXPECT_EQ(read_file(second->temp_dir.path() / "images/0.png"), "zero");
}

TEST(LoadPackage, WindowSizeRoundsHalfAwayFromZero) {
    WorkDir dir;
    std::string doc = image_document({});
    // The replaced text, "width":16, is 10 characters long, and so is "height":9 below. If the
    // document no longer contained either one, replace would throw and the test would fail instead
    // of checking unchanged sizes.
    doc.replace(doc.find(R"("width":16)"), 10, R"("width":1919.5)");
    doc.replace(doc.find(R"("height":9)"), 10, R"("height":0.4)");
    testing::write_zip("p.vlpkg", {stored("scenes/s0.json", doc),
                                   stored("vlpackage.json", manifest({"scenes/s0.json"}, "{}", 0))});
    auto loaded = load_package("p.vlpkg");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    // 1919.5 becomes 1920 and 0.4 becomes 0. The loader passes on a height of 0 and the manifest's
    // rate of 0 without refusing the package.
    EXPECT_EQ(loaded->width, 1920u);
    EXPECT_EQ(loaded->height, 0u);
    EXPECT_EQ(loaded->fps, 0u);
}

}  // namespace
}  // namespace player::open
