#pragma once
// Keyframed attribute values: a sorted flat vector of entries, each a keyframe (a value
// expression and the transition that arrives at it) or a hold. Immutable once read; the
// lookup is a pure function, safe to call from any number of threads.

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "engine/avalue/transition.h"
#include "engine/basictypes/ids.h"

namespace engine::values {
template <class T>
struct Expr;
}

namespace engine::avalue {

using basictypes::FrameId;

template <class T>
struct KeyFrame {
    values::Expr<T> value;  // evaluated at the frame asked for, not at the keyframe's own
    Transition tr = Transition::Step;  // how the segment ending here is interpolated
};

// Carries no value: the value reached before this frame stays until it.
struct Hold {};

template <class T>
using FrameValue = std::variant<KeyFrame<T>, Hold>;

template <class T>
struct FrameEntry {
    FrameId frame;
    FrameValue<T> value;
};

// Where a frame falls among the entries of a keyframed value.
template <class T>
struct KeyframePosition {
    // The value expression in force at the frame: that of the last entry at or before it,
    // a hold giving the nearest keyframe before it; before the first entry, the first
    // keyframe's value. nullptr when no keyframe value applies (an empty map, or only holds
    // up to the frame): the value is then absent at this frame.
    const values::Expr<T>* left = nullptr;
    // The last entry at or before the frame (a hold keeps its own frame); nullptr before
    // the first entry.
    const FrameEntry<T>* left_entry = nullptr;
    // The first entry after the frame; nullptr when there is none.
    const FrameEntry<T>* right = nullptr;
};

template <class T>
struct AnimatedValue {
    // Ascending by frame, each frame at most once. May be empty, and may start with a hold,
    // as documents can say so; lookup() reports such stretches as having no value.
    std::vector<FrameEntry<T>> values;

    // Builds the map from keyframe tuples in document order: sorted by frame, and a tuple for
    // a frame already given replaces the earlier one.
    static AnimatedValue from_tuples(std::vector<FrameEntry<T>> tuples) {
        auto by_frame = [](const FrameEntry<T>& a, const FrameEntry<T>& b) { return a.frame < b.frame; };
        const bool ascending = std::adjacent_find(tuples.begin(), tuples.end(), [](const auto& a, const auto& b) {
                                   return !(a.frame < b.frame);
                               }) == tuples.end();
        if (!ascending) {
            std::stable_sort(tuples.begin(), tuples.end(), by_frame);
            std::size_t out = 0;
            for (std::size_t i = 0; i < tuples.size(); ++i) {
                if (out > 0 && tuples[out - 1].frame == tuples[i].frame) tuples[out - 1] = std::move(tuples[i]);
                else if (out != i) tuples[out++] = std::move(tuples[i]);
                else ++out;
            }
            tuples.erase(tuples.begin() + std::ptrdiff_t(out), tuples.end());
        }
        return AnimatedValue{std::move(tuples)};
    }

    KeyframePosition<T> lookup(FrameId f) const {
        KeyframePosition<T> pos;
        auto it = std::upper_bound(values.begin(), values.end(), f,
                                   [](FrameId v, const FrameEntry<T>& e) { return v < e.frame; });
        if (it != values.end()) pos.right = &*it;
        if (it == values.begin()) {
            if (!values.empty()) pos.left = keyframe_value(values.front());
            return pos;
        }
        pos.left_entry = &*(it - 1);
        for (auto back = it; back != values.begin();) {
            --back;
            if (const auto* v = keyframe_value(*back)) {
                pos.left = v;
                break;
            }
        }
        return pos;
    }

    // The value of an entry when it is a keyframe; nullptr for a hold.
    static const values::Expr<T>* keyframe_value(const FrameEntry<T>& e) {
        const auto* kf = std::get_if<KeyFrame<T>>(&e.value);
        return kf ? &kf->value : nullptr;
    }
};

}  // namespace engine::avalue
