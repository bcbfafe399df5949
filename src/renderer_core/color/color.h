#pragma once
#include <string>

namespace renderer_core::color {

// Straight (not premultiplied) colour; channels nominally 0..1.
struct Color {
    float r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color&) const = default;
};

// Diagnostic form: "Color { r: 1.0, g: 0.0, b: 0.0, a: 1.0 }".
std::string debug_string(const Color& c);

}  // namespace renderer_core::color
