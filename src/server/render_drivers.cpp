#include "server/render_drivers.h"

#include <string_view>

#include "server/fonts.h"
#include "server/load_anim.h"
#include "server/sys/process.h"

namespace server {

namespace {

[[noreturn]] void not_available(std::string_view command) {
    sys::fail(fmt::format("{} is not available in this build", command));
}

}  // namespace

void run_render_png(const cli::RenderPng& cmd) {
    AnimationPtr anim = load_anim(cmd.json_path);
    apply_command_line_fonts(cmd.font_dirs, cmd.font_aliases);
    not_available("render-png");
}

void run_render_video(const cli::RenderVideo& cmd) {
    AnimationPtr anim = load_anim(cmd.json_path);
    apply_command_line_fonts(cmd.font_dirs, cmd.font_aliases);
    not_available("render-video");
}

void run_render_pdf(const cli::RenderPdf& cmd) {
    AnimationPtr anim = load_anim(cmd.json_path);
    apply_command_line_fonts(cmd.font_dirs, cmd.font_aliases);
    not_available("render-pdf");
}

}  // namespace server
