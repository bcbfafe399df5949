// The scanner: literals, numbers and strings of the document text, each checked as it is
// consumed. The reader's text mode calls these with the cursor on the token's first character.

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>

#include "base/fault.h"
#include "base/utf8.h"
#include "engine/json/chars.h"
#include "engine/json/reader.h"

namespace engine::json {

namespace {

// Bytes that stand for themselves inside a string: printable ASCII except '"' and '\'.
constexpr std::array<bool, 256> plain_byte = [] {
    // Bytes from 0x80 up stay false, so both string scanners stop on them and check the whole
    // UTF-8 sequence. Control bytes stop them as well, to be refused. 0x7F counts as plain.
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = true;
    t['"'] = false;
    t['\\'] = false;
    return t;
}();

// Gives 0 to 15 for a digit in either case ('b' and 'B' are both 11) and -1 for any other
// character, which read_hex4 turns into an error.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The power of ten of the first significant digit of a number token that from_chars found
// out of range: positive means too large (overflow), otherwise too small (underflow to 0).
long leading_exponent(const char* s, const char* end) {
    // The token has already passed scan_number's grammar, so a digit is known to follow the minus
    // sign and the exponent mark; *q is therefore read in those places without testing for the
    // end.
    const char* q = s;
    if (*q == '-') ++q;
    const char* int_start = q;
    while (q != end && is_digit(*q)) ++q;
    // The first of n integer digits stands at power n - 1: 123 gives 2.
    long lead = (q - int_start) - 1;
    // With a zero integer part the first significant digit lies behind the point, one power lower
    // for each zero passed: 0.001 starts at -1, passes two zeros and ends at -3.
    if (q - int_start == 1 && *int_start == '0') {
        lead = -1;
        if (q != end && *q == '.') {
            ++q;
            while (q != end && *q == '0') {
                --lead;
                ++q;
            }
        }
    }
    while (q != end && *q != 'e' && *q != 'E') ++q;
    if (q == end) return lead;
    ++q;
    bool neg = false;
    if (*q == '+' || *q == '-') neg = *q++ == '-';
    long exp = 0;
    for (; q != end; ++q) exp = std::min(exp * 10 + (*q - '0'), 1000000000L);
    // The written exponent shifts that power: 123e400 gives 2 + 400 = 402, and 0.001e-400 gives -3
    // - 400 = -403.
    return lead + (neg ? -exp : exp);
}

}  // namespace

// The cursor advances one character at a time, so for `trux` the error points at the x. What
// follows a complete word is not looked at here.
Status Reader::expect_literal(std::string_view word) {
    for (char c : word) {
        if (p_ == end_) return fail_at(p_, "EOF while parsing a value");
        if (*p_ != c) return fail_at(p_, "expected ident");
        ++p_;
    }
    return {};
}

// number = [ "-" ] ( "0" | [1-9] [0-9]* ) [ "." [0-9]+ ] [ ( "e" | "E" ) [ "+" | "-" ] [0-9]+ ]
// An integer literal that fits 64 bits keeps its class; everything else goes through
// std::from_chars, which rounds correctly.
Status Reader::scan_number(Number& n) {
    // Syntax is checked with the local p, so a malformed token leaves p_ at its start; s is kept
    // for the second pass by from_chars.
    const char* s = p_;
    const char* p = p_;
    const bool neg = *p == '-';
    if (neg) ++p;
    if (p == end_) return fail_at(p, "EOF while parsing a value");
    uint64_t mag = 0;
    bool is_float = false;
    if (*p == '0') {
        ++p;
        // A leading zero must be the whole integer part: 01 fails at the 1, while 0.1 and 0e1 go
        // on.
        if (p != end_ && is_digit(*p)) return fail_at(p, "invalid number");
    } else if (is_digit(*p)) {
        // Up to 19 digits cannot overflow 64 bits; a 20th is checked; more make a float.
        const char* digits = p;
        const char* safe_end = end_ - digits > 19 ? digits + 19 : end_;
        while (p != safe_end && is_digit(*p)) mag = mag * 10 + uint64_t(*p++ - '0');
        if (p != end_ && is_digit(*p)) {
            const uint64_t last = uint64_t(*p++ - '0');
            // Tests mag * 10 + last against the maximum without computing it. For
            // 18446744073709551615, last is 5 and mag equals the limit 1844674407370955161, so it
            // fits; with a final 6 the limit drops by one and the number becomes a float.
            if (mag > (std::numeric_limits<uint64_t>::max() - last) / 10) is_float = true;
            else mag = mag * 10 + last;
            // From here mag no longer holds the number, which does not matter: the float path
            // reads the token again from s.
            while (p != end_ && is_digit(*p)) {
                ++p;
                is_float = true;
            }
        }
    } else {
        return fail_at(p, "invalid number");
    }
    if (p != end_ && *p == '.') {
        ++p;
        if (p == end_) return fail_at(p, "EOF while parsing a value");
        if (!is_digit(*p)) return fail_at(p, "invalid number");
        while (p != end_ && is_digit(*p)) ++p;
        is_float = true;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end_ && (*p == '+' || *p == '-')) ++p;
        if (p == end_) return fail_at(p, "EOF while parsing a value");
        if (!is_digit(*p)) return fail_at(p, "invalid number");
        while (p != end_ && is_digit(*p)) ++p;
        is_float = true;
    }
    // Moved before the range check below, because error() reports the last character read, which
    // should be the end of the number.
    p_ = p;

    if (!is_float) {
        if (!neg) {
            n.cls = Number::Class::PosInt;
            n.u = mag;
            return {};
        }
        // The lowest int64_t has a magnitude of 9223372036854775808, one more than the highest
        // int64_t. That magnitude cannot be cast and negated like the others, so it is mapped to
        // the minimum directly.
        constexpr uint64_t min_mag = uint64_t(std::numeric_limits<int64_t>::max()) + 1;
        if (mag != 0 && mag <= min_mag) {
            n.cls = Number::Class::NegInt;
            n.i = mag == min_mag ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(mag);
            return {};
        }
        // -0 and integers below the signed range are floats, as are their neighbours.
    }
    n.cls = Number::Class::Float;
    const auto res = std::from_chars(s, p, n.f);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars uses one error code for both directions and stores no value, so the leading
        // power decides: 1e400 is an error, while -1e-400 becomes -0.0.
        if (leading_exponent(s, p) > 0) return error("number out of range");
        n.f = neg ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || res.ptr != p) {
        base::fault("json reader: from_chars refused a checked number token");
    }
    return {};
}

// Expects the cursor on the opening quote. A string without escapes is returned as a view of the
// document text, uncopied; the first backslash hands the rest to scan_string_slow. The cursor
// moves past the closing quote only on success.
Result<std::string_view> Reader::scan_string() {
    const char* start = p_ + 1;
    const char* p = start;
    for (;;) {
        while (p != end_ && plain_byte[static_cast<unsigned char>(*p)]) ++p;
        if (p == end_) return fail_at(p, "EOF while parsing a string");
        const char c = *p;
        if (c == '"') {
            p_ = p + 1;
            return std::string_view(start, std::size_t(p - start));
        }
        if (c == '\\') return scan_string_slow(start, p);
        if (static_cast<unsigned char>(c) < 0x20)
            return fail_at(p, "control character (\\u0000-\\u001F) found while parsing a string");
        const size_t n = base::utf8_sequence_length(std::string_view(p, std::size_t(end_ - p)));
        if (n == 0) return fail_at(p, "invalid UTF-8 in string");
        // Steps over the sequence whole, so the scan resumes at the start of a character.
        p += n;
    }
}

// The rest of a string from its first escape on, unescaped into scratch_.
Result<std::string_view> Reader::scan_string_slow(const char* start, const char* p) {
    // Takes over the text before the first escape; p stands on that backslash and the loop
    // continues there. The result is a view of scratch_, so the next string with escapes
    // overwrites it.
    scratch_.assign(start, p);
    // Reads four digits at q without moving p, which the caller advances itself. The end is tested
    // before each digit, so a cut-off escape is reported as EOF.
    auto read_hex4 = [&](const char* q) -> Result<uint32_t> {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (q + i == end_) return fail_at(q + i, "EOF while parsing a string");
            const int d = hex_digit(q[i]);
            if (d < 0) return fail_at(q + i, "invalid escape");
            v = v * 16 + uint32_t(d);
        }
        return v;
    };
    for (;;) {
        const char* run = p;
        while (p != end_ && plain_byte[static_cast<unsigned char>(*p)]) ++p;
        scratch_.append(run, p);
        if (p == end_) return fail_at(p, "EOF while parsing a string");
        const char c = *p;
        if (c == '"') {
            p_ = p + 1;
            return std::string_view(scratch_);
        }
        if (c == '\\') {
            // Keeps the place of the backslash, because surrogate errors point at the start of the
            // escape; an unknown escape letter is reported at the letter instead.
            const char* esc = p++;
            if (p == end_) return fail_at(p, "EOF while parsing a string");
            switch (*p++) {
                case '"': scratch_ += '"'; break;
                case '\\': scratch_ += '\\'; break;
                case '/': scratch_ += '/'; break;
                case 'b': scratch_ += '\b'; break;
                case 'f': scratch_ += '\f'; break;
                case 'n': scratch_ += '\n'; break;
                case 'r': scratch_ += '\r'; break;
                case 't': scratch_ += '\t'; break;
                case 'u': {
                    VL_TRY(uint32_t cp, read_hex4(p));
                    p += 4;
                    // A trailing surrogate is valid only directly after a leading one, and there
                    // the branch below consumes it.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(esc, "lone trailing surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        // The length test comes first, since p may already be at the end of the
                        // text.
                        if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u')
                            return fail_at(esc, "lone leading surrogate in hex escape");
                        VL_TRY(uint32_t low, read_hex4(p + 2));
                        if (low < 0xDC00 || low > 0xDFFF) return fail_at(esc, "lone leading surrogate in hex escape");
                        p += 6;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    base::append_utf8(scratch_, cp);
                    break;
                }
                default: return fail_at(p - 1, "invalid escape");
            }
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20)
            return fail_at(p, "control character (\\u0000-\\u001F) found while parsing a string");
        const size_t n = base::utf8_sequence_length(std::string_view(p, std::size_t(end_ - p)));
        if (n == 0) return fail_at(p, "invalid UTF-8 in string");
        scratch_.append(p, std::size_t(n));
        p += n;
    }
}

}  // namespace engine::json
