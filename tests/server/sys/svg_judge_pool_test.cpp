// The judge's pool against workers that misbehave in known ways: a stand-in worker (a Python
// script speaking the workers' protocol) does what the drawing's bytes ask of the first worker
// that gets them, and answers plainly after. Only the drawing's own failures are its verdict.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "renderer_core/image_cache/svg_judge_hook.h"
#include "renderer_core/image_cache/svg_parse.h"
#include "server/subprocess_support.h"
#include "server/sys/svg_judge_pool.h"

namespace server::testing {
namespace {

namespace image_cache = renderer_core::image_cache;

// argv[1] is the worker's or launcher's mode. The launcher stand-in ends at once, so workers are
// started afresh. A worker's first request of a case ("<!-- case:NAME -->" in its bytes) does
// NAME; later ones, and other bytes, are answered as drawable.
constexpr const char* kStandIn = R"py(#!/usr/bin/env python3
import os, re, signal, socket, struct, sys, time
if len(sys.argv) < 2 or sys.argv[1] != "__svg-judge-worker":
    sys.exit(0)
here = os.path.dirname(os.path.abspath(__file__))
sock = socket.socket(fileno=0)
def answer(leaving=False):
    sock.send(b"d" + bytes([1 if leaving else 0]) + struct.pack("=4iQ", 0, 0, 0, 0, 0))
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
    m = re.search(rb"case:(\w+)", request)
    case = m.group(1).decode() if m else ""
    mark = os.path.join(here, "asked-" + case)
    first = case and not os.path.exists(mark)
    if case:
        with open(mark, "a") as f:
            f.write("x")
    if not first:
        answer()
    elif case == "slow_fonts":
        sock.send(b"p"); time.sleep(27); sock.send(b"s"); answer()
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
    sys::install_svg_judge(script.native());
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

}  // namespace
}  // namespace server::testing
