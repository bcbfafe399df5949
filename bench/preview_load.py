#!/usr/bin/env python3
"""Concurrent previews and previews nobody waits for, on the real editor service over HTTP.

  bench/preview_load.py [--velloran build/src/velloran] [--document ../shared/bench/shapes-1080p.json]
                        [--clients 12] [--quick]

1. Peak resident memory (the service's VmHWM, a fresh service each time) while 1 and then
   --clients concurrent clients each read GET /frames?from=16&to=31 of the document, beside the
   idle service; goal: the concurrent peak at most 2 x the single one.
2. Processor time the service uses in the 3 s after the client of a GET /frames?from=0&to=100000
   has closed its connection (read from /proc/PID/stat); goal: under 1 s.

The document is built into the service's animation slot through the tests' generator stand-in
(tests/server/python), whose script copies it to the tree file. Only loopback traffic is sent;
every loop is bounded; the temporary directory is removed afterwards. The machine's other load
shows in the figures: compare runs made side by side.
"""

import argparse
import os
import shutil
import socket
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import exports  # noqa: E402  (the service driver)

TICKS = os.sysconf("SC_CLK_TCK")


def start(args, project, web):
    return exports.start_built(args.velloran, project, web, "scenes/doc.vlpy")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def read_frames(port, target, results, i):
    """Reads one whole answer; stores its size in bytes (or an error text)."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=600)
        s.sendall(f"GET {target}&token={exports.TOKEN} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                  .encode())
        size = 0
        while True:
            part = s.recv(1 << 20)
            if not part:
                break
            size += len(part)
        s.close()
        results[i] = size
    except OSError as e:
        results[i] = str(e)


def concurrent_peak(args, project, web, clients):
    service = start(args, project, web)
    try:
        idle = service.peak_kib()
        results = [None] * clients
        threads = [threading.Thread(target=read_frames, args=(service.port, "/frames?from=16&to=31", results, i))
                   for i in range(clients)]
        begin = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        seconds = time.perf_counter() - begin
        peak = service.peak_kib()
    finally:
        service.stop()
    bad = [r for r in results if not isinstance(r, int) or r < 1000]
    if bad:
        sys.exit(f"a /frames answer failed: {bad[:3]}")
    return idle, peak, seconds, results[0]


def cpu_after_leaving(args, project, web):
    service = start(args, project, web)
    try:
        s = socket.create_connection(("127.0.0.1", service.port), timeout=60)
        s.sendall(f"GET /frames?from=0&to=100000&token={exports.TOKEN} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        time.sleep(2)  # the batch is well under way
        s.close()
        before = cpu_seconds(service.proc.pid)
        time.sleep(3)
        used = cpu_seconds(service.proc.pid) - before
        rss = service.status_kib("VmRSS")
    finally:
        service.stop()
    return used, rss


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--velloran", default=os.path.join(ROOT, "build", "src", "velloran"))
    p.add_argument("--document", default=os.path.join(os.path.dirname(ROOT), "shared", "bench", "shapes-1080p.json"))
    p.add_argument("--clients", type=int, default=12)
    p.add_argument("--quick", action="store_true", help="4 concurrent clients")
    args = p.parse_args()
    if args.quick:
        args.clients = 4
    if not os.path.exists(args.document):
        sys.exit(f"no document at {args.document}")
    tmp = tempfile.mkdtemp(prefix="velloran-bench-")
    try:
        script = exports.copy_script(os.path.abspath(args.document))
        project, web = exports.new_project(tmp, {"scenes/doc.vlpy": script})
        print(f"1. GET /frames?from=16&to=31 of {os.path.basename(args.document)}: the service's peak memory")
        one = concurrent_peak(args, project, web, 1)
        many = concurrent_peak(args, project, web, args.clients)
        for n, (idle, peak, seconds, size) in ((1, one), (args.clients, many)):
            print(f"   {n:3d} client(s): peak {peak / 1024:7.1f} MiB (idle {idle / 1024:6.1f} MiB)  "
                  f"{seconds:6.2f} s  {size / 1e6:6.1f} MB per answer")
        print(f"   ratio {many[1] / one[1]:4.2f} (goal at most 2.0)")

        print("\n2. GET /frames?from=0&to=100000, client gone after 2 s: the service's processor time in the "
              "next 3 s")
        used, rss = cpu_after_leaving(args, project, web)
        print(f"   {used:5.2f} s of processor time (goal under 1 s); resident {rss / 1024:7.1f} MiB afterwards")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
