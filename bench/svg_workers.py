#!/usr/bin/env python3
"""Two velloran builds side by side on documents of SVG images: wall time and the CPU time of every
process a run starts (the SVG judge's workers included), and whether the pixels agree.

  bench/svg_workers.py [A] [B] [--rounds N] [--timeout S] [--keep DIR] [--only SUBSTR[,SUBSTR...]]

A defaults to /work/cmp/base/build/src/velloran, B to build/src/velloran of this tree. The documents
are those of bench/svg_documents.py:

  zoom, png -t 8     render-png of 24 of the 120 frames (every 5th) of a 5,000-path 1920x1080 SVG
                     zoomed from 1x to 4x about the centre, 8 threads;
  zoom, png -t 1     the same on one thread, pinned to processor 0 (as taskset -c 0);
  30 SVGs, png -t 8  render-png of 24 still frames of a slide of 30 small SVGs (circles, one text
                     element each), 8 threads;
  30 SVGs, pdf       render-pdf of the same 24 frames;
  no SVG, 1 frame    render-png of one 200x200 frame of a rectangle: start-up and nothing else;
  icons, png -t 8    render-png of the 12 frames of 200 icons of the system icon theme, each its own
                     image of 64-96 px turning and scaling on a 1920x1080 scene, 8 threads;
  icons, png -t 1    the same on one thread, pinned to processor 0;
  icons, pdf         render-pdf of frames 0 and 6 of the same;
                     (the three icon cases are skipped, with a message, where
                     /usr/share/icons/Adwaita/scalable is missing)
  200 files, png     render-png of one 1920x1080 frame of 200 different small SVG files (a third
                     with a blur or drop-shadow filter, a fifth with a clip-path, some masked, some
                     in marker:none styles), 8 threads;
  200 files, pdf     render-pdf of the same frame;
  text, png -t 8     render-png of one 1920x1080 SVG of 2,000 text elements, one frame, 8 threads;
  4K filter, png     render-png of 3 frames of a 3840x2160 scene showing full-frame a drawing of
                     gradients, a mask, a clip path and blur and drop-shadow filters, the camera
                     zooming from 1x to 2x, 8 threads;
  48 drawings, png   render-png of the 24 frames of 48 different 4,000-path drawings, each shown
                     at 220x160 in an 8 x 6 grid on a 1920x1080 scene and turning about its
                     centre, 8 threads; measured for memory as well (below).

--only runs just the cases whose name contains one of the comma-separated substrings (e.g.
--only icons).

Each round runs every case with A, then B, each run writing into a fresh directory. A case's line
gives the median of the rounds and their range, for wall seconds and for CPU seconds.

CPU time is that of every process of the run, children and grandchildren included, whether or not
their parent reaped them: each run goes into its own cgroup (v2) directory, joined by the child
before it executes, and its cpu.stat is read once the directory is empty. Where no cgroup v2
hierarchy is writable, `perf stat -e task-clock` (which counts the processes started under it
until the run ends) stands in, else the getrusage of the run's process and its reaped
descendants; the report names the one used. Processes left over when a run has ended are waited
for (a few seconds), then killed, and counted.

Peak memory, for the cases that measure it: every 50 ms while the run lasts, the PSS (Pss: of
/proc/PID/smaps_rollup) of each process of the run, summed, and the largest sum kept; the
processes are those of the run's cgroup, or without one the run's process and its descendants
(found through the parent pids of /proc/*/stat; one that has left the tree is missed). Where
the run's cgroup has a memory.current, its largest sample is given too; it counts the page cache
the run brought in (the SVG files read, the PNGs written) as well. A case's line gives the median
of the rounds, in MB, and B/A.

Pixels, when a zoom case ran: the PSNR of B's zoom frames against A's (the smallest over the
frames), and whether each build's frames are byte-identical between one and eight threads, between
two frame orders (the frames asked in reverse), and across all its rounds. When the 4K filter case
ran: whether any run of A, and any of B, warned "SVG image not drawn" (a drawing left out of a
frame), and the smallest PSNR of B's frames against A's.

The machine may be shared: the report gives the load average, and only ratios from one run of
this script compare.
"""

import argparse
import hashlib
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from render_commands import ROOT  # noqa: E402
from svg_documents import FILTER_FRAMES, ICON_DIR, ZOOM_FRAMES, write_all  # noqa: E402

DEFAULT_A = "/work/cmp/base/build/src/velloran"
ZOOM_FRAME_LIST = list(range(0, ZOOM_FRAMES, 5))  # 24 frames
FILTER_FRAME_LIST = list(range(FILTER_FRAMES))
NOT_DRAWN = "SVG image not drawn"


class Result:
    def __init__(self, wall, cpu, returncode, stderr, leftovers=0, killed=0, memory=None):
        self.wall = wall
        self.cpu = cpu
        self.returncode = returncode
        self.stderr = stderr
        self.leftovers = leftovers  # processes still alive when the run's own process had ended
        self.killed = killed  # of those, the ones still alive after the grace period
        self.memory = memory  # MemorySampler of the run, when it was measured


def pss_bytes(pid):
    """PSS of one process, 0 when it has gone (or cannot be read)."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError):
        pass
    return 0


def descendants(root):
    """`root` and every process below it, by the parent pids of /proc/*/stat."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name, in parentheses, may hold spaces: the fields after it are fixed.
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(name))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


class MemorySampler(threading.Thread):
    """Samples every `period` seconds, until stopped, the summed PSS of a run's processes (those
    of its cgroup directory `group`, else `root` and its descendants), and the group's
    memory.current if it has one; keeps the largest of each, in bytes."""

    def __init__(self, group, root, period=0.05):
        super().__init__(daemon=True)
        self.group, self.root, self.period = group, root, period
        current = os.path.join(group, "memory.current") if group else None
        self.current_file = current if current and os.path.exists(current) else None
        self.pss_peak = 0
        self.current_peak = 0 if self.current_file else None
        self.stopping = threading.Event()

    def sample(self):
        pids = CpuMeter._members(self.group) if self.group else descendants(self.root)
        self.pss_peak = max(self.pss_peak, sum(pss_bytes(pid) for pid in pids))
        if self.current_file:
            with open(self.current_file) as f:
                self.current_peak = max(self.current_peak, int(f.read()))

    def run(self):
        while True:
            self.sample()
            if self.stopping.wait(self.period):
                return

    def stop(self):
        self.stopping.set()
        self.join()


def cgroup2_mount():
    with open("/proc/self/mounts") as f:
        for line in f:
            parts = line.split()
            if len(parts) > 2 and parts[2] == "cgroup2":
                return parts[1]
    return None


class CpuMeter:
    """Runs a command and measures the CPU time of all its processes (see the module comment)."""

    def __init__(self, force=None):
        self.parent = None
        self.serial = 0
        self.method = force or self._pick()

    def _pick(self):
        mount = cgroup2_mount()
        if mount:
            own = "/"
            with open("/proc/self/cgroup") as f:
                for line in f:
                    if line.startswith("0::"):
                        own = line[3:].strip()
            parent = os.path.join(mount + own, f"velloran-bench-{os.getpid()}")
            try:
                os.mkdir(parent)
                if os.path.exists(os.path.join(parent, "cpu.stat")):
                    self.parent = parent
                    try:
                        # Gives the run directories a memory.current where the hierarchy allows it.
                        with open(os.path.join(parent, "cgroup.subtree_control"), "w") as f:
                            f.write("+memory")
                    except OSError:
                        pass
                    return "cgroup"
                os.rmdir(parent)
            except OSError:
                pass
        try:
            done = subprocess.run(["perf", "stat", "-x,", "-e", "task-clock", "--", "true"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=20)
            if done.returncode == 0 and b"task-clock" in done.stderr:
                return "perf"
        except (OSError, subprocess.TimeoutExpired):
            pass
        return "rusage"

    def describe(self):
        return {"cgroup": f"cgroup v2 cpu.stat usage_usec, one directory per run under {self.parent}",
                "perf": "perf stat -e task-clock (processes still running when the run ends are not counted)",
                "rusage": "getrusage of the run's process and the descendants reaped under it (no cgroup v2 "
                          "hierarchy writable, no perf)"}[self.method]

    def close(self):
        if self.parent:
            try:
                os.rmdir(self.parent)
            except OSError as e:
                print(f"could not remove {self.parent}: {e}")

    def run(self, cmd, timeout, cpus=None, env=None, memory=False):
        """Runs `cmd`; with `memory`, samples its peak memory too (see MemorySampler)."""
        self.serial += 1
        group = os.path.join(self.parent, f"run-{self.serial}") if self.method == "cgroup" else None
        perf_out = None
        if self.method == "perf":
            fd, perf_out = tempfile.mkstemp(prefix="velloran-perf-")
            os.close(fd)
            cmd = ["perf", "stat", "-x,", "-e", "task-clock", "-o", perf_out, "--"] + cmd
        if group:
            os.mkdir(group)
        procs_file = os.path.join(group, "cgroup.procs").encode() if group else None

        def enter():
            # In the child, before exec: everything it starts inherits the cgroup and the processors.
            if procs_file:
                fd = os.open(procs_file, os.O_WRONLY)
                os.write(fd, str(os.getpid()).encode())
                os.close(fd)
            if cpus is not None:
                os.sched_setaffinity(0, cpus)

        err = tempfile.TemporaryFile()
        sampler = None
        try:
            start = time.perf_counter()
            proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=err, preexec_fn=enter)
            if memory:
                sampler = MemorySampler(group, proc.pid)
                sampler.start()
            timed_out = []

            def expire():
                timed_out.append(True)
                self._kill_pid(proc.pid)

            timer = threading.Timer(timeout, expire)
            timer.start()
            _, status, usage = os.wait4(proc.pid, 0)
            wall = time.perf_counter() - start
            timer.cancel()
            proc.returncode = os.waitstatus_to_exitcode(status)
            leftovers = killed = 0
            if group:
                leftovers = len(self._members(group))
                if leftovers or timed_out:
                    killed = self._drain(group, grace=0 if timed_out else 5)
                cpu = self._usage(group)
            elif perf_out:
                cpu = self._perf_seconds(perf_out)
            else:
                cpu = usage.ru_utime + usage.ru_stime
            if sampler:
                sampler.stop()  # after the leftovers' drain: they are the run's processes too
            err.seek(0)
            text = err.read().decode(errors="replace")
            return Result(wall, cpu, "timeout" if timed_out else proc.returncode, text, leftovers, killed, sampler)
        finally:
            if sampler:
                sampler.stop()
            err.close()
            if perf_out:
                os.unlink(perf_out)
            if group:
                self._remove(group)

    @staticmethod
    def _kill_pid(pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    @staticmethod
    def _members(group):
        with open(os.path.join(group, "cgroup.procs")) as f:
            return [int(line) for line in f if line.strip()]

    def _drain(self, group, grace):
        """Waits up to `grace` seconds for the run's leftover processes, then kills them one by one;
        returns how many were still there to kill."""
        deadline = time.monotonic() + grace
        while self._members(group) and time.monotonic() < deadline:
            time.sleep(0.05)
        killed = set()
        for _ in range(100):
            members = self._members(group)
            if not members:
                break
            for pid in members:
                killed.add(pid)
                self._kill_pid(pid)
            time.sleep(0.05)
        return len(killed)

    @staticmethod
    def _usage(group):
        with open(os.path.join(group, "cpu.stat")) as f:
            for line in f:
                key, value = line.split()
                if key == "usage_usec":
                    return int(value) / 1e6
        return float("nan")

    def _remove(self, group):
        for _ in range(100):
            try:
                os.rmdir(group)
                return
            except OSError:
                self._drain(group, grace=0)
                time.sleep(0.05)
        print(f"could not remove {group}")

    @staticmethod
    def _perf_seconds(path):
        with open(path) as f:
            for line in f:
                fields = line.strip().split(",")
                if len(fields) > 2 and fields[2].startswith("task-clock"):
                    return float(fields[0]) / 1000.0
        return float("nan")


def quiet_env():
    return dict(os.environ, VELLORAN_LOG="warn")


def frames_arg(frames):
    return ",".join(str(f) for f in frames)


class Case:
    def __init__(self, name, command, cpus=None, kind=None, frames=None, memory=False):
        self.name = name
        self.command = command  # (executable, output directory) -> argument list
        self.cpus = cpus
        self.kind = kind  # "zoom8" / "zoom1" / "filter": frames kept for the pixel checks
        self.frames = frames  # with a kind: the frames the run writes
        self.memory = memory  # whether its runs' peak memory is sampled


def cases(docs):
    """Every case whose document was written (the icon cases need the icon theme)."""
    zoom = frames_arg(ZOOM_FRAME_LIST)
    icons = [
        Case("icons, png -t 8 (12 frames)", lambda exe, out: [exe, "render-png", docs["icons"], out, "-t", "8"]),
        Case("icons, png -t 1 on CPU 0", lambda exe, out: [exe, "render-png", docs["icons"], out, "-t", "1"],
             cpus={0}),
        Case("icons, pdf (2 pages)",
             lambda exe, out: [exe, "render-pdf", docs["icons"], os.path.join(out, "icons.pdf"), "--frames", "0,6"]),
    ] if "icons" in docs else []
    return [
        Case("zoom, png -t 8 (24 frames)",
             lambda exe, out: [exe, "render-png", docs["zoom"], out, "-t", "8", "--frames", zoom], kind="zoom8",
             frames=ZOOM_FRAME_LIST),
        Case("zoom, png -t 1 on CPU 0",
             lambda exe, out: [exe, "render-png", docs["zoom"], out, "-t", "1", "--frames", zoom], cpus={0},
             kind="zoom1", frames=ZOOM_FRAME_LIST),
        Case("30 SVGs, png -t 8 (24 frames)", lambda exe, out: [exe, "render-png", docs["slide"], out, "-t", "8"]),
        Case("30 SVGs, pdf (24 pages)",
             lambda exe, out: [exe, "render-pdf", docs["slide"], os.path.join(out, "slide.pdf")]),
        Case("no SVG, png 1 frame", lambda exe, out: [exe, "render-png", docs["plain"], out]),
        *icons,
        Case("200 files, png -t 8", lambda exe, out: [exe, "render-png", docs["files"], out, "-t", "8"]),
        Case("200 files, pdf", lambda exe, out: [exe, "render-pdf", docs["files"], os.path.join(out, "files.pdf")]),
        Case("text, png -t 8", lambda exe, out: [exe, "render-png", docs["text"], out, "-t", "8"]),
        Case("4K filter, png -t 8 (3 frames)", lambda exe, out: [exe, "render-png", docs["filter"], out, "-t", "8"],
             kind="filter", frames=FILTER_FRAME_LIST),
        Case("48 drawings, png -t 8 (24 frames)", lambda exe, out: [exe, "render-png", docs["many"], out, "-t", "8"],
             memory=True),
    ]


def frame_digests(out, frames):
    """{frame: sha256 of its PNG}, or None when a frame is missing."""
    digests = {}
    for f in frames:
        path = os.path.join(out, f"frame{f}.png")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as fh:
            digests[f] = hashlib.sha256(fh.read()).hexdigest()
    return digests


def psnr(a, b, timeout):
    """PSNR (dB, all four channels) of two PNGs through ffmpeg's psnr filter; inf when equal."""
    cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-i", a, "-i", b, "-filter_complex",
           "[0:v]format=rgba[a];[1:v]format=rgba[b];[a][b]psnr", "-f", "null", "-"]
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout)
    m = re.search(r"average:(\S+)", done.stderr.decode(errors="replace"))
    if not m:
        return None
    return float("inf") if m.group(1) == "inf" else float(m.group(1))


def summary(values, digits=2):
    if not values:
        return "       —         "
    return f"{statistics.median(values):7.{digits}f} [{min(values):.{digits}f}-{max(values):.{digits}f}]"


def ratio(b, a):
    if not a or not b:
        return "   —"
    return f"{statistics.median(b) / statistics.median(a):5.2f}"


def megabytes(values):
    return [v / 1e6 for v in values]


def load():
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.2f}, {five:.2f}, {fifteen:.2f} on {os.cpu_count()} processors"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("a", nargs="?", default=DEFAULT_A, help=f"executable A (default {DEFAULT_A})")
    p.add_argument("b", nargs="?", default=os.path.join(ROOT, "build", "src", "velloran"),
                   help="executable B (default build/src/velloran of this tree)")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--timeout", type=float, default=900, help="seconds one run may take before it is killed")
    p.add_argument("--cpu", choices=["cgroup", "perf", "rusage"], help="force a way of measuring CPU time")
    p.add_argument("--keep", help="write the documents here and keep them (default: a temporary directory)")
    p.add_argument("--only", metavar="SUBSTR[,SUBSTR...]",
                   help="run only the cases whose name contains one of these substrings")
    args = p.parse_args()
    exes = {"A": os.path.abspath(args.a), "B": os.path.abspath(args.b)}
    for name, exe in exes.items():
        if not os.access(exe, os.X_OK):
            sys.exit(f"{name}: {exe} is not an executable")

    meter = CpuMeter(args.cpu)
    if args.cpu == "cgroup" and not meter.parent:
        sys.exit("--cpu cgroup: no writable cgroup v2 hierarchy")
    tmp = tempfile.mkdtemp(prefix="velloran-svg-workers-")
    try:
        docs = write_all(args.keep or os.path.join(tmp, "docs"))
        if "icons" not in docs:
            print(f"no SVG icons under {ICON_DIR}: the icon cases are skipped")
        run_cases = cases(docs)
        if args.only:
            wanted = [w for w in args.only.split(",") if w]
            run_cases = [c for c in run_cases if any(w in c.name for w in wanted)]
            if not run_cases:
                sys.exit(f"--only {args.only}: no case's name contains any of these")
        print(f"A {exes['A']}\nB {exes['B']}")
        print(f"CPU time: {meter.describe()}")
        print(f"{args.rounds} round(s), A then B for each case; at the start: {load()}", flush=True)

        times = {(c.name, x): [] for c in run_cases for x in exes}
        cpu = {(c.name, x): [] for c in run_cases for x in exes}
        pss = {(c.name, x): [] for c in run_cases for x in exes}  # peak summed PSS of each run, bytes
        current = {(c.name, x): [] for c in run_cases for x in exes}  # peak memory.current, bytes
        failures, notes, leftovers = {}, {}, {}
        digests = {}  # (kind, exe) -> list of {frame: digest}, one per round
        kept = {}  # (kind, exe) -> output directory of the first round
        not_drawn = {}  # ("filter", exe) -> [runs that warned NOT_DRAWN, runs]
        for r in range(args.rounds):
            for case in run_cases:
                for x, exe in exes.items():
                    out = tempfile.mkdtemp(prefix=f"run-{x}-", dir=tmp)
                    res = meter.run(case.command(exe, out), args.timeout, case.cpus, quiet_env(), case.memory)
                    key = (case.name, x)
                    if res.returncode != 0:
                        failures.setdefault(key, []).append(f"{res.returncode}: {res.stderr.strip()[:300]}")
                    else:
                        times[key].append(res.wall)
                        cpu[key].append(res.cpu)
                        if res.memory:
                            pss[key].append(res.memory.pss_peak)
                            if res.memory.current_peak is not None:
                                current[key].append(res.memory.current_peak)
                    if res.stderr.strip():
                        notes.setdefault(key, res.stderr.strip().splitlines()[0][:300])
                    if res.leftovers:
                        counts = leftovers.setdefault(key, [0, 0, 0])
                        counts[0] += 1
                        counts[1] += res.leftovers
                        counts[2] += res.killed
                    if case.kind == "filter":
                        counts = not_drawn.setdefault((case.kind, x), [0, 0])
                        counts[0] += NOT_DRAWN in res.stderr
                        counts[1] += 1
                    if case.kind and res.returncode == 0:
                        digests.setdefault((case.kind, x), []).append(frame_digests(out, case.frames))
                        if (case.kind, x) not in kept:
                            kept[(case.kind, x)] = out
                            continue
                    shutil.rmtree(out, ignore_errors=True)
            print(f"   round {r + 1} done; {load()}", flush=True)

        print(f"\nmedian [min-max] of {args.rounds} round(s), seconds; at the end: {load()}")
        print(f"{'case':<32} {'A wall':>22} {'B wall':>22} {'B/A':>5}  {'A CPU':>22} {'B CPU':>22} {'B/A':>5}")
        for case in run_cases:
            a, b = (case.name, "A"), (case.name, "B")
            print(f"{case.name:<32} {summary(times[a]):>22} {summary(times[b]):>22} {ratio(times[b], times[a]):>5}  "
                  f"{summary(cpu[a]):>22} {summary(cpu[b]):>22} {ratio(cpu[b], cpu[a]):>5}")
        memory_cases = [c for c in run_cases if c.memory]
        if memory_cases:
            print(f"\npeak memory, median [min-max] of {args.rounds} round(s), MB: summed PSS of the run's "
                  f"processes{'' if meter.parent else ' (process tree, no cgroup)'}, and memory.current of "
                  f"its cgroup (page cache included; — where there is none)")
            print(f"{'case':<32} {'A PSS':>22} {'B PSS':>22} {'B/A':>5}  {'A memory.current':>22} "
                  f"{'B memory.current':>22} {'B/A':>5}")
            for case in memory_cases:
                a, b = (case.name, "A"), (case.name, "B")
                print(f"{case.name:<32} {summary(megabytes(pss[a]), 0):>22} {summary(megabytes(pss[b]), 0):>22} "
                      f"{ratio(pss[b], pss[a]):>5}  {summary(megabytes(current[a]), 0):>22} "
                      f"{summary(megabytes(current[b]), 0):>22} {ratio(current[b], current[a]):>5}")
        for key, errors in failures.items():
            print(f"   {key[1]} failed {len(errors)} time(s) on {key[0]}: {errors[0]}")
        for key, (runs, alive, killed) in leftovers.items():
            print(f"   {key[1]}, {key[0]}: in {runs} run(s), {alive} process(es) outlived the run's own process "
                  f"({killed} still there after 5 s and killed); their CPU time is counted")
        for key, text in notes.items():
            print(f"   {key[1]}, {key[0]} wrote: {text}")

        kinds = {c.kind for c in run_cases}
        if kinds & {"zoom8", "zoom1"}:
            pixel_checks(args, exes, meter, docs, tmp, kept, digests)
        if "filter" in kinds:
            filter_checks(args, exes, kept, digests, not_drawn)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
        meter.close()


def compare_frames(args, kept, digests, kind, frames, label):
    """Prints the smallest PSNR of B's frames of `kind` against A's (first rounds)."""
    a, b = kept.get((kind, "A")), kept.get((kind, "B"))
    if not (a and b and shutil.which("ffmpeg")):
        print("   B against A: skipped (a run failed, or no ffmpeg)")
        return
    da, db = digests[(kind, "A")][0], digests[(kind, "B")][0]
    worst, identical = None, 0
    for f in frames:
        if da and db and da.get(f) == db.get(f):
            identical += 1
            value = float("inf")
        else:
            value = psnr(os.path.join(a, f"frame{f}.png"), os.path.join(b, f"frame{f}.png"), args.timeout)
        if value is None:
            print(f"   frame {f}: ffmpeg gave no PSNR")
            continue
        if worst is None or value < worst[0]:
            worst = (value, f)
    if worst:
        print(f"   B against A{label}: smallest PSNR {worst[0]:.2f} dB (frame {worst[1]}); "
              f"{identical} of {len(frames)} frames byte-identical")


def filter_checks(args, exes, kept, digests, not_drawn):
    print("\npixels of the 4K filter frames")
    for x in exes:
        warned, runs = not_drawn.get(("filter", x), [0, 0])
        verdict = f'wrote "{NOT_DRAWN}" in {warned} of {runs} run(s)' if warned \
            else f'no "{NOT_DRAWN}" in {runs} run(s)'
        print(f"   {x}: {verdict}")
    compare_frames(args, kept, digests, "filter", FILTER_FRAME_LIST, "")


def pixel_checks(args, exes, meter, docs, tmp, kept, digests):
    print("\npixels of the zoom frames")
    compare_frames(args, kept, digests, "zoom8", ZOOM_FRAME_LIST, ", -t 8")

    backwards = frames_arg(reversed(ZOOM_FRAME_LIST))
    for x, exe in exes.items():
        runs8, runs1 = digests.get(("zoom8", x), []), digests.get(("zoom1", x), [])
        if not runs8 or not runs8[0]:
            print(f"   {x}: no complete -t 8 zoom run to compare")
            continue
        out = tempfile.mkdtemp(prefix=f"reverse-{x}-", dir=tmp)
        res = meter.run([exe, "render-png", docs["zoom"], out, "-t", "8", "--frames", backwards], args.timeout,
                        env=quiet_env())
        reverse = frame_digests(out, ZOOM_FRAME_LIST) if res.returncode == 0 else None
        shutil.rmtree(out, ignore_errors=True)

        def same(other):
            if not other:
                return "no run"
            differ = [f for f in ZOOM_FRAME_LIST if other.get(f) != runs8[0][f]]
            return "identical" if not differ else f"{len(differ)} frame(s) differ (first: {differ[0]})"

        rounds = "identical" if all(d == runs8[0] for d in runs8) and all(d == runs1[0] for d in runs1) \
            else "differ"
        print(f"   {x}: -t 1 against -t 8: {same(runs1[0] if runs1 else None)}; frames in reverse order: "
              f"{same(reverse)}; across rounds: {rounds}")


if __name__ == "__main__":
    main()
