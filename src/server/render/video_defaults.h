#pragma once
// What a video gets when the command line or the export request leaves it open: the one place
// the defaults are written. The command line shows and parses the text forms.

#include <cstdint>
#include <string_view>

namespace server::render {

namespace video_defaults_detail {
constexpr uint32_t decimal(std::string_view digits) {
    uint32_t v = 0;
    for (char c : digits) v = v * 10 + uint32_t(c - '0');
    return v;
}
}  // namespace video_defaults_detail

inline constexpr std::string_view kDefaultFpsText = "24";
inline constexpr std::string_view kDefaultCrfText = "23";
inline constexpr std::string_view kDefaultCodec = "h264";

inline constexpr uint32_t kDefaultFps = video_defaults_detail::decimal(kDefaultFpsText);
inline constexpr uint32_t kDefaultCrf = video_defaults_detail::decimal(kDefaultCrfText);

}  // namespace server::render
