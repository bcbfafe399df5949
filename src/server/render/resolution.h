#pragma once
// The size every frame of a batch is fitted into (--target-resolution).

#include <cstdint>

namespace server::render {

struct Resolution {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Resolution&) const = default;
};

}  // namespace server::render
