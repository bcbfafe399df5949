/*
 * Checks remap, which turns a transition and a progress t into an eased progress. One table pins
 * sampled values; the other tests check properties of the curves, such as exact end points, the
 * mirror relation between In and Out, and growth without dips. Linear passes t through unclamped,
 * while the four eases return exactly 0 or 1 outside the unit interval.
 */
#include "engine/easing/easing.h"

#include <gtest/gtest.h>

namespace engine::easing {
namespace {

using avalue::Transition;

struct Row {
    Transition tr;
    double t;
    double expected;
};

TEST(Easing, CurveValues) {
    const Row rows[] = {
        {Transition::InOut, 0.5, 0.5},
        {Transition::In, 0.5, 0.315357},
        {Transition::Out, 0.5, 0.684643},
        {Transition::In, 0.1, 0.017027},
        {Transition::Out, 0.9, 0.982973},
        {Transition::OutBack, 0.5, 1.087401},
        {Transition::OutBack, 0.75, 1.059647},
        {Transition::Linear, 0.25, 0.25},
        {Transition::Linear, 1.3, 1.3},
        {Transition::Linear, -0.2, -0.2},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(remap(r.tr, r.t), r.expected, 1e-6) << avalue::debug_name(r.tr) << " at " << r.t;
}

TEST(Easing, CurvesClampOutsideTheUnitInterval) {
    for (Transition tr : {Transition::In, Transition::Out, Transition::InOut, Transition::OutBack}) {
        EXPECT_EQ(remap(tr, -0.2), 0) << avalue::debug_name(tr);
        EXPECT_EQ(remap(tr, 0), 0) << avalue::debug_name(tr);
        EXPECT_EQ(remap(tr, 1), 1) << avalue::debug_name(tr);
        EXPECT_EQ(remap(tr, 1.3), 1) << avalue::debug_name(tr);
    }
}

TEST(Easing, InAndOutMirrorEachOther) {
    // The two curves are point reflections of each other: In at 0.1 is 0.017027 and Out at 0.9 is
    // 0.982973, which sum to 1.
    for (double t = 0.05; t < 1; t += 0.05) EXPECT_NEAR(remap(Transition::Out, t), 1 - remap(Transition::In, 1 - t), 2e-6);
}

TEST(Easing, CurvesAreMonotonicExceptTheOvershoot) {
    double prev_in = 0, prev_in_out = 0;
    bool above_one = false;
    for (int i = 1; i < 1000; ++i) {
        const double t = i / 1000.0;
        EXPECT_GE(remap(Transition::In, t), prev_in);
        EXPECT_GE(remap(Transition::InOut, t), prev_in_out);
        prev_in = remap(Transition::In, t);
        prev_in_out = remap(Transition::InOut, t);
        // OutBack is left out of the growth checks because it passes 1 and comes back: 1.087401 at
        // 0.5, then 1.059647 at 0.75.
        above_one |= remap(Transition::OutBack, t) > 1;
    }
    EXPECT_TRUE(above_one);
}

TEST(Easing, StepHoldsUntilTheKeyframe) {
    EXPECT_EQ(remap(Transition::Step, 0.99), 0);
    EXPECT_EQ(remap(Transition::Step, 1), 1);
}

}  // namespace
}  // namespace engine::easing
