#pragma once
// Reading a keyframes object into an AnimatedValue. The value reader of the attribute's own
// type is passed in, so keyframe values nest like any attribute value.
//
//   keyframes = { "k": [ tuple, … ] }          exactly one key, "k"
//   tuple     = [frame]                        a hold
//             | [frame, value]                 a keyframe reached with a step
//             | [frame, value, ease]           ease: "linear" "in" "out" "in_out" "out_back"
//   frame     = integer 0 … 4294967295
//
// The tuples may come in any order; a later tuple for the same frame replaces the earlier.

#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/avalue/animated_value.h"
#include "engine/json/messages.h"
#include "engine/json/reader.h"

namespace engine::avalue {

inline constexpr std::string_view keyframe_tuple_expected =
    "a [frame], [frame, value], or [frame, value, ease] keyframe tuple";

namespace detail {

// Reads one tuple into `entry` (default-constructed), so that its value is moved only once.
// ReadValue: base::Result<values::Expr<T>>(json::Reader&).
template <class T, class ReadValue>
base::Status read_keyframe_tuple(json::Reader& r, ReadValue& read_value, FrameEntry<T>& entry) {
    VL_CHECK(r.begin_array(keyframe_tuple_expected));
    VL_TRY(bool has_frame, r.next_element());
    if (!has_frame) return r.error(json::invalid_length(0, keyframe_tuple_expected));
    VL_TRY(entry.frame.value, r.read_u32());
    VL_TRY(bool has_value, r.next_element());
    if (!has_value) {
        entry.value = Hold{};
        return {};
    }
    auto& kf = std::get<KeyFrame<T>>(entry.value);
    VL_TRY(kf.value, read_value(r));
    VL_TRY(bool has_ease, r.next_element());
    if (!has_ease) return {};  // a step: Transition::Step
    VL_TRY(std::string_view ease, r.read_string());
    const auto tr = transition_from_ease(ease);
    if (!tr) {
        return r.error(fmt::format(
            "unsupported ease `{}` (expected one of \"linear\", \"in\", \"out\", \"in_out\", \"out_back\")", ease));
    }
    kf.tr = *tr;
    VL_TRY(bool has_more, r.next_element());
    if (has_more) {
        VL_CHECK(r.skip_value());
        return r.error("keyframe tuple has too many elements");
    }
    return {};
}

}  // namespace detail

// Reads a keyframes object; the reader stands on its opening brace.
template <class T, class ReadValue>
base::Result<AnimatedValue<T>> read_keyframes(json::Reader& r, ReadValue read_value) {
    static constexpr std::string_view only_key[] = {"k"};
    VL_CHECK(r.begin_object());
    VL_TRY(auto key, r.next_key());
    if (!key) return r.error("expected a single \"k\" key");
    if (*key != "k") return r.error(json::unknown_field(*key, only_key));
    VL_CHECK(r.begin_array());
    std::vector<FrameEntry<T>> tuples;
    tuples.reserve(4);  // most values have a few keyframes: one allocation instead of three
    for (;;) {
        VL_TRY(bool more, r.next_element());
        if (!more) break;
        VL_CHECK(detail::read_keyframe_tuple<T>(r, read_value, tuples.emplace_back()));
    }
    VL_TRY(auto extra, r.next_key());
    if (extra) return r.error("unexpected extra key in keyframes object");
    return AnimatedValue<T>::from_tuples(std::move(tuples));
}

}  // namespace engine::avalue
