#!/usr/bin/env python3
"""Load figures of the editor service on loopback, beside nginx serving the same static file.

    bench/server/service_http.py [build/src/velloran] [--duration 5]

Starts `velloran open` on a temporary project (--port 0) and nginx on a free port, both serving
one directory; runs wrk with 64 keep-alive connections against GET /file (4 KB) and a 1 KB static
file, then times GET /ls of a 20,000-entry tree. Traffic goes to 127.0.0.1 only.
"""
import argparse
import http.client
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TOKEN = "bench-token"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_velloran(exe, project, web):
    env = dict(os.environ, VELLORAN_WEB_DIST=web, NO_COLOR="1", VELLORAN_LOG="warn")
    proc = subprocess.Popen([exe, "open", project, "--port", "0", "--token", TOKEN],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    out = b""
    deadline = time.time() + 30
    while time.time() < deadline:
        out += proc.stdout.read1(4096)
        m = re.search(rb"http://127\.0\.0\.1:(\d+)/\x1b\[0m\x1b\[90m\?token=", out)
        if m:
            return proc, int(m.group(1))
    proc.kill()
    sys.exit("velloran did not start:\n" + out.decode(errors="replace"))


def start_nginx(root, tmp):
    port = free_port()
    conf = os.path.join(tmp, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""
worker_processes auto;
daemon off;
pid {tmp}/nginx.pid;
error_log {tmp}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {tmp}/nginx-body;
  proxy_temp_path {tmp}/nginx-proxy;
  fastcgi_temp_path {tmp}/nginx-fastcgi;
  uwsgi_temp_path {tmp}/nginx-uwsgi;
  scgi_temp_path {tmp}/nginx-scgi;
  server {{ listen 127.0.0.1:{port}; root {root}; }}
}}
""")
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", tmp], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(300):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
            return proc, port
        except OSError:
            time.sleep(0.02)
    proc.kill()
    sys.exit("nginx did not start")


def wrk(url, duration):
    out = subprocess.run(["wrk", "-t4", "-c64", f"-d{duration}s", url], capture_output=True, text=True).stdout
    m = re.search(r"Requests/sec:\s+([\d.]+)", out)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors:
        sys.exit(f"errors from {url}:\n{out}")
    return float(m.group(1)) if m else 0.0


def time_ls(port, rounds=15):
    times = []
    for _ in range(rounds):
        c = http.client.HTTPConnection("127.0.0.1", port)
        t0 = time.perf_counter()
        c.request("GET", f"/ls?token={TOKEN}")
        body = c.getresponse().read()
        times.append((time.perf_counter() - t0) * 1000)
        c.close()
    return statistics.median(times), min(times), len(body)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe", nargs="?", default="build/src/velloran")
    ap.add_argument("--duration", type=int, default=5)
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="velloran-bench-")
    os.chmod(tmp, 0o755)  # nginx's workers may run as another user
    procs = []
    try:
        project = os.path.join(tmp, "project")
        web = os.path.join(tmp, "web")
        os.makedirs(project)
        os.makedirs(web)
        with open(os.path.join(project, "velloran.toml"), "w") as f:
            f.write("fps = 24\n")
        with open(os.path.join(project, "data4k.txt"), "w") as f:
            f.write("x" * 4096)
        with open(os.path.join(web, "static1k.txt"), "w") as f:
            f.write("y" * 1024)

        vproc, vport = start_velloran(os.path.abspath(args.exe), project, web)
        procs.append(vproc)
        nproc, nport = start_nginx(web, tmp)
        procs.append(nproc)

        rows = [
            ("velloran GET /file (4 KB)", wrk(f"http://127.0.0.1:{vport}/file?path=data4k.txt&token={TOKEN}", args.duration)),
            ("velloran static 1 KB", wrk(f"http://127.0.0.1:{vport}/static1k.txt", args.duration)),
            ("nginx static 1 KB", wrk(f"http://127.0.0.1:{nport}/static1k.txt", args.duration)),
        ]
        for name, rps in rows:
            print(f"{name:30s} {rps:12.0f} req/s")
        print(f"{'static ratio velloran/nginx':30s} {rows[1][1] / rows[2][1]:12.2f}")

        # 20,000 entries: 200 directories of 99 files (19,800) plus 200 directories.
        tree = os.path.join(project, "tree")
        for d in range(200):
            dd = os.path.join(tree, f"dir{d:03d}")
            os.makedirs(dd)
            for i in range(99):
                open(os.path.join(dd, f"file{i:02d}.txt"), "w").close()
        median, best, size = time_ls(vport)
        print(f"{'GET /ls, 20,000 entries':30s} median {median:.1f} ms, best {best:.1f} ms ({size} bytes)")
    finally:
        for p in procs:
            p.kill()
            p.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
