// Reading sequence files: the script list and the four failures.

#include "server/export/sequence.h"

#include <gtest/gtest.h>

#include "server/subprocess_support.h"

namespace server::exports {
namespace {

using server::testing::TempDir;
using server::testing::write_file;

// Elements that are not strings (7, null and the object) are skipped without an error, and a
// repeated name stays: six elements give three scripts, with a.vlpy both first and last.
TEST(Sequence, ScriptsAreTheStringElementsInOrder) {
    auto scripts = parse_sequence(R"({"title": "x", "scene_files": ["a.vlpy", 7, null, "b.vlpy", {"c": 1}, "a.vlpy"]})");
    ASSERT_TRUE(scripts.ok()) << scripts.error().message;
    EXPECT_EQ(*scripts, (std::vector<std::string>{"a.vlpy", "b.vlpy", "a.vlpy"}));
}

TEST(Sequence, TextFailures) {
    // Each pair is an input and the start of its message. Two messages differ only in the
    // underscore: "scene_files" means the key is missing or holds no array, or the top level is no
    // object; "scene files" means the array is there but has no string in it.
    const std::pair<std::string, std::string> cases[] = {
        {"[]", "Sequence has no scene_files"},
        {R"(["a.vlpy"])", "Sequence has no scene_files"},
        {R"({"scenes": ["a.vlpy"]})", "Sequence has no scene_files"},
        {R"({"scene_files": "a.vlpy"})", "Sequence has no scene_files"},
        {R"({"scene_files": null})", "Sequence has no scene_files"},
        {"\"text\"", "Sequence has no scene_files"},
        {R"({"scene_files": []})", "Sequence has no scene files"},
        {R"({"scene_files": [1, null]})", "Sequence has no scene files"},
        {"", "Failed to parse sequence: "},
        {R"({"scene_files": ["a.vlpy"],})", "Failed to parse sequence: "},
        {R"({"scene_files": ["a.vlpy"]} x)", "Failed to parse sequence: "},
    };
    for (const auto& [text, message] : cases) {
        auto scripts = parse_sequence(text);
        ASSERT_FALSE(scripts.ok()) << text;
        EXPECT_TRUE(scripts.error().message.starts_with(message)) << text << " → " << scripts.error().message;
        // The parser's own wording is left open, but it must give a position, so the word "line"
        // has to appear.
        if (message.starts_with("Failed to parse")) {
            EXPECT_NE(scripts.error().message.find("line"), std::string::npos);
        }
    }
}

TEST(Sequence, FileFailures) {
    TempDir dir;
    EXPECT_EQ(read_sequence((dir.path() / "missing.vlsq").native()).error().message,
              "Failed to read sequence: No such file or directory (os error 2)");
    // The byte e9 opens a three-byte sequence in UTF-8, and the quote after it cannot continue
    // one, so the text is invalid before any JSON is parsed.
    write_file(dir.path() / "latin1.vlsq", "{\"scene_files\": [\"caf\xe9\"]}");
    EXPECT_EQ(read_sequence((dir.path() / "latin1.vlsq").native()).error().message,
              "Failed to read sequence: stream did not contain valid UTF-8");
    EXPECT_EQ(read_sequence(dir.path().native()).error().message,
              "Failed to read sequence: " + dir.path().native() + " is a directory");

    // A NUL must not cut the path short: "seq.vlsq\0junk" would otherwise read seq.vlsq.
    write_file(dir.path() / "seq.vlsq", R"({"scene_files": ["a.vlpy"]})");
    // Shows that the plain path reads, so the failure below can only come from the bytes added to
    // it.
    ASSERT_TRUE(read_sequence((dir.path() / "seq.vlsq").native()).ok());
    // The length 5 is needed: built from the literal alone, the string would stop at the NUL and
    // add nothing to the path.
    auto cut = read_sequence((dir.path() / "seq.vlsq").native() + std::string("\0junk", 5));
    ASSERT_FALSE(cut.ok());
    EXPECT_TRUE(cut.error().message.starts_with("Failed to read sequence: ")) << cut.error().message;
}

}  // namespace
}  // namespace server::exports
