#!/usr/bin/env python3
"""Times the render commands of the real velloran executable.

  bench/render_commands.py [--velloran build/src/velloran] [--bench build/bench/bench_server] [--quick]

1. render-png of a 240-frame 1920x1080 document of shapes and text on 1, 2 and all threads,
   with the scaling against one thread (goal: at least 0.8 x linear up to 8 cores).
2. render-png of 240 frames of 500 animated rounded rectangles and ellipses with strokes and
   gradients plus one text line at 1920x1080 on 8 threads (goal: 65 frames per second end to
   end), and its milliseconds per frame split into evaluation, drawing and PNG encoding
   (bench_server's BM_Frame* benchmarks on the same document, one thread).
3. render-video of the shapes-and-text document against ffmpeg alone encoding the same frames
   (goal: at most 1.3 x).
4. render-pdf of 500 pages, with the peak memory of the process.
5. render-png of one 200x200 frame showing a small SVG (a rectangle and a line of text) in a fresh
   process, against the same frame with a plain rectangle: what the first SVG of a process costs,
   its judgement included (goal: at most 50 ms more than without the judge), median of 31 runs.

Every document is generated here (deterministically), into a temporary directory that is
removed afterwards. Timings are wall-clock seconds of the whole process, best of --repeat runs.
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PALETTE = ["#ff004d", "#29adff", "#00e436", "#ffa300", "#7e2553", "#1d2b53", "#ffec27", "#83769c"]


def text_nodes(first_id, text, x, y, size, fill="#1d2b53"):
    """A text node with one line and one span; returns (root id, nodes)."""
    return first_id, [
        {"kind": "text", "x": x, "y": y, "fill": fill, "font_size": size, "children": [first_id + 1]},
        {"kind": "tline", "children": [first_id + 2]},
        {"kind": "tspan", "text": text},
    ]


def shape_node(rng, frames, width, height):
    """One animated rounded rectangle or ellipse with a gradient fill and a stroke."""
    w, h = rng.uniform(30, 140), rng.uniform(30, 140)
    x0, y0 = rng.uniform(0, width - w), rng.uniform(0, height - h)
    x1, y1 = rng.uniform(0, width - w), rng.uniform(0, height - h)
    c1, c2 = rng.sample(PALETTE, 2)
    node = {
        "kind": rng.choice(["rect", "ellipse"]),
        "x": {"k": [[0, round(x0, 1)], [frames - 1, round(x1, 1), "in_out"]]},
        "y": {"k": [[0, round(y0, 1)], [frames - 1, round(y1, 1), "out"]]},
        "w": round(w, 1),
        "h": round(h, 1),
        "pivot_x": round(w / 2, 1),
        "pivot_y": round(h / 2, 1),
        "rotation": {"k": [[0, 0], [frames - 1, rng.choice([-180, -90, 90, 180]), "linear"]]},
        "fill": ["gradient", [[0, c1], [1, c2]], rng.choice([0, 45, 90, 135])],
        "stroke": "#1d2b53",
        "stroke_width": rng.choice([1, 2, 3]),
        "alpha": 0.9,
    }
    if node["kind"] == "rect":
        node["radius"] = round(rng.uniform(4, 20), 1)
    return node


def shapes_document(shapes, text_lines, frames, width=1920, height=1080, seed=7):
    rng = random.Random(seed)
    nodes = [shape_node(rng, frames, width, height) for _ in range(shapes)]
    children = list(range(shapes))
    for i in range(text_lines):
        root, extra = text_nodes(len(nodes), f"Frame text line {i + 1}: shapes and words", 60, 60 + 70 * i, 48)
        nodes += extra
        children.append(root)
    scene = {"name": "bench", "width": width, "height": height, "background": "#f4f1ea", "frames": frames,
             "children": children, "nodes": nodes}
    return {"version": 1, "scenes": [scene]}


def write_json(path, doc):
    with open(path, "w") as f:
        json.dump(doc, f, separators=(",", ":"))


def run(cmd, env=None):
    """Runs cmd to its end; returns the wall-clock seconds."""
    start = time.perf_counter()
    done = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    return seconds


def best_of(repeat, fn):
    return min(fn() for _ in range(repeat))


def quiet_env():
    env = dict(os.environ)
    env["VELLORAN_LOG"] = "warn"
    return env


def bench_png_scaling(args, tmp):
    doc = os.path.join(tmp, "shapes_text.json")
    write_json(doc, shapes_document(shapes=120, text_lines=3, frames=args.frames))
    cpus = len(os.sched_getaffinity(0))
    print(f"\n1. render-png, {args.frames} frames 1920x1080, 120 shapes + 3 text lines ({cpus} processors)")
    base = None
    for threads in sorted({1, 2, cpus}):
        out = os.path.join(tmp, f"png{threads}")

        def once():
            shutil.rmtree(out, ignore_errors=True)
            return run([args.velloran, "render-png", doc, out, "--threads", str(threads)], env=quiet_env())

        t = best_of(args.repeat, once)
        base = base or t
        speedup = base / t
        print(f"   {threads:2d} thread(s): {t:7.2f} s  {args.frames / t:7.1f} frames/s  "
              f"speed-up {speedup:4.2f} ({speedup / threads:4.2f} of linear)")
    return doc


def bench_png_dense(args, tmp):
    doc = os.path.join(tmp, "dense.json")
    write_json(doc, shapes_document(shapes=500, text_lines=1, frames=args.frames))
    out = os.path.join(tmp, "dense")

    def once():
        shutil.rmtree(out, ignore_errors=True)
        return run([args.velloran, "render-png", doc, out, "--threads", "8"], env=quiet_env())

    t = best_of(args.repeat, once)
    print(f"\n2. render-png, {args.frames} frames 1920x1080, 500 animated shapes + 1 text line, 8 threads")
    print(f"   {t:7.2f} s  {args.frames / t:7.1f} frames/s end to end (goal 65)")
    if args.bench and os.path.exists(args.bench):
        env = dict(os.environ, VL_BENCH_DOCUMENT=doc)
        done = subprocess.run([args.bench, "--benchmark_filter=BM_Frame", "--benchmark_format=json"],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
        results = json.loads(done.stdout)["benchmarks"]
        print("   per frame on one thread:")
        for r in results:
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[r["time_unit"]]
            print(f"     {r['name']:<22} {r['real_time'] * scale:7.2f} ms")
    return doc


def bench_video(args, tmp, doc):
    print(f"\n3. render-video of document 1 ({args.frames} frames, h264, crf 23)")
    out = os.path.join(tmp, "v.mp4")
    t_video = best_of(args.repeat, lambda: run([args.velloran, "render-video", doc, out], env=quiet_env()))
    frames_dir = os.path.join(tmp, "png" + str(len(os.sched_getaffinity(0))))
    if not os.path.exists(os.path.join(frames_dir, "frame0.png")):
        run([args.velloran, "render-png", doc, frames_dir], env=quiet_env())
    ffmpeg = ["ffmpeg", "-y", "-framerate", "24", "-i", os.path.join(frames_dir, "frame%d.png"), "-c:v", "libx264",
              "-pix_fmt", "yuv420p", "-crf", "23", os.path.join(tmp, "ffmpeg-only.mp4")]
    t_ffmpeg = best_of(args.repeat, lambda: run(ffmpeg))
    print(f"   render-video {t_video:7.2f} s   ffmpeg alone {t_ffmpeg:7.2f} s   ratio {t_video / t_ffmpeg:4.2f} "
          f"(goal at most 1.3)")


def bench_pdf(args, tmp):
    pages = 500
    doc = os.path.join(tmp, "pdf.json")
    write_json(doc, shapes_document(shapes=120, text_lines=3, frames=pages))
    out = os.path.join(tmp, "out.pdf")
    # /usr/bin/time reports the peak resident memory of velloran itself, in KiB.
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", args.velloran, "render-pdf", doc, out], env=quiet_env(),
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    t = time.perf_counter() - start
    peak_kib = int(done.stderr.decode().strip().splitlines()[-1])
    print(f"\n4. render-pdf, {pages} pages 1920x1080, 120 shapes + 3 text lines")
    print(f"   {t:7.2f} s   peak memory {peak_kib / 1024:7.1f} MiB   file {os.path.getsize(out) / 1e6:6.1f} MB")


def bench_first_svg(args, tmp):
    svg = os.path.join(tmp, "small.svg")
    with open(svg, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">'
                '<rect x="10" y="10" width="80" height="60" fill="#3366cc"/><text x="10" y="90">Hi</text></svg>')
    image = {"kind": "image", "file": svg, "x": 10, "y": 10, "w": 100, "h": 100}
    rect = {"kind": "rect", "x": 10, "y": 10, "w": 100, "h": 100, "fill": "#3366cc"}
    runs = 5 if args.quick else 31
    print(f"\n5. render-png of one frame in a fresh process, median of {runs} runs")
    medians = {}
    for name, node in (("plain rectangle", rect), ("small SVG", image)):
        doc = os.path.join(tmp, f"first-{len(medians)}.json")
        write_json(doc, {"version": 1, "scenes": [{"name": "s", "width": 200, "height": 200, "frames": 1,
                                                   "background": "#ffffff", "children": [0], "nodes": [node]}]})
        out = os.path.join(tmp, f"first-{len(medians)}")
        times = sorted(run([args.velloran, "render-png", doc, out], env=quiet_env()) for _ in range(runs))
        medians[name] = times[runs // 2]
        print(f"   {name:16s} {medians[name] * 1000:7.1f} ms")
    print(f"   the SVG costs {(medians['small SVG'] - medians['plain rectangle']) * 1000:6.1f} ms more")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--velloran", default=os.path.join(ROOT, "build", "src", "velloran"))
    p.add_argument("--bench", default=os.path.join(ROOT, "build", "bench", "bench_server"))
    p.add_argument("--frames", type=int, default=240)
    p.add_argument("--repeat", type=int, default=2)
    p.add_argument("--quick", action="store_true", help="24 frames, one run each")
    args = p.parse_args()
    if args.quick:
        args.frames, args.repeat = 24, 1
    tmp = tempfile.mkdtemp(prefix="velloran-bench-")
    try:
        doc = bench_png_scaling(args, tmp)
        bench_png_dense(args, tmp)
        bench_video(args, tmp, doc)
        bench_pdf(args, tmp)
        bench_first_svg(args, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
