#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace renderer_core::color {

// Straight (not premultiplied) colour; channels nominally 0..1.
struct Color {
    float r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color&) const = default;
};

// Diagnostic form: "Color { r: 1.0, g: 0.0, b: 0.0, a: 1.0 }".
std::string debug_string(const Color& c);

// A channel as a byte: c × 255 + 0.5 in 32-bit, clamped to 0..255 (NaN gives 0), truncated.
uint8_t channel_byte(float c);

// The CSS hex form: "#rrggbb", or "#rrggbbaa" when the alpha byte is below 255. Writes into
// `out` (no terminator) and returns the length, 7 or 9.
size_t write_hex(const Color& c, char out[9]);
std::string to_hex(const Color& c);

}  // namespace renderer_core::color
