/*
 * Drives the config parser through tables of TOML texts and compares the outcome with a hand-built
 * config or a diagnostic. Successful rows compare whole configs, so a key that leaks into another
 * field fails too. Failing rows look at the first and last line of the message, while separate
 * tests pin the layout between them, the syntax errors and the file errors that arise before
 * parsing.
 */
#include "server/config/project_config.h"

#include <gtest/gtest.h>

#include "server/run_init.h"
#include "server/subprocess_support.h"

namespace server::config {
namespace {

// Starts from a default config, so a row states just the fields its text sets and the comparison
// still covers the untouched ones.
ProjectConfig with(std::function<void(ProjectConfig&)> edit) {
    ProjectConfig c;
    edit(c);
    return c;
}

// Looks the file up in the project template, so the table checks the very text that the template
// carries. With no such file the result is an empty text, which the first row expects to load as
// plain defaults.
std::string init_toml() {
    for (auto& f : project_template())
        if (f.path == "velloran.toml") return std::string(f.content);
    return {};
}

struct Loads {
    std::string toml;
    ProjectConfig expected;
};

TEST(ProjectConfig, LoadsTable) {
    // The fps rows cover both ends of the 32-bit range, 0 and 4294967295, and TOML's other integer
    // spellings: 0x1E is 16 + 14 = 30. A prologue path is kept as written, whether empty or naming
    // a file that does not exist, and directories keep their order and duplicates.
    const Loads cases[] = {
        {"", ProjectConfig{}},
        {init_toml(), with([](auto& c) { c.prologue = "prologue.py"; })},
        {"fps = 0", with([](auto& c) { c.fps = 0; })},
        {"fps = 4294967295", with([](auto& c) { c.fps = 4294967295u; })},
        {"fps = 0x1E", with([](auto& c) { c.fps = 30; })},
        {"fps = 1_000", with([](auto& c) { c.fps = 1000; })},
        {"prologue = \"\"", with([](auto& c) { c.prologue = ""; })},
        {"prologue = \"missing/file.py\"", with([](auto& c) { c.prologue = "missing/file.py"; })},
        // Keys are matched exactly; anything else is ignored with its value.
        {"FPS = \"x\"\nfont_aliases = 1\nfont-directories = [1]\nPrologue = 2", ProjectConfig{}},
        {"fps = 30\n[whatever]\nfps = \"not read\"\n[whatever.deeper]\nx = 1", with([](auto& c) { c.fps = 30; })},
        {"font_directories = []", ProjectConfig{}},
        {"font_directories = [\"b\", \"a\", \"b\"]",
         with([](auto& c) { c.font_directories = {"b", "a", "b"}; })},
        // One alias map, whatever the table syntax.
        {"[font-aliases]\nserif = \"Noto Serif\"\nmonospace = \"Fira Code\"\n",
         with([](auto& c) { c.font_aliases = {{"serif", "Noto Serif"}, {"monospace", "Fira Code"}}; })},
        {"font-aliases = { serif = \"Noto Serif\", monospace = \"Fira Code\" }",
         with([](auto& c) { c.font_aliases = {{"serif", "Noto Serif"}, {"monospace", "Fira Code"}}; })},
        {"font-aliases.serif = \"Noto Serif\"\nfont-aliases.monospace = \"Fira Code\"",
         with([](auto& c) { c.font_aliases = {{"serif", "Noto Serif"}, {"monospace", "Fira Code"}}; })},
        {"[font-aliases]\n", ProjectConfig{}},
    };
    for (const Loads& c : cases) {
        SCOPED_TRACE(c.toml);
        auto got = ProjectConfig::parse(c.toml);
        // Has to stop the test here, because the next line takes the value of a result that must
        // hold one.
        ASSERT_TRUE(got.ok()) << got.error().message;
        EXPECT_TRUE(got.value() == c.expected);
    }
}

struct Fails {
    std::string toml;
    std::string header;       // first line of the diagnostic
    std::string description;  // its last line
};

TEST(ProjectConfig, FailuresPointAtTheValue) {
    // Columns are 1-based and point at the value: "fps = " fills six columns, so the value starts
    // at 7. In the mixed array the bad element is blamed, not the array: the bracket stands at
    // column 20 and the 1 at column 26. Floats are printed from their value, so 24e0 is reported
    // as 24.0.
    const Fails cases[] = {
        {"fps = 4294967296", "TOML parse error at line 1, column 7",
         "invalid value: integer `4294967296`, expected u32"},
        {"fps = -1", "TOML parse error at line 1, column 7", "invalid value: integer `-1`, expected u32"},
        {"fps = 24.0", "TOML parse error at line 1, column 7", "invalid type: floating point `24.0`, expected u32"},
        {"fps = 24e0", "TOML parse error at line 1, column 7", "invalid type: floating point `24.0`, expected u32"},
        {"fps = \"24\"", "TOML parse error at line 1, column 7", "invalid type: string \"24\", expected u32"},
        {"fps = true", "TOML parse error at line 1, column 7", "invalid type: boolean `true`, expected u32"},
        {"prologue = 5", "TOML parse error at line 1, column 12", "invalid type: integer `5`, expected a string"},
        {"font_directories = \"fonts\"", "TOML parse error at line 1, column 20",
         "invalid type: string \"fonts\", expected a sequence"},
        {"font_directories = [\"a\", 1]", "TOML parse error at line 1, column 26",
         "invalid type: integer `1`, expected a string"},
        {"font-aliases = \"serif\"", "TOML parse error at line 1, column 16",
         "invalid type: string \"serif\", expected a map"},
        // Below a table header, keys belong to that table.
        {"[font-aliases]\nserif = \"A\"\nfps = 30", "TOML parse error at line 3, column 7",
         "invalid type: integer `30`, expected a string"},
        // The first failing key in document order wins, not in key order.
        {"prologue = 1\nfps = \"x\"", "TOML parse error at line 1, column 12",
         "invalid type: integer `1`, expected a string"},
    };
    for (const Fails& c : cases) {
        SCOPED_TRACE(c.toml);
        auto got = ProjectConfig::parse(c.toml);
        ASSERT_FALSE(got.ok());
        const std::string& m = got.error().message;
        ASSERT_EQ(m.back(), '\n');
        EXPECT_EQ(m.substr(0, m.find('\n')), c.header);
        // Drops the final line break first; otherwise the search from the end would find that one
        // and the last line would come out empty.
        std::string last = m.substr(0, m.size() - 1);
        EXPECT_EQ(last.substr(last.rfind('\n') + 1), c.description);
    }
}

TEST(ProjectConfig, DiagnosticLayout) {
    auto got = ProjectConfig::parse("# frame rate\nfps = \"24\"\n");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message,
              "TOML parse error at line 2, column 7\n"
              "  |\n"
              "2 | fps = \"24\"\n"
              "  |       ^^^^\n"
              "invalid type: string \"24\", expected u32\n");

    // Columns count characters; the gutter widens with the line number.
    std::string text(9, '\n');
    text += "x = \"\xC3\xA9\xC3\xA9\" @\n";
    got = ProjectConfig::parse(text);
    ASSERT_FALSE(got.ok());
    const std::string& m = got.error().message;
    EXPECT_EQ(m.substr(0, m.find('\n')), "TOML parse error at line 10, column 10");
    EXPECT_NE(m.find("\n   |\n10 | x = \"\xC3\xA9\xC3\xA9\" @\n   |          ^\n"), std::string::npos) << m;
}

TEST(ProjectConfig, SyntaxErrors) {
    // A key given twice: the diagnostic names the key and nothing of the file is used.
    auto dup = ProjectConfig::parse("fps = 24\nfps = 25\n");
    ASSERT_FALSE(dup.ok());
    // The 29 characters end at the "c" of "column", which fixes the line of the second fps and
    // leaves its column open.
    EXPECT_EQ(dup.error().message.substr(0, 29), "TOML parse error at line 2, c");
    EXPECT_NE(dup.error().message.find("'fps'"), std::string::npos) << dup.error().message;

    // The mark stays on the line even when the reader stops at its end.
    auto cut = ProjectConfig::parse("fps = ");
    ASSERT_FALSE(cut.ok());
    const std::string& m = cut.error().message;
    // The text has six characters and the caret stands under the sixth, the trailing space, rather
    // than past the end of the line.
    EXPECT_NE(m.find("\n1 | fps = \n  |      ^\n"), std::string::npos) << m;
    auto empty_line = ProjectConfig::parse("\"unterminated\n");
    ASSERT_FALSE(empty_line.ok());
    EXPECT_NE(empty_line.error().message.find("^"), std::string::npos);
}

TEST(ProjectConfig, ReadFailures) {
    testing::TempDir dir;
    auto missing = ProjectConfig::load(dir.path() / "velloran.toml");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

    // The path exists but is no file, and the message names it, unlike the one for a missing file.
    auto directory = ProjectConfig::load(dir.path());
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().message, dir.path().string() + " is a directory");

    // The byte 0xFF never occurs in UTF-8. The error carries no TOML position, as the encoding is
    // refused before the parser's diagnostics come into play.
    testing::write_file(dir.path() / "bad.toml", "prologue = \"\xff\"\n");
    auto bad = ProjectConfig::load(dir.path() / "bad.toml");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "stream did not contain valid UTF-8");

    testing::write_file(dir.path() / "good.toml", "fps = 12\n");
    auto good = ProjectConfig::load(dir.path() / "good.toml");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good->fps, 12u);
}

}  // namespace
}  // namespace server::config
