"""Stand-in for the scene generator, run by the service's tests as `python3 -m velloran`.

It accepts exactly the generator's command line,

    python3 -m velloran [--prologue PROLOGUE] [--debug] SCRIPT OUTPUT FPS

and refuses anything else with exit status 64. It then runs SCRIPT as Python with these names
defined, so that each test's script says in a line or two what the generator does:

    out, fps, debug, prologue   the parsed arguments (out: the tree file path)
    write_doc(name)             copy tests/server/fixtures/NAME to `out`
    write_text(text)            write `text` to `out`
    sys, os, time               the modules

When VELLORAN_STANDIN_LOG is set, one line is appended to that file before the script runs:
pid, process group, working directory and the full argv, separated by tabs (the argv entries
by the unit separator 0x1f).
"""

import os
import shutil
import sys
import time

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures")


def parse(args):
    prologue = None
    debug = False
    if args[:1] == ["--prologue"]:
        if len(args) < 2:
            return None
        prologue, args = args[1], args[2:]
    if args[:1] == ["--debug"]:
        debug, args = True, args[1:]
    if len(args) != 3:
        return None
    script, out, fps = args
    if not fps.isdigit() or (len(fps) > 1 and fps[0] == "0"):
        return None
    return prologue, debug, script, out, int(fps)


def main():
    parsed = parse(sys.argv[1:])
    if parsed is None or sys.orig_argv[1:3] != ["-m", "velloran"]:
        sys.stderr.write("stand-in: bad arguments: %r\n" % (sys.orig_argv,))
        sys.exit(64)
    prologue, debug, script, out, fps = parsed

    log = os.environ.get("VELLORAN_STANDIN_LOG")
    if log:
        with open(log, "a") as f:
            f.write("%d\t%d\t%s\t%s\n" % (os.getpid(), os.getpgid(0), os.getcwd(), "\x1f".join(sys.orig_argv)))

    def write_doc(name):
        shutil.copyfile(os.path.join(FIXTURES, name), out)

    def write_text(text):
        with open(out, "w") as f:
            f.write(text)

    # Lines reach the service as they are printed, as a real generator's progress would.
    sys.stdout.reconfigure(line_buffering=True)
    names = {"out": out, "fps": fps, "debug": debug, "prologue": prologue, "write_doc": write_doc,
             "write_text": write_text, "sys": sys, "os": os, "time": time, "__name__": "__scene__"}
    with open(script) as f:
        code = compile(f.read(), script, "exec")
    exec(code, names)


main()
