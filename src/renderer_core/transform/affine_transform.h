#pragma once

namespace renderer_core::transform {

// Maps (x, y) to (a·x + c·y + e, b·x + d·y + f).
struct AffineTransform {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    static constexpr AffineTransform identity() { return {}; }
    // The transform applying *this first and `other` second (other × this).
    AffineTransform concat(const AffineTransform& other) const;
    bool operator==(const AffineTransform&) const = default;
};

}  // namespace renderer_core::transform
