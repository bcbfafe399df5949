/*
 * Pins down the exact text the JSON writer gives for numbers and strings. Tables fix the chosen
 * edge cases, such as signed zero, the switch to exponent form and control characters. Seeded
 * random values then check the general rules: finite numbers read back bit for bit, and plain or
 * exponent form follows the magnitude. The small wrappers hand each writer an empty string and
 * return what it appended.
 */
#include "base/json_write.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string num(double v) {
    std::string s;
    write_json_number(s, v);
    return s;
}
std::string num32(float v) {
    std::string s;
    write_json_number32(s, v);
    return s;
}
std::string str(std::string_view v) {
    std::string s;
    write_json_string(s, v);
    return s;
}

TEST(JsonNumber, Float64Table) {
    // Plain form runs from 1e-5 up to, but not including, 1e16; outside it a positive exponent
    // carries a '+'. NaN and the infinities become null because JSON has no number for them.
    const std::pair<double, const char*> cases[] = {
        {1, "1.0"},
        {0, "0.0"},
        {-0.0, "-0.0"},
        {3, "3.0"},
        {-3, "-3.0"},
        {12.5, "12.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {0.001, "0.001"},
        {0.00001, "0.00001"},
        {0.000012, "0.000012"},
        {0.000001, "1e-6"},
        {-0.000001, "-1e-6"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {2.5e15, "2500000000000000.0"},
        {1234567890123.25, "1234567890123.25"},
        {1e16, "1e+16"},
        {1e20, "1e+20"},
        {-1.25e100, "-1.25e+100"},
        {9007199254740991.0, "9007199254740991.0"},  // largest exact integer below 2^53
        {9007199254740992.0, "9007199254740992.0"},  // 2^53: past the whole-number shortcut
        {123456789012345678.0, "1.2345678901234568e+17"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {kNaN, "null"},
        {kInf, "null"},
        {-kInf, "null"},
    };
    for (auto [v, want] : cases) EXPECT_EQ(num(v), want) << "value " << v;
}

TEST(JsonNumber, Float32Table) {
    // Digits are the shortest that identify the float, not its double value: 0.1f widened to
    // double would need 0.10000000149011612. The plain range differs too, with 1e-6 and 1e12 still
    // inside it.
    const std::pair<float, const char*> cases[] = {
        {1.0f, "1.0"},
        {-0.0f, "-0.0"},
        {0.1f, "0.1"},
        {0.3f, "0.3"},
        {1.5f, "1.5"},
        {-2.75f, "-2.75"},
        {16777216.0f, "16777216.0"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e+13"},
        {0.000001f, "0.000001"},
        {1e-7f, "1e-7"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (auto [v, want] : cases) EXPECT_EQ(num32(v), want) << "value " << v;
}

// Every finite output reads back as the same value and uses exponent form exactly outside the
// plain range; checked over random bit patterns of both widths.
template <class F, class Bits>
void check_round_trip(int lo, int hi, std::string (*write)(F)) {
    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937_64 rng(42);
    for (int i = 0; i < 200000; ++i) {
        // Random bits, rather than random numbers, also reach NaNs, infinities and subnormals. For
        // float the cast keeps the low 32 bits.
        const F v = std::bit_cast<F>(static_cast<Bits>(rng()));
        const std::string s = write(v);
        if (!std::isfinite(v)) {
            ASSERT_EQ(s, "null");
            continue;
        }
        F back;
        if constexpr (std::is_same_v<F, float>)
            back = std::strtof(s.c_str(), nullptr);
        else
            back = std::strtod(s.c_str(), nullptr);
        // Comparing bits tells -0.0 from 0.0, which == would treat as equal.
        ASSERT_EQ(std::bit_cast<Bits>(back), std::bit_cast<Bits>(v)) << s;
        const bool has_exp = s.find('e') != std::string::npos;
        // Zero is set apart because log10(0) is minus infinity, which must not be cast to int.
        // Otherwise this is the decimal exponent: 0.00123 gives floor(-2.91) = -3.
        const int e = v == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(static_cast<double>(back)))));
        // log10 may land one off right at a power of ten; only judge clear cases.
        if (e > lo && e < hi) {
            ASSERT_FALSE(has_exp) << s;
        }
        // With the double limits -5 and 15, exponents -4 to 14 must be plain and those below -6 or
        // above 16 must use 'e'; -6, -5, 15 and 16 go unjudged.
        if (e < lo - 1 || e > hi + 1) {
            ASSERT_TRUE(has_exp) << s;
        }
        // Even a whole number keeps a '.', as in "3.0", so plain output still reads as a
        // floating-point value.
        if (!has_exp) {
            ASSERT_NE(s.find('.'), std::string::npos) << s;
        }
    }
}

TEST(JsonNumber, RandomValuesRoundTrip) {
    // The limits are the lowest and highest decimal exponents written plainly, and must agree with
    // the tables above.
    check_round_trip<double, uint64_t>(-5, 15, +[](double v) { return num(v); });
    check_round_trip<float, uint32_t>(-6, 12, +[](float v) { return num32(v); });
}

TEST(JsonNumber, RandomWholeNumbers) {
    // Whole numbers below 1e16 are written as their integer digits and ".0", below 2^53 (a
    // shortcut) as well as above it (the general shortest-digit search).
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 100000; ++i) {
        // Scaling by a random power from 2^0 to 2^54 spreads the values over small and large
        // magnitudes, on both sides of 2^53.
        double v = std::floor(std::ldexp(unit(rng), static_cast<int>(rng() % 55)));
        // From 1e16 on the exponent form takes over. Zero is left out because negating it gives
        // "-0.0", while the integer conversion has no sign to show.
        if (v >= 1e16 || v == 0) continue;
        if (i % 2) v = -v;
        ASSERT_EQ(num(v), std::to_string(static_cast<int64_t>(v)) + ".0");
    }
}

TEST(JsonString, Escapes) {
    const std::pair<std::string_view, const char*> cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"a\"b", R"("a\"b")"},
        {"back\\slash", R"("back\\slash")"},
        {"line\nfeed", R"("line\nfeed")"},
        {std::string_view("\x01\x1f", 2), R"("\u0001\u001f")"},
        {std::string_view("\0", 1), R"("\u0000")"},
        {"\b\t\f\r", R"("\b\t\f\r")"},
        {"/\x7f", "\"/\x7f\""},
        {"\xc3\xa9", "\"\xc3\xa9\""},  // é as its UTF-8 bytes
        {"x\x0b", R"("x\u000b")"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(str(in), want);
}

// --- records --------------------------------------------------------------------------------

}  // namespace
}  // namespace base
