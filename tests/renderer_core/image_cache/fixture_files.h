#pragma once
// The image fixtures beside the image cache tests, and reading a file's bytes whole.

#include <fstream>
#include <iterator>
#include <string>

namespace renderer_core::image_cache::testing {

inline const std::string kFixtures = VL_TEST_DATA_DIR "/image_cache/fixtures/";

// The bytes of a file; empty when it cannot be read.
inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace renderer_core::image_cache::testing
