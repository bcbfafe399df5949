#!/usr/bin/env python3
"""Memory and time of the batch commands at their limits, on the real velloran executable.

  bench/batch_limits.py [--velloran build/src/velloran] [--repeat 3]

1. render-pdf peak memory for 250 and 1000 pages of the same document (goal: within 10 %:
   pages are evaluated and written one at a time, so the peak does not grow with the count).
2. render-png of one 1920x1080 frame holding a 1 MB text (10,000 lines of 100 characters), one
   thread: the peak memory above the same frame with a one-character text, per character of
   text (goal: at most 100 bytes).
3. render-png of frames drawing a 70-byte PNG whose header claims 16384 x 16384 pixels: the
   time each frame spends on it, against the same frames without the image (goal: at most 5 ms).

Every document is generated here, into a temporary directory that is removed afterwards. Peak
memory is the maximum resident size of the process as /usr/bin/time reports it.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from render_commands import ROOT, quiet_env, shapes_document, text_nodes, write_json  # noqa: E402


def measure(cmd):
    """Runs cmd to its end; returns (wall-clock seconds, peak resident KiB)."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, env=quiet_env(), stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    lines = done.stderr.decode(errors="replace").strip().splitlines()
    if done.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({done.returncode}): {' '.join(lines)}")
    return seconds, int(lines[-1])


def bench_pdf_pages(args, tmp):
    print("\n1. render-pdf peak memory by page count (1920x1080 pages, 120 shapes + 3 text lines)")
    peaks = {}
    for pages in (250, 1000):
        doc = os.path.join(tmp, f"pdf{pages}.json")
        write_json(doc, shapes_document(shapes=120, text_lines=3, frames=pages))
        t, peak = measure([args.velloran, "render-pdf", doc, os.path.join(tmp, f"out{pages}.pdf")])
        peaks[pages] = peak
        print(f"   {pages:5d} pages: {t:7.2f} s   peak {peak / 1024:7.1f} MiB")
    print(f"   1000 / 250 pages: {peaks[1000] / peaks[250]:5.3f} (goal at most 1.10)")


def text_document(text):
    root, nodes = text_nodes(0, text, 10, 10, 12, fill="#000000")
    scene = {"name": "text", "width": 1920, "height": 1080, "background": "#ffffff", "frames": 1,
             "children": [root], "nodes": nodes}
    return {"version": 1, "scenes": [scene]}


def bench_text_memory(args, tmp):
    words = "the quick brown fox jumps over the lazy dog "
    line = (words * 3)[:100]
    big = "\n".join([line] * 10000)
    peaks = {}
    for name, text in (("one", "x"), ("big", big)):
        doc = os.path.join(tmp, f"text_{name}.json")
        write_json(doc, text_document(text))
        peaks[name] = min(measure([args.velloran, "render-png", doc, os.path.join(tmp, f"text_{name}"), "--threads",
                                   "1"])[1] for _ in range(args.repeat))
    per_char = (peaks["big"] - peaks["one"]) * 1024 / len(big)
    print(f"\n2. render-png of one 1920x1080 frame with {len(big) / 1e6:.2f} MB of text, one thread")
    print(f"   peak {peaks['big'] / 1024:7.1f} MiB, without the text {peaks['one'] / 1024:7.1f} MiB: "
          f"{per_char:6.1f} bytes per character (goal at most 100)")


def claiming_png():
    """A 1 x 1 PNG whose header claims 16384 x 16384 pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", 16384, 16384, 8, 6, 0, 0, 0)
    idat = zlib.compress(b"\x00\x10\x20\x30\xff")
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def bench_truncated_png(args, tmp):
    frames = 640
    png = os.path.join(tmp, "claim.png")
    with open(png, "wb") as f:
        f.write(claiming_png())
    times = {}
    for name, with_image in (("without", False), ("with", True)):
        nodes = [{"kind": "rect", "x": 0, "y": 0, "w": 10, "h": 10, "fill": "#ff0000"}]
        if with_image:
            nodes.append({"kind": "image", "file": png, "x": 10, "y": 10, "w": 100, "h": 100})
        scene = {"name": "s", "width": 320, "height": 180, "background": "#ffffff", "frames": frames,
                 "children": list(range(len(nodes))), "nodes": nodes}
        doc = os.path.join(tmp, f"image_{name}.json")
        write_json(doc, {"version": 1, "scenes": [scene]})
        out = os.path.join(tmp, f"image_{name}")
        times[name] = min(measure([args.velloran, "render-png", doc, out, "--threads", "1"])[0]
                          for _ in range(args.repeat))
    per_frame = (times["with"] - times["without"]) / frames * 1e3
    print(f"\n3. render-png of {frames} frames drawing a {len(claiming_png())}-byte PNG that claims 16384x16384, "
          "one thread")
    print(f"   {times['with']:6.2f} s, without the image {times['without']:6.2f} s: {per_frame:6.3f} ms per frame "
          "(goal at most 5)")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--velloran", default=os.path.join(ROOT, "build", "src", "velloran"))
    p.add_argument("--repeat", type=int, default=3)
    args = p.parse_args()
    tmp = tempfile.mkdtemp(prefix="velloran-bench-")
    try:
        bench_pdf_pages(args, tmp)
        bench_text_memory(args, tmp)
        bench_truncated_png(args, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
