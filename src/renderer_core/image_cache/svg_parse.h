#pragma once
// SVG parsing with librsvg for the image cache. With a judge installed (svg_judge_hook.h), bytes reach
// librsvg here only once a child process has parsed them unharmed.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "renderer_core/image_cache/image_cache.h"
#include "renderer_core/image_cache/limits.h"
#include "renderer_core/image_cache/svg_layers.h"

namespace renderer_core::image_cache {

struct ParsedSvg {
    std::unique_ptr<SvgTree> tree;
    ImageSize size;
    SvgFeatures features;  // of its elements, read from its text (all, for a child's parse)
};

// Parses SVG bytes, plain or gzip-compressed (recognised by content), whose text will be laid
// out with `fonts`. The parser gets no base file, so the drawing cannot pull in local files.
// Nothing for bytes that are not UTF-8 (the layer labels end up in scene-tree JSON), that do not
// parse, that inflate beyond `max_bytes`, or that the judge refused.
std::optional<ParsedSvg> parse_svg(std::string_view bytes, std::shared_ptr<const resources::FontDb> fonts,
                                   std::uint64_t max_bytes = kMaxSvgBytes);
// The same, failing with what went wrong: "damaged or oversized gzip data" (remembered for the
// bytes, which are not inflated again), "not UTF-8", the judge's refusal ("the SVG library failed
// on it", "drawing it took longer than 10 s"), or the parser's own message. `origin` names the
// file for messages about the drawing's later draws; when empty, the file these bytes were last
// parsed from under a name is taken.
base::Result<ParsedSvg> parse_svg_checked(std::string_view bytes, std::shared_ptr<const resources::FontDb> fonts,
                                          std::uint64_t max_bytes = kMaxSvgBytes, std::string_view origin = {});

// The same parse for a judge's child, which asks no judge and remembers nothing: text laid out
// with no fonts of its own (the thread's).
base::Result<ParsedSvg> parse_svg_unjudged(std::string_view bytes, std::uint64_t max_bytes);

// The drawing parsed from `source` (plain or compressed) cut to a window of its own units, as
// svg_window_document makes it. Nothing when the text cannot be rewritten or parsed.
std::optional<ParsedSvg> parse_svg_window(std::string_view source, std::shared_ptr<const resources::FontDb> fonts,
                                          const SvgWindow& window);

// Whether `data` starts as a gzip stream does.
bool is_gzip(std::string_view data);

// The bytes of a gzip stream (all its members), or nothing when damaged or larger than max_bytes.
// Each member is inflated once, into room for what is left of max_bytes.
std::optional<std::string> gunzip(std::string_view data, std::uint64_t max_bytes);

}  // namespace renderer_core::image_cache
