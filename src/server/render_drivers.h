#pragma once
// The batch render commands.

#include "server/cli/args.h"

namespace server {

// Each loads the document (ending the process when it cannot), applies the command line's
// fonts, renders and writes its output; failures end the process with status 1.
void run_render_png(const cli::RenderPng& cmd);
void run_render_video(const cli::RenderVideo& cmd);
void run_render_pdf(const cli::RenderPdf& cmd);

}  // namespace server
