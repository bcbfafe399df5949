#include "player/open/image_rewrite.h"

#include <optional>

#include "base/json_write.h"
#include "engine/json/reader.h"

namespace player::open {

namespace {

// The text of the JSON string `token` (quotes included), or nothing when it does not read as
// one (a bad escape, ill-formed UTF-8): such a string names no image. An unescaped text is a
// view into `token`; an escaped one is decoded into `scratch`.
std::optional<std::string_view> string_text(std::string_view token, std::string& scratch) {
    if (token.find('\\') == std::string_view::npos) return token.substr(1, token.size() - 2);
    engine::json::Reader reader(token);
    base::Result<std::string_view> text = reader.read_string();
    if (!text.ok()) return std::nullopt;
    scratch.assign(*text);
    return std::string_view(scratch);
}

}  // namespace

std::string rewrite_image_strings(std::string_view text, const std::map<std::string, std::string, std::less<>>& paths) {
    if (paths.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::string scratch;
    std::size_t copied = 0;  // text before this offset is in `out`
    // Outside strings a quote can only open one, since JSON has no other quoted syntax.
    for (std::size_t open = text.find('"'); open != std::string_view::npos; open = text.find('"', open)) {
        std::size_t close = open + 1;
        while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
        if (close >= text.size()) break;  // unterminated: left for the parser to report
        const std::string_view token = text.substr(open, close - open + 1);
        if (std::optional<std::string_view> key = string_text(token, scratch)) {
            if (auto it = paths.find(*key); it != paths.end()) {
                out.append(text, copied, open - copied);
                base::write_json_string(out, it->second);
                copied = close + 1;
            }
        }
        open = close + 1;
    }
    out.append(text, copied);
    return out;
}

}  // namespace player::open
