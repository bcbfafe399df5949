#!/usr/bin/env python3
"""Times the preview routes of the real editor service over HTTP on 127.0.0.1.

  bench/preview_service.py [--velloran build/src/velloran] [--bench build/bench/bench_server] [--quick]

The document: 120 frames at 1920x1080 of 120 animated shapes, 3 text lines and one full-size
raster image. A build fills the service's animation slot through a stand-in generator module
that copies the document to the tree file (the real generator is a separate Python package).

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
import base64
import http.client
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render_commands  # noqa: E402  (document generators)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOKEN = "benchtoken"
FRAMES = 120

STAND_IN = '''import shutil, sys
# python3 -m velloran [--prologue P] [--debug] SCRIPT TREE_FILE FPS: copy the prepared document.
shutil.copyfile(open(sys.argv[-3]).read().strip(), sys.argv[-2])
'''


def make_project(tmp):
    project = os.path.join(tmp, "project")
    os.makedirs(os.path.join(project, "scenes"))
    with open(os.path.join(project, "velloran.toml"), "w") as f:
        f.write("fps = 24\n")
    image = os.path.join(tmp, "photo.png")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080", "-frames:v", "1",
                    image], check=True)
    doc = render_commands.shapes_document(shapes=120, text_lines=3, frames=FRAMES)
    scene = doc["scenes"][0]
    scene["nodes"].append({"kind": "image", "file": image, "x": 0, "y": 0, "w": 1920, "h": 1080, "alpha": 0.5})
    scene["children"].insert(0, len(scene["nodes"]) - 1)
    doc_path = os.path.join(tmp, "doc.json")
    render_commands.write_json(doc_path, doc)
    with open(os.path.join(project, "scenes", "bench.vlpy"), "w") as f:
        f.write(doc_path + "\n")
    pkg = os.path.join(tmp, "py", "velloran")
    os.makedirs(pkg)
    with open(os.path.join(pkg, "__main__.py"), "w") as f:
        f.write(STAND_IN)
    web = os.path.join(tmp, "web")
    os.makedirs(web)
    with open(os.path.join(web, "index.html"), "w") as f:
        f.write("<!doctype html><title>bench</title>\n")
    return project, doc_path


class Service:
    """velloran open on a free loopback port, optionally confined to some processors."""

    def __init__(self, args, tmp, project, cpus=None):
        env = dict(os.environ, VELLORAN_LOG="warn", PYTHONPATH=os.path.join(tmp, "py"),
                   VELLORAN_WEB_DIST=os.path.join(tmp, "web"))
        cmd = [args.velloran, "open", project, "--port", "0", "--token", TOKEN]
        if cpus:
            cmd = ["taskset", "-c", cpus] + cmd
        self.proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.port = None
        deadline = time.time() + 30
        while self.port is None and time.time() < deadline:
            line = self.proc.stdout.readline().decode(errors="replace")
            if not line:
                break
            if "http://127.0.0.1:" in line:
                self.port = int(line.split("http://127.0.0.1:")[1].split("/")[0])
        if self.port is None:
            self.stop()
            sys.exit("the service did not start")
        self.build()

    def build(self):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=60)
        key = base64.b64encode(os.urandom(16)).decode()
        sock.sendall((f"GET /ws?token={TOKEN} HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                      f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        buf = b""
        while b"\r\n\r\n" not in buf:
            buf += sock.recv(4096)
        head, buf = buf.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            sys.exit(f"WebSocket refused: {head[:80]!r}")
        payload = json.dumps({"type": "run", "path": "scenes/bench.vlpy"}).encode()
        mask = os.urandom(4)
        frame = bytes([0x81, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        sock.sendall(frame)
        for _ in range(1000):  # until the build's "done" message
            while len(buf) < 2:
                buf += sock.recv(65536)
            n = buf[1] & 0x7F
            at = 2
            if n == 126:
                n, at = int.from_bytes(buf[2:4], "big"), 4
            elif n == 127:
                n, at = int.from_bytes(buf[2:10], "big"), 10
            while len(buf) < at + n:
                buf += sock.recv(65536)
            msg, buf = buf[at:at + n], buf[at + n:]
            text = json.loads(msg)
            if text.get("type") == "done":
                if text.get("exit_code") != 0:
                    sys.exit(f"the build failed: {text}")
                break
        sock.close()

    def get(self, conn, target):
        sep = "&" if "?" in target else "?"
        conn.request("GET", f"{target}{sep}token={TOKEN}")
        r = conn.getresponse()
        body = r.read()
        if r.status != 200:
            sys.exit(f"GET {target}: {r.status} {body[:200]!r}")
        return body

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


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
        project, doc = make_project(tmp)
        cpus = len(os.sched_getaffinity(0))
        service = Service(args, tmp, project)
        print(f"1. GET /frame/{{n}}, 1920x1080, 120 shapes + 3 text lines + one full-size image, "
              f"{args.requests} requests each")
        conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=120)
        http_ms = {}
        for scale in ("0.5", "1.0"):
            times = []
            for i in range(args.requests):
                start = time.perf_counter()
                service.get(conn, f"/frame/{i % FRAMES}?scale={scale}")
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
                service = Service(args, tmp, project, cpus=f"0-{n - 1}")
                conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=600)
                start = time.perf_counter()
                body = service.get(conn, f"/frames?from=0&to={FRAMES - 1}&scale={scale}")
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
