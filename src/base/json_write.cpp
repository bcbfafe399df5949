#include "base/json_write.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace base {

using namespace std::string_view_literals;

namespace {

// Lays out a shortest digit string d.ddd × 10^exp: plain decimal when lo ≤ exp ≤ hi, exponent
// form otherwise. Returns the end of the written text.
char* layout_digits(char* p, bool negative, const char* digits, int n, int exp, int lo, int hi) {
    if (negative) *p++ = '-';
    if (exp >= lo && exp <= hi) {
        if (exp >= n - 1) {  // a whole number
            for (int i = 0; i < n; ++i) *p++ = digits[i];
            for (int i = 0; i < exp - n + 1; ++i) *p++ = '0';
            *p++ = '.';
            *p++ = '0';
        } else if (exp >= 0) {
            for (int i = 0; i <= exp; ++i) *p++ = digits[i];
            *p++ = '.';
            for (int i = exp + 1; i < n; ++i) *p++ = digits[i];
        } else {
            *p++ = '0';
            *p++ = '.';
            for (int i = 0; i < -exp - 1; ++i) *p++ = '0';
            for (int i = 0; i < n; ++i) *p++ = digits[i];
        }
        return p;
    }
    *p++ = digits[0];
    if (n > 1) {
        *p++ = '.';
        for (int i = 1; i < n; ++i) *p++ = digits[i];
    }
    *p++ = 'e';
    *p++ = exp < 0 ? '-' : '+';
    return std::to_chars(p, p + 8, exp < 0 ? -exp : exp).ptr;
}

// Formats a finite value. `lo`/`hi` bound the decimal exponents written without exponent form;
// `exact_int` is the magnitude below which every whole value's shortest digits are its own.
template <class F>
char* format_finite(char* buf, F v, int lo, int hi, F exact_int) {
    // Whole numbers are common in scenes and need no shortest-digit search.
    if (std::fabs(v) < exact_int && v == std::trunc(v)) {
        char* p = buf;
        if (std::signbit(v)) *p++ = '-';
        p = std::to_chars(p, p + 24, static_cast<int64_t>(std::fabs(v))).ptr;
        *p++ = '.';
        *p++ = '0';
        return p;
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx
    char sci[48];
    const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const char* s = sci;
    const bool negative = *s == '-';
    if (negative) ++s;
    char digits[24];
    int n = 0;
    for (; *s != 'e'; ++s)
        if (*s != '.') digits[n++] = *s;
    ++s;  // 'e'
    const bool neg_exp = *s == '-';
    ++s;
    int exp = 0;
    for (; s != end; ++s) exp = exp * 10 + (*s - '0');
    if (neg_exp) exp = -exp;
    return layout_digits(buf, negative, digits, n, exp, lo, hi);
}

// The value, or null when it is NaN or infinite.
template <class F>
void write_number(std::string& out, F v, int lo, int hi, F exact_int) {
    if (!std::isfinite(v)) {
        out.append("null"sv);
        return;
    }
    char buf[48];
    out.append(buf, format_finite(buf, v, lo, hi, exact_int));
}

}  // namespace

void write_json_number(std::string& out, double v) {
    // Integers below 2^53 are exact, so their own digits are the shortest.
    write_number(out, v, -5, 15, 9007199254740992.0);
}

void write_json_number32(std::string& out, float v) { write_number(out, v, -6, 12, 16777216.0f); }

void write_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    size_t run = 0;  // start of the bytes not yet copied
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out.append("\\\""sv); break;
            case '\\': out.append("\\\\"sv); break;
            case '\b': out.append("\\b"sv); break;
            case '\t': out.append("\\t"sv); break;
            case '\n': out.append("\\n"sv); break;
            case '\f': out.append("\\f"sv); break;
            case '\r': out.append("\\r"sv); break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out.append(esc, 6);
            }
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

}  // namespace base
