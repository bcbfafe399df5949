#include "server/export/names.h"

#include <cstdint>

namespace server::exports {

namespace {

// The code points of the Unicode White_Space property.
bool is_white_space(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length of the UTF-8 sequence that starts with `lead`, 0 for a continuation or invalid byte.
size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

uint32_t decode(std::string_view s) {
    auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(s[i])); };
    switch (s.size()) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
    while (!s.empty()) {
        size_t n = sequence_length(static_cast<unsigned char>(s.front()));
        if (n == 0 || n > s.size() || !is_white_space(decode(s.substr(0, n)))) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        // Step back over continuation bytes to the lead byte of the last character.
        size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::string_view last = s.substr(start);
        if (sequence_length(static_cast<unsigned char>(last.front())) != last.size() || !is_white_space(decode(last)))
            break;
        s.remove_suffix(last.size());
    }
    return s;
}

std::optional<std::string> check_filename(std::string_view filename) {
    std::string_view name = trim_white_space(filename);
    if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
        name.find("..") != std::string_view::npos)
        return std::nullopt;
    return std::string(name);
}

std::string with_extension(std::string name, std::string_view extension) {
    if (!std::string_view(name).ends_with(extension)) name += extension;
    return name;
}

std::string export_path(std::string_view name) { return "exports/" + std::string(name); }

}  // namespace server::exports
