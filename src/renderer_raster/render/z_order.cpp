/*
 * Sorts positions rather than nodes, computing each key once up front: keys {2, NaN, 1} give {2,
 * 0, 1}.
 */
#include "renderer_raster/render/z_order.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace renderer_raster::render {

std::vector<uint32_t> z_order(std::span<const renderer_core::scene::Node> nodes) {
    std::vector<double> keys(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) keys[i] = renderer_core::scene::z_level_value(nodes[i]);
    // A strict weak order: numbers by value, every NaN after every number.
    auto less = [&](uint32_t a, uint32_t b) {
        double ka = keys[a], kb = keys[b];
        // Two NaN keys compare as equivalent here; a NaN in ka alone falls through to the
        // comparison below, which is then false.
        if (std::isnan(kb)) return !std::isnan(ka);
        return ka < kb;
    };
    std::vector<uint32_t> order(nodes.size());
    std::iota(order.begin(), order.end(), 0u);
    // Siblings already in order cost one linear scan and skip the sort.
    if (!std::is_sorted(order.begin(), order.end(), less)) std::stable_sort(order.begin(), order.end(), less);
    return order;
}

}  // namespace renderer_raster::render
