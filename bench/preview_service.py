#!/usr/bin/env python3
"""Times the preview routes of the real editor service over HTTP on 127.0.0.1.

  bench/preview_service.py [--velloran build/src/velloran] [--bench build/bench/bench_server] [--quick]

The document: 120 frames at 1920x1080 of 120 animated shapes, 3 text lines and one full-size
raster image. A build fills the service's animation slot through the tests' generator stand-in
(tests/server/python), whose script copies the document to the tree file.

1. GET /frame/{n} at scale 0.5 and 1.0: p50 and p95 over sequential keep-alive requests, beside
   the same frame built, rendered and encoded in process (bench_server's BM_PreviewFrame, one
   thread, same run). Goal: the service adds at most 10 % at p50.
2. GET /frames of all 120 frames at scale 0.25 and 1.0 with the service confined to 1, 2 and
   8 processors (taskset; the shared pool sizes itself to them): seconds and the scaling against
   one processor (goal: at least 0.8 x linear up to 8).
3. The Base64 + JSON assembly of a /frames answer (bench_server's BM_FramesAnswerAssembly;
   goal at least 1 GB/s).

Everything is generated into a temporary directory that is removed afterwards; only loopback
traffic is sent, and every loop is bounded.
"""

import argparse
import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exports  # noqa: E402  (the service driver)
import render_commands  # noqa: E402  (document generators)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FRAMES = 120

def make_project(tmp):
    image = os.path.join(tmp, "photo.png")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080", "-frames:v", "1",
                    image], check=True)
    doc = render_commands.shapes_document(shapes=120, text_lines=3, frames=FRAMES)
    scene = doc["scenes"][0]
    scene["nodes"].append({"kind": "image", "file": image, "x": 0, "y": 0, "w": 1920, "h": 1080, "alpha": 0.5})
    scene["children"].insert(0, len(scene["nodes"]) - 1)
    doc_path = os.path.join(tmp, "doc.json")
    render_commands.write_json(doc_path, doc)
    project, web = exports.new_project(tmp, {"scenes/bench.vlpy": exports.copy_script(doc_path)})
    return project, doc_path, web


def start_service(args, project, web, cpus=None):
    """The service with the document built into its animation slot."""
    return exports.start_built(args.velloran, project, web, "scenes/bench.vlpy", cpus)


def get(service, conn, target):
    sep = "&" if "?" in target else "?"
    conn.request("GET", f"{target}{sep}token={exports.TOKEN}")
    r = conn.getresponse()
    body = r.read()
    if r.status != 200:
        sys.exit(f"GET {target}: {r.status} {body[:200]!r}")
    return body


def in_process_ms(args, doc):
    if not os.path.exists(args.bench):
        return {}
    env = dict(os.environ, VL_PREVIEW_DOCUMENT=doc)
    done = subprocess.run([args.bench, "--benchmark_filter=BM_PreviewFrame|BM_FramesAnswerAssembly",
                           "--benchmark_format=json"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=True)
    out = {}
    for r in json.loads(done.stdout)["benchmarks"]:
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[r["time_unit"]]
        out[r["name"]] = (r["real_time"] * scale, r.get("bytes_per_second"))
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--velloran", default=os.path.join(ROOT, "build", "src", "velloran"))
    p.add_argument("--bench", default=os.path.join(ROOT, "build", "bench", "bench_server"))
    p.add_argument("--requests", type=int, default=40)
    p.add_argument("--quick", action="store_true", help="fewer requests, 1 and all processors only")
    args = p.parse_args()
    if args.quick:
        args.requests = 10
    tmp = tempfile.mkdtemp(prefix="velloran-bench-")
    try:
        project, doc, web = make_project(tmp)
        cpus = len(os.sched_getaffinity(0))
        service = start_service(args, project, web)
        print(f"1. GET /frame/{{n}}, 1920x1080, 120 shapes + 3 text lines + one full-size image, "
              f"{args.requests} requests each")
        conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=120)
        http_ms = {}
        for scale in ("0.5", "1.0"):
            times = []
            for i in range(args.requests):
                start = time.perf_counter()
                get(service, conn, f"/frame/{i % FRAMES}?scale={scale}")
                times.append((time.perf_counter() - start) * 1000)
            times.sort()
            http_ms[scale] = (statistics.median(times), times[int(0.95 * (len(times) - 1))])
        service.stop()
        inproc = in_process_ms(args, doc)
        for scale, arg in (("0.5", 50), ("1.0", 100)):
            p50, p95 = http_ms[scale]
            base = inproc.get(f"BM_PreviewFrame/{arg}/real_time", (None,))[0]
            extra = f"   in process {base:7.1f} ms   service adds {100 * (p50 / base - 1):5.1f} % at p50" if base else ""
            print(f"   scale {scale}: p50 {p50:7.1f} ms  p95 {p95:7.1f} ms{extra}")

        print(f"\n2. GET /frames of {FRAMES} frames")
        counts = sorted({1, 2, min(8, cpus)}) if not args.quick else sorted({1, cpus})
        for scale in ("0.25", "1.0"):
            base = None
            for n in counts:
                service = start_service(args, project, web, cpus=f"0-{n - 1}")
                conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=600)
                start = time.perf_counter()
                body = get(service, conn, f"/frames?from=0&to={FRAMES - 1}&scale={scale}")
                t = time.perf_counter() - start
                service.stop()
                got = len(json.loads(body))
                base = base or t
                print(f"   scale {scale:>4}, {n} processor(s): {t:6.2f} s  {got} frames  {len(body) / 1e6:6.1f} MB  "
                      f"{FRAMES / t:6.1f} frames/s  {base / t / n:4.2f} of linear")
        asm = inproc.get("BM_FramesAnswerAssembly/real_time")
        if asm and asm[1]:
            print(f"\n3. /frames answer assembly (Base64 + JSON): {asm[1] / 1e9:5.2f} GB/s")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
