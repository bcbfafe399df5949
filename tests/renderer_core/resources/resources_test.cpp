/*
 * Checks the fonts shared by the whole process: the one Resources instance, the directories and
 * aliases given to it, the walk that finds font files, and the FontCollection type. Tests of the
 * instance load files from a fresh temporary directory, then read the outcome from captured log
 * lines or from the widths and outlines of text laid out afterwards. What a test loads or sets
 * stays in the instance for later tests in the same process, so a test allows for a family that is
 * already known. The tests of walkdir and FontCollection work without the instance.
 */
#include "renderer_core/resources/resources.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/temp_dir.h"
#include "renderer_core/support/log_capture.h"
#include "renderer_core/support/test_fonts.h"
#include "renderer_core/text_layout/text_layout.h"
#include "renderer_core/text_layout/text_support.h"

namespace renderer_core::resources {
namespace {

namespace fs = std::filesystem;
using scene::TextAlign;
using test_support::span_child;
using test_support::SpanSpec;

const char* const kWoff2 = "VellTestSerif.woff2";
const char* const kWoff2Family = "Velloran Test Serif";

// A fresh directory below the system temporary directory, removed at the end of the test.
class TempDir {
public:
    const fs::path& path() const { return dir_.path(); }
    fs::path operator/(const char* name) const { return path() / name; }

private:
    base::TempDir dir_ = std::move(base::TempDir::create("velloran-fonts-").value());
};

void write_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

void copy_fixture(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(fs::path(test_support::test_fonts_dir()) / kWoff2, to, fs::copy_options::overwrite_existing);
}

// Setup runs once for the suite. The helpers lay out a single span, so that a test can recognise
// the font used by the width or the shape it gives.
class ResourcesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test_support::init_test_resources(); }
    static Resources& res() { return Resources::get(); }

    static float width_of(const SpanSpec& s) {
        return text_layout::measure_text({span_child(s)}, std::nullopt, TextAlign::Left).first;
    }
    static text_layout::LayoutResult layout(const SpanSpec& s) {
        return text_layout::layout_text({span_child(s)}, std::nullopt, TextAlign::Left);
    }
    // A glyph's outline moved to its own pen position and baseline.
    static path_utils::PathVerbs at_origin(const glyph_cache::CachedGlyph& g) {
        path_utils::PathVerbs v = g.verbs();
        for (auto& p : v) {
            p.x1 -= g.x, p.y1 -= g.baseline;
            if (p.kind == path_utils::PathVerb::Kind::QuadTo || p.kind == path_utils::PathVerb::Kind::CubicTo)
                p.x2 -= g.x, p.y2 -= g.baseline;
            if (p.kind == path_utils::PathVerb::Kind::CubicTo) p.x3 -= g.x, p.y3 -= g.baseline;
            // The subtraction above ran for Close too, which has no point. Left alone, the same
            // letter at x = 0 and at x = 24 would end in Close verbs 24 apart and compare as
            // different.
            if (p.kind == path_utils::PathVerb::Kind::Close) p = path_utils::PathVerb::close();
        }
        return v;
    }
    // Compares the kind and the first point of each verb, to within 0.001. Two empty outlines
    // count as different, so glyphs without a shape cannot pass as a match.
    static bool same_outline(const path_utils::PathVerbs& a, const path_utils::PathVerbs& b) {
        if (a.size() != b.size() || a.empty()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].kind != b[i].kind || std::fabs(a[i].x1 - b[i].x1) > 1e-3 || std::fabs(a[i].y1 - b[i].y1) > 1e-3)
                return false;
        return true;
    }
    static path_utils::PathVerbs glyph(const SpanSpec& s, size_t i = 0) {
        auto r = layout(s);
        return at_origin(r.lines[0]->glyphs.at(i));
    }
};

TEST_F(ResourcesTest, InitTwiceKeepsTheFirstInstance) {
    Resources* first = &Resources::get();
    Resources::init();
    EXPECT_EQ(&Resources::get(), first);
    EXPECT_TRUE(Resources::initialized());
}

TEST(ResourcesDeathTest, GetBeforeInitIsFatal) {
    // The check needs a process in which init() has not run. The test therefore uses no fixture,
    // and the threadsafe style starts the binary anew for each check, with this test alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Resources::get(), "renderer_core::Resources::init\\(\\) must be called before rendering");
    EXPECT_DEATH(text_layout::measure_text({span_child({"x"})}, std::nullopt, TextAlign::Left),
                 "renderer_core::Resources::init\\(\\) must be called before rendering");
}

TEST(Walkdir, FilesBeforeSubdirectoriesAndLinkCyclesEnd) {
    TempDir dir;
    write_file(dir / "a.ttf", "x");
    write_file(dir / "sub1/b.ttf", "x");
    write_file(dir / "sub1/deep/c.ttf", "x");
    write_file(dir / "sub2/.hidden.otf", "x");
    fs::create_directory_symlink(dir.path(), dir / "loop");          // back to the root
    fs::create_directory_symlink("..", dir / "sub1/deep/up");         // back to sub1
    fs::create_symlink(dir / "missing", dir / "broken.ttf");          // a broken link is a file

    std::vector<fs::path> files = walkdir(dir.path());
    std::vector<std::string> rel;
    for (const auto& f : files) rel.push_back(f.lexically_relative(dir.path()).string());
    // Order among the entries of one directory is left open, so the full list is compared sorted.
    // It also shows that the looping links add nothing: a.ttf appears once.
    std::vector<std::string> sorted = rel;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"a.ttf", "broken.ttf", "sub1/b.ttf", "sub1/deep/c.ttf",
                                                "sub2/.hidden.otf"}));
    auto pos = [&](const std::string& s) { return std::find(rel.begin(), rel.end(), s) - rel.begin(); };
    // The order that counts is that a directory's files come before anything below its
    // subdirectories.
    EXPECT_LT(pos("a.ttf"), pos("sub1/b.ttf"));
    EXPECT_LT(pos("broken.ttf"), pos("sub2/.hidden.otf"));
    EXPECT_LT(pos("sub1/b.ttf"), pos("sub1/deep/c.ttf"));

    EXPECT_TRUE(walkdir(dir / "does-not-exist").empty());
}

TEST_F(ResourcesTest, LoadsFontFilesByExtension) {
    TempDir dir;
    copy_fixture(dir / "Font.TTF");            // a font by content, whatever the extension says
    copy_fixture(dir / "sub/font.ttf.bak");
    copy_fixture(dir / ".ttf");
    copy_fixture(dir / "font");
    write_file(dir / "notes.otf", "not a font at all");
    fs::create_symlink(dir / "nowhere", dir / "gone.woff");

    test_support::LogCapture log("renderer_core::resources=debug");
    res().load_font_directories({dir.path()});
    auto loaded = log.matching("loaded font ");
    ASSERT_EQ(loaded.size(), 2u);
    std::string all = loaded[0] + loaded[1];
    EXPECT_NE(all.find((dir / "Font.TTF").string()), std::string::npos);
    EXPECT_NE(all.find((dir / "notes.otf").string()), std::string::npos);
    EXPECT_NE(loaded[0].find("DEBUG"), std::string::npos);
    auto failed = log.matching("failed to load font ");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find((dir / "gone.woff").string() + ": No such file or directory"), std::string::npos);
    EXPECT_NE(failed[0].find("WARN"), std::string::npos);
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(ResourcesTest, FontFilesThatAreNotRegularOrTooLargeAreSkipped) {
    // Each is logged and skipped without blocking or allocating, and the walk goes on.
    struct Case {
        const char* name;
        void (*make)(const fs::path&);  // creates the file
        const char* error;
    };
    // All three pass by extension and are stopped by what they are. Opening a FIFO that has no
    // writer would block, and /dev/zero has no end; the link to it is judged by its target.
    const Case cases[] = {
        {"x.ttf", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         " is not a regular file"},
        {"z.ttf", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         " is not a regular file"},
        {"huge.ttf",  // sparse: takes no disk space
         [](const fs::path& p) {
             // resize_file needs an existing file, so an empty one is made first. The new size is
             // 2^30 + 1 = 1 073 741 825 bytes, one over the limit.
             std::ofstream{p};
             fs::resize_file(p, (std::uintmax_t(1) << 30) + 1);
         },
         " is larger than 1 GiB"},
    };
    test_support::LogCapture log("renderer_core::resources=debug");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new directory, as the log runs on through all of them and lines are
        // picked out by this path.
        TempDir dir;
        c.make(dir / c.name);
        // Files come before subdirectories in the walk, so this font is reached only after the
        // file above was skipped.
        copy_fixture(dir / "sub/ok.woff2");
        res().load_font_directories({dir.path()});
        auto failed = log.matching("failed to load font " + dir.path().string());
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_NE(failed[0].find((dir / c.name).string() + c.error), std::string::npos) << failed[0];
        EXPECT_EQ(log.count("loaded font " + dir.path().string()), 1u);
    }
}

TEST_F(ResourcesTest, DirectoriesLoadOnceByAbsolutePath) {
    TempDir dir;
    copy_fixture(dir / "one/a.woff2");
    copy_fixture(dir / "two/rel/b.woff2");
    test_support::LogCapture log("renderer_core::resources=debug");

    // All three spellings stand for one absolute path: the trailing slash is dropped and
    // two/../one becomes one. The counts cover the whole log so far, so an unchanged number means
    // that nothing was loaded again.
    res().load_font_directories({dir / "one", dir / "one/", dir / "two/../one"});
    EXPECT_EQ(log.count("loaded font "), 1u);
    res().load_font_directories({dir / "one"});
    EXPECT_EQ(log.count("loaded font "), 1u);

    // A relative directory resolves against the current directory of the call.
    fs::path old_cwd = fs::current_path();
    // The working directory belongs to the process, so it is put back before any check.
    fs::current_path(dir / "two");
    res().load_font_directories({"rel"});
    fs::current_path(old_cwd);
    EXPECT_EQ(log.count("loaded font "), 2u);
    res().load_font_directories({dir / "two/rel"});
    EXPECT_EQ(log.count("loaded font "), 2u);

    auto dirs = res().font_directories();
    EXPECT_EQ(std::count(dirs.begin(), dirs.end(), dir / "one"), 1);
    EXPECT_EQ(std::count(dirs.begin(), dirs.end(), dir / "two/rel"), 1);
}

TEST_F(ResourcesTest, MissingDirectoryIsRecordedSilently) {
    TempDir dir;
    test_support::LogCapture log("trace");
    // The path is kept in font_directories() although there was nothing to read.
    res().load_font_directories({dir / "absent"});
    auto dirs = res().font_directories();
    EXPECT_NE(std::find(dirs.begin(), dirs.end(), dir / "absent"), dirs.end());
    EXPECT_EQ(log.count("renderer_core::resources"), 0u);
}

TEST_F(ResourcesTest, Woff2FontFromDirectoryLaysOutWithFallback) {
    // Before the directory is loaded the family is unknown and text falls back to sans-serif.
    if (!res().font_collection().has_family(kWoff2Family))
        EXPECT_NEAR(width_of({"Abc", 40, kWoff2Family}), width_of({"Abc", 40, "DejaVu Sans"}), 1e-3);

    TempDir dir;
    copy_fixture(dir / "fonts" / kWoff2);
    res().load_font_directories({dir / "fonts"});

    // The same text now takes the new font's shapes: lines shaped before are not reused.
    auto r = layout({"Ab1", 40, kWoff2Family});
    const auto& g = r.lines[0]->glyphs;
    ASSERT_EQ(g.size(), 3u);
    // The subset keeps DejaVu Serif's letters ...
    EXPECT_TRUE(same_outline(at_origin(g[0]), glyph({"A", 40, "DejaVu Serif"})));
    // Shows that the letters of the two families differ, without which the match above would say
    // little.
    EXPECT_FALSE(same_outline(at_origin(g[0]), glyph({"A", 40, "DejaVu Sans"})));
    // ... and has no digits: "1" comes from the fallback font (sans-serif first).
    EXPECT_TRUE(same_outline(at_origin(g[2]), glyph({"1", 40, "DejaVu Sans"})));
    EXPECT_NEAR(width_of({"Abc", 40, kWoff2Family}), width_of({"Abc", 40, "DejaVu Serif"}), 1e-3);
    // Decoration metrics come from the registered face.
    ASSERT_TRUE(r.lines[0]->span_metrics[0].has_value());
    // The underline lies at -40 of 2048 units per em; at size 40 that is -40 / 2048 × 40 =
    // -0.78125.
    EXPECT_NEAR(r.lines[0]->span_metrics[0]->underline_offset, -40.0f / 2048 * 40, 1e-3);
}

TEST_F(ResourcesTest, FontAliases) {
    test_support::LogCapture log("renderer_core::resources=debug");
    // Narrow letters show the change to a monospaced font clearly, as an "i" is as wide there as
    // any other letter. The alias stays set after the test; the other tests here name DejaVu Serif
    // itself instead of "serif".
    const float serif_before = width_of({"iiii", 30, "serif"});
    EXPECT_NEAR(serif_before, width_of({"iiii", 30, "DejaVu Serif"}), 1e-3);

    // Generic names are trimmed but must match in case; family names match in any case. So the
    // first pair is taken silently, "Serif" and "sans" are refused as generic names, and "cursive"
    // fails on its family: three warnings in all.
    res().set_font_aliases({{" serif ", "dejavu sans MONO"}, {"Serif", "DejaVu Sans"}, {"sans", "DejaVu Sans"},
                            {"cursive", "No Such Family"}});
    EXPECT_EQ(log.count("font-aliases: unknown generic family 'Serif'"), 1u);
    EXPECT_EQ(log.count("font-aliases: unknown generic family 'sans'"), 1u);
    EXPECT_EQ(log.count("font-aliases: font not found 'No Such Family'"), 1u);
    EXPECT_EQ(log.count("WARN"), 3u);
    // The alias applies at once, also to a text laid out before with the old family.
    EXPECT_NEAR(width_of({"iiii", 30, "serif"}), width_of({"iiii", 30, "DejaVu Sans Mono"}), 1e-3);
    EXPECT_NE(width_of({"iiii", 30, "serif"}), serif_before);
}

TEST_F(ResourcesTest, AliasToAFamilyLoadedLater) {
    TempDir dir;
    copy_fixture(dir / "late" / kWoff2);
    test_support::LogCapture log("renderer_core::resources=warn");
    // Checks against a family name that only the fixture has, in other letter case.
    res().set_font_aliases({{"fantasy", "VELLORAN test serif"}});
    if (!res().font_collection().has_family(kWoff2Family)) {
        EXPECT_EQ(log.count("font-aliases: font not found 'VELLORAN test serif'"), 1u);
    }
    res().load_font_directories({dir / "late"});
    // Drops a warning from the first call, so zero lines below means that the same alias is
    // accepted once the family is loaded.
    log.clear();
    res().set_font_aliases({{"fantasy", "VELLORAN test serif"}});
    EXPECT_EQ(log.lines().size(), 0u);
    EXPECT_NEAR(width_of({"Abc", 30, "fantasy"}), width_of({"Abc", 30, "DejaVu Serif"}), 1e-3);
}

TEST_F(ResourcesTest, EmptyDirectoryPathLoadsNothing) {
    test_support::LogCapture log("renderer_core::resources=debug");
    // Made absolute, an empty path could turn into the working directory. No line even at debug
    // level means that no font file was tried.
    res().load_font_directories({fs::path()});
    EXPECT_EQ(log.lines().size(), 0u);
}

TEST(FontCollection, GenericNamesAndFolding) {
    EXPECT_EQ(parse_generic_family("sans-serif"), GenericFamily::SansSerif);
    EXPECT_EQ(parse_generic_family("fangsong"), GenericFamily::FangSong);
    EXPECT_EQ(parse_generic_family("ui-rounded"), GenericFamily::UiRounded);
    // The lookup is exact, in case and in blanks; the trimming that the alias test relies on is
    // not done here.
    EXPECT_FALSE(parse_generic_family("Serif"));
    EXPECT_FALSE(parse_generic_family(" serif"));
    // Every value below the count must have a name that parses back to it, so a new enumerator
    // needs its name in both directions.
    for (size_t i = 0; i < kGenericFamilyCount; ++i)
        EXPECT_EQ(parse_generic_family(generic_family_name(GenericFamily(i))), GenericFamily(i));
    EXPECT_EQ(fold_family_name("DejaVu Sans"), "dejavu sans");
    // Folding goes beyond ASCII: É and Ä take two bytes each in UTF-8, so lowering single bytes
    // would not do.
    EXPECT_EQ(fold_family_name("ÉCOLE Ä"), "école ä");
}

TEST(FontCollection, RegistersOnlyFontData) {
    FontCollection fc;
    const uint64_t g0 = fc.generation();
    EXPECT_EQ(fc.register_fonts({}), 0u);
    std::vector<uint8_t> junk(100, 7);
    EXPECT_EQ(fc.register_fonts(junk), 0u);
    EXPECT_EQ(fc.generation(), g0);

    std::ifstream in(fs::path(test_support::test_fonts_dir()) / kWoff2, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(fc.register_fonts(bytes), 1u);
    EXPECT_NE(fc.generation(), g0);
    EXPECT_TRUE(fc.has_family("velloran test serif"));
    auto snap = fc.snapshot();
    ASSERT_EQ(snap->faces.size(), 1u);
    // The face keeps the family name as the font writes it, while the generic lists hold the
    // folded form and has_family accepts it.
    EXPECT_EQ(snap->faces[0]->family, kWoff2Family);
    EXPECT_EQ(snap->faces[0]->style, FontStyle::Normal);
    EXPECT_TRUE(covers(*snap->faces[0]->coverage, U'A'));
    EXPECT_FALSE(covers(*snap->faces[0]->coverage, U'1'));

    // A copy shares later changes.
    FontCollection copy = fc;
    fc.set_generic_family(GenericFamily::Serif, kWoff2Family);
    EXPECT_EQ(copy.generation(), fc.generation());
    // Read through copy although the change went through fc: both stand on the same state. Index 0
    // is the list for GenericFamily::Serif.
    EXPECT_EQ(copy.snapshot()->generics[0], std::vector<std::string>{"velloran test serif"});
}

}  // namespace
}  // namespace renderer_core::resources
