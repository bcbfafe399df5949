// SVG drawings that made the SVG library abort, overflow its stack or loop, and ordinary ones a
// check of our own once refused, through render-png, render-pdf and the service's /frame of the
// real executable: the process lives, what the library fails on is absent (its box as without
// it), the rest is drawn as it would be alone. Each drawing is drawn at two scales, since whether
// the library survives can depend on the scale.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/png_support.h"
#include "server/process_support.h"
#include "server/service/service_support.h"
#include "server/subprocess_support.h"
#include "server/sys/svg_judge_pool.h"
#include "server/sys/svg_judge_launcher.h"
#include "server/ws_support.h"

namespace server::testing {
namespace {

namespace fs = std::filesystem;

enum class Outcome {
    Absent,  // the library fails on it: its box stays as without it
    Drawn,   // drawn as in a document of the drawable ones alone
    Lives,   // the library draws it (or not) without harm: the process goes on
};

// Options of a run whose output (standard error merged in) is uncoloured, killed after `limit`.
RunOptions run_options(std::chrono::seconds limit) {
    RunOptions options;
    options.env = {{"NO_COLOR", "1"}};
    options.merge_stderr = true;
    options.kill_after = limit;
    return options;
}

struct SvgCase {
    std::string name;
    std::string text;
    Outcome at_100;  // the image node 100×100 (the drawing's own size)
    Outcome at_200;  // 200×120
};

constexpr const char* kRoot =
    R"(xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="100" height="100")";

std::string svg(std::string_view body, std::string_view prologue = {}) {
    return fmt::format("{}<svg {}>{}</svg>", prologue, kRoot, body);
}

std::string percent_encoded(std::string_view text) {
    std::string out;
    for (char c : text)
        out += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : fmt::format("%{:02X}", c);
    return out;
}

const std::vector<SvgCase>& cases() {
    static const std::vector<SvgCase> all = [] {
        std::string uses = R"(<rect id="u0" width="10" height="10"/>)";
        for (int i = 1; i <= 2000; ++i) uses += fmt::format(R"(<use id="u{}" href="#u{}"/>)", i, i - 1);
        std::string masks = R"(<mask id="m0"><rect width="100" height="100" fill="white"/></mask>)";
        for (int i = 1; i <= 1000; ++i)
            masks += fmt::format(
                R"x(<mask id="m{}"><rect width="100" height="100" fill="white" mask="url(#m{})"/></mask>)x", i, i - 1);
        std::string groups = R"(<rect id="g0" width="10" height="10"/>)";
        for (int i = 1; i <= 2000; ++i) groups += fmt::format(R"(<g id="g{}"><use href="#g{}"/></g>)", i, i - 1);
        std::string nested, close;
        for (int i = 0; i < 25; ++i) nested += "<g>", close += "</g>";
        // Four nested entities, the last 100 KB long, in 8000 class attributes: 430 KB.
        std::string entities =
            R"(<!DOCTYPE svg [<!ENTITY a "kkkkkkkkkk"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">)"
            R"(<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>)";
        std::string classes;
        for (int i = 0; i < 8000; ++i)
            classes += fmt::format(R"(<rect class="&d;" x="{}" y="{}" width="1" height="1"/>)", i % 100, i / 100);
        std::string embedded = fmt::format(R"(<image width="100" height="100" href="data:image/svg+xml,{}"/>)",
                                           percent_encoded(svg(R"(<text y="50" font-size="1e9">x</text>)")));
        return std::vector<SvgCase>{
            {"ordinary",
             svg(R"(<rect x="10" y="10" width="80" height="60" fill="#3366cc"/><text x="10" y="90">Hi</text>)"),
             Outcome::Drawn, Outcome::Drawn},
            // Larger, the library does not abort but fails a check of Pango's, after which text
            // drawn later in the process comes out wrong: that counts as failing too.
            {"style sheet of 3000000px text",
             svg(R"(<text x="0" y="50">Hi</text>)",
                 R"(<?xml-stylesheet type="text/css" href="data:text/css,text%7Bfont-size:3000000px%7D"?>)"),
             Outcome::Absent, Outcome::Absent},
            {"2000 chained uses", svg("<defs>" + uses + R"(</defs><use href="#u2000"/>)"), Outcome::Absent,
             Outcome::Absent},
            {"1000 chained masks",
             svg("<defs>" + masks + R"x(</defs><rect width="100" height="100" mask="url(#m1000)"/>)x"),
             Outcome::Absent, Outcome::Absent},
            {"2000 levels of a group and a use", svg("<defs>" + groups + R"(</defs><use href="#g2000"/>)"),
             Outcome::Absent, Outcome::Absent},
            {"endless turbulence",
             svg(R"(<filter id="f"><feTurbulence baseFrequency="0.01" numOctaves="1000000000"/></filter>)"
                 R"x(<rect width="100" height="100" filter="url(#f)"/>)x"),
             Outcome::Absent, Outcome::Absent},
            {"150% in 25 groups",
             svg(R"(<style>text{font-size:150%}</style>)" + nested + R"(<text x="0" y="50">Hi</text>)" + close),
             Outcome::Drawn, Outcome::Drawn},
            {"1.2em through a use",
             svg(R"(<style>.big{font-size:1.2em}</style>)"
                 R"(<defs><g id="a"><text class="big" x="0" y="50">Hi</text></g></defs><use id="u" xlink:href="#a"/>)"),
             Outcome::Drawn, Outcome::Drawn},
            {"font size 1e9", svg(R"(<text y="50" font-size="1e9">x</text>)"), Outcome::Absent, Outcome::Absent},
            {"embedded drawing of font size 1e9", svg(embedded), Outcome::Absent, Outcome::Absent},
            {"entities in 8000 classes", svg(classes, entities), Outcome::Lives, Outcome::Lives},
        };
    }();
    return all;
}

struct Scale {
    int width, height;
};
constexpr Scale kScales[] = {{100, 100}, {200, 120}};
constexpr int kGap = 10;

Outcome outcome(const SvgCase& c, int scale) { return scale == 0 ? c.at_100 : c.at_200; }

// Where case `i` lies at scale `s`: a row of boxes, kGap apart.
struct Box {
    int x, y, w, h;
};
Box box(std::size_t i, int s) {
    const Scale sc = kScales[s];
    return {kGap + int(i) * (sc.width + kGap), kGap, sc.width, sc.height};
}

// A document of one scene per scale, each a white row of the image nodes for which `keep` holds,
// under a green 4×4 marker drawn last (drawn only when the frame is).
std::string document(const fs::path& dir, const std::function<bool(const SvgCase&, int scale)>& keep) {
    nlohmann::json scenes = nlohmann::json::array();
    for (int s = 0; s < 2; ++s) {
        nlohmann::json nodes = nlohmann::json::array(), children = nlohmann::json::array();
        for (std::size_t i = 0; i < cases().size(); ++i) {
            if (!keep(cases()[i], s)) continue;
            Box b = box(i, s);
            children.push_back(nodes.size());
            nodes.push_back({{"kind", "image"}, {"file", (dir / fmt::format("case{}.svg", i)).native()},
                             {"x", b.x}, {"y", b.y}, {"w", b.w}, {"h", b.h}, {"keep_aspect", false}});
        }
        children.push_back(nodes.size());
        nodes.push_back({{"kind", "rect"}, {"x", 0}, {"y", 0}, {"w", 4}, {"h", 4}, {"fill", "#00ff00"}});
        const Box last = box(cases().size() - 1, s);
        scenes.push_back({{"name", fmt::format("s{}", s)}, {"width", last.x + last.w + kGap},
                          {"height", last.h + 2 * kGap}, {"frames", 1}, {"background", "#ffffff"},
                          {"children", children}, {"nodes", nodes}});
    }
    return nlohmann::json{{"version", 1}, {"scenes", scenes}}.dump();
}

// Pixels of one frame, 4 bytes (RGBA) or 3 (RGB) each.
struct Image {
    int width = 0, height = 0, channels = 4;
    std::vector<uint8_t> data;

    std::vector<uint8_t> region(const Box& b) const {
        std::vector<uint8_t> out;
        for (int y = b.y; y < b.y + b.h; ++y)
            for (int x = b.x; x < b.x + b.w; ++x)
                for (int c = 0; c < channels; ++c) out.push_back(data[(std::size_t(y) * width + x) * channels + c]);
        return out;
    }
    bool all_white(const Box& b) const {
        for (uint8_t v : region(b))
            if (v != 255) return false;
        return true;
    }
};

Image from_png(const Png& png) { return {int(png.width), int(png.height), 4, png.rgba}; }

// The frames of `got` hold what they should: the marker, every absent case as in `drawable`
// (where it is not), every drawn case as there.
void expect_frames(const std::vector<Image>& got, const std::vector<Image>& drawable, const std::string& what) {
    ASSERT_EQ(got.size(), 2u) << what;
    ASSERT_EQ(drawable.size(), 2u) << what;
    for (int s = 0; s < 2; ++s) {
        ASSERT_EQ(got[s].width, drawable[s].width) << what;
        ASSERT_EQ(got[s].height, drawable[s].height) << what;
        EXPECT_EQ(got[s].region({0, 0, 4, 4}), drawable[s].region({0, 0, 4, 4})) << what << ": the frame is drawn";
        for (std::size_t i = 0; i < cases().size(); ++i) {
            const SvgCase& c = cases()[i];
            SCOPED_TRACE(fmt::format("{} at scale {}: {}", what, s, c.name));
            const Box b = box(i, s);
            switch (outcome(c, s)) {
                case Outcome::Absent:
                    EXPECT_TRUE(drawable[s].all_white(b));
                    EXPECT_TRUE(got[s].region(b) == drawable[s].region(b)) << "drawn, though the library fails on it";
                    break;
                case Outcome::Drawn:
                    EXPECT_FALSE(drawable[s].all_white(b)) << "not drawn even alone";
                    EXPECT_TRUE(got[s].region(b) == drawable[s].region(b)) << "not drawn as alone";
                    break;
                case Outcome::Lives: break;
            }
        }
    }
}

class SvgImages : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::size_t i = 0; i < cases().size(); ++i)
            write_file(dir_.path() / fmt::format("case{}.svg", i), cases()[i].text);
        write_file(dir_.path() / "all.json", document(dir_.path(), [](const SvgCase&, int) { return true; }));
        write_file(dir_.path() / "drawable.json", document(dir_.path(), [](const SvgCase& c, int s) {
                       return outcome(c, s) == Outcome::Drawn;
                   }));
    }

    RunResult velloran(const std::vector<std::string>& args) {
        return run_velloran(args, run_options(std::chrono::seconds(180)));
    }

    std::vector<Image> png_frames(const std::string& doc) {
        fs::path out = dir_.path() / ("png-" + doc);
        RunResult r = velloran({"render-png", (dir_.path() / (doc + ".json")).native(), out.native()});
        EXPECT_EQ(r.signal, 0) << r.out;
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<Image> frames;
        for (int f = 0; f < 2; ++f)
            if (auto png = read_png(out / fmt::format("frame{}.png", f))) frames.push_back(from_png(*png));
        log_ += r.out;
        return frames;
    }

    // The pages of render-pdf's output, rasterised at one pixel a point.
    std::vector<Image> pdf_pages(const std::string& doc) {
        fs::path pdf = dir_.path() / (doc + ".pdf");
        RunResult r = velloran({"render-pdf", (dir_.path() / (doc + ".json")).native(), pdf.native()});
        EXPECT_EQ(r.signal, 0) << r.out;
        EXPECT_EQ(r.status, 0) << r.out;
        log_ += r.out;
        fs::path prefix = dir_.path() / ("page-" + doc);
        RunResult ppm = run_program({"/usr/bin/env", "pdftoppm", "-r", "72", pdf.native(), prefix.native()});
        EXPECT_EQ(ppm.status, 0) << ppm.err;
        std::vector<Image> pages;
        for (int p = 1; p <= 2; ++p) {
            std::ifstream in(prefix.native() + fmt::format("-{}.ppm", p), std::ios::binary);
            std::string magic;
            Image page;
            int max = 0;
            in >> magic >> page.width >> page.height >> max;
            in.get();
            page.channels = 3;
            page.data.resize(std::size_t(page.width) * page.height * 3);
            in.read(reinterpret_cast<char*>(page.data.data()), std::streamsize(page.data.size()));
            if (in && magic == "P6") pages.push_back(std::move(page));
        }
        return pages;
    }

    // Has the service build a script that writes the document `doc`.
    void build(Service& service, const std::string& doc) {
        std::string script = "write_text(" + nlohmann::json(read_file(dir_.path() / (doc + ".json"))).dump() + ")\n";
        write_file(service.project() / "scene.vlpy", script);
        WsClient ws(service.port(), service.with_token("/ws"));
        ws.send_text(R"({"type":"run","path":"scene.vlpy"})");
        auto messages = ws.read_until(is_done);
        ASSERT_FALSE(messages.empty());
        ASSERT_EQ(nlohmann::json::parse(messages.back()).at("exit_code"), 0) << messages.back();
    }

    TempDir dir_;
    std::string log_;
};

TEST_F(SvgImages, RenderPngLivesAndLeavesOutWhatTheLibraryFailsOn) {
    expect_frames(png_frames("all"), png_frames("drawable"), "render-png");
    EXPECT_NE(log_.find("SVG image not drawn path=" + (dir_.path() / "case2.svg").native() +
                        " reason=the SVG library failed on it"),
              std::string::npos)
        << log_;
    EXPECT_NE(log_.find("reason=drawing it took longer than its time limit"), std::string::npos) << log_;
}

TEST_F(SvgImages, RenderPdfLivesAndLeavesOutWhatTheLibraryFailsOn) {
    expect_frames(pdf_pages("all"), pdf_pages("drawable"), "render-pdf");
}

TEST_F(SvgImages, PreviewsLiveAndLeaveOutWhatTheLibraryFailsOn) {
    std::vector<Image> drawable = png_frames("drawable");
    Service service(standin_options());
    ASSERT_NO_FATAL_FAILURE(build(service, "all"));
    for (int round = 0; round < 2; ++round) {  // the second round meets remembered verdicts
        // Both frames at once, as a browser asks for them.
        auto frame = [&](int n) { return service.get(service.with_token(fmt::format("/frame/{}", n))); };
        auto first = std::async(std::launch::async, frame, 0);
        HttpReply second = frame(1);
        std::vector<Image> got;
        for (const HttpReply& reply : {first.get(), second}) {
            ASSERT_EQ(reply.status, 200) << service.output();
            auto png = decode_png(reply.body);
            ASSERT_TRUE(png);
            got.push_back(from_png(*png));
        }
        expect_frames(got, drawable, fmt::format("/frame round {}", round));
    }
    EXPECT_EQ(service.get(service.with_token("/ls")).status, 200);
}

// The service's children of `name`, zombies included.
std::vector<pid_t> children_named(pid_t parent, std::string_view name) {
    std::vector<pid_t> out;
    for (pid_t pid : processes_named(name)) {
        const std::vector<std::string> fields = stat_fields(pid);
        if (fields.size() > 1 && fields[1] == std::to_string(parent)) out.push_back(pid);
    }
    return out;
}

// Judge workers are copies of a launcher the service starts with its first SVG. Killed from
// outside while idle, the workers and the launcher are reaped (no zombie waits), and later
// previews start workers afresh and draw as before.
TEST_F(SvgImages, PreviewsGoOnWhenTheWorkersAndTheirLauncherAreKilled) {
    std::vector<Image> drawable = png_frames("drawable");
    Service service(standin_options());
    ASSERT_NO_FATAL_FAILURE(build(service, "drawable"));
    auto frames = [&](const std::string& what) {
        std::vector<Image> got;
        for (int n = 0; n < 2; ++n) {
            HttpReply reply = service.get(service.with_token(fmt::format("/frame/{}", n)));
            ASSERT_EQ(reply.status, 200) << service.output();
            auto png = decode_png(reply.body);
            ASSERT_TRUE(png);
            got.push_back(from_png(*png));
        }
        expect_frames(got, drawable, what);
    };
    ASSERT_NO_FATAL_FAILURE(frames("/frame"));
    const std::vector<pid_t> launchers = children_named(service.pid(), sys::kSvgJudgeLauncherName);
    const std::vector<pid_t> workers = children_named(service.pid(), sys::kSvgJudgeWorkerName);
    ASSERT_EQ(launchers.size(), 1u);
    ASSERT_FALSE(workers.empty());
    for (pid_t pid : launchers) ASSERT_EQ(::kill(pid, SIGKILL), 0);
    for (pid_t pid : workers) ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(wait_until([&] {
        return children_named(service.pid(), sys::kSvgJudgeLauncherName).empty() &&
               children_named(service.pid(), sys::kSvgJudgeWorkerName).empty();
    })) << "killed judge processes are left unreaped";

    ASSERT_NO_FATAL_FAILURE(frames("/frame without the launcher"));
    EXPECT_FALSE(children_named(service.pid(), sys::kSvgJudgeWorkerName).empty());
}

// A gzip stream of 2 GiB of zero bytes in 2 MB: 32 members of 64 MiB.
std::string gzip_bomb(const fs::path& dir) {
    fs::path member = dir / "member.gz";
    RunResult r = run_program({"/bin/sh", "-c", "head -c 67108864 /dev/zero | gzip -9 > \"$0\"", member.native()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string one = read_file(member);
    std::string out;
    for (int i = 0; i < 32; ++i) out += one;
    return out;
}

// 2 MB that inflate to 2 GiB, on each of 24 frames: refused once, after 256 MiB of inflating.
TEST(SvgBombs, ACompressedSvgInflatingTo2GiBCostsLittle) {
    TempDir dir;
    const std::string bomb = gzip_bomb(dir.path());
    ASSERT_LT(bomb.size(), std::size_t(3) << 20);
    write_file(dir.path() / "bomb.svgz", bomb);
    nlohmann::json nodes = {{{"kind", "image"}, {"file", (dir.path() / "bomb.svgz").native()},
                             {"x", 4}, {"y", 4}, {"w", 12}, {"h", 12}},
                            {{"kind", "rect"}, {"x", 0}, {"y", 0}, {"w", 4}, {"h", 4}, {"fill", "#00ff00"}}};
    write_file(dir.path() / "doc.json",
               nlohmann::json{{"version", 1},
                              {"scenes", {{{"name", "s"}, {"width", 16}, {"height", 16}, {"frames", 24},
                                           {"background", "#ffffff"}, {"children", {0, 1}}, {"nodes", nodes}}}}}
                   .dump());
    const auto start = std::chrono::steady_clock::now();
    RunResult r = run_velloran({"render-png", (dir.path() / "doc.json").native(), (dir.path() / "out").native()},
                               run_options(std::chrono::seconds(300)));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_LT(took, std::chrono::seconds(60)) << "each frame inflated the file again";  // was 158 s
    EXPECT_NE(r.out.find("reason=damaged or oversized gzip data"), std::string::npos) << r.out;
    EXPECT_EQ(names_in(dir.path() / "out").size(), 24u);
    auto png = read_png(dir.path() / "out" / "frame23.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->at(1, 1), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(png->at(10, 10), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

// A six-byte compressed SVG whose trailer claims 2 GiB: each frame tried to allocate that.
TEST(SvgBombs, CompressedSvgLyingAboutItsSizeIsAbsentUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
#endif
    TempDir dir;
    fs::path svgz = dir.path() / "liar.svgz";
    write_file(svgz, std::string_view("\x1F\x8B\xFF\xFF\xFF\x7F", 6));
    nlohmann::json nodes = {{{"kind", "image"}, {"file", svgz.native()}, {"x", 4}, {"y", 4}, {"w", 12}, {"h", 12}}};
    write_file(dir.path() / "doc.json",
               nlohmann::json{{"version", 1},
                              {"scenes", {{{"name", "s"}, {"width", 16}, {"height", 16}, {"frames", 4},
                                           {"background", "#ffffff"}, {"children", {0}}, {"nodes", nodes}}}}}
                   .dump());
    RunOptions options = run_options(std::chrono::seconds(60));
    options.address_space_limit = uint64_t(1) << 30;
    RunResult r =
        run_velloran({"render-png", (dir.path() / "doc.json").native(), (dir.path() / "out").native()}, options);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(names_in(dir.path() / "out"),
              (std::vector<std::string>{"frame0.png", "frame1.png", "frame2.png", "frame3.png"}));
    auto png = read_png(dir.path() / "out" / "frame3.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->at(10, 10), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

// The processes whose environment holds `mark`, zombies left out.
std::vector<pid_t> marked_processes(const std::string& mark) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream env(entry.path() / "environ", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
        if (text.find(mark) == std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        const std::vector<std::string> fields = stat_fields(pid);
        if (!fields.empty() && fields[0] != "Z") out.push_back(pid);
    }
    return out;
}

// Whether a judge worker among the processes marked so has used a second of CPU time.
bool judging_for_a_second(const std::string& mark) {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    for (pid_t pid : marked_processes(mark)) {
        if (process_name(pid) != sys::kSvgJudgeWorkerName) continue;
        const std::vector<std::string> fields = stat_fields(pid);
        if (fields.size() > 12 && std::stol(fields[11]) + std::stol(fields[12]) >= ticks) return true;
    }
    return false;
}

// An interrupt stops a frame waiting for a judgement at once, and the worker judging goes too.
TEST(SvgJudge, AnInterruptEndsAWaitingJudgementAndItsWorker) {
    TempDir dir;
    write_file(dir.path() / "slow.svg",
               svg(R"(<filter id="f"><feTurbulence baseFrequency="0.01" numOctaves="1000000000"/></filter>)"
                   R"x(<rect width="100" height="100" filter="url(#f)"/>)x"));
    nlohmann::json nodes = {
        {{"kind", "image"}, {"file", (dir.path() / "slow.svg").native()}, {"x", 0}, {"y", 0}, {"w", 50}, {"h", 50}}};
    write_file(dir.path() / "doc.json",
               nlohmann::json{{"version", 1},
                              {"scenes", {{{"name", "s"}, {"width", 50}, {"height", 50}, {"frames", 1},
                                           {"background", "#ffffff"}, {"children", {0}}, {"nodes", nodes}}}}}
                   .dump());
    const std::string mark = fmt::format("VL_JUDGE_TEST_MARK={}", std::random_device{}());
    std::chrono::steady_clock::time_point signalled;
    RunOptions options = run_options(std::chrono::seconds(60));
    options.env[mark.substr(0, mark.find('='))] = mark.substr(mark.find('=') + 1);
    // Once a worker has spent a second judging, the frame is waiting for it.
    options.interrupt = RunOptions::Interrupt{SIGTERM, [&](const std::string&) {
                                                  if (!judging_for_a_second(mark)) return false;
                                                  signalled = std::chrono::steady_clock::now();
                                                  return true;
                                              }};
    RunResult r =
        run_velloran({"render-png", (dir.path() / "doc.json").native(), (dir.path() / "out").native()}, options);
    const auto stopped_after = std::chrono::steady_clock::now() - signalled;
    EXPECT_EQ(r.status, 143) << r.out;
    EXPECT_LT(stopped_after, std::chrono::seconds(5)) << r.out;  // the judgement had 9 s left
    EXPECT_TRUE(wait_until([&] { return marked_processes(mark).empty(); })) << "a judge worker outlived it";
}

}  // namespace
}  // namespace server::testing
