#pragma once
// Reading back the PNG files the batch renderer writes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace server::testing {

struct Png {
    uint32_t width = 0, height = 0;
    uint8_t bit_depth = 0, color_type = 0;  // as stored in the file's header
    std::vector<uint8_t> rgba;              // straight RGBA8, as stored

    std::array<uint8_t, 4> at(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// Nothing when the file cannot be read or is not a PNG.
std::optional<Png> read_png(const std::filesystem::path& path);
// The same for a PNG file's bytes.
std::optional<Png> decode_png(std::string_view data);

}  // namespace server::testing
