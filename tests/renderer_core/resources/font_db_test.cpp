#include "renderer_core/resources/font_db.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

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

class FontDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("velloran-fontdb-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "empty");
        for (const char* var : {"FONTCONFIG_FILE", "XDG_CONFIG_HOME", "HOME"}) {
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

TEST_F(FontDbTest, ConfigFileChoice) {
    fs::path sys = dir_ / "etc";
    write_file(sys / "local.conf", "");
    write_file(sys / "fonts.conf", "");
    write_file(dir_ / "xdg/fontconfig/fonts.conf", "");
    write_file(dir_ / "home/.config/fontconfig/fonts.conf", "");
    write_file(dir_ / "own.conf", "");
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
                return c.user_parses || f.filename() != "fonts.conf" || f.parent_path() == sys;
            },
            sys);
        EXPECT_EQ(loaded, c.expected) << c.name;
    }
}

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

TEST_F(FontDbTest, MissingConfigurationFallsBackToKnownDirectories) {
    test_support::LogCapture log("debug");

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

}  // namespace
}  // namespace renderer_core::resources
