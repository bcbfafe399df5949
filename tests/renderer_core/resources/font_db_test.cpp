/*
 * Checks how a font database is put together from a Fontconfig setup and extra directories, and
 * how SVG text is drawn with it. The fixture first points Fontconfig at an empty directory, so a
 * database holds just what a test copies in; tests then list its families, or parse SVG with it
 * and compare pixels. Environment, working directory and font faces belong to the whole process,
 * so the first two are put back after a change. Several tests draw from two threads, because Pango
 * keeps a default font map for each thread while the faces beneath are shared.
 */
#include "renderer_core/resources/font_db.h"

#include <barrier>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include <cairo.h>
#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include "renderer_core/image_cache/svg_render_support.h"
#include "renderer_core/image_cache/svg_parse.h"
#include "renderer_core/support/log_capture.h"

namespace renderer_core::resources {
namespace {
namespace fs = std::filesystem;

const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// The families of every font a database holds.
std::set<std::string> families(const FontDb& db) {
    std::set<std::string> out;
    // An empty pattern matches every font, and the object set limits the result to the family. The
    // returned set is owned here and its strings belong to it, so each name is copied before
    // FcFontSetDestroy.
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = FcFontList(db.config(), pattern, objects);
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8* family = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch)
            out.insert(reinterpret_cast<const char*>(family));
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return out;
}

// Gives each test its own directory and a Fontconfig setup that finds no system fonts, so an
// expected family list can be exact. The variables are saved first and restored afterwards.
class FontDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("velloran-fontdb-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "empty");
        for (const char* var : {"FONTCONFIG_FILE", "XDG_CONFIG_HOME", "HOME"}) {
            // The value is copied because a later setenv may overwrite what getenv points to.
            // nullopt marks an unset variable, which TearDown must remove rather than set to an
            // empty string.
            const char* v = std::getenv(var);
            saved_.emplace_back(var, v ? std::optional<std::string>(v) : std::nullopt);
        }
        // A configuration that names one empty directory: no system fonts, no fallback.
        write_file(dir_ / "empty.conf",
                   "<?xml version=\"1.0\"?><fontconfig><dir>" + (dir_ / "empty").string() + "</dir><cachedir>" +
                       (dir_ / "cache").string() + "</cachedir></fontconfig>");
        ::setenv("FONTCONFIG_FILE", (dir_ / "empty.conf").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [var, value] : saved_) {
            if (value) ::setenv(var.c_str(), value->c_str(), 1);
            else ::unsetenv(var.c_str());
        }
        fs::remove_all(dir_);
    }

    fs::path dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs read_system_config with a loader that only records paths, so expected lists the files
// tried, in order, a failing one included. The env braces hold FONTCONFIG_FILE, the XDG directory
// and HOME, in that order.
TEST_F(FontDbTest, ConfigFileChoice) {
    fs::path sys = dir_ / "etc";
    write_file(sys / "local.conf", "");
    write_file(sys / "fonts.conf", "");
    write_file(dir_ / "xdg/fontconfig/fonts.conf", "");
    write_file(dir_ / "home/.config/fontconfig/fonts.conf", "");
    write_file(dir_ / "own.conf", "");
    // This user file is a link to the system's fonts.conf. The last case reads it under the link's
    // name and then leaves out fonts.conf, being the same file.
    fs::create_directories(dir_ / "xdg_link/fontconfig");
    fs::create_symlink(sys / "fonts.conf", dir_ / "xdg_link/fontconfig/fonts.conf");

    auto p = [&](const char* rel) { return (dir_ / rel).string(); };
    struct Case {
        const char* name;
        FontConfigEnv env;
        bool user_parses;
        std::vector<std::string> expected;
    };
    const std::string local = (sys / "local.conf").string(), fonts = (sys / "fonts.conf").string();
    // FONTCONFIG_FILE decides alone: if it names a file that does not exist, nothing is tried. An
    // XDG directory without a file rules out HOME too, although HOME has a fonts.conf here.
    // local.conf comes in only when no user file was read: a user file that parses gives user,
    // fonts; one that fails gives user, local, fonts.
    const Case cases[] = {
        {"FONTCONFIG_FILE alone", {p("own.conf"), p("xdg"), p("home")}, true, {p("own.conf")}},
        {"FONTCONFIG_FILE missing", {p("nope.conf"), p("xdg"), p("home")}, true, {}},
        {"user file read", {{}, p("xdg"), p("home")}, true, {p("xdg/fontconfig/fonts.conf"), fonts}},
        {"user file fails", {{}, p("xdg"), p("home")}, false, {p("xdg/fontconfig/fonts.conf"), local, fonts}},
        {"HOME when no XDG", {{}, {}, p("home")}, true, {p("home/.config/fontconfig/fonts.conf"), fonts}},
        {"XDG without file", {{}, p("empty"), p("home")}, true, {local, fonts}},
        {"no user path", {{}, {}, {}}, true, {local, fonts}},
        {"same file twice", {{}, p("xdg_link"), {}}, true, {p("xdg_link/fontconfig/fonts.conf")}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> loaded;
        read_system_config(
            c.env,
            [&](const fs::path& f) {
                loaded.push_back(f.string());
                // False only for the user's fonts.conf when user_parses is false. The system has a
                // file of that name too, so the parent directory tells them apart: etc/fonts.conf
                // still succeeds.
                return c.user_parses || f.filename() != "fonts.conf" || f.parent_path() == sys;
            },
            sys);
        EXPECT_EQ(loaded, c.expected) << c.name;
    }
}

// The three refused names hold DejaVu Sans Mono, a family that no accepted file has, so taking one
// of them would add a third name to the set. The suffix counts in all lower or all upper case;
// mono.Ttf is neither.
TEST_F(FontDbTest, ExtraDirectoriesTakeTrueTypeAndOpenTypeFilesOnly) {
    fs::path extra = dir_ / "extra";
    fs::create_directories(extra / "sub");
    fs::copy_file(kDejaVu / "DejaVuSans.ttf", extra / "Sans.ttf");
    fs::copy_file(kDejaVu / "DejaVuSerif.ttf", extra / "sub" / "Serif.TTF");
    fs::copy_file(kDejaVu / "DejaVuSansMono.ttf", extra / "mono.woff");
    fs::copy_file(kDejaVu / "DejaVuSansMono.ttf", extra / "mono.Ttf");
    fs::copy_file(kDejaVu / "DejaVuSansMono.ttf", extra / "mono.ttf.bak");
    fs::create_directory_symlink(extra, extra / "sub" / "loop");  // a cycle

    std::shared_ptr<const FontDb> none = FontDbState::build({});
    EXPECT_TRUE(families(*none).empty());
    std::shared_ptr<const FontDb> with = FontDbState::build({dir_ / "missing", extra});
    EXPECT_EQ(families(*with), (std::set<std::string>{"DejaVu Sans", "DejaVu Serif"}));
    EXPECT_NE(none->generation(), with->generation());
    EXPECT_TRUE(families(*none).empty()) << "a database never changes";
}

// A relative directory is taken from where the database is built, and named absolute for the
// judge's worker, which may work from another directory.
TEST_F(FontDbTest, RelativeDirectoriesAreNamedAbsolute) {
    fs::create_directories(dir_ / "extra");
    fs::copy_file(kDejaVu / "DejaVuSans.ttf", dir_ / "extra" / "Sans.ttf");
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    std::shared_ptr<const FontDb> db = FontDbState::build({"extra"});
    // The working directory holds extra/Sans.ttf at this moment, so if the empty name stood for
    // it, DejaVu Sans would turn up in this database.
    std::shared_ptr<const FontDb> empty = FontDbState::build({""});
    fs::current_path(before);
    EXPECT_EQ(db->dirs(), std::vector<fs::path>{dir_ / "extra"});
    EXPECT_EQ(families(*db), std::set<std::string>{"DejaVu Sans"});
    EXPECT_TRUE(families(*empty).empty()) << "an empty name is not the working directory";
}

TEST_F(FontDbTest, MissingConfigurationFallsBackToKnownDirectories) {
    test_support::LogCapture log("debug");

    // The capture runs on through both builds. Silence here means that the single line counted
    // below comes from the second build.
    FontDbState state;  // names an empty directory: no fallback
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(state.dirs.empty());
    ASSERT_NE(state.db, nullptr);

    ::setenv("FONTCONFIG_FILE", (dir_ / "nope.conf").c_str(), 1);
    std::shared_ptr<const FontDb> db = FontDbState::build({});
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("WARN renderer_core::resources: Fallback to loading from known font dir paths."),
              std::string::npos)
        << lines[0];
    EXPECT_TRUE(families(*db).contains("DejaVu Sans")) << "found in /usr/share/fonts";
}

TEST_F(FontDbTest, SvgTextUsesTheFontsItWasParsedWith) {
    fs::path extra = dir_ / "extra";
    fs::create_directories(extra);
    fs::copy_file(kDejaVu / "DejaVuSans.ttf", extra / "Sans.ttf");
    std::shared_ptr<const FontDb> none = FontDbState::build({});
    std::shared_ptr<const FontDb> with = FontDbState::build({extra});

    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="40">)"
                            R"(<text x="2" y="32" font-family="DejaVu Sans" font-size="30">Hi!</text></svg>)";
    auto without_fonts = image_cache::parse_svg(svg, none);
    auto with_fonts = image_cache::parse_svg(svg, with);
    ASSERT_TRUE(without_fonts && with_fonts);
    // One thread draws with both databases in turn: its font map follows each drawing.
    image_cache::testing::Drawn first_with = image_cache::testing::draw_svg(*with_fonts->tree, 120, 40);
    image_cache::testing::Drawn first_without = image_cache::testing::draw_svg(*without_fonts->tree, 120, 40);
    EXPECT_GT(first_with.ink(), 100u);
    EXPECT_NE(first_with.argb, first_without.argb) << "without the font Pango draws replacement boxes";
    // The drawings alternate, so each one with the font follows one without it, and fonts kept
    // from the previous drawing would change the picture.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(image_cache::testing::draw_svg(*with_fonts->tree, 120, 40).argb, first_with.argb) << round;
        // Replacement boxes are not drawn the same way every time; they only must not be the text.
        EXPECT_NE(image_cache::testing::draw_svg(*without_fonts->tree, 120, 40).argb, first_with.argb) << round;
    }
    // Another thread sees the same text.
    std::thread([&] {
        EXPECT_EQ(image_cache::testing::draw_svg(*with_fonts->tree, 120, 40).argb, first_with.argb);
    }).join();
}

// Drawings of "Hi!" in DejaVu Sans between a green and a blue square, with a database of that font.
class SvgTextTest : public FontDbTest {
protected:
    void SetUp() override {
        // The base goes first: it empties dir_ and hides the system fonts. Run after the copy, it
        // would delete the font again.
        FontDbTest::SetUp();
        fs::create_directories(dir_ / "extra");
        fs::copy_file(kDejaVu / "DejaVuSans.ttf", dir_ / "extra" / "Sans.ttf");
        db_ = FontDbState::build({dir_ / "extra"});
    }

    // 120 × 40 pixels showing the drawing's 120 × 40 units whole, or, zoomed in, the top left
    // corner of its blue square.
    std::unique_ptr<image_cache::SvgTree> drawing(double zoom) const {
        // At zoom 100 the viewBox is "90 0 1.2 0.4": 1.2 units spread over 120 pixels, starting
        // where the blue square does. The text lies outside the view but stays in the document,
        // and the blue square comes after it, so blue appears only if the drawing got past the
        // text.
        std::string svg = fmt::format(
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="40" viewBox="{} 0 {} {}">)"
            R"(<rect width="30" height="40" fill="#00ff00"/>)"
            R"(<text x="32" y="32" font-family="DejaVu Sans" font-size="30">Hi!</text>)"
            R"(<rect x="90" width="30" height="40" fill="#0000ff"/></svg>)",
            zoom == 1 ? 0 : 90, 120 / zoom, 40 / zoom);
        auto parsed = image_cache::parse_svg(svg, db_);
        EXPECT_TRUE(parsed);
        return parsed ? std::move(parsed->tree) : nullptr;
    }

    std::shared_ptr<const FontDb> db_;
};

constexpr std::uint32_t kBlue = 0xFF0000FF;  // premultiplied ARGB

TEST_F(SvgTextTest, TextFarBeyondFreeTypeSizesLeavesLaterDrawingsAlone) {
    auto whole = drawing(1);
    image_cache::testing::Drawn before = image_cache::testing::draw_svg(*whole, 120, 40);
    // Each square covers 30 × 40 = 1200 pixels, together 2400; the 100 on top has to come from the
    // text.
    ASSERT_GT(before.ink(), 2400u + 100u) << "two squares and the text";
    // Pango measures the text's font at its size times the zoom: 100-fold is 300 000 pixels,
    // 4000-fold wraps round in Pango's units.
    for (double zoom : {100.0, 4000.0}) {
        SCOPED_TRACE(zoom);
        // The middle pixel shows x = 90 + 60 / 100 = 90.6 at zoom 100 and 90.015 at zoom 4000,
        // both inside the blue square that begins at 90.
        image_cache::testing::Drawn zoomed = image_cache::testing::draw_svg(*drawing(zoom), 120, 40);
        EXPECT_EQ(zoomed.at(60, 20), kBlue) << "the text did not end the drawing";
        EXPECT_EQ(image_cache::testing::draw_svg(*whole, 120, 40).argb, before.argb);
        std::thread([&] { EXPECT_EQ(image_cache::testing::draw_svg(*whole, 120, 40).argb, before.argb); }).join();
    }
}

// What a failed drawing leaves behind: the face of DejaVu Sans (with the options librsvg draws
// with) put in an error state by a size FreeType refuses.
bool put_face_in_error_state() {
    PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans 30px");
    PangoFont* font = pango_context_load_font(context, desc);
    bool done = false;
    if (font) {
        // The scaled font and its face are borrowed from font, so the face's status is read before
        // font is released.
        cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
        cairo_font_face_t* face = cairo_scaled_font_get_font_face(scaled);
        cairo_matrix_t huge, identity;
        cairo_matrix_init_scale(&huge, 1e6, 1e6);
        cairo_matrix_init_identity(&identity);
        // cairo_scaled_font_create returns an error object instead of null, so the result can be
        // destroyed unchecked. The failure at this scale stays recorded on the face, which
        // outlives that object.
        cairo_scaled_font_destroy(cairo_scaled_font_create(face, &huge, &identity, options));
        done = cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS;
        g_object_unref(font);
    }
    pango_font_description_free(desc);
    cairo_font_options_destroy(options);
    g_object_unref(context);
    return done;
}

// Four meetings at the barrier set the order. Before the first, both threads have drawn with a
// sound face; between the first and second this thread spoils the face; before the third both draw
// with it; between the third and fourth the fonts are discarded, and after that both draw again.
TEST_F(SvgTextTest, DiscardedFontsLeaveAFaceInAnErrorStateBehind) {
    auto whole = drawing(1);
    auto draw = [&] { return image_cache::testing::draw_svg(*whole, 120, 40).argb; };
    std::vector<std::uint32_t> before = draw();
    // Another thread, whose font map holds fonts of the same face, draws at each step too.
    std::barrier step(2);
    std::vector<std::uint32_t> other_before, other_in_error, other_after;
    std::thread other([&] {
        other_before = draw();
        step.arrive_and_wait();
        step.arrive_and_wait();  // the face is in an error state
        other_in_error = draw();
        step.arrive_and_wait();
        step.arrive_and_wait();  // fonts discarded
        other_after = draw();
    });
    step.arrive_and_wait();
    // The checks between meetings are EXPECT: an ASSERT would return while the other thread waits
    // at the barrier, and destroying a thread that is not joined ends the process.
    EXPECT_TRUE(put_face_in_error_state());
    step.arrive_and_wait();
    EXPECT_NE(draw(), before) << "the font map's fonts meet the face";
    step.arrive_and_wait();
    // Called by this thread alone while the other waits at the barrier, so neither is drawing. The
    // effect has to reach the other thread's fonts as well, as other_after checks.
    discard_svg_fonts();
    step.arrive_and_wait();
    EXPECT_EQ(draw(), before);
    other.join();
    EXPECT_EQ(other_before, before);
    EXPECT_NE(other_in_error, before) << "the face is shared between the threads' font maps";
    EXPECT_EQ(other_after, before);
}

}  // namespace
}  // namespace renderer_core::resources
