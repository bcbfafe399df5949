/*
 * Turns bytes into padded Base64 text, using a table built at compile time that maps 12 bits to
 * two characters. append_base64 first grows the string to its exact final length, then has
 * write_base64 fill the new tail in place.
 */
#include "base/base64.h"

#include <array>
#include <bit>
#include <cstring>

namespace base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit group: three input bytes become two table reads.
constexpr std::array<uint16_t, 4096> make_pairs() {
    std::array<uint16_t, 4096> t{};
    for (unsigned i = 0; i < 4096; ++i) {
        const auto hi = static_cast<uint16_t>(static_cast<unsigned char>(kAlphabet[i >> 6]));
        const auto lo = static_cast<uint16_t>(static_cast<unsigned char>(kAlphabet[i & 63]));
        t[i] = static_cast<uint16_t>(hi | (lo << 8));  // memory order: hi first (little endian)
    }
    return t;
}
constexpr auto kPairs = make_pairs();

}  // namespace

void append_base64(std::string& out, std::span<const uint8_t> bytes) {
    const size_t start = out.size();
    out.resize(start + base64_length(bytes.size()));
    write_base64(out.data() + start, bytes);
}

char* write_base64(char* dst, std::span<const uint8_t> bytes) {
    static_assert(std::endian::native == std::endian::little, "the pair table assumes little endian");
    const uint8_t* src = bytes.data();
    size_t n = bytes.size();
    for (; n >= 3; n -= 3, src += 3, dst += 4) {
        // The bytes of "Man", 0x4D616E, split into 0x4D6 and 0x16E, whose table entries hold "TW"
        // and "Fu".
        const uint32_t v = (uint32_t(src[0]) << 16) | (uint32_t(src[1]) << 8) | src[2];
        const uint16_t a = kPairs[v >> 12], b = kPairs[v & 0xfff];
        std::memcpy(dst, &a, 2);
        std::memcpy(dst + 2, &b, 2);
    }
    // At most two bytes remain here; absent bits count as zero, so a lone 0x4D becomes "TQ==".
    if (n == 1) {
        const uint32_t v = uint32_t(src[0]) << 16;
        dst[0] = kAlphabet[v >> 18];
        dst[1] = kAlphabet[(v >> 12) & 63];
        dst[2] = '=';
        dst[3] = '=';
    } else if (n == 2) {
        const uint32_t v = (uint32_t(src[0]) << 16) | (uint32_t(src[1]) << 8);
        dst[0] = kAlphabet[v >> 18];
        dst[1] = kAlphabet[(v >> 12) & 63];
        dst[2] = kAlphabet[(v >> 6) & 63];
        dst[3] = '=';
    }
    // n is now the remainder: a tail wrote four characters that dst has not yet passed.
    return dst + (n ? 4 : 0);
}

}  // namespace base
