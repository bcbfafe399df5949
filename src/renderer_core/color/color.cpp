#include "renderer_core/color/color.h"

#include <fmt/format.h>

namespace renderer_core::color {

std::string debug_string(const Color& c) {
    // Floats in their shortest round-trip form, whole numbers with ".0".
    auto num = [](float v) {
        std::string s = fmt::format("{}", v);
        if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
        return s;
    };
    return fmt::format("Color {{ r: {}, g: {}, b: {}, a: {} }}", num(c.r), num(c.g), num(c.b), num(c.a));
}

}  // namespace renderer_core::color
