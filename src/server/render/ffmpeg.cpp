#include "server/render/ffmpeg.h"

#include <array>

#include <fmt/format.h>

#include "base/files.h"
#include "base/utf8.h"
#include "server/sys/child.h"

namespace server::render {

namespace {

// How many of ffmpeg's last error lines a failure message shows.
constexpr size_t kTailLines = 4;

// ffmpeg reads "proto:rest" as a protocol and "-x" as an option; "./" makes either a file.
std::string as_file_argument(std::string text) {
    if (text.empty() || text.front() == '/') return text;
    size_t colon = text.find(':');
    bool protocol_like = colon != std::string::npos && colon < text.find('/');
    if (text.front() == '-' || protocol_like) text.insert(0, "./");
    return text;
}

// ffmpeg 5 exits with status 0 when writing the end of the file fails (a full disk), leaving a
// file without its index; these lines are how it tells.
constexpr std::string_view kSilentFailures[] = {"Error writing trailer", "Error closing file"};

// The pieces of ffmpeg's error output (split at line feeds and at the carriage returns of its
// progress line) that report such a failure, joined by " | "; empty when there are none.
std::string silent_failures(std::string_view stderr_bytes) {
    std::string found;
    while (!stderr_bytes.empty()) {
        size_t end = stderr_bytes.find_first_of("\r\n");
        std::string_view piece = stderr_bytes.substr(0, end);
        for (std::string_view marker : kSilentFailures) {
            if (piece.find(marker) == std::string_view::npos) continue;
            if (!found.empty()) found += " | ";
            found += base::to_lossy_utf8(piece.substr(piece.find(marker)));
            break;
        }
        if (end == std::string_view::npos) break;
        stderr_bytes.remove_prefix(end + 1);
    }
    return found;
}

// ffmpeg's own words name the hidden file it was given; the user knows the output by its name.
std::string naming_output(std::string message, const base::PendingFile& pending, const std::filesystem::path& output) {
    const std::string shown = base::display(output);
    for (const std::string& hidden : {as_file_argument(pending.path().native()), pending.path().native()}) {
        for (size_t at = message.find(hidden); at != std::string::npos; at = message.find(hidden, at + shown.size()))
            message.replace(at, hidden.size(), shown);
    }
    return message;
}

// Whether ffmpeg left something in its output; a device or pipe output cannot be checked.
bool has_content(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return true;
    auto size = std::filesystem::file_size(path, ec);
    return !ec && size > 0;
}

}  // namespace

Encoder encoder_for(std::string_view codec) {
    if (codec == "vp9") return {"libvpx-vp9", "-b:v", "0"};
    if (codec == "h265") return {"libx265", "-pix_fmt", "yuv420p"};
    return {"libx264", "-pix_fmt", "yuv420p"};
}

std::string file_argument(const std::filesystem::path& path) { return as_file_argument(path.native()); }

std::vector<std::string> ffmpeg_arguments(const FfmpegJob& job) {
    std::string pattern;
    for (char c : job.frames_dir.native()) {
        pattern += c;
        if (c == '%') pattern += '%';
    }
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += "frame%d.png";

    Encoder enc = encoder_for(job.codec);
    return {"-y",
            "-framerate",
            fmt::format("{}", job.fps),
            "-i",
            as_file_argument(std::move(pattern)),
            "-c:v",
            std::string(enc.name),
            std::string(enc.arg1),
            std::string(enc.arg2),
            "-crf",
            fmt::format("{}", job.crf),
            file_argument(job.output)};
}

std::string error_tail(std::string_view stderr_bytes) {
    std::string text = base::to_lossy_utf8(stderr_bytes);
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    size_t first = lines.size() > kTailLines ? lines.size() - kTailLines : 0;
    std::string joined;
    for (size_t i = first; i < lines.size(); ++i) {
        if (i > first) joined += " | ";
        joined += lines[i];
    }
    return joined;
}

bool probe_ffmpeg() {
    const std::array<std::string, 2> argv{"ffmpeg", "-version"};
    auto exit = sys::run_child(argv);
    return exit.ok() && exit->success();
}

base::Status run_ffmpeg(const FfmpegJob& job) {
    VL_TRY(base::PendingFile output, base::PendingFile::create(job.output));
    return run_ffmpeg(job, output);
}

base::Status run_ffmpeg(const FfmpegJob& job, base::PendingFile& output) {
    FfmpegJob into_pending = job;
    into_pending.output = output.path();
    std::vector<std::string> argv{"ffmpeg"};
    for (std::string& a : ffmpeg_arguments(into_pending)) argv.push_back(std::move(a));

    sys::ChildOptions options;
    options.out = sys::ChildOutput::Discard;
    options.err = sys::ChildOutput::Capture;
    options.own_group = true;
    auto exit = sys::run_child(argv, options);
    if (!exit.ok()) return base::Error::format("failed to run ffmpeg: {}", exit.error().message);
    if (!exit->success())
        return base::Error::format("ffmpeg failed: {}", naming_output(error_tail(exit->err), output, job.output));
    if (std::string failures = silent_failures(exit->err); !failures.empty())
        return base::Error::format("ffmpeg failed: {}", naming_output(std::move(failures), output, job.output));
    if (!has_content(output.path()))
        return base::Error::format("ffmpeg failed: no video was written to {}", base::display(job.output));
    return output.commit();
}

}  // namespace server::render
