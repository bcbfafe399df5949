/*
 * Picks a syntax and a theme for a piece of source code and passes both, by exact name, to the
 * calling thread's highlighter engine. load_default_sets must have run first: it builds the lists
 * of names once and publishes them through an atomic pointer that highlight_text reads. The two
 * find functions always settle on a fallback or end in a fault, so they report no "not found".
 */
#include "renderer_core/highlight/highlight.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/fault.h"
#include "base/thread_slot.h"
#include "renderer_core/highlight/highlight_engine.h"

namespace renderer_core::highlight {
namespace {

constexpr std::string_view kPlainText = "Plain Text";
constexpr std::string_view kDefaultTheme = "InspiredGitHub";

// Set once by load_default_sets; highlight_text reads it without a lock.
std::atomic<const DefaultSets*> loaded_sets{nullptr};

bool ascii_iequal(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

}  // namespace

const DefaultSets& load_default_sets() {
    static const DefaultSets sets = [] {
        // This engine only lists the names and is then discarded; highlighting uses the per-thread
        // engines.
        DefaultSets s = HighlightEngine().sets();
        bool has_plain = std::ranges::any_of(s.syntax_set.syntaxes,
                                             [](const SyntaxEntry& e) { return e.name == kPlainText; });
        if (!has_plain) base::fault("highlighter: the \"Plain Text\" syntax is missing");
        if (s.theme_set.names.empty()) base::fault("highlighter: no colour theme is available");
        return s;
    }();
    // Release pairs with the acquire in highlight_text, so a thread that sees the pointer also
    // sees the finished sets.
    loaded_sets.store(&sets, std::memory_order_release);
    return sets;
}

// Each pass covers the whole list before the next begins, so an extension match on an early entry
// beats a name match on a later one.
std::size_t find_syntax(const SyntaxSet& set, std::string_view language) {
    const auto& syntaxes = set.syntaxes;
    for (std::size_t i = syntaxes.size(); i-- > 0;) {
        for (const std::string& ext : syntaxes[i].extensions)
            if (ascii_iequal(ext, language)) return i;
    }
    for (std::size_t i = syntaxes.size(); i-- > 0;)
        if (ascii_iequal(syntaxes[i].name, language)) return i;
    for (std::size_t i = syntaxes.size(); i-- > 0;)
        if (syntaxes[i].name == kPlainText) return i;
    base::fault("highlighter: the \"Plain Text\" syntax is missing");
}

// The result refers into `set`, which must outlive it. Unlike syntax names, theme names match
// case-sensitively.
const std::string& find_theme(const ThemeSet& set, std::string_view theme) {
    const auto& names = set.names;
    if (names.empty()) base::fault("highlighter: no colour theme is available");
    if (auto it = std::ranges::find(names, theme); it != names.end()) return *it;
    if (auto it = std::ranges::find(names, kDefaultTheme); it != names.end()) return *it;
    return *std::ranges::min_element(names);
}

std::vector<HighlightRange> highlight_text(std::string_view text, std::string_view language, std::string_view theme) {
    const DefaultSets* sets = loaded_sets.load(std::memory_order_acquire);
    if (!sets) base::fault("renderer_core::Resources::init() must be called before rendering");
    // Tested after the fault above, so a missing load shows up even with empty text.
    if (text.empty()) return {};
    const std::string& syntax = sets->syntax_set.syntaxes[find_syntax(sets->syntax_set, language)].name;
    const std::string& theme_name = find_theme(sets->theme_set, theme);
    // Definitions load lazily and are not thread-safe: one engine per thread.
    static base::ThreadSlot<HighlightEngine> engines;
    return engines.get().highlight(text, syntax, theme_name);
}

}  // namespace renderer_core::highlight
