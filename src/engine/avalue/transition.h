#pragma once
// How a keyframe is approached from the entry before it, and the ease names that select it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace engine::avalue {

enum class Transition : uint8_t {
    Step,     // no ease name: the previous value holds until this frame
    Linear,   // "linear"
    In,       // "in": cubic Bézier (0.42, 0, 1, 1)
    Out,      // "out": cubic Bézier (0, 0, 0.58, 1)
    InOut,    // "in_out": cubic Bézier (0.42, 0, 0.58, 1)
    OutBack,  // "out_back": cubic Bézier (0.34, 1.56, 0.64, 1), overshoots the target
};

// The transition an ease name selects (exact, lower case); nullopt for any other text.
std::optional<Transition> transition_from_ease(std::string_view name);
// The variant name ("Step", "InOut", …) for diagnostics.
std::string_view debug_name(Transition tr);

}  // namespace engine::avalue
