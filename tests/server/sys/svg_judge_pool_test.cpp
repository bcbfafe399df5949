// The judge's pool against workers that misbehave in known ways: a stand-in worker (a Python
// script speaking the workers' protocol) does what the drawing's bytes ask of the first worker
// that gets them, and answers plainly after. Only the drawing's own failures are its verdict.
// Its pixels are taken only as the request asked for them: a draw answered with a box beyond the
// draw's surface, with a pixel file the worker could still shrink under the process's mapping,
// or with a file shorter than it says is not composited and crashes nothing; the frame that lacks
// the drawing is refused, naming it. A process installs the pool once: each test, which installs
// its own stand-in, runs in a process of its own (as ctest runs them).

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/document/animation_def.h"
#include "renderer_core/image_cache/svg_judge_hook.h"
#include "renderer_core/image_cache/svg_parse.h"
#include "renderer_core/resources/resources.h"
#include "server/png_support.h"
#include "server/service/preview.h"
#include "server/subprocess_support.h"
#include "server/sys/svg_judge_pool.h"

namespace server::testing {
namespace {

namespace fs = std::filesystem;
namespace image_cache = renderer_core::image_cache;

// argv[1] is the worker's or launcher's mode. The launcher stand-in ends at once, so workers are
// started afresh. A worker's first request of a case ("<!-- case:NAME -->" in its bytes) does
// NAME; later ones, and other bytes, are answered as drawable. A raster draw of a case named for
// its pixels (good, box_outside, unsealed, short_file) is answered so whenever it comes, its
// surface read from the request.
constexpr const char* kStandIn = R"py(#!/usr/bin/env python3
import fcntl, os, re, signal, socket, struct, sys, time
if len(sys.argv) < 2 or sys.argv[1] != "__svg-judge-worker":
    sys.exit(0)
here = os.path.dirname(os.path.abspath(__file__))
sock = socket.socket(fileno=0)
def answer(leaving=False):
    sock.send(b"d" + bytes([1 if leaving else 0]) + struct.pack("=4iQ", 0, 0, 0, 0, 0))
def pixels(request, case):
    at = 38
    (count,) = struct.unpack_from("=I", request, at)
    at += 4
    for _ in range(count):
        (n,) = struct.unpack_from("=I", request, at)
        at += 4 + n
    if not request[at]:  # no draw: parsed
        answer()
        return
    w, h = struct.unpack_from("=ii", request, at + 2 + 80)
    size = w * h * 4
    box = (1, 0, w, h) if case == "box_outside" else (0, 0, w, h)
    fd = os.memfd_create("pixels", os.MFD_ALLOW_SEALING)
    os.ftruncate(fd, size // 2 if case == "short_file" else size)
    if case != "unsealed":
        fcntl.fcntl(fd, fcntl.F_ADD_SEALS, fcntl.F_SEAL_SHRINK | fcntl.F_SEAL_GROW | fcntl.F_SEAL_SEAL)
    if case == "good":
        os.pwrite(fd, bytes([0, 0, 255, 255]) * (w * h), 0)
    socket.send_fds(sock, [b"d" + struct.pack("=B4iQ", 0, *box, size)], [fd])
    os.close(fd)
cases = {}
left = False
while True:
    try:
        message, fds, _, _ = socket.recv_fds(sock, 1 << 16, 1)
    except OSError:
        sys.exit(0)
    if not message:
        sys.exit(0)
    if fds:
        request = os.pread(fds[0], os.fstat(fds[0]).st_size, 0)
        os.close(fds[0])
    else:
        request = message[1:]
    if left:  # it said it would leave: handed another request, it fails it
        os.kill(os.getpid(), signal.SIGABRT)
    digest = request[4:36]
    m = re.search(rb"case:(\w+)", request)
    if m:
        cases[digest] = m.group(1).decode()
    case = cases.get(digest, "")
    if case in ("good", "box_outside", "unsealed", "short_file"):
        pixels(request, case)
        continue
    mark = os.path.join(here, "asked-" + case)
    first = case and not os.path.exists(mark)
    if case:
        with open(mark, "a") as f:
            f.write("x")
    if not first:
        answer()
    elif case == "slow_fonts":
        sock.send(b"p"); time.sleep(6); sock.send(b"s"); answer()
    elif case == "killed":
        os.kill(os.getpid(), signal.SIGKILL)
    elif case == "gone":
        sys.exit(0)
    elif case == "aborts":
        os.kill(os.getpid(), signal.SIGABRT)
    elif case == "leaves":
        answer(leaving=True); left = True
)py";

struct PoolCase {
    std::string name;
    std::string error;  // what the parse fails with; empty: parsed
    int asked;          // how many workers were handed the drawing
};

TEST(SvgJudgePool, OnlyTheDrawingsOwnFailuresAreItsVerdict) {
    TempDir dir;
    const auto script = dir.path() / "worker.py";
    write_file(script, kStandIn);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // A wall-clock bound of three seconds (time enough to start the stand-in on a busy machine):
    // making fonts ready takes it six.
    sys::install_svg_judge(script.native(), std::chrono::seconds(3));
    const PoolCase cases[] = {
        // Making fonts ready takes longer than a drawing may: it counts against no limit.
        {"slow_fonts", "", 1},
        // Killed from outside (as the out-of-memory killer does), or gone before it had the
        // request: another worker is asked.
        {"killed", "", 2},
        {"gone", "", 2},
        // A worker that says it leaves after its answer is not handed the next request (the
        // stand-in would fail it).
        {"leaves", "", 1},
        // The drawing's own failure.
        {"aborts", "the SVG library failed on it", 1},
    };
    for (const PoolCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string svg = fmt::format(
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><!-- case:{} --></svg>)", c.name);
        base::Result<image_cache::ParsedSvg> parsed = image_cache::parse_svg_checked(svg, nullptr);
        if (c.error.empty()) {
            EXPECT_TRUE(parsed) << parsed.error().message;
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().message, c.error);
        }
        EXPECT_EQ(read_file(dir.path() / ("asked-" + c.name)).size(), std::size_t(c.asked));
        // The worker that left is not asked again: the next drawing goes to another one.
        if (c.name == "leaves") {
            EXPECT_TRUE(image_cache::parse_svg_checked(
                R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><!-- after leaving --></svg>)", nullptr));
        }
    }
    image_cache::set_svg_judge({});
}

std::string one_image_document(const fs::path& svg) {
    nlohmann::json node = {{"kind", "image"}, {"file", svg.native()}, {"x", 0}, {"y", 0}, {"w", 40}, {"h", 30}};
    nlohmann::json scene = {{"name", "s"},          {"width", 40},        {"height", 30}, {"frames", 1},
                            {"background", "#ffffff"}, {"children", {0}}, {"nodes", {node}}};
    return nlohmann::json{{"version", 1}, {"scenes", {scene}}}.dump();
}

TEST(SvgJudgePool, PixelsAreTakenOnlyAsTheRequestAskedForThem) {
    TempDir dir;
    const fs::path script = dir.path() / "worker.py";
    write_file(script, kStandIn);
    fs::permissions(script, fs::perms::owner_all);
    sys::install_svg_judge(script.native());
    renderer_core::Resources::init();
    for (const std::string name : {"good", "box_outside", "unsealed", "short_file"}) {
        SCOPED_TRACE(name);
        const fs::path svg = dir.path() / (name + ".svg");
        write_file(svg, fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">)"
                                    R"(<!-- case:{} --><rect width="40" height="30" fill="#00f"/></svg>)",
                                    name));
        auto anim = engine::document::AnimationDef::from_json(one_image_document(svg));
        ASSERT_TRUE(anim.ok()) << anim.error().message;
        auto png = service::render_frame_png(**anim, 0, std::nullopt, 1.0f);
        if (name != "good") {
            ASSERT_FALSE(png.ok());
            EXPECT_EQ(png.error().message,
                      fmt::format("SVG image {} could not be drawn: no verdict on it could be had", svg.native()));
            continue;
        }
        ASSERT_TRUE(png.ok()) << png.error().message;
        auto image = decode_png({reinterpret_cast<const char*>(png->data()), png->size()});
        ASSERT_TRUE(image);
        const std::size_t middle = (std::size_t(15) * image->width + 20) * 4;
        // The stand-in's red, not the drawing's blue: the pixels came from the worker.
        EXPECT_EQ(std::vector<int>(image->rgba.begin() + std::ptrdiff_t(middle),
                                   image->rgba.begin() + std::ptrdiff_t(middle) + 4),
                  std::vector<int>({255, 0, 0, 255}));
    }
    image_cache::set_svg_judge({});
}

}  // namespace
}  // namespace server::testing
