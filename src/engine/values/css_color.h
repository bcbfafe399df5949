#pragma once
// CSS colour text → sRGB colour with alpha.
//
//   keyword                       the CSS named colours and "transparent" (any letter case)
//   #rgb #rgba #rrggbb #rrggbbaa  hexadecimal digits, any case
//   rgb(r g b [/ a])              r, g, b: number 0…255 or percentage
//   hsl(h s l [/ a])              h: hue; s, l: percentage (a bare number counts as one)
//   hwb(h w b [/ a])              w, b: as s, l of hsl
//   hsv(h s v [/ a])              s, v: as s, l of hsl
//   lab(L a b [/ alpha])          L: 0…100 (100% = 100); a, b: 100% = 125
//   lch(L C h [/ alpha])          C: 100% = 150
//   oklab(L a b [/ alpha])        L: 0…1 (100% = 1); a, b: 100% = 0.4
//   oklch(L C h [/ alpha])        C: 100% = 0.4
// rgba() and hsla() are the same as rgb() and hsl(). The components may also be separated by
// commas ("rgb(255, 0, 0)", "rgba(255, 0, 0, 0.5)"). A hue is a number of degrees or an
// angle with unit deg, rad, grad or turn; alpha is a number 0…1 or a percentage; "none" is 0.
// Out-of-range channels are clamped (colours out of the sRGB gamut are clipped to it).

#include <optional>
#include <string_view>

#include "renderer_core/color/color.h"

namespace engine::values {

// The colour, or nullopt when the text is no CSS colour.
std::optional<renderer_core::color::Color> parse_css_color(std::string_view text);

}  // namespace engine::values
