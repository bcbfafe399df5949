#include "server/render_drivers.h"

#include "server/fonts.h"
#include "server/load_anim.h"
#include "server/render/ffmpeg.h"
#include "server/render/render_dir.h"
#include "server/render/render_pdf.h"
#include "server/render/render_video.h"
#include "server/sys/process.h"

namespace server {

void run_render_png(const cli::RenderPng& cmd) {
    sys::end_on_interrupt();  // from here on an interrupt cleans up before ending the process
    AnimationPtr anim = load_anim(cmd.json_path);
    apply_command_line_fonts(cmd.font_dirs, cmd.font_aliases);
    render::render_anim_to_dir(std::move(anim), {.output_dir = cmd.output_dir,
                                                 .threads = cmd.threads,
                                                 .frames = cmd.frames,
                                                 .target_resolution = cmd.target_resolution,
                                                 .write_tree = cmd.write_tree});
}

void run_render_video(const cli::RenderVideo& cmd) {
    sys::end_on_interrupt();  // from here on an interrupt cleans up before ending the process
    AnimationPtr anim = load_anim(cmd.json_path);
    apply_command_line_fonts(cmd.font_dirs, cmd.font_aliases);
    // Before anything is rendered or created.
    if (!render::probe_ffmpeg()) sys::fail("ffmpeg is not installed or not in PATH");
    render::render_anim_to_video(std::move(anim), {.output_file = cmd.output_file,
                                                   .threads = cmd.threads,
                                                   .target_resolution = cmd.target_resolution,
                                                   .fps = cmd.fps,
                                                   .codec = cmd.codec,
                                                   .crf = cmd.crf});
}

void run_render_pdf(const cli::RenderPdf& cmd) {
    sys::end_on_interrupt();  // from here on an interrupt cleans up before ending the process
    AnimationPtr anim = load_anim(cmd.json_path);
    apply_command_line_fonts(cmd.font_dirs, cmd.font_aliases);
    render::render_anim_to_pdf(std::move(anim), {.output_file = cmd.output_file, .frames = cmd.frames});
}

}  // namespace server
