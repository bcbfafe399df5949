/*
 * Puts a shell script named ffmpeg at the front of PATH and steers it through environment
 * variables. The constructor saves those variables, writes the script and sets defaults; the
 * setters then change the process environment, which the script reads on its next run. What it
 * records lands in the temporary directory and is read back from there. The destructor restores
 * the saved values.
 */
#include "server/render/ffmpeg_stub_support.h"

#include <cstdlib>
#include <sstream>

namespace server::testing {

namespace {

namespace fs = std::filesystem;

// The script finds its paths by position: argument 5 lies in the frames directory and argument 12
// is the output, so reordering the encoder's arguments breaks it. A probe exits before recording,
// leaving the last real run's records intact. The process id is written to pid.part and renamed,
// so whoever waits for "pid" never reads a half-written one.
constexpr const char* kStub = R"SH(#!/bin/sh
if [ "$1" = "-version" ]; then exit "${STUB_PROBE_STATUS:-0}"; fi
for a in "$@"; do printf '%s\n' "$a"; done > "$STUB_DIR/args"
# In subshells, so that the shell itself holds no saved copies of redirected descriptors.
(ls -l /proc/$$/fd) > "$STUB_DIR/fds"
(readlink /proc/$$/fd/0) > "$STUB_DIR/stdin"
(grep SigIgn /proc/$$/status) > "$STUB_DIR/sigign"
(ls "$(dirname "$5")") > "$STUB_DIR/frames" 2>&1
if [ -n "$STUB_KEEP" ]; then rm -rf "$STUB_DIR/kept"; cp -r "$(dirname "$5")" "$STUB_DIR/kept"; fi
case "$STUB_MODE" in
  ok) printf video > "${12}"; exit 0 ;;
  fail10) for i in 1 2 3 4 5 6 7 8 9 10; do echo "err $i" >&2; done; exit 1 ;;
  silent) exit 2 ;;
  crlf) printf 'one\r\ntwo\r\n' >&2; exit 1 ;;
  flood)
    i=0; while [ $i -lt 20000 ]; do echo "progress line $i of a chatty encoder"; i=$((i+1)); done
    i=0; while [ $i -lt 60000 ]; do echo "progress line $i of a chatty encoder" >&2; i=$((i+1)); done
    echo "last words" >&2; exit 1 ;;
  signal) kill -TERM $$ ;;
  trailer)
    printf 'half a video' > "${12}"
    echo "[mp4 @ 0x1] muxer warning" >&2
    echo "Error writing trailer of ${12}: No space left on device" >&2
    exit 0 ;;
  empty) exit 0 ;;
  slow) printf 'half a video' > "${12}"; echo $$ > "$STUB_DIR/pid.part"; mv "$STUB_DIR/pid.part" "$STUB_DIR/pid"; exec sleep 60 ;;
  slowkid)
    printf 'half a video' > "${12}"; sleep 60 & echo $! > "$STUB_DIR/kid"
    echo $$ > "$STUB_DIR/pid.part"; mv "$STUB_DIR/pid.part" "$STUB_DIR/pid"; wait ;;
esac
exit 0
)SH";

// The constructor saves, the destructor restores and env() reports exactly these, so a new STUB_
// variable must be added here too.
constexpr const char* kVars[] = {"PATH", "STUB_DIR", "STUB_MODE", "STUB_PROBE_STATUS", "STUB_KEEP"};

}  // namespace

FfmpegStub::FfmpegStub() {
    for (const char* name : kVars) {
        const char* v = std::getenv(name);
        // An unset variable is kept as nullopt, distinct from an empty one, so that the destructor
        // unsets it again.
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    fs::create_directory(tmp_.path() / "bin");
    write_file(program(), kStub);
    fs::permissions(program(), fs::perms::owner_all);
    // The old PATH stays behind the stub's directory because the script itself needs ls, grep and
    // sleep.
    const char* path = std::getenv("PATH");
    setenv("PATH", ((tmp_.path() / "bin").native() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    setenv("STUB_DIR", tmp_.path().c_str(), 1);
    setenv("STUB_MODE", "ok", 1);
    unsetenv("STUB_PROBE_STATUS");
    unsetenv("STUB_KEEP");
}

FfmpegStub::~FfmpegStub() {
    for (auto& [name, value] : saved_) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
}

void FfmpegStub::set_mode(const std::string& mode) { setenv("STUB_MODE", mode.c_str(), 1); }

void FfmpegStub::keep_frames() { setenv("STUB_KEEP", "1", 1); }

void FfmpegStub::set_probe_status(int status) { setenv("STUB_PROBE_STATUS", std::to_string(status).c_str(), 1); }

void FfmpegStub::remove_from_path() {
    fs::remove(program());
    // Replacing PATH whole also hides an ffmpeg installed elsewhere on the system.
    setenv("PATH", (tmp_.path() / "bin").c_str(), 1);
}

std::vector<std::string> FfmpegStub::recorded_lines(const char* what) const {
    std::vector<std::string> lines;
    std::istringstream in(recorded(what));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::map<std::string, std::optional<std::string>> FfmpegStub::env() const {
    std::map<std::string, std::optional<std::string>> env;
    for (const char* name : kVars) {
        const char* v = std::getenv(name);
        env[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    return env;
}

}  // namespace server::testing
