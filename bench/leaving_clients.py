#!/usr/bin/env python3
"""Clients that leave, on the real editor service over HTTP; run it with two executables side by
side to compare them.

  bench/leaving_clients.py [--velloran build/src/velloran] [--document ../shared/bench/shapes-1080p.json]
                           [--clients 200]

1. 100 requests to GET /ls made as curl makes them (HTTP/1.1 keep-alive, one connection each,
   closed by the client after the answer): the service's open descriptors before, and 1 s after
   the last one. Goal: none left.
2. --clients clients that each send GET /frame/{n} of the document and close at once: the
   service's processor time until it is idle again (/proc/PID/stat), against one frame's
   (sequential GETs), its peak resident memory (VmHWM) and its threads afterwards.
   Goals: at most 30 x one frame; peak under 800 MB.

Each part runs on a fresh service; the document is built into its animation slot through the
tests' generator stand-in (tests/server/python). Only loopback traffic is sent, every loop is
bounded, and the temporary directory is removed afterwards.
"""

import argparse
import http.client
import os
import shutil
import socket
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import exports  # noqa: E402  (the service driver)

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def wait_idle(pid, limit=300):
    """Waits until the process has used under 0.05 s of processor time in 0.5 s; False after
    `limit` seconds."""
    deadline = time.time() + limit
    while time.time() < deadline:
        before = cpu_seconds(pid)
        time.sleep(0.5)
        if cpu_seconds(pid) - before < 0.05:
            return True
    return False


def get(port, target):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    conn.request("GET", target, headers={"User-Agent": "curl/7.88.1", "Accept": "*/*"})
    reply = conn.getresponse()
    body = reply.read()
    conn.close()
    return reply.status, body


def short_requests(args, project, web):
    service = exports.Service(args.velloran, project, web)
    try:
        pid = service.proc.pid
        get(service.port, f"/ls?token={exports.TOKEN}")
        time.sleep(1)
        before = descriptors(pid)
        for _ in range(100):
            status, _ = get(service.port, f"/ls?token={exports.TOKEN}")
            if status != 200:
                sys.exit(f"GET /ls answered {status}")
        time.sleep(1)
        after = descriptors(pid)
    finally:
        service.stop()
    return before, after


def leaving_frames(args, project, web):
    service = exports.start_built(args.velloran, project, web, "scenes/doc.vlpy")
    try:
        pid = service.proc.pid
        get(service.port, f"/frame/0?token={exports.TOKEN}")  # the pools and caches are made
        wait_idle(pid)
        before = cpu_seconds(pid)
        for n in range(1, 4):
            get(service.port, f"/frame/{n}?token={exports.TOKEN}")
        one_frame = (cpu_seconds(pid) - before) / 3
        threads_before = service.status_kib("Threads")  # a plain number, read the same way
        peak_before = service.peak_kib()

        before = cpu_seconds(pid)
        begin = time.perf_counter()
        for i in range(args.clients):
            s = socket.create_connection(("127.0.0.1", service.port), timeout=10)
            s.sendall(f"GET /frame/{i % 100}?token={exports.TOKEN} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
            s.close()
        threads_during = service.status_kib("Threads")
        idle = wait_idle(pid)
        seconds = time.perf_counter() - begin
        used = cpu_seconds(pid) - before
        return {"one_frame": one_frame, "used": used, "seconds": seconds, "idle": idle,
                "peak_before": peak_before, "peak": service.peak_kib(), "rss": service.status_kib("VmRSS"),
                "threads_before": threads_before, "threads_during": threads_during,
                "threads_after": service.status_kib("Threads")}
    finally:
        service.stop()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--velloran", default=os.path.join(ROOT, "build", "src", "velloran"))
    p.add_argument("--document", default=os.path.join(os.path.dirname(ROOT), "shared", "bench", "shapes-1080p.json"))
    p.add_argument("--clients", type=int, default=200)
    args = p.parse_args()
    if not os.path.exists(args.document):
        sys.exit(f"no document at {args.document}")
    tmp = tempfile.mkdtemp(prefix="velloran-bench-")
    try:
        script = exports.copy_script(os.path.abspath(args.document))
        project, web = exports.new_project(tmp, {"scenes/doc.vlpy": script})
        print(f"{args.velloran}")
        before, after = short_requests(args, project, web)
        print(f"1. 100 curl-style GET /ls: {before} descriptors before, {after} 1 s after "
              f"({after - before} left; goal 0)")

        r = leaving_frames(args, project, web)
        print(f"2. {args.clients} clients of GET /frame/{{n}} of {os.path.basename(args.document)} that leave at once:")
        print(f"   processor time {r['used']:6.2f} s = {r['used'] / r['one_frame']:5.1f} x one frame "
              f"({r['one_frame']:.3f} s; goal at most 30 x); idle again after {r['seconds']:5.1f} s"
              + ("" if r["idle"] else " (still busy at the limit)"))
        print(f"   peak resident {r['peak'] / 1024:7.1f} MiB (before {r['peak_before'] / 1024:6.1f} MiB; "
              f"goal under 800), resident afterwards {r['rss'] / 1024:6.1f} MiB")
        print(f"   threads {r['threads_before']} before, {r['threads_during']} right after the clients, "
              f"{r['threads_after']} afterwards")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
