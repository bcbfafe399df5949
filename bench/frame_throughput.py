#!/usr/bin/env python3
"""Frame throughput of render-png against its floor, each figure a ratio measured in one run.

  bench/frame_throughput.py [--document shapes-1080p.json] [--frames N] [--repeat R]

For the 500-shape benchmark document (../shared/bench/shapes-1080p.json beside the repository, or
--document) and the generated 120-shapes-and-text document of bench/render_commands.py:

  (a) render-png on 1 thread against the floor: the same frames drawn by cairo directly plus a
      warm-buffer PNG encode of them (bench_server's BM_FrameDrawCairoDirect + BM_FrameEncodeWarm),
      per frame (goal: at most 1.05); once for the whole run, once for the frames after the first
      (the run less a run of one frame: without start-up);
  (b) render-png on 8 threads against 1 thread, as a share of linear (goal: at least 0.85);
  (c) minor page faults per frame once warm, from the children's getrusage: the run of N frames
      less the run of one frame per worker, over the extra frames (goal: under 100);
  and frames per second of render-png and of plain cairo + libspng level 1 (BM_FrameCairoSpng,
  warm buffers) on 1 and 8 threads, to set beside the reference table of ../shared/bench/README.md.
  With --baseline (an earlier velloran, such as the one the table measured), that build runs
  beside this one and its speed is the yardstick for the table's figures.

Every round measures all of these side by side; the report gives the median of the rounds and
their range. The machine may be shared: compare ratios, not the absolute figures of other days.
On a busy machine wall times measure the share of processors the run was given; the CPU-time
forms of (a) and (b) (and of the baseline ratio) still show the work done per frame.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from render_commands import ROOT, shapes_document, write_json  # noqa: E402

# Reference table rows (frames per second, 8 threads) and the goal against the keyframe player.
TABLE_CAIRO_SPNG_8 = 40.9
TABLE_PLAYER_8 = 52.6
TABLE_VELLORAN = {1: 6.6, 8: 36.0}
PLAYER_GOAL = 1.15


class Run:
    """One render-png process: wall and CPU seconds, minor page faults."""

    def __init__(self, wall, usage):
        self.wall = wall
        self.cpu = usage.ru_utime + usage.ru_stime
        self.faults = usage.ru_minflt


def run_png(velloran, doc, out, threads, frames):
    """render-png of the first `frames` frames, as a Run."""
    shutil.rmtree(out, ignore_errors=True)
    cmd = [velloran, "render-png", doc, out, "--threads", str(threads),
           "--frames", ",".join(str(i) for i in range(frames))]
    env = dict(os.environ, VELLORAN_LOG="warn")
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(cmd[:6])} … failed: {err}")
    return Run(seconds, usage)


def bench_ms(bench, doc):
    """Per-frame milliseconds, wall and CPU, of the floor and reference benchmarks on `doc`. With
    threads, Google Benchmark's time per iteration is the wall time over all threads' iterations."""
    env = dict(os.environ, VL_BENCH_DOCUMENT=doc)
    done = subprocess.run([bench, "--benchmark_filter=BM_Frame(DrawCairoDirect|EncodeWarm/level:1/filter:0|CairoSpng)",
                           "--benchmark_format=json", "--benchmark_min_time=1"],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    out = {}
    for r in json.loads(done.stdout)["benchmarks"]:
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[r["time_unit"]]
        out[r["name"].replace("/real_time", "")] = (r["real_time"] * scale, r["cpu_time"] * scale)
    return out


def one_round(args, doc, tmp, total):
    frames = min(args.frames, total)
    out = os.path.join(tmp, "out")
    one = run_png(args.velloran, doc, out, 1, frames)
    eight = run_png(args.velloran, doc, out, 8, frames)
    one_cold = run_png(args.velloran, doc, out, 1, 1)
    eight_cold = run_png(args.velloran, doc, out, 8, 8)
    baseline = {}
    if args.baseline:
        for threads, ours in ((1, one), (8, eight)):
            base = run_png(args.baseline, doc, out, threads, frames)
            baseline[f"render-png / baseline, {threads} thread(s), wall"] = base.wall / ours.wall
            baseline[f"render-png / baseline, {threads} thread(s), CPU"] = base.cpu / ours.cpu
    ms = bench_ms(args.bench, doc)
    draw, encode = ms["BM_FrameDrawCairoDirect"], ms["BM_FrameEncodeWarm/level:1/filter:0"]
    floor_wall, floor_cpu = draw[0] + encode[0], draw[1] + encode[1]
    spng1 = 1000 / ms["BM_FrameCairoSpng/threads:1"][0]
    spng8 = 1000 / ms["BM_FrameCairoSpng/threads:8"][0]
    warm = max(frames - 1, 1)
    return {
        "a: 1 thread / floor, wall": (one.wall * 1000 / frames) / floor_wall,
        "a: 1 thread / floor, wall after the first frame": ((one.wall - one_cold.wall) * 1000 / warm) / floor_wall,
        "a: 1 thread / floor, CPU": (one.cpu * 1000 / frames) / floor_cpu,
        "a: 1 thread / floor, CPU after the first frame": ((one.cpu - one_cold.cpu) * 1000 / warm) / floor_cpu,
        "b: 8 threads, share of linear, wall": (one.wall / eight.wall) / 8,
        "b: CPU per frame, 1 thread / 8 threads": one.cpu / eight.cpu,
        "c: faults per frame, 1 thread": (one.faults - one_cold.faults) / warm,
        "c: faults per frame, 8 threads": (eight.faults - eight_cold.faults) / max(frames - 8, 1),
        "render-png fps, 1 thread": frames / one.wall,
        "render-png fps, 8 threads": frames / eight.wall,
        "cairo + libspng 1 fps, 1 thread": spng1,
        "cairo + libspng 1 fps, 8 threads": spng8,
        "render-png / cairo+libspng, 8 threads": (frames / eight.wall) / spng8,
        "floor ms per frame (draw + encode), wall": floor_wall,
        "floor ms per frame (draw + encode), CPU": floor_cpu,
    } | baseline


def report(name, rounds):
    print(f"\n{name}: {len(rounds)} round(s), median [min … max]")
    for key in rounds[0]:
        values = [r[key] for r in rounds]
        print(f"   {key:<50} {statistics.median(values):8.2f}  [{min(values):.2f} … {max(values):.2f}]")
    ratio8 = statistics.median(r["render-png / cairo+libspng, 8 threads"] for r in rounds)
    goal = PLAYER_GOAL * TABLE_PLAYER_8 / TABLE_CAIRO_SPNG_8
    # The table does not say how its libspng was set up; this one (default filters) may differ.
    print(f"   table: cairo+libspng {TABLE_CAIRO_SPNG_8} fps, keyframe player {TABLE_PLAYER_8} fps on 8 threads; "
          f"the goal ({PLAYER_GOAL} x the player) is {goal:.2f} x cairo+libspng, measured {ratio8:.2f} x")
    for threads, fps in TABLE_VELLORAN.items():
        key = f"render-png / baseline, {threads} thread(s), wall"
        if key in rounds[0]:
            ratio = statistics.median(r[key] for r in rounds)
            print(f"   against the baseline build on {threads} thread(s): {ratio:.2f} x, about {ratio * fps:.1f} fps "
                  f"beside the table's {fps} for the build it measured")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--velloran", default=os.path.join(ROOT, "build", "src", "velloran"))
    p.add_argument("--bench", default=os.path.join(ROOT, "build", "bench", "bench_server"))
    p.add_argument("--document", default=os.path.join(ROOT, "..", "shared", "bench", "shapes-1080p.json"))
    p.add_argument("--frames", type=int, default=240, help="frames per render-png run (first N)")
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--baseline", help="an earlier velloran executable to run beside this one")
    args = p.parse_args()

    with tempfile.TemporaryDirectory(prefix="velloran-throughput-") as tmp:
        docs = []
        if os.path.exists(args.document):
            docs.append(("shapes-1080p.json (500 shapes + 1 text line)", os.path.abspath(args.document), 240))
        else:
            print(f"{args.document} not found; only the generated document is measured")
        text_doc = os.path.join(tmp, "shapes_text.json")
        write_json(text_doc, shapes_document(shapes=120, text_lines=3, frames=240))
        docs.append(("120 shapes + 3 text lines", text_doc, 240))
        for name, doc, total in docs:
            report(name, [one_round(args, doc, tmp, total) for _ in range(args.repeat)])


if __name__ == "__main__":
    main()
