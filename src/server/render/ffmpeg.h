#pragma once
// Encoding a directory of numbered frames into a video with the external ffmpeg program.
// Shared by render-video and the editor's video exports.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/pending_file.h"
#include "base/result.h"
#include "server/render/video_defaults.h"

namespace server::render {

// One encoding: frame0.png, frame1.png, … (numbered from 0 without gaps) in `frames_dir`
// become the video `output`; an existing output is replaced.
struct FfmpegJob {
    std::filesystem::path frames_dir;
    uint32_t fps = kDefaultFps;
    std::string codec{kDefaultCodec};  // "vp9", "h265"; any other text encodes H.264
    uint32_t crf = kDefaultCrf;
    std::filesystem::path output;
};

// The encoder and its two arguments for a codec name, compared exactly ("H264", "hevc" and ""
// all give libx264).
struct Encoder {
    std::string_view name;
    std::string_view arg1, arg2;
};
Encoder encoder_for(std::string_view codec);

// A path as ffmpeg must receive it to take it as a plain file: its bytes unchanged, with "./"
// put before a relative path that ffmpeg would otherwise read as an option (a leading "-") or
// a protocol (a ":" before any "/").
std::string file_argument(const std::filesystem::path& path);

// The arguments after the program name, in order: "-y" "-framerate" {fps} "-i"
// {frames_dir}/frame%d.png "-c:v" {encoder} {arg1} {arg2} "-crf" {crf} {output}. A "%" in the
// directory is doubled so that the image reader takes it literally.
std::vector<std::string> ffmpeg_arguments(const FfmpegJob& job);

// The last four lines of ffmpeg's standard error joined by " | ": decoded as UTF-8 with
// replacement characters, split at line feeds, one carriage return dropped from each line end,
// no empty piece after a final line feed.
std::string error_tail(std::string_view stderr_bytes);

// Whether `ffmpeg -version` can be started and exits successfully (its output discarded).
bool probe_ffmpeg();

// Runs ffmpeg on the job, in a process group of its own, and waits for it, reading its output
// meanwhile; blocks the calling thread (the main thread or a blocking-pool thread). Writes nothing itself and leaves the
// frames directory alone. ffmpeg writes into a temporary sibling of the output (a
// base::PendingFile), which replaces the output only when the encoding succeeded: a failed or
// interrupted encoding leaves an existing video as it was. ffmpeg's lines in the messages name
// the output as job.output does, never the temporary sibling. Fails with the PendingFile's errors
// when the temporary file cannot be made, "failed to run ffmpeg: {system error}" when ffmpeg
// cannot be started or was stopped by an interrupt, "ffmpeg failed: {error_tail}" when it does
// not exit with status 0, "ffmpeg failed: {those lines}" when it reports a failed write of the
// file's end (which ffmpeg 5 does with status 0), or "ffmpeg failed: no video was written to
// {output}" when it leaves an empty file.
base::Status run_ffmpeg(const FfmpegJob& job);

// run_ffmpeg into an output file the caller reserved beforehand (to fail before the frames are
// rendered); job.output names the final file in messages. Commits `output` on success.
base::Status run_ffmpeg(const FfmpegJob& job, base::PendingFile& output);

}  // namespace server::render
