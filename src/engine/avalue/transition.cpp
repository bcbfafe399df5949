/*
 * Maps ease names to transitions through a table, and transitions to diagnostic names through a
 * switch.
 */
#include "engine/avalue/transition.h"

#include <array>

#include "engine/json/name_table.h"

namespace engine::avalue {

namespace {

// Step has no entry, since leaving out the ease selects it; the text "step" gives nullopt.
constexpr std::array<json::Name<Transition>, 5> eases{{
    {"in", Transition::In},
    {"in_out", Transition::InOut},
    {"linear", Transition::Linear},
    {"out", Transition::Out},
    {"out_back", Transition::OutBack},
}};
// A new entry must go in its sorted place, or the build fails here.
static_assert(json::is_sorted(eases));

}  // namespace

std::optional<Transition> transition_from_ease(std::string_view name) { return json::find_name(eases, name); }

std::string_view debug_name(Transition tr) {
    switch (tr) {
        case Transition::Step: return "Step";
        case Transition::Linear: return "Linear";
        case Transition::In: return "In";
        case Transition::Out: return "Out";
        case Transition::InOut: return "InOut";
        case Transition::OutBack: return "OutBack";
    }
    return "";
}

}  // namespace engine::avalue
