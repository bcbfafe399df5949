#include "renderer_core/path_utils/path_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include <gtest/gtest.h>

namespace renderer_core::path_utils {
// Readable failure messages for verb lists.
void PrintTo(const PathVerb& v, std::ostream* os) {
    static const char* names[] = {"MoveTo", "LineTo", "QuadTo", "CubicTo", "Close"};
    *os << names[static_cast<int>(v.kind)] << "(" << v.x1 << ", " << v.y1 << ", " << v.x2 << ", " << v.y2 << ", "
        << v.x3 << ", " << v.y3 << ")";
}
}  // namespace renderer_core::path_utils

namespace renderer_core::path_utils {
namespace {

using scene::PathClose;
using scene::PathCommand;
using scene::PathCubic;
using scene::PathLine;
using scene::PathMove;
using V = PathVerb;
using Cmds = std::vector<PathCommand>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Cmds square() { return {PathMove{0, 0, 0}, PathLine{1, 10, 0}, PathLine{2, 10, 10}, PathLine{3, 0, 10}, PathClose{4}}; }

TEST(BuildPathVerbs, OneVerbPerCommand) {
    EXPECT_EQ(build_path_verbs(square()),
              (PathVerbs{V::move_to(0, 0), V::line_to(10, 0), V::line_to(10, 10), V::line_to(0, 10), V::close()}));
    EXPECT_TRUE(build_path_verbs({}).empty());
}

TEST(BuildPathVerbs, CubicControlsAreMadeAbsolute) {
    // Without a leading move the current point is the origin.
    EXPECT_EQ(build_path_verbs(Cmds{PathCubic{0, 10, 20, 1, 2, -3, -4}}), (PathVerbs{V::cubic_to(1, 2, 7, 16, 10, 20)}));
    // After a close the current point stays where it was, not at the subpath's start.
    const Cmds cmds{PathMove{0, 5, 5}, PathLine{1, 15, 5}, PathClose{2}, PathCubic{3, 20, 20, 1, 1, 0, 0}};
    EXPECT_EQ(build_path_verbs(cmds).back(), V::cubic_to(16, 6, 20, 20, 20, 20));
    // The cropped conversion measures from the subpath's start instead: the closing edge returned there.
    const PathVerbs cropped = build_cropped_path_verbs(cmds, 0, 0.99999);
    ASSERT_EQ(cropped.size(), 4u);
    EXPECT_EQ(cropped[2], V::line_to(5, 5));
    EXPECT_EQ(cropped[3].kind, V::Kind::CubicTo);
    EXPECT_NEAR(cropped[3].x1, 6, 1e-3);
    EXPECT_NEAR(cropped[3].y1, 6, 1e-3);
}

TEST(BuildCroppedPathVerbs, Table) {
    const Cmds two_subpaths{PathMove{0, 0, 0}, PathLine{1, 10, 0}, PathMove{2, 20, 0}, PathLine{3, 30, 0}};
    struct Case {
        const char* what;
        Cmds cmds;
        double start, end;
        PathVerbs want;
    };
    const Case cases[] = {
        {"whole path keeps the close", square(), 0, 1,
         {V::move_to(0, 0), V::line_to(10, 0), V::line_to(10, 10), V::line_to(0, 10), V::close()}},
        {"fractions beyond the ends are the whole path", square(), -1, 2,
         {V::move_to(0, 0), V::line_to(10, 0), V::line_to(10, 10), V::line_to(0, 10), V::close()}},
        {"partial drops the close", square(), 0, 0.999,
         {V::move_to(0, 0), V::line_to(10, 0), V::line_to(10, 10), V::line_to(0, 10), V::line_to(0, 0.04f)}},
        {"first half", square(), 0, 0.5, {V::move_to(0, 0), V::line_to(10, 0), V::line_to(10, 10)}},
        {"second half ends on the closing edge", square(), 0.5, 1,
         {V::move_to(10, 10), V::line_to(0, 10), V::line_to(0, 0)}},
        {"a middle piece", square(), 0.125, 0.375, {V::move_to(5, 0), V::line_to(10, 0), V::line_to(10, 5)}},
        {"start after end", square(), 0.6, 0.4, {}},
        {"empty range", square(), 0.5, 0.5, {}},
        {"gap between subpaths adds a move", two_subpaths, 0, 0.9999,
         {V::move_to(0, 0), V::line_to(10, 0), V::move_to(20, 0), V::line_to(29.998f, 0)}},
        {"range inside the second subpath", two_subpaths, 0.75, 0.9,
         {V::move_to(25, 0), V::line_to(28, 0)}},
        {"NaN start keeps from the start, without the close", square(), kNaN, 1,
         {V::move_to(0, 0), V::line_to(10, 0), V::line_to(10, 10), V::line_to(0, 10), V::line_to(0, 0)}},
        {"NaN end keeps to the end, without the close", square(), 0.5, kNaN,
         {V::move_to(10, 10), V::line_to(0, 10), V::line_to(0, 0)}},
        {"NaN both", square(), kNaN, kNaN,
         {V::move_to(0, 0), V::line_to(10, 0), V::line_to(10, 10), V::line_to(0, 10), V::line_to(0, 0)}},
        {"no commands", {}, 0.2, 0.4, {}},
        {"zero length is returned whole", Cmds{PathMove{0, 3, 3}, PathLine{1, 3, 3}, PathClose{2}}, 0.6, 0.4,
         {V::move_to(3, 3), V::line_to(3, 3), V::close()}},
        {"a close at the start point adds no edge",
         Cmds{PathMove{0, 0, 0}, PathLine{1, 10, 0}, PathLine{2, 0, 0}, PathClose{3}}, 0, 0.75,
         {V::move_to(0, 0), V::line_to(10, 0), V::line_to(5, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(build_cropped_path_verbs(c.cmds, c.start, c.end), c.want);
    }
}

TEST(BuildCroppedPathVerbs, NaNFractionsActAsTheEnds) {
    // A zero-length first segment tells a NaN start apart from a start of 0 if NaN leaks through.
    const Cmds cmds{PathMove{0, 0, 0}, PathLine{1, 0, 0}, PathLine{2, 10, 0}, PathLine{3, 10, 10}};
    EXPECT_EQ(build_cropped_path_verbs(cmds, kNaN, 0.5), build_cropped_path_verbs(cmds, 0, 0.5));
    EXPECT_EQ(build_cropped_path_verbs(cmds, 0.25, kNaN), build_cropped_path_verbs(cmds, 0.25, 1));
    EXPECT_EQ(build_cropped_path_verbs(cmds, kNaN, 0.5), (PathVerbs{V::move_to(0, 0), V::line_to(10, 0)}));
}

TEST(BuildCroppedPathVerbs, ConnectedPiecesNeedNoMove) {
    // Coordinates without an exact binary form: consecutive pieces still meet exactly, so the
    // outline stays one subpath (a stray move would break the stroke's joins).
    const Cmds cmds{PathMove{0, 0.1, 0.1}, PathLine{1, 0.3, 0.7}, PathCubic{2, 0.9, 0.2, 0.1, 0.3, 0.7, 0.1},
                    PathLine{3, 0.7, 0.9}, PathClose{4}};
    for (double end : {0.5, 0.9, 0.99}) {
        const PathVerbs v = build_cropped_path_verbs(cmds, 0.05, end);
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(std::count_if(v.begin(), v.end(), [](const V& x) { return x.kind == V::Kind::MoveTo; }), 1)
            << "end " << end;
    }
}

TEST(BuildCroppedPathVerbs, CubicPieces) {
    // A straight cubic with evenly spaced controls: parameter and length agree.
    const Cmds cmds{PathMove{0, 0, 0}, PathCubic{1, 30, 0, 10, 0, -10, 0}};
    EXPECT_EQ(build_cropped_path_verbs(cmds, 0, 0.5), (PathVerbs{V::move_to(0, 0), V::cubic_to(5, 0, 10, 0, 15, 0)}));
    EXPECT_EQ(build_cropped_path_verbs(cmds, 0.5, 1), (PathVerbs{V::move_to(15, 0), V::cubic_to(20, 0, 25, 0, 30, 0)}));
    const PathVerbs mid = build_cropped_path_verbs(cmds, 0.25, 0.75);
    ASSERT_EQ(mid.size(), 2u);
    EXPECT_EQ(mid[0], V::move_to(7.5f, 0));
    EXPECT_FLOAT_EQ(mid[1].x3, 22.5f);

    // A curved cubic: the pieces join without a move and end on the curve's end point.
    const Cmds curve{PathMove{0, 0, 0}, PathCubic{1, 100, 0, 0, 100, 0, 100}, PathLine{2, 100, 50}};
    const PathVerbs v = build_cropped_path_verbs(curve, 0.1, 0.9999);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].kind, V::Kind::MoveTo);
    EXPECT_EQ(v[1].kind, V::Kind::CubicTo);
    EXPECT_EQ(v[1].x3, 100);
    EXPECT_EQ(v[1].y3, 0);
    EXPECT_EQ(v[2].kind, V::Kind::LineTo);
}

TEST(BuildCroppedPathVerbs, CubicLengthIsSixteenChords) {
    // A quarter-circle-like cubic followed by a line of known length: the split point between
    // the two is where the 16-chord measure of the curve ends.
    const Cmds cmds{PathMove{0, 0, 0}, PathCubic{1, 10, 10, 5.5, 0, 0, -5.5}, PathLine{2, 10, 20}};
    double curve = 0;
    double px = 0, py = 0;
    for (int j = 1; j <= 16; ++j) {
        const double t = j * 0.0625, mt = 1 - t;
        const double x = 3 * mt * mt * t * 5.5 + 3 * mt * t * t * 10 + t * t * t * 10;
        const double y = 3 * mt * t * t * 4.5 + t * t * t * 10;
        curve += std::hypot(x - px, y - py);
        px = x, py = y;
    }
    const double total = curve + 10;
    // Everything after the curve: exactly the line.
    const PathVerbs v = build_cropped_path_verbs(cmds, curve / total, 1 - 1e-12);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.front(), V::move_to(10, 10));
    EXPECT_EQ(v.back(), V::line_to(10, 20));
}

TEST(BuildRoundedRectVerbs, RadiusClamping) {
    const PathVerbs plain{V::move_to(0, 0), V::line_to(100, 0), V::line_to(100, 50), V::line_to(0, 50), V::close()};
    EXPECT_EQ(build_rounded_rect_verbs(100, 50, 0), plain);
    EXPECT_EQ(build_rounded_rect_verbs(100, 50, -3), plain);
    EXPECT_EQ(build_rounded_rect_verbs(100, 50, std::nanf("")), plain);  // NaN radius is passed over

    const PathVerbs r = build_rounded_rect_verbs(100, 50, 40);  // clamped to half the height
    ASSERT_EQ(r.size(), 10u);
    const float k = 0.5522848f * 25;
    EXPECT_EQ(r[0], V::move_to(25, 0));
    EXPECT_EQ(r[1], V::line_to(75, 0));
    EXPECT_EQ(r[2], V::cubic_to(75 + k, 0, 100, 25 - k, 100, 25));
    EXPECT_EQ(r[3], V::line_to(100, 25));  // zero length, still written
    EXPECT_EQ(r[4], V::cubic_to(100, 25 + k, 75 + k, 50, 75, 50));
    EXPECT_EQ(r[5], V::line_to(25, 50));
    EXPECT_EQ(r[6], V::cubic_to(25 - k, 50, 0, 25 + k, 0, 25));
    EXPECT_EQ(r[7], V::line_to(0, 25));
    EXPECT_EQ(r[8], V::cubic_to(0, 25 - k, 25 - k, 0, 25, 0));
    EXPECT_EQ(r[9], V::close());

    // A NaN side is passed over by the minimum: the other side bounds the radius.
    const PathVerbs n = build_rounded_rect_verbs(std::nanf(""), 20, 40);
    ASSERT_EQ(n.size(), 10u);
    EXPECT_EQ(n[0], V::move_to(10, 0));
}

TEST(OffsetVerbs, MovesEveryUsedPoint) {
    const PathVerbs in{V::move_to(1, 2), V::line_to(3, 4), V::quad_to(5, 6, 7, 8), V::cubic_to(1, 1, 2, 2, 3, 3),
                       V::close()};
    EXPECT_EQ(offset_verbs(in, 10, -1),
              (PathVerbs{V::move_to(11, 1), V::line_to(13, 3), V::quad_to(15, 5, 17, 7),
                         V::cubic_to(11, 0, 12, 1, 13, 2), V::close()}));
    EXPECT_TRUE(offset_verbs({}, 1, 1).empty());
}

}  // namespace
}  // namespace renderer_core::path_utils
