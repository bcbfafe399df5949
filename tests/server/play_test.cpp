// `velloran play`: the real executable under Xvfb and on SDL's dummy driver, its refusals, its
// interrupts and its limits.

#include "server/play.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "player/create/create_package.h"
#include "player/package/zip_writer.h"
#include "renderer_raster/png/png_encoder.h"
#include "renderer_raster/render/pixmap.h"
#include "server/png_support.h"
#include "server/slow_frame_support.h"
#include "server/subprocess_support.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RunOptions;
using testing::TempDir;

// 10 frames of 640 × 360 fading from black (frame 0) to red (frame 9), with a blue image over
// the right half whose name (non-ASCII) the document writes with a \u escape, as Python's
// json.dumps does.
const char* kFadingDocument = R"({"scenes": [{"name": "fade", "width": 640, "height": 360, "frames": 10,
    "background": {"k": [[0, "#000000"], [9, "#ff0000", "linear"]]}, "children": [0],
    "nodes": [{"kind": "image", "file": "{}/bl\u00e4u.png", "x": 320, "w": 320, "h": 360}]}]})";

// A package of kFadingDocument in `dir`, with its image beside it.
fs::path fading_package(const fs::path& dir) {
    auto blue = renderer_raster::render::Pixmap::create_filled(32, 36, 0xff0000ffu);
    auto png = renderer_raster::png::encode_png(*blue);
    testing::write_file(dir / "bl\u00e4u.png", std::string(png->begin(), png->end()));
    std::string doc = kFadingDocument;
    doc.replace(doc.find("{}"), 2, dir.string());
    testing::write_file(dir / "fade.json", doc);
    const fs::path package = dir / "fade.vlpkg";
    EXPECT_TRUE(player::create::create_package(std::vector<fs::path>{dir / "fade.json"}, 30, package).ok());
    fs::remove(dir / "bl\u00e4u.png");  // only the package's copy is left to be found
    return package;
}

std::map<std::string, std::string> geometry(const fs::path& file) {
    std::map<std::string, std::string> out;
    std::istringstream lines(testing::read_file(file));
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    return out;
}

// Runs on the dummy driver with `tmp` as the temporary directory; killed after a minute, so
// that a hang fails the test.
RunOptions dummy_display(const fs::path& tmp) {
    RunOptions options;
    options.env["SDL_VIDEODRIVER"] = "dummy";
    options.env["TMPDIR"] = tmp.string();
    options.kill_after = 60s;
    return options;
}

// True once the player's extraction directory has stood in `tmp` for `settle`: loading is
// over by then and the player waits in its event loop.
std::function<bool(const std::string&)> playing_for(const fs::path& tmp, std::chrono::milliseconds settle) {
    auto since = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    return [tmp, settle, since](const std::string&) {
        std::error_code ec;
        if (fs::is_empty(tmp, ec) || ec) return false;
        if (!*since) *since = std::chrono::steady_clock::now();
        return std::chrono::steady_clock::now() - **since >= settle;
    };
}

TEST(Play, PresentsBothWindowsUnderXvfbKeysMoveTheFrameAndEscapeQuits) {
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/xprop", "/usr/bin/ffmpeg"})
        if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
    TempDir dir;
    const fs::path package = fading_package(dir.path()), tmp = dir.path() / "tmp";
    fs::create_directories(tmp);

    RunOptions options;
    options.env["TMPDIR"] = tmp.string();
    options.env["SDL_VIDEODRIVER"] = std::nullopt;
    // The C locale, in which SDL alone would mangle the presenter's title.
    options.env["LANG"] = std::nullopt;
    options.env["LC_ALL"] = "C";
    // Under the sanitizers: X11 and D-Bus, loaded by SDL, keep allocations for the life of the
    // process in modules without frame pointers, which the leak checker cannot attribute.
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    options.kill_after = 300s;
    auto run = testing::run_program({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "/bin/bash",
                                     VL_SOURCE_DIR "/tests/server/fixtures/play_smoke.sh", VL_VELLORAN_EXE,
                                     package.string(), dir.path().string()},
                                    options);
    ASSERT_EQ(run.status, 0) << run.out << run.err << testing::read_file(dir.path() / "stderr");

    // A 1920 × 1080 screen: two windows of half its size, the presenter a quarter of that in.
    EXPECT_EQ(testing::read_file(dir.path() / "main.title"), "Velloran Player\n");
    EXPECT_EQ(testing::read_file(dir.path() / "presenter.title"), "Velloran Player — Presenter\n");
    // The titles in UTF-8 for window managers: _NET_WM_NAME, and WM_NAME alike.
    EXPECT_EQ(testing::read_file(dir.path() / "main.xprop"),
              "_NET_WM_NAME(UTF8_STRING) = \"Velloran Player\"\nWM_NAME(UTF8_STRING) = \"Velloran Player\"\n");
    EXPECT_EQ(testing::read_file(dir.path() / "presenter.xprop"),
              "_NET_WM_NAME(UTF8_STRING) = \"Velloran Player — Presenter\"\n"
              "WM_NAME(UTF8_STRING) = \"Velloran Player — Presenter\"\n");
    auto main = geometry(dir.path() / "main.geometry"), presenter = geometry(dir.path() / "presenter.geometry");
    EXPECT_EQ(main["WIDTH"], "960");
    EXPECT_EQ(main["HEIGHT"], "540");
    EXPECT_EQ(presenter["WIDTH"], "960");
    EXPECT_EQ(presenter["HEIGHT"], "540");
    EXPECT_EQ(presenter["X"], "240");
    EXPECT_EQ(presenter["Y"], "135");

    // Frame 0 is black; End shows the last frame, red. The image (right half) is blue in both.
    auto before = testing::read_png(dir.path() / "before.png"), after = testing::read_png(dir.path() / "after.png");
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->at(100, 100), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(after->at(100, 100), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(before->at(750, 270), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(after->at(750, 270), (std::array<uint8_t, 4>{0, 0, 255, 255}));

    EXPECT_EQ(testing::read_file(dir.path() / "status"), "0\n") << testing::read_file(dir.path() / "stderr");
    EXPECT_TRUE(fs::is_empty(tmp)) << "the extraction directory is removed";
}

TEST(Play, WithoutADisplayEndsAtOnceWithOneLine) {
    TempDir dir;
    const fs::path package = fading_package(dir.path()), tmp = dir.path() / "tmp";
    fs::create_directories(tmp);
    RunOptions options = dummy_display(tmp);
    for (const char* name : {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"}) options.env[name] = std::nullopt;
    // No Wayland socket there either.
    options.env["XDG_RUNTIME_DIR"] = dir.path().string();
    options.kill_after = 30s;
    auto run = testing::run_velloran({"play", package.string()}, options);
    EXPECT_EQ(run.signal, 0) << "still running after 30 s";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: no X11 or Wayland display available\n");
    EXPECT_TRUE(fs::is_empty(tmp)) << "the extraction directory is removed";
}

TEST(Play, RefusesWhatCannotBePlayed) {
    TempDir dir;
    const fs::path package = fading_package(dir.path()), tmp = dir.path() / "tmp";
    fs::create_directories(tmp);
    RunOptions options = dummy_display(tmp);
    auto missing = testing::run_velloran({"play", (dir.path() / "missing.vlpkg").string()}, options);
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.starts_with("error: cannot open ")) << missing.err;

    // Regular files only: a FIFO is refused at once, without waiting for a writer.
    const fs::path fifo = dir.path() / "fifo.vlpkg", directory = dir.path() / "dir.vlpkg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(directory);
    auto from_fifo = testing::run_velloran({"play", fifo.string()}, options);
    EXPECT_EQ(from_fifo.signal, 0) << "still waiting for a writer after a minute";
    EXPECT_EQ(from_fifo.status, 1);
    EXPECT_EQ(from_fifo.err,
              fmt::format("error: cannot open {}: No such device or address (os error 6)\n", fifo.string()));
    auto from_directory = testing::run_velloran({"play", directory.string()}, options);
    EXPECT_EQ(from_directory.status, 1);
    EXPECT_EQ(from_directory.err,
              fmt::format("error: cannot open {}: Is a directory (os error 21)\n", directory.string()));

    // A video driver named that SDL does not have: its own message.
    options.env["SDL_VIDEODRIVER"] = "no-such-driver";
    auto no_driver = testing::run_velloran({"play", package.string()}, options);
    EXPECT_EQ(no_driver.status, 1);
    EXPECT_TRUE(no_driver.err.starts_with("error: ")) << no_driver.err;
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST(Play, InterruptsEndItWithTheirStatusOnceTheImagesAreGone) {
    TempDir dir;
    const fs::path package = fading_package(dir.path()), tmp = dir.path() / "tmp";
    fs::create_directories(tmp);
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        RunOptions options = dummy_display(tmp);
        options.interrupt = RunOptions::Interrupt{signal, playing_for(tmp, 1s)};
        auto run = testing::run_velloran({"play", package.string(), "--twin-view"}, options);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 128 + signal);
        EXPECT_EQ(run.err, "error: interrupted\n");
        EXPECT_TRUE(fs::is_empty(tmp)) << "the extraction directory is removed";
    }
}

// The cache thread deep in a frame that takes minutes cannot be stopped: an interrupt still ends
// the player within seconds, its extracted images gone.
TEST(Play, AnInterruptWhileAFrameTakesMinutesEndsItAtOnce) {
    TempDir dir;
    testing::write_file(dir.path() / "slow.json", testing::slow_path_document(3));
    const fs::path package = dir.path() / "slow.vlpkg", tmp = dir.path() / "tmp";
    ASSERT_TRUE(player::create::create_package(std::vector<fs::path>{dir.path() / "slow.json"}, 30, package).ok());
    fs::create_directories(tmp);
    RunOptions options = dummy_display(tmp);
    options.kill_after = 120s;  // the frame alone would take minutes
    // Loading the document takes a few seconds; the cache thread then starts on the first frame.
    options.interrupt = RunOptions::Interrupt{SIGTERM, playing_for(tmp, 6s)};
    auto run = testing::run_velloran({"play", package.string()}, options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(run.err, "error: interrupted\n");
    ASSERT_TRUE(run.after_interrupt);
    EXPECT_LT(*run.after_interrupt, 30s);
    EXPECT_TRUE(fs::is_empty(tmp)) << "the extraction directory is removed";
}

// A package of 4294967295 frames played with the largest look-ahead and look-back, under an
// address-space limit: the cache renders a batch at a time and never plans billions of frames.
TEST(Play, HugeLookaheadUnderAnAddressSpaceLimitNeverAborts) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
#endif
    TempDir dir;
    const fs::path tmp = dir.path() / "tmp", package = dir.path() / "huge.vlpkg";
    fs::create_directories(tmp);
    testing::write_file(dir.path() / "huge.json", R"({"scenes": [{"name": "h", "width": 64, "height": 36,
        "frames": 4294967295, "background": "#336699", "children": [], "nodes": []}]})");
    ASSERT_TRUE(player::create::create_package(std::vector<fs::path>{dir.path() / "huge.json"}, 30, package).ok());
    RunOptions options = dummy_display(tmp);
    options.address_space_limit = uint64_t(1) << 30;
    options.interrupt = RunOptions::Interrupt{SIGTERM, playing_for(tmp, 3s)};
    auto run = testing::run_velloran(
        {"play", package.string(), "--lookahead", "4294967295", "--lookback", "4294967295"}, options);
    EXPECT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.status, 143) << run.err;
    EXPECT_EQ(run.err, "error: interrupted\n");
    EXPECT_TRUE(fs::is_empty(tmp)) << "the extraction directory is removed";
}

// Pixel (x, y) of a BMP file that SDL wrote, as red, green, blue.
std::array<uint8_t, 3> bmp_pixel(const std::string& bmp, int x, int y) {
    auto u32 = [&](size_t at) { return uint32_t(uint8_t(bmp.at(at))) | uint32_t(uint8_t(bmp.at(at + 1))) << 8 |
                                       uint32_t(uint8_t(bmp.at(at + 2))) << 16 | uint32_t(uint8_t(bmp.at(at + 3))) << 24; };
    const int width = int(u32(18)), height = int(u32(22)), bytes = (uint8_t(bmp.at(28)) | uint8_t(bmp.at(29)) << 8) / 8;
    const size_t stride = (size_t(width) * size_t(bytes) + 3) & ~size_t{3};
    const size_t row = height > 0 ? size_t(height - 1 - y) : size_t(y);  // bottom-up unless negative
    const size_t at = u32(10) + row * stride + size_t(x) * size_t(bytes);
    return {uint8_t(bmp.at(at + 2)), uint8_t(bmp.at(at + 1)), uint8_t(bmp.at(at))};
}

// A presenter window over a section with 12 MB of notes (one long note and many short ones):
// the strip is drawn, and a SIGTERM that comes after it ends the player at once. SDL's dummy
// driver writes every presented picture to a file, which shows when the strip has been drawn.
TEST(Play, LongNotesAreDrawnAndATermSignalIsActedOn) {
    TempDir dir;
    const fs::path tmp = dir.path() / "tmp", frames = dir.path() / "frames";
    fs::create_directories(tmp);
    fs::create_directories(frames);
    std::string notes = "[[0, 0, \"";
    for (size_t i = 0; notes.size() < (size_t{12} << 20); ++i)
        notes += i % 10 == 9 ? "Then the code appears, line by line.\\n" : "Three shapes slide in and settle. ";
    notes += "\"]";
    for (int i = 0; i < 20000; ++i) notes += ", [0, 0, \"a short note\"]";
    notes += "]";
    testing::write_file(dir.path() / "notes.json",
                        R"({"scenes": [{"name": "s", "width": 640, "height": 360, "frames": 10, "background": "#204060",
                           "children": [], "nodes": [], "notes": )" + notes + "}]}");
    const fs::path package = dir.path() / "notes.vlpkg";
    ASSERT_TRUE(player::create::create_package(std::vector<fs::path>{dir.path() / "notes.json"}, 30, package).ok());

    RunOptions options = dummy_display(tmp);
    options.cwd = frames;
    options.env["SDL_VIDEO_DUMMY_SAVE_FRAMES"] = "1";
    // The presenter is the second window made.
    auto presenter_frame = [frames]() -> std::optional<fs::path> {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(frames, ec))
            if (e.path().filename().string().starts_with("SDL_window2-")) return e.path();
        return std::nullopt;
    };
    options.interrupt = RunOptions::Interrupt{SIGTERM, [&](const std::string&) { return presenter_frame().has_value(); }};
    auto run = testing::run_velloran({"play", package.string(), "--twin-view"}, options);
    EXPECT_EQ(run.signal, 0) << "not ended within a minute";
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(run.err, "error: interrupted\n");
    EXPECT_TRUE(fs::is_empty(tmp)) << "the extraction directory is removed";

    // The presenter's 512 × 384 window: the frame above, the 84-row strip below with its text.
    const auto shown = presenter_frame();
    ASSERT_TRUE(shown);
    const std::string bmp = testing::read_file(*shown);
    const auto frame = bmp_pixel(bmp, 256, 150), strip = bmp_pixel(bmp, 4, 380);
    EXPECT_EQ(frame, (std::array<uint8_t, 3>{0x20, 0x40, 0x60}));
    EXPECT_LT(strip[0], 40);
    EXPECT_EQ(strip[0], strip[2]);
    int light = 0;
    for (int y = 316; y < 340; ++y)
        for (int x = 16; x < 400; ++x) light += bmp_pixel(bmp, x, y)[0] > 180;
    EXPECT_GT(light, 100) << "the first line of the notes is drawn";
}

// A package whose document entry inflates toward its declared 1 GiB (about a gigabyte of zeros
// from 1 MB of Deflate data, which took over 20 s to read): a SIGTERM during the read ends the
// player at once with its status, and the extraction directory is gone.
TEST(Play, ATermSignalStopsTheReadingOfADocument) {
    TempDir dir;
    const fs::path tmp = dir.path() / "tmp", package = dir.path() / "bomb.vlpkg";
    fs::create_directories(tmp);

    // A megabyte of zeros deflated and flushed in full stands alone, so it may follow itself any
    // number of times; an empty final block ends the stream.
    constexpr size_t kChunk = size_t(1) << 20, kChunks = 1023;
    const std::vector<uint8_t> zeros(kChunk, 0);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> piece(deflateBound(&z, kChunk) + 64), end(64);
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = uInt(kChunk);
    z.next_out = piece.data();
    z.avail_out = uInt(piece.size());
    ASSERT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    piece.resize(piece.size() - z.avail_out);
    z.next_out = end.data();
    z.avail_out = uInt(end.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    end.resize(end.size() - z.avail_out);
    deflateEnd(&z);
    player::package::DeflatedEntry bomb{"scenes/s0.json", {}, 0, kChunk * kChunks};
    uLong crc = crc32(0, nullptr, 0);
    for (size_t i = 0; i < kChunks; ++i) {
        bomb.data.insert(bomb.data.end(), piece.begin(), piece.end());
        crc = crc32(crc, zeros.data(), uInt(kChunk));
    }
    bomb.data.insert(bomb.data.end(), end.begin(), end.end());
    bomb.crc = uint32_t(crc);
    const std::string manifest = R"({"scenes":["scenes/s0.json"],"fps":30,"image_map":{}})";
    const int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    player::package::ZipWriter zip(fd, player::package::dos_time_utc(0));
    ASSERT_TRUE(zip.add(player::package::deflate_entry(
                           "vlpackage.json", std::span(reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size())))
                    .ok());
    ASSERT_TRUE(zip.add(bomb).ok());
    ASSERT_TRUE(zip.finish().ok());

    // The extraction directory is made just before the documents are read.
    RunOptions options = dummy_display(tmp);
    std::optional<std::chrono::steady_clock::time_point> signalled;
    auto reading = playing_for(tmp, 300ms);
    options.interrupt = RunOptions::Interrupt{SIGTERM, [&](const std::string& out) {
                                                  if (!reading(out)) return false;
                                                  signalled = std::chrono::steady_clock::now();
                                                  return true;
                                              }};
    auto run = testing::run_velloran({"play", package.string()}, options);
    EXPECT_EQ(run.signal, 0) << "not ended within a minute";
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(run.err, "error: interrupted\n");
    EXPECT_TRUE(fs::is_empty(tmp)) << "the extraction directory is removed";
    ASSERT_TRUE(signalled);
    EXPECT_LT(std::chrono::steady_clock::now() - *signalled, 5s) << "the signal waited for the read";
}

// Presenter windows over notes that no line break can split (10 MB of one letter) or whose
// characters have no width (2,000,000 zero-width spaces): the strip shows what fits, is drawn
// right after the clean window's first frame instead of minutes later, and a SIGTERM ends the
// player at once with its status.
TEST(Play, NotesWithoutBreaksOrWidthKeepThePlayerResponsive) {
    std::string zero_width;
    for (int i = 0; i < 2000000; ++i) zero_width += "\u200b";
    const std::pair<const char*, std::string> notes[] = {
        {"unbroken", std::string(size_t(10) << 20, 'x')},
        {"zero-width", "Here" + zero_width},
    };
    for (const auto& [name, note] : notes) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path tmp = dir.path() / "tmp", frames = dir.path() / "frames";
        fs::create_directories(tmp);
        fs::create_directories(frames);
        testing::write_file(dir.path() / "notes.json",
                            R"({"scenes": [{"name": "s", "width": 640, "height": 360, "frames": 10,
                               "background": "#204060", "children": [], "nodes": [], "notes": [[0, 0, ")" +
                                note + "\"]]}]}");
        const fs::path package = dir.path() / "notes.vlpkg";
        ASSERT_TRUE(
            player::create::create_package(std::vector<fs::path>{dir.path() / "notes.json"}, 30, package).ok());

        RunOptions options = dummy_display(tmp);
        options.cwd = frames;
        options.env["SDL_VIDEO_DUMMY_SAVE_FRAMES"] = "1";
        // The first picture of window `n` (1: the clean window, 2: the presenter); the pictures
        // of all windows are numbered in one sequence.
        auto first_frame = [frames](int n) -> std::optional<fs::path> {
            const std::string prefix = fmt::format("SDL_window{}-", n);
            std::optional<fs::path> first;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(frames, ec))
                if (e.path().filename().string().starts_with(prefix) && (!first || e.path() < *first)) first = e.path();
            return first;
        };
        std::optional<std::chrono::steady_clock::time_point> signalled;
        options.interrupt = RunOptions::Interrupt{SIGTERM, [&](const std::string&) {
                                                      if (!first_frame(2)) return false;
                                                      signalled = std::chrono::steady_clock::now();
                                                      return true;
                                                  }};
        auto run = testing::run_velloran({"play", package.string(), "--twin-view"}, options);
        EXPECT_EQ(run.signal, 0) << "not ended within a minute";
        EXPECT_EQ(run.status, 128 + SIGTERM);
        EXPECT_EQ(run.err, "error: interrupted\n");
        EXPECT_TRUE(fs::is_empty(tmp)) << "the extraction directory is removed";
        ASSERT_TRUE(signalled);
        // Generous bounds that only catch a frozen player: building these strips took seconds
        // to minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - *signalled, 5s) << "the signal waited";
        const auto clean = first_frame(1), presenter = first_frame(2);
        ASSERT_TRUE(clean && presenter);
        EXPECT_LT(fs::last_write_time(*presenter) - fs::last_write_time(*clean), 5s) << "the strip took long";

        // The 512 × 384 presenter: the first line of the 84-row strip holds the note's letters.
        const std::string bmp = testing::read_file(*presenter);
        int light = 0;
        for (int y = 316; y < 340; ++y)
            for (int x = 16; x < 60; ++x) light += bmp_pixel(bmp, x, y)[0] > 180;
        EXPECT_GT(light, 20) << "the first line of the notes is drawn";
    }
}

}  // namespace
}  // namespace server
