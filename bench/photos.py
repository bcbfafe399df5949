#!/usr/bin/env python3
"""Camera photos on slides: render time and memory against a small image.

  bench/photos.py [--velloran build/src/velloran] [--baseline OTHER_VELLORAN] [--repeat 3] [--skip-huge]

1. render-png of 48 frames at 1920x1080 of a 4000x3000 PNG drawn at 1600x900, against the same
   document with a 200x150 PNG (goal: at most 2 x the small image's time).
2. render-png of 8 frames of a 16000x16000 PNG (the image cache's largest, 1 GiB decoded) drawn
   at 1600x900, with the peak resident memory of the process (goal: within 2 x the decoded size).
3. The same for an 8000x8000 PNG.

With --baseline, every figure is also measured for that executable in the same run, side by side
(an executable that copies the image per draw and worker may need many GiB for the large images).
The images are generated here (deterministic, photo-like rows) into a temporary directory that is
removed afterwards. Times are wall-clock seconds of the whole process, best of --repeat runs.
"""

import argparse
import json
import os
import random
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write_png(path, width, height, level=6):
    """An RGB PNG of smooth colour fields with grain, from 64 rows computed pixel by pixel and
    shifted row by row (so no two neighbouring rows are equal)."""
    rng = random.Random(5)
    base = []
    for i in range(64):
        row = bytearray(width * 3)
        for x in range(width):
            u = x / width
            grain = rng.randrange(-6, 7)
            row[3 * x] = max(0, min(255, int(120 + 90 * u + 30 * (i % 8) / 8) + grain))
            row[3 * x + 1] = max(0, min(255, int(80 + 120 * (1 - u) * i / 64) + grain))
            row[3 * x + 2] = max(0, min(255, int(200 - 100 * u) + grain))
        base.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    comp = zlib.compressobj(level)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        pending = []
        for y in range(height):
            row = base[(y * 7 // max(1, height // 64 + 1)) % 64]
            s = 3 * ((y * 37) % width)
            pending.append(b"\x00" + row[s:] + row[:s])
            if len(pending) == 256 or y == height - 1:
                data = comp.compress(b"".join(pending))
                pending = []
                if data:
                    f.write(chunk(b"IDAT", data))
        f.write(chunk(b"IDAT", comp.flush()))
        f.write(chunk(b"IEND", b""))


def document(path, image, frames):
    """1920x1080 frames of the image drawn at 1600x900, moving a little from frame to frame."""
    nodes = [{"kind": "image", "file": image, "x": {"k": [[0, 120], [frames - 1, 200, "linear"]]}, "y": 90,
              "w": 1600, "h": 900}]
    scene = {"name": "photo", "width": 1920, "height": 1080, "background": "#202020", "frames": frames,
             "children": [0], "nodes": nodes}
    with open(path, "w") as f:
        json.dump({"version": 1, "scenes": [scene]}, f)


def run(cmd):
    """Wall-clock seconds and peak resident memory (bytes) of one run."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)} failed ({p.returncode}): {err[-2000:]}")
    return elapsed, usage.ru_maxrss * 1024


def render(exe, doc, out, repeat):
    best = None
    for _ in range(repeat):
        shutil.rmtree(out, ignore_errors=True)
        t, rss = run([exe, "render-png", doc, out])
        best = (t, rss) if best is None or t < best[0] else best
    return best


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--velloran", default=os.path.join(ROOT, "build", "src", "velloran"))
    p.add_argument("--baseline", help="another velloran executable measured side by side")
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--skip-huge", action="store_true", help="leave out the 16000x16000 image")
    args = p.parse_args()
    exes = [("this", args.velloran)] + ([("baseline", args.baseline)] if args.baseline else [])
    tmp = tempfile.mkdtemp(prefix="velloran-photos-")
    try:
        photo, small = os.path.join(tmp, "photo.png"), os.path.join(tmp, "small.png")
        write_png(photo, 4000, 3000)
        write_png(small, 200, 150)
        frames = 48
        for name, image in (("photo", photo), ("small", small)):
            document(os.path.join(tmp, f"{name}.json"), image, frames)
        print(f"1. render-png of {frames} frames at 1920x1080, the image drawn at 1600x900 (best of {args.repeat})")
        for label, exe in exes:
            t_photo, _ = render(exe, os.path.join(tmp, "photo.json"), os.path.join(tmp, "out"), args.repeat)
            t_small, _ = render(exe, os.path.join(tmp, "small.json"), os.path.join(tmp, "out"), args.repeat)
            print(f"   {label:8s}: 4000x3000 {t_photo:6.2f} s, 200x150 {t_small:6.2f} s: "
                  f"{t_photo / t_small:5.2f} x (goal at most 2)")

        sides = [8000] + ([] if args.skip_huge else [16000])
        for n, side in enumerate(sides, start=2):
            big = os.path.join(tmp, f"big{side}.png")
            write_png(big, side, side, level=1)
            doc = os.path.join(tmp, f"big{side}.json")
            document(doc, big, 8)
            decoded = side * side * 4
            print(f"{n}. render-png of 8 frames of a {side}x{side} PNG ({decoded / 2**30:.2f} GiB decoded)")
            for label, exe in exes:
                t, rss = render(exe, doc, os.path.join(tmp, "out"), 1)
                print(f"   {label:8s}: {t:6.2f} s, peak {rss / 2**30:5.2f} GiB = {rss / decoded:4.2f} x decoded "
                      "(goal at most 2)")
            os.remove(big)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
