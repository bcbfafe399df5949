#!/usr/bin/env python3
"""Times the editor service's exports against the batch commands of the real velloran executable.

  bench/exports.py [--velloran build/src/velloran] [--frames 240] [--pages 1000] [--quick]

1. POST /export-video of a 240-frame 1920x1080 document (120 animated shapes, 3 text lines) built
   through /ws, beside `velloran render-video` of the same document in the same run (goal: the
   export at most 1.05 x the command; the export also streams one progress event per frame).
2. POST /export-pdf of a 1,000-page sequence ("all_frames"), beside `velloran render-pdf` of the
   same frames: wall-clock time and peak memory (the service's VmHWM, fresh service; the
   command's maximum resident set).

The scene generator is the Python stand-in of the tests (tests/server/python), whose script
writes the generated document. Everything happens in a temporary directory removed afterwards;
the service listens on a free loopback port and is stopped at the end.
"""

import argparse
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from render_commands import best_of, quiet_env, run, shapes_document, write_json  # noqa: E402

TOKEN = "benchtoken"


class Service:
    """`velloran open` on a project, on a free port; stopped by stop()."""

    def __init__(self, velloran, project, web, cpus=None):
        env = quiet_env()
        env["PYTHONPATH"] = os.path.join(ROOT, "tests", "server", "python")
        env["VELLORAN_WEB_DIST"] = web
        cmd = [velloran, "open", project, "--port", "0", "--token", TOKEN]
        if cpus:  # confined to these processors (the shared pool sizes itself to them)
            cmd = ["taskset", "-c", cpus] + cmd
        self.proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        text = b""
        while True:
            line = self.proc.stdout.readline()
            if not line:
                sys.exit("the service ended before its banner: " + text.decode(errors="replace"))
            text += line
            m = re.search(rb"http://127\.0\.0\.1:(\d+)/", line)
            if m:
                self.port = int(m.group(1))
                break
        # Keep draining its output so that it never blocks on a full pipe.
        self.drain = subprocess.Popen(["cat"], stdin=self.proc.stdout, stdout=subprocess.DEVNULL)

    def status_kib(self, key):
        """A figure of /proc/PID/status in KiB: "VmHWM" (peak resident memory), "VmRSS", ..."""
        with open(f"/proc/{self.proc.pid}/status") as f:
            return int(re.search(key + r":\s+(\d+)", f.read()).group(1))

    def peak_kib(self):
        return self.status_kib("VmHWM")

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.drain.wait()

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port))

    def build(self, script):
        """Builds a scene script through /ws and waits for its "done" message."""
        s = self.connect()
        s.settimeout(120)
        key = base64.b64encode(os.urandom(16)).decode()
        s.sendall((f"GET /ws?token={TOKEN} HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        buf = b""
        while b"\r\n\r\n" not in buf:
            buf += s.recv(4096)
        head, buf = buf.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            s.close()
            return None
        payload = json.dumps({"type": "run", "path": script}).encode()
        mask = os.urandom(4)
        size = bytes([0x80 | len(payload)]) if len(payload) < 126 else bytes([0x80 | 126]) + len(payload).to_bytes(2, "big")
        frame = bytes([0x81]) + size + mask
        s.sendall(frame + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
        def more():
            part = s.recv(65536)
            if not part:
                sys.exit("the build channel closed before the build was done")
            return part

        while True:
            while len(buf) < 2:
                buf += more()
            n, at = buf[1] & 0x7F, 2
            if n == 126:
                n, at = int.from_bytes(buf[2:4], "big"), 4
            elif n == 127:
                n, at = int.from_bytes(buf[2:10], "big"), 10
            while len(buf) < at + n:
                buf += more()
            message, buf = buf[at:at + n], buf[at + n:]
            if message.startswith(b"{") and json.loads(message).get("type") == "done":
                code = json.loads(message).get("exit_code", json.loads(message).get("code"))
                s.close()
                return code

    def post(self, target, body):
        """POSTs a JSON body; returns the de-chunked answer body (read to the end)."""
        s = self.connect()
        data = json.dumps(body).encode()
        s.sendall((f"POST {target}?token={TOKEN} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                   f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n\r\n").encode() + data)
        raw = b""
        while True:
            part = s.recv(1 << 16)
            if not part:
                break
            raw += part
        s.close()
        head, body = raw.split(b"\r\n\r\n", 1)
        if b"chunked" in head.lower():
            out = b""
            while body:
                size_text, rest = body.split(b"\r\n", 1)
                size = int(size_text, 16)
                if size == 0:
                    break
                out += rest[:size]
                body = rest[size + 2:]
            body = out
        return head.split(b"\r\n")[0].decode(), body.decode()


def start_built(velloran, project, web, script, cpus=None):
    """The service with the scene script `script` built into its animation slot; exits when the
    build fails."""
    service = Service(velloran, project, web, cpus)
    if service.build(script) != 0:
        service.stop()
        sys.exit("the build failed")
    return service


def new_project(tmp, files):
    """A project at tmp/project (fps 24) holding `files` ({path in the project: text}), and a
    front-end directory at tmp/web; returns both paths."""
    project = os.path.join(tmp, "project")
    for name, text in {"velloran.toml": "fps = 24\n", **files}.items():
        path = os.path.join(project, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    web = os.path.join(tmp, "web")
    os.makedirs(web)
    with open(os.path.join(web, "index.html"), "w") as f:
        f.write("<!doctype html>")
    return project, web


def copy_script(document):
    """A scene script for the generator stand-in that copies `document` to the tree file."""
    return f"import shutil\nshutil.copyfile({document!r}, out)\n"


def make_project(tmp, doc_path):
    return new_project(tmp, {"scenes/bench.vlpy": f"write_text(open({doc_path!r}).read())\n",
                             "sequences/bench.vlsq": json.dumps({"scene_files": ["scenes/bench.vlpy"]})})


def bench_video(args, tmp):
    doc = os.path.join(tmp, "video.json")
    write_json(doc, shapes_document(shapes=120, text_lines=3, frames=args.frames))
    project, web = make_project(os.path.join(tmp, "v"), doc)
    service = Service(args.velloran, project, web)
    try:
        built = service.build("scenes/bench.vlpy")
        if built is None:
            # No build channel in this build: the sequence export renders the same frames the
            # same way, after one generator run.
            route, body = "/export-seq-video", {"seq_path": "sequences/bench.vlsq", "filename": "bench.mp4"}
        elif built != 0:
            sys.exit("the build failed")
        else:
            route, body = "/export-video", {"filename": "bench.mp4"}
        events = []

        def export():
            start = time.perf_counter()
            status, answer = service.post(route, body)
            seconds = time.perf_counter() - start
            events[:] = [line[6:] for line in answer.split("\n\n") if line.startswith("data: ")]
            if not events or json.loads(events[-1])["type"] != "done":
                sys.exit(f"export failed: {status} {events[-1:] or answer}")
            return seconds

        out = os.path.join(tmp, "cmd.mp4")
        t_cmd = best_of(args.repeat, lambda: run([args.velloran, "render-video", doc, out], env=quiet_env()))
        t_export = best_of(args.repeat, export)
        progress = sum(1 for e in events if '"progress"' in e)
    finally:
        service.stop()
    print(f"\n1. {route} beside render-video, {args.frames} frames 1920x1080, 120 shapes + 3 text lines")
    print(f"   render-video {t_cmd:7.2f} s   {route} {t_export:7.2f} s ({progress} progress events)   "
          f"ratio {t_export / t_cmd:4.2f} (goal at most 1.05)")


def bench_pdf(args, tmp):
    doc = os.path.join(tmp, "pdf.json")
    write_json(doc, shapes_document(shapes=120, text_lines=3, frames=args.pages))
    project, web = make_project(os.path.join(tmp, "p"), doc)

    out = os.path.join(tmp, "cmd.pdf")
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", args.velloran, "render-pdf", doc, out], env=quiet_env(),
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    t_cmd = time.perf_counter() - start
    peak_cmd = int(done.stderr.decode().strip().splitlines()[-1])

    service = Service(args.velloran, project, web)
    try:
        idle = service.peak_kib()
        start = time.perf_counter()
        status, body = service.post("/export-pdf", {"seq_path": "sequences/bench.vlsq", "filename": "bench",
                                                    "fps": 24, "frame_selection": "all_frames"})
        t_export = time.perf_counter() - start
        if '"success":true' not in body:
            sys.exit(f"export failed: {status} {body}")
        peak_export = service.peak_kib()
    finally:
        service.stop()
    size = os.path.getsize(os.path.join(project, "exports", "bench.pdf"))
    print(f"\n2. /export-pdf beside render-pdf, {args.pages} pages 1920x1080, 120 shapes + 3 text lines")
    print(f"   render-pdf   {t_cmd:7.2f} s   peak memory {peak_cmd / 1024:7.1f} MiB")
    print(f"   /export-pdf  {t_export:7.2f} s   peak memory {peak_export / 1024:7.1f} MiB "
          f"(service idle {idle / 1024:.1f} MiB; the generator runs in its own process)   file {size / 1e6:6.1f} MB")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--velloran", default=os.path.join(ROOT, "build", "src", "velloran"))
    p.add_argument("--frames", type=int, default=240)
    p.add_argument("--pages", type=int, default=1000)
    p.add_argument("--repeat", type=int, default=2)
    p.add_argument("--quick", action="store_true", help="24 frames, 100 pages, one run each")
    p.add_argument("--only", choices=["video", "pdf"], help="run one of the two")
    args = p.parse_args()
    if args.quick:
        args.frames, args.pages, args.repeat = 24, 100, 1
    tmp = tempfile.mkdtemp(prefix="velloran-bench-")
    try:
        if args.only != "pdf":
            bench_video(args, tmp)
        if args.only != "video":
            bench_pdf(args, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
