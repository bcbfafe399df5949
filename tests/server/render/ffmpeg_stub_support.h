#pragma once
// A stub `ffmpeg` put first in PATH for the life of the object. It records its arguments
// ("args", one a line), its descriptors ("fds"), its standard input ("stdin"), its ignored
// signals ("sigign") and the listing of the frames directory ("frames") into dir(), writes
// "video" into its output when it succeeds, and behaves as mode() says:
//   ok      exit 0                    fail10  10 error lines, exit 1
//   silent  exit 2, no output         crlf    two CR LF error lines, exit 1
//   flood   80000 output lines, exit 1 (the last error line "last words")
//   signal  killed by SIGTERM
//   trailer writes part of a video, reports "Error writing trailer of …: No space left on
//           device" and exits 0 (as ffmpeg 5 does on a full disk)
//   empty   exit 0 without writing anything
//   slow    writes part of a video, records its process id in "pid", then sleeps for a minute
//   slowkid as slow, but the sleep is a child of its own, whose process id goes to "kid"
// `-version` (the probe) exits with probe_status(). With keep_frames() it also copies the
// frames directory to dir()/kept.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/subprocess_support.h"

namespace server::testing {

class FfmpegStub {
public:
    FfmpegStub();
    ~FfmpegStub();
    FfmpegStub(const FfmpegStub&) = delete;
    FfmpegStub& operator=(const FfmpegStub&) = delete;

    void set_mode(const std::string& mode);
    void set_probe_status(int status);
    void keep_frames();
    // Leaves no ffmpeg in PATH at all (PATH then names only an empty directory).
    void remove_from_path();

    const std::filesystem::path& dir() const { return tmp_.path(); }
    std::filesystem::path program() const { return tmp_.path() / "bin" / "ffmpeg"; }
    std::string recorded(const char* what) const { return read_file(tmp_.path() / what); }
    std::vector<std::string> recorded_lines(const char* what) const;
    // The environment for a velloran child process that should find this stub.
    std::map<std::string, std::optional<std::string>> env() const;

private:
    TempDir tmp_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace server::testing
