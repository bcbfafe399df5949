/*
 * Renders a colour as text, for diagnostics or as CSS hex. The hex path rounds each channel
 * through channel_byte, and to_hex only wraps write_hex's fixed buffer in a string.
 */
#include "renderer_core/color/color.h"

#include <fmt/format.h>

namespace renderer_core::color {

std::string debug_string(const Color& c) {
    // Floats in their shortest round-trip form, whole numbers with ".0".
    auto num = [](float v) {
        std::string s = fmt::format("{}", v);
        // The letters catch "1e+20", "inf" and "nan", which must not gain a ".0".
        if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
        return s;
    };
    return fmt::format("Color {{ r: {}, g: {}, b: {}, a: {} }}", num(c.r), num(c.g), num(c.b), num(c.a));
}

uint8_t channel_byte(float c) {
    const float v = c * 255.0f + 0.5f;
    if (!(v > 0)) return 0;  // also NaN
    if (v >= 255) return 255;
    return static_cast<uint8_t>(v);
}

size_t write_hex(const Color& c, char out[9]) {
    static constexpr char digits[] = "0123456789abcdef";
    const uint8_t bytes[4] = {channel_byte(c.r), channel_byte(c.g), channel_byte(c.b), channel_byte(c.a)};
    // Opacity is judged after rounding: alpha 0.999 becomes byte 255, so it is left out.
    const size_t n = bytes[3] == 255 ? 3 : 4;
    out[0] = '#';
    for (size_t i = 0; i < n; ++i) {
        out[1 + 2 * i] = digits[bytes[i] >> 4];
        out[2 + 2 * i] = digits[bytes[i] & 15];
    }
    return 1 + 2 * n;
}

std::string to_hex(const Color& c) {
    char buf[9];
    return std::string(buf, write_hex(c, buf));
}

}  // namespace renderer_core::color
