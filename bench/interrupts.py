#!/usr/bin/env python3
"""Times how long the real velloran executable takes to end after SIGINT or SIGTERM while a worker
is deep in a frame that takes minutes (a stroked path of 200,000 segments between scattered
points, which keeps cairo's rasteriser busy and polls nothing).

  bench/interrupts.py [--velloran build/src/velloran] [--limit 180]

1. render-png, SIGINT one second into the frames (goal: ends within a few seconds, status 130).
2. render-video, SIGTERM likewise (status 143; no encoder started).
3. render-pdf of the same path inside an SVG image behind a filter, so that the SVG library
   rasterises it: SIGTERM once the PDF's temporary file exists, plus one second.
4. The editor service (`open`) with GET /frame/0 and POST /export-video of the document under way:
   SIGTERM one second after the export made its private directory (goal: ends within 5 s).

Each row gives the seconds from the signal to the end of the process, its exit status, and what
it left in its temporary directory or beside its output. A process still there after --limit
seconds is killed and shown as "> limit". Run it with an older executable to compare. Everything
happens in a temporary directory removed afterwards; the service listens on 127.0.0.1 only.
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exports  # noqa: E402  (the service driver)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SEGMENTS = 200000


def points():
    """The path's points after the origin: scattered by a fixed linear congruential sequence."""
    state = 1
    for _ in range(SEGMENTS):
        coords = []
        for size in (640, 360):
            state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
            coords.append((state >> 40) / 2**24 * size)
        yield coords


def slow_path_document(frames):
    lines = ",".join('{"kind": "line", "x": %.3f, "y": %.3f}' % (x, y) for x, y in points())
    children = ",".join(map(str, range(1, SEGMENTS + 2)))
    return ('{"version": 1, "scenes": [{"name": "s", "width": 640, "height": 360, "background": "#ffffff", '
            f'"frames": {frames}, "children": [0], "nodes": [{{"kind": "path", "fill": "#0000ff", '
            f'"stroke": "#000000", "stroke_width": 1, "children": [{children}]}}, '
            f'{{"kind": "move", "x": 0, "y": 0}}, {lines}]}}]}}')


def slow_svg():
    d = "M0 0 " + " ".join("L%.3f %.3f" % (x, y) for x, y in points())
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="640" height="360"><filter id="f"><feOffset dx="1"/>'
            f'</filter><path d="{d}" fill="blue" stroke="black" filter="url(#f)"/></svg>')


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def leftovers(*dirs):
    """Entries of the temporary directory and hidden files beside the output."""
    found = []
    for d in dirs:
        if os.path.isdir(d):
            found += [n for n in os.listdir(d) if d.endswith("tmp") or n.startswith(".")]
    return ", ".join(found) or "-"


def until(condition, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.02)
    return False


def time_to_end(proc, sig, limit):
    """Sends `sig`, returns (seconds to the end, or None past `limit`; exit status)."""
    start = time.monotonic()
    proc.send_signal(sig)
    try:
        proc.wait(timeout=limit)
        return time.monotonic() - start, proc.returncode
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None, "killed"


def row(name, seconds, status, left, limit):
    shown = f"> {limit}" if seconds is None else f"{seconds:.2f}"
    print(f"{name:<34} {shown:>8} s   status {status!s:<7} left: {left}", flush=True)


def bench_command(args, tmp, name, argv, sig, out_dir):
    tmpdir = os.path.join(tmp, "tmp")
    os.makedirs(tmpdir, exist_ok=True)
    os.makedirs(out_dir, exist_ok=True)
    env = dict(os.environ, TMPDIR=tmpdir, VELLORAN_LOG="info")
    log = open(os.path.join(tmp, "log"), "w+")
    proc = subprocess.Popen([args.velloran] + argv, env=env, stdout=log, stderr=subprocess.STDOUT)

    def began():
        log.seek(0)
        hidden = any(n.startswith(".") for n in os.listdir(out_dir))
        return "rendering frames" in log.read() or hidden

    if not until(began, 120):
        sys.exit(f"{name}: rendering did not begin")
    time.sleep(1)  # every worker inside its frame
    seconds, status = time_to_end(proc, sig, args.limit)
    row(name, seconds, status, leftovers(tmpdir, out_dir), args.limit)
    shutil.rmtree(tmpdir, ignore_errors=True)


def bench_service(args, tmp, doc):
    tmpdir = os.path.join(tmp, "service-tmp")
    os.makedirs(tmpdir)
    os.environ["TMPDIR"] = tmpdir
    project, web = exports.new_project(tmp, {"scenes/slow.vlpy": exports.copy_script(doc)})
    os.makedirs(os.path.join(project, "exports"))
    service = exports.start_built(args.velloran, project, web, "scenes/slow.vlpy")
    connections = []
    for request in (f"GET /frame/0?token={exports.TOKEN} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                    f"POST /export-video?token={exports.TOKEN} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Content-Type: application/json\r\nContent-Length: 22\r\n\r\n{\"filename\":\"out.mp4\"}"):
        s = service.connect()
        s.sendall(request.encode())
        connections.append(s)
    if not until(lambda: any(n.startswith("velloran-export-") for n in os.listdir(tmpdir)), 120):
        sys.exit("service: the export did not begin")
    time.sleep(1)
    seconds, status = time_to_end(service.proc, signal.SIGTERM, args.limit)
    service.drain.wait()
    for s in connections:
        s.close()
    row("open: preview + export, SIGTERM", seconds, status, leftovers(tmpdir, os.path.join(project, "exports")),
        args.limit)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--velloran", default=os.path.join(ROOT, "build", "src", "velloran"))
    parser.add_argument("--limit", type=int, default=180, help="seconds to wait for the end")
    args = parser.parse_args()
    args.velloran = os.path.abspath(args.velloran)

    tmp = tempfile.mkdtemp(prefix="velloran-bench-interrupts-")
    try:
        doc = os.path.join(tmp, "slow.json")
        write(doc, slow_path_document(3))
        write(os.path.join(tmp, "slow.svg"), slow_svg())
        svg_doc = os.path.join(tmp, "slow_svg.json")
        write(svg_doc, '{"version": 1, "scenes": [{"name": "s", "width": 640, "height": 360, "frames": 2, '
                       '"background": "#ffffff", "children": [0], "nodes": [{"kind": "image", "file": "%s", '
                       '"w": 640, "h": 360}]}]}' % os.path.join(tmp, "slow.svg"))
        print(f"{args.velloran}: seconds from the signal to the end of the process")
        out = os.path.join(tmp, "out")
        bench_command(args, tmp, "render-png, SIGINT", ["render-png", doc, os.path.join(out, "frames")],
                      signal.SIGINT, os.path.join(out, "frames"))
        bench_command(args, tmp, "render-video, SIGTERM", ["render-video", doc, os.path.join(out, "v", "out.mp4")],
                      signal.SIGTERM, os.path.join(out, "v"))
        bench_command(args, tmp, "render-pdf (SVG library), SIGTERM",
                      ["render-pdf", svg_doc, os.path.join(out, "p", "out.pdf")], signal.SIGTERM,
                      os.path.join(out, "p"))
        bench_service(args, tmp, doc)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
