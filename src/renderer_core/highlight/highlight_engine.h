#pragma once
// The highlighter behind highlight_text: one engine holds the syntax definitions and themes it
// highlights with. Definitions load lazily while highlighting, so an engine must not be used by
// two threads at once; highlight_text keeps one engine per thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "renderer_core/highlight/highlight.h"

namespace renderer_core::highlight {

class HighlightEngine {
public:
    HighlightEngine();
    ~HighlightEngine();
    HighlightEngine(const HighlightEngine&) = delete;
    HighlightEngine& operator=(const HighlightEngine&) = delete;

    // Highlights `text` with the syntax and theme of these exact names (both must exist).
    std::vector<HighlightRange> highlight(std::string_view text, const std::string& syntax, const std::string& theme);

    // The syntax and theme sets this engine knows, in search order.
    DefaultSets sets() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace renderer_core::highlight
