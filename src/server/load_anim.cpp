/*
 * Reads a document and then parses it, ending the process at the first step that fails, so each
 * later step can take the value before it unchecked.
 */
#include "server/load_anim.h"

#include <string>

#include "engine/document/animation_def.h"
#include "server/runtime/runtime.h"
#include "base/files.h"
#include "server/sys/process.h"
#include "server/sys/svg_judge_pool.h"

namespace server {

base::Result<AnimationPtr> parse_animation(std::string_view text) { return engine::document::AnimationDef::from_json(text); }

AnimationPtr load_anim(const std::filesystem::path& path) {
    // Needs the runtime that main() makes current before any subcommand runs. The lambda may hold
    // `path` by reference because this call waits for the read's result.
    auto text = runtime::current().run_blocking([&] { return base::read_text_file(path, engine::document::max_document_bytes); });
    if (!text.ok()) sys::fail(fmt::format("failed to read {}: {}", base::display(path), text.error().message));
    // A document that names an SVG file will need the SVG judge: its processes start meanwhile.
    if (sys::may_name_svg(text.value())) sys::start_svg_judge_early();
    auto anim = parse_animation(text.value());
    if (!anim.ok()) sys::fail(fmt::format("failed to parse animation JSON: {}", anim.error().message));
    // Reached only with a parsed document, since sys::fail does not return.
    return std::move(anim).value();
}

}  // namespace server
