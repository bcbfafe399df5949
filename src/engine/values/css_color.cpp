/*
 * Turns CSS colour text into an sRGB colour with float channels between 0 and 1. The entry point
 * trims the text and picks a hex, function or keyword parser from its first or last character. A
 * function name selects a table entry that pairs three channel descriptions with a converter; the
 * arguments are split, parsed as number and unit, scaled by their channel, converted, and clipped
 * to the gamut at the very end. Failure at any step travels up as nullopt, and no state survives a
 * call.
 */
#include "engine/values/css_color.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "base/trim.h"
#include "engine/json/name_table.h"

namespace engine::values {

namespace {

using renderer_core::color::Color;

// The CSS named colours as 0xRRGGBB, sorted by name.
constexpr std::array<json::Name<uint32_t>, 148> named_colors{{
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"grey", 0x808080},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},
}};
// An entry added out of name order stops the build, so the order stated above the table holds for
// find_name.
static_assert(json::is_sorted(named_colors));

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
// Maps ASCII letters only and ignores the locale; other bytes, such as those of UTF-8 sequences,
// pass through unchanged.
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Only `a` is lowered, so `b` must already be lower case: ("DEG", "deg") matches, ("deg", "DEG")
// does not.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == y; });
}

Color from_rgb8(uint32_t rgb, uint32_t alpha = 255) {
    return Color{float((rgb >> 16 & 0xFF) / 255.0), float((rgb >> 8 & 0xFF) / 255.0), float((rgb & 0xFF) / 255.0),
                 float(alpha / 255.0)};
}

std::optional<Color> parse_keyword(std::string_view s) {
    // The longest name in the table, "lightgoldenrodyellow", has 20 letters and fits. A longer
    // name added to the table needs a larger buffer, or the size check below refuses it before the
    // lookup.
    char buf[24];
    if (s.size() > sizeof buf) return std::nullopt;
    for (std::size_t i = 0; i < s.size(); ++i) buf[i] = lower(s[i]);
    const std::string_view name(buf, s.size());
    // Handled apart from the table, whose entries hold RGB only and would come out opaque.
    if (name == "transparent") return Color{0, 0, 0, 0};
    if (auto rgb = json::find_name(named_colors, name)) return from_rgb8(*rgb);
    return std::nullopt;
}

// Built at compile time: each byte maps to its digit value, or to -1 when it is no hex digit. Both
// 'b' and 'B' give 11.
constexpr std::array<int8_t, 256> hex_digits = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int c = 0; c < 10; ++c) t['0' + c] = int8_t(c);
    for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = int8_t(10 + c);
    return t;
}();

// The cast matters where char is signed: a byte from 0x80 up would otherwise be a negative index.
int hex_value(char c) { return hex_digits[static_cast<unsigned char>(c)]; }

// The digits after '#': rgb, rgba, rrggbb or rrggbbaa.
std::optional<Color> parse_hex(std::string_view digits) {
    const std::size_t n = digits.size();
    // Besides choosing the notation, this bounds n to 8, the size of `v`.
    if (n != 3 && n != 4 && n != 6 && n != 8) return std::nullopt;
    uint32_t v[8];
    for (std::size_t i = 0; i < n; ++i) {
        const int d = hex_value(digits[i]);
        if (d < 0) return std::nullopt;
        v[i] = uint32_t(d);
    }
    // A short digit stands for itself doubled, and d * 17 equals d << 4 | d: 8 becomes 136 (0x88),
    // f becomes 255. So "f80" reads as "ff8800".
    if (n <= 4) {
        const uint32_t rgb = (v[0] * 17) << 16 | (v[1] * 17) << 8 | v[2] * 17;
        return from_rgb8(rgb, n == 4 ? v[3] * 17 : 255);
    }
    // Two digits make one byte, high digit first: "80" gives 8 << 4 | 0 = 128.
    const uint32_t rgb = (v[0] << 4 | v[1]) << 16 | (v[2] << 4 | v[3]) << 8 | (v[4] << 4 | v[5]);
    return from_rgb8(rgb, n == 8 ? (v[6] << 4 | v[7]) : 255);
}

// ---------------------------------------------------------------------------------------------
// Functional notations

// One component as written: a number with an optional unit.
struct Component {
    enum class Unit : uint8_t { None, Percent, Deg, Rad, Grad, Turn } unit = Unit::None;
    double value = 0;
};

// Reads a number and whatever follows it as the unit, without judging whether that unit suits the
// channel; channel_value and the alpha code decide that.
std::optional<Component> parse_component(std::string_view s) {
    // A zero without a unit is accepted by every channel, hue included. As alpha it makes the
    // colour fully transparent.
    if (iequals(s, "none")) return Component{};
    std::string_view num = s;
    if (!num.empty() && num.front() == '+') {  // from_chars takes no '+'
        num.remove_prefix(1);
        // With the plus removed, from_chars would read "+-5" as -5, so a second sign is refused
        // here.
        if (!num.empty() && num.front() == '-') return std::nullopt;
    }
    Component c;
    const auto res = std::from_chars(num.data(), num.data() + num.size(), c.value);
    // from_chars also accepts "inf" and "nan", which the finite test rejects; a number too large
    // for a double, such as "1e999", sets ec.
    if (res.ec != std::errc() || !std::isfinite(c.value)) return std::nullopt;
    // res.ptr is where the number ended, so "0.5turn" leaves 0.5 in c.value and "turn" here.
    const std::string_view unit(res.ptr, std::size_t(num.data() + num.size() - res.ptr));
    if (unit.empty()) return c;
    // A unit must follow the digits directly; "1e" or "1 %" is refused by from_chars or here.
    if (unit == "%") c.unit = Component::Unit::Percent;
    else if (iequals(unit, "deg")) c.unit = Component::Unit::Deg;
    else if (iequals(unit, "rad")) c.unit = Component::Unit::Rad;
    else if (iequals(unit, "grad")) c.unit = Component::Unit::Grad;
    else if (iequals(unit, "turn")) c.unit = Component::Unit::Turn;
    else return std::nullopt;
    return c;
}

// How one channel reads its component.
struct Channel {
    bool hue = false;         // a hue: degrees or an angle, no percentage
    double number_scale = 1;  // a bare number is multiplied by this
    double percent_ref = 1;   // 100% stands for this
    double min = -INFINITY;   // then clamped to [min, max]
    double max = INFINITY;
};

// The initialisers are positional, in the order of the fields above. Here 255 and 100% both give
// 1.
constexpr Channel rgb_channel{false, 1 / 255.0, 1, 0, 1};
constexpr Channel fraction_channel{false, 1 / 100.0, 1, 0, 1};  // hsl s, l; hwb w, b; hsv s, v
// The flag alone is enough: channel_value returns from its hue branch before it reads the scales
// or limits.
constexpr Channel hue_channel{true};
constexpr Channel lab_lightness{false, 1, 100, 0, 100};
// An axis is signed and keeps the infinite limits: -50% gives -62.5, and a bare 200 stays 200.
constexpr Channel lab_axis{false, 1, 125};
// The fourth value sets only the lower limit, so a negative chroma becomes 0 while a large one is
// kept until the final clipping.
constexpr Channel lch_chroma{false, 1, 150, 0};
constexpr Channel oklab_lightness{false, 1, 1, 0, 1};
constexpr Channel oklab_axis{false, 1, 0.4};
constexpr Channel oklch_chroma{false, 1, 0.4, 0};

// Brings a parsed component to the range its converter expects, or returns nullopt when the unit
// does not fit the channel: a percentage for a hue, an angle for anything else.
std::optional<double> channel_value(const Channel& ch, const Component& c) {
    using Unit = Component::Unit;
    double v = 0;
    if (ch.hue) {
        switch (c.unit) {
            case Unit::None:
            case Unit::Deg: v = c.value; break;
            case Unit::Rad: v = c.value * 180 / std::numbers::pi; break;
            // A full circle is 400 grad, so one grad is 0.9 degrees and 100grad gives 90.
            case Unit::Grad: v = c.value * 0.9; break;
            case Unit::Turn: v = c.value * 360; break;
            case Unit::Percent: return std::nullopt;
        }
        // fmod keeps the sign of its first operand, so negative hues need the extra turn: -90
        // stays -90 and becomes 270, while 450 becomes 90.
        v = std::fmod(v, 360.0);
        return v < 0 ? v + 360 : v;
    }
    if (c.unit == Unit::None) v = c.value * ch.number_scale;
    else if (c.unit == Unit::Percent) v = c.value / 100 * ch.percent_ref;
    else return std::nullopt;
    // Clamping follows scaling, so the limits are in converter units: rgb's 300 becomes 1.176 and
    // then 1.
    return std::clamp(v, ch.min, ch.max);
}

struct Rgb {
    double r, g, b;
};

// Takes h in degrees and s and l as fractions. One formula serves all three channels, each shifted
// around a circle of twelve steps of 30 degrees. For h = 120, s = 1, l = 0.5, k is 4, 0 and 8 for
// red, green and blue, which yields 0, 1, 0: pure green.
Rgb hsl_to_rgb(double h, double s, double l) {
    auto f = [&](double n) {
        const double k = std::fmod(n + h / 30, 12.0);
        const double a = s * std::min(l, 1 - l);
        return l - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
    };
    return {f(0), f(8), f(4)};
}

Rgb hwb_to_rgb(double h, double w, double b) {
    // White and black that fill the whole mix leave no room for the hue, so only their ratio
    // counts: w = b = 0.6 gives gray 0.5. Returning here also keeps the factor 1 - w - b in mix
    // positive.
    if (w + b >= 1) {
        const double gray = w / (w + b);
        return {gray, gray, gray};
    }
    Rgb c = hsl_to_rgb(h, 1, 0.5);
    // Squeezes the pure hue into the range from w to 1 - b: with w = b = 0.2, a full channel
    // becomes 0.8 and an empty one 0.2.
    auto mix = [&](double v) { return v * (1 - w - b) + w; };
    return {mix(c.r), mix(c.g), mix(c.b)};
}

// Same scheme as hsl_to_rgb, with six steps of 60 degrees. For h = 120, s = v = 1, k is 1, 5 and 3
// for red, green and blue, so the result is 0, 1, 0.
Rgb hsv_to_rgb(double h, double s, double v) {
    auto f = [&](double n) {
        const double k = std::fmod(n + h / 60, 6.0);
        return v - v * s * std::max(0.0, std::min({k, 4 - k, 1.0}));
    };
    return {f(5), f(3), f(1)};
}

// Applies the sRGB transfer curve to the magnitude and restores the sign afterwards. Out-of-gamut
// colours arrive with negative channels, and pow of a negative base with this exponent would be
// NaN.
double srgb_encode(double c) {
    const double a = std::abs(c);
    const double e = a > 0.0031308 ? 1.055 * std::pow(a, 1 / 2.4) - 0.055 : 12.92 * a;
    return std::copysign(e, c);
}

Rgb linear_to_srgb(double r, double g, double b) { return {srgb_encode(r), srgb_encode(g), srgb_encode(b)}; }

// CIE Lab (D50 white) → XYZ (D50) → Bradford to D65 → linear sRGB.
Rgb lab_to_rgb(double l, double a, double b) {
    // kappa * epsilon is exactly 8 in theory, the lightness at which the curve changes from cubic
    // to linear.
    constexpr double kappa = 24389.0 / 27;
    constexpr double epsilon = 216.0 / 24389;
    const double f1 = (l + 16) / 116;
    const double f0 = a / 500 + f1;
    const double f2 = f1 - b / 200;
    // The last factor scales to the D50 white, computed from its chromaticity (0.3457, 0.3585)
    // with Y = 1. For l = 100 and a = b = 0, f0, f1 and f2 are 1, so x, y and z are about 0.9643,
    // 1 and 0.8251.
    const double x = (f0 * f0 * f0 > epsilon ? f0 * f0 * f0 : (116 * f0 - 16) / kappa) * (0.3457 / 0.3585);
    const double y = l > kappa * epsilon ? f1 * f1 * f1 : l / kappa;
    const double z = (f2 * f2 * f2 > epsilon ? f2 * f2 * f2 : (116 * f2 - 16) / kappa) * ((1 - 0.3457 - 0.3585) / 0.3585);
    // The next three lines are the adaptation to D65, and the matrix after them yields linear
    // sRGB. Both matrices depend on the white points, so they can't be replaced separately.
    const double x65 = 0.955473421488075 * x - 0.02309845494876471 * y + 0.06325924320057072 * z;
    const double y65 = -0.02836970933386358 * x + 1.0099953980813041 * y + 0.021041441191917323 * z;
    const double z65 = 0.012314014864481998 * x - 0.020507649298898964 * y + 1.330365926242124 * z;
    return linear_to_srgb(3.2409699419045226 * x65 - 1.537383177570094 * y65 - 0.4986107602930034 * z65,
                          -0.9692436362808796 * x65 + 1.8759675015077202 * y65 + 0.04155505740717559 * z65,
                          0.05563007969699366 * x65 - 0.20397695888897652 * y65 + 1.0569715142428786 * z65);
}

// Goes from Oklab to cone responses stored as cube roots, cubes them, and mixes them into linear
// sRGB. For l = 1 and a = b = 0 all three are 1, and as the coefficients of each row below sum to
// 1, the result is white.
Rgb oklab_to_rgb(double l, double a, double b) {
    const double l_ = l + 0.3963377774 * a + 0.2158037573 * b;
    const double m_ = l - 0.1055613458 * a - 0.0638541728 * b;
    const double s_ = l - 0.0894841775 * a - 1.2914855480 * b;
    const double lc = l_ * l_ * l_, mc = m_ * m_ * m_, sc = s_ * s_ * s_;
    return linear_to_srgb(4.0767416621 * lc - 3.3077115913 * mc + 0.2309699292 * sc,
                          -1.2684380046 * lc + 2.6097574011 * mc - 0.3413193965 * sc,
                          -0.0041960863 * lc - 0.7034186147 * mc + 1.7076147010 * sc);
}

// Turns chroma and hue into the two axes of the rectangular space, then calls its converter: c =
// 100 at h = 90 gives a ≈ 0 and b = 100.
Rgb polar(Rgb (*to_rgb)(double, double, double), double l, double c, double h) {
    const double rad = h * std::numbers::pi / 180;
    return to_rgb(l, c * std::cos(rad), c * std::sin(rad));
}

// The channels stand in the order the components are written, and `convert` receives its arguments
// in that same order.
struct ColorFunction {
    std::array<Channel, 3> channels;
    Rgb (*convert)(double, double, double);
};

// Lightness comes first and hue last for lch and oklch, while the hsl family starts with the hue.
// The lambdas capture nothing, so they convert to plain function pointers.
constexpr std::array<json::Name<ColorFunction>, 10> functions{{
    {"hsl", {{hue_channel, fraction_channel, fraction_channel}, hsl_to_rgb}},
    {"hsla", {{hue_channel, fraction_channel, fraction_channel}, hsl_to_rgb}},
    {"hsv", {{hue_channel, fraction_channel, fraction_channel}, hsv_to_rgb}},
    {"hwb", {{hue_channel, fraction_channel, fraction_channel}, hwb_to_rgb}},
    {"lab", {{lab_lightness, lab_axis, lab_axis}, lab_to_rgb}},
    {"lch", {{lab_lightness, lch_chroma, hue_channel},
             [](double l, double c, double h) { return polar(lab_to_rgb, l, c, h); }}},
    {"oklab", {{oklab_lightness, oklab_axis, oklab_axis}, oklab_to_rgb}},
    {"oklch", {{oklab_lightness, oklch_chroma, hue_channel},
               [](double l, double c, double h) { return polar(oklab_to_rgb, l, c, h); }}},
    {"rgb", {{rgb_channel, rgb_channel, rgb_channel}, [](double r, double g, double b) { return Rgb{r, g, b}; }}},
    {"rgba", {{rgb_channel, rgb_channel, rgb_channel}, [](double r, double g, double b) { return Rgb{r, g, b}; }}},
}};
static_assert(json::is_sorted(functions));

// Splits the arguments into three components and an optional alpha: "a b c", "a b c / d",
// "a, b, c" or "a, b, c, d".
bool split_arguments(std::string_view args, std::array<std::string_view, 4>& out, std::size_t& count) {
    // A comma anywhere selects the comma syntax for the whole list: "a b, c" is then refused, and
    // so is a slash.
    const bool commas = args.find(',') != std::string_view::npos;
    count = 0;
    bool slash_seen = false;
    std::size_t before_slash = 0;
    std::size_t i = 0;
    while (true) {
        while (i < args.size() && is_space(args[i])) ++i;
        if (i == args.size()) break;
        // A slash is skipped like a separator, but the number of components before it is
        // remembered, so "a b / c d" can be refused at the end.
        if (count > 0 && !commas && args[i] == '/') {
            if (slash_seen) return false;
            slash_seen = true;
            before_slash = count;
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < args.size() && !is_space(args[j]) && args[j] != ',' && args[j] != '/') ++j;
        // An empty piece means a stray separator, as in "a,,b" or a leading slash. The count test
        // refuses a fifth component before it could be written past the end of `out`.
        if (j == i || count == 4) return false;
        out[count++] = args.substr(i, j - i);
        i = j;
        if (commas) {
            while (i < args.size() && is_space(args[i])) ++i;
            if (i == args.size()) break;
            if (args[i] != ',') return false;
            ++i;
            while (i < args.size() && is_space(args[i])) ++i;
            if (i == args.size()) return false;  // trailing comma
        }
    }
    // Without a slash, four components are valid only in the comma syntax, so "a b c d" fails.
    if (slash_seen) return before_slash == 3 && count == 4;
    return count == 3 || (commas && count == 4);
}

// Needs non-empty text, since it reads s.back(); its caller has already checked this.
std::optional<Color> parse_function(std::string_view s) {
    const std::size_t open = s.find('(');
    if (open == std::string_view::npos || s.back() != ')') return std::nullopt;
    const std::string_view name_text = s.substr(0, open);
    // Function names in the table have at most five letters; longer text than the buffer can't
    // match and is refused before copying.
    char buf[8];
    if (name_text.size() > sizeof buf) return std::nullopt;
    for (std::size_t i = 0; i < name_text.size(); ++i) buf[i] = lower(name_text[i]);
    const auto* fn = json::find_entry(functions, std::string_view(buf, name_text.size()));
    if (!fn) return std::nullopt;

    std::array<std::string_view, 4> parts;
    std::size_t count = 0;
    // The last character is ')' and lies after `open`, so the length can't wrap below zero.
    // "rgb()" passes an empty string, which yields no components and fails.
    if (!split_arguments(s.substr(open + 1, s.size() - open - 2), parts, count)) return std::nullopt;
    double v[3];
    for (int i = 0; i < 3; ++i) {
        const auto c = parse_component(parts[i]);
        if (!c) return std::nullopt;
        const auto value = channel_value(fn->value.channels[i], *c);
        if (!value) return std::nullopt;
        v[i] = *value;
    }
    // Alpha has no Channel entry and is read here: 0.5 and 50% both give 0.5, and an angle is
    // refused.
    double alpha = 1;
    if (count == 4) {
        const auto c = parse_component(parts[3]);
        if (!c) return std::nullopt;
        if (c->unit == Component::Unit::None) alpha = std::clamp(c->value, 0.0, 1.0);
        else if (c->unit == Component::Unit::Percent) alpha = std::clamp(c->value / 100, 0.0, 1.0);
        else return std::nullopt;
    }
    const Rgb rgb = fn->value.convert(v[0], v[1], v[2]);
    // Clipping waits until after conversion, because lab, lch, oklab and oklch can produce
    // channels below 0 or above 1 from components within their limits.
    auto channel = [](double x) { return float(std::clamp(x, 0.0, 1.0)); };
    return Color{channel(rgb.r), channel(rgb.g), channel(rgb.b), float(alpha)};
}

}  // namespace

std::optional<Color> parse_css_color(std::string_view text) {
    const std::string_view s = base::trim_ascii_white_space(text);
    // Both front() and back() below need at least one character.
    if (s.empty()) return std::nullopt;
    if (s.front() == '#') return parse_hex(s.substr(1));
    if (s.back() == ')') return parse_function(s);
    return parse_keyword(s);
}

}  // namespace engine::values
