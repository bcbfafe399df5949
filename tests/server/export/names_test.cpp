// The export filename rule and the extension rule.

#include "server/export/names.h"

#include <gtest/gtest.h>

namespace server::exports {
namespace {

// Trimming takes Unicode White_Space from the two ends only, so the space inside "my deck.pdf"
// survives. Single dots are accepted, even a leading one.
TEST(ExportFilename, AcceptedNamesAreTrimmed) {
    const std::pair<std::string, std::string> cases[] = {
        {"talk", "talk"},
        {"  talk  ", "talk"},
        {"\t\n talk.pdf\r\n", "talk.pdf"},
        {"\u00a0\u3000deck\u2003\u202f", "deck"},  // no-break, ideographic, em and narrow spaces
        {"my deck.pdf", "my deck.pdf"},            // inner white space stays
        {"a.b.c", "a.b.c"},
        {".hidden", ".hidden"},
        {"caf\u00e9 \u00fc", "caf\u00e9 \u00fc"},
        {"\u200bzero", "\u200bzero"},  // U+200B is not White_Space
    };
    for (const auto& [in, out] : cases) {
        auto name = check_filename(in);
        // A refused name must end the test here, because the next line dereferences it.
        ASSERT_TRUE(name) << in;
        EXPECT_EQ(*name, out);
    }
}

TEST(ExportFilename, RefusedNames) {
    // These are blank once trimmed, or hold a slash, a backslash, two dots in a row or a NUL. The
    // NUL cases pass their length, since a bare literal would stop at the NUL.
    const std::string cases[] = {"",       "   ",     "\u3000", "a/b",   "x..y",         "my..deck",
                                 "..",     "../up",   "a\\b",   "/abs",  "deck.pdf/",    "...",
                                 std::string("a\0b", 3), std::string("\0", 1)};
    for (const std::string& in : cases) EXPECT_FALSE(check_filename(in)) << in;
}

TEST(ExportFilename, ExtensionIsAppendedUnlessPresentByteForByte) {
    EXPECT_EQ(with_extension("deck.pdf", ".pdf"), "deck.pdf");
    EXPECT_EQ(with_extension("deck", ".pdf"), "deck.pdf");
    // The comparison is case-sensitive, so .PDF does not count as .pdf and a second extension is
    // added.
    EXPECT_EQ(with_extension("deck.PDF", ".pdf"), "deck.PDF.pdf");
    EXPECT_EQ(with_extension("deck.vlpkg", ".vlpkg"), "deck.vlpkg");
    EXPECT_EQ(with_extension("deck.VLPKG", ".vlpkg"), "deck.VLPKG.vlpkg");
    // The dot belongs to the extension, so a bare "pdf" lacks it.
    EXPECT_EQ(with_extension("pdf", ".pdf"), "pdf.pdf");
    EXPECT_EQ(export_path("talk.pdf"), "exports/talk.pdf");
}

}  // namespace
}  // namespace server::exports
