/*
 * Evaluates number and paint expressions written as JSON and checks the value, the error text and,
 * for keyframes, which branch of the lookup ran. The operator tables run through eval_number
 * against one small document, whose nodes supply a zero scale and a path of known length. Many
 * keyframe tests go through run_keyframes, which evaluates one expression at several frames and
 * pairs each value with the event it logged, so two branches that return the same number are still
 * told apart. Expected eased values are mostly computed with easing::remap rather than written
 * out.
 */
#include "engine/eval/expr_eval.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/easing/easing.h"
#include "engine/eval/attr_read.h"
#include "engine/eval_support.h"

namespace engine::eval {
namespace {

using test::eval_number;
using test::load;
using test::message;

// Node 0: a group at the origin with scale_x 0, so that mapping into it gives inf or NaN.
// Node 1: a path of one straight line from (0, 0) to (3, 4).
const char* kNodes = R"([
    {"kind": "group", "layout": ["center"], "x": 0, "y": 0, "w": 10, "h": 10, "scale_x": 0},
    {"kind": "path", "children": [2, 3]},
    {"kind": "move", "x": 0, "y": 0},
    {"kind": "line", "x": 3, "y": 4}
])";
// ["map_x", 0 → group]: (5 − 0 − 5)·cos / 0 + 5 = NaN for x = 5; (6 − 5) / 0 + 5 = inf for x = 6.
const char* kNaN = R"(["map_x", -1, 0, 5, 0])";

TEST(ExprEval, NumberOperators) {
    const test::Doc doc = load(kNodes, "[0, 1]", "", 640, 480);
    struct Case {
        std::string expr;
        double expected;
    };
    // norm is a / √(a² + b²) and keeps the sign of a: 3 / √(9 + 16) = 0.6. Below their thresholds
    // norm and division give 0 instead of the quotient. The path is one segment of length √(9 +
    // 16) = 5, so its point at 0.5 is (1.5, 2). Id -1 stands for the scene, whose size here is 640
    // × 480.
    const Case cases[] = {
        {R"(["+", 2, 3])", 5},
        {R"(["-", 2, 3])", -1},
        {R"(["*", 2, 3])", 6},
        {R"(["/", 5, 0.0000005])", 0},  // |b| below 1e-6
        {R"(["/", 5, 0.000001])", 5000000},
        {R"(["/", 5, -0.000001])", -5000000},
        {R"(["/", 5, 0])", 0},
        {R"(["norm", 3, 4])", 0.6},
        {R"(["norm", -3, 4])", -0.6},
        {R"(["norm", 0.001, 0.001])", 0},  // a² + b² = 0.000002 < 1e-4
        {R"(["norm", 0.01, 0])", 1},       // exactly 1e-4 is not below
        {R"(["max", 2, 7])", 7},
        {R"(["max", 7, 2])", 7},
        {std::string(R"(["max", )") + kNaN + ", 3]", 3},  // a NaN operand is ignored
        {std::string(R"(["max", 3, )") + kNaN + "]", 3},
        {R"(["auto_x", -1])", 0},
        {R"(["auto_y", -1])", 0},
        {R"(["auto_w", -1])", 640},
        {R"(["auto_h", -1])", 480},
        {R"(["path_len", 1])", 5},
        {R"(["path_x", 1, 0.5])", 1.5},
        {R"(["path_y", 1, 0.5])", 2},
        {R"(["map_x", -1, -1, 7, 8])", 7},
        {R"(["map_y", -1, -1, 7, 8])", 8},
        {R"(["map_x", 99, -1, 7, 8])", 7},  // an id that names no node is scene space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        auto r = eval_number(doc, c.expr);
        ASSERT_TRUE(r) << r.error().message;
        // A NaN result fails this check, since no comparison with NaN holds. That gives the two
        // max rows their force, and it is why NaN results are tested apart with isnan.
        EXPECT_NEAR(*r, c.expected, 1e-12);
    }
    EXPECT_TRUE(std::isnan(*eval_number(doc, std::string(R"(["/", 5, )") + kNaN + "]")))
        << "a NaN divisor is not below the threshold";
    EXPECT_TRUE(std::isnan(*eval_number(doc, kNaN)));
    EXPECT_EQ(*eval_number(doc, R"(["map_x", -1, 0, 6, 0])"), INFINITY) << "zero scale: inf, no error";
}

TEST(ExprEval, NodeOperatorFailures) {
    const test::Doc doc = load(kNodes, "[0, 1]");
    struct Case {
        std::string expr;
        std::string error;
    };
    // A row with two bad ids shows the order of evaluation by the id its error names: the left
    // operand of + comes before the right, and t comes before the path. Id -1 is the scene for
    // auto_w but is no path, so path_len reports it as a missing node.
    const Case cases[] = {
        {R"(["auto_w", 99])", "node NodeId(99) not found"},
        {R"(["auto_x", 99])", "node NodeId(99) not found"},
        {R"(["+", ["auto_w", 99], ["auto_w", 98]])", "node NodeId(99) not found"},  // b never looked up
        {R"(["path_len", -1])", "node NodeId(4294967295) not found"},
        {R"(["path_x", 99, 0.5])", "node NodeId(99) not found"},
        {R"(["path_len", 2])", "expected path node, got Move { position: Position { x: AttrExpr(Some(Const(0.0))), "
                               "y: AttrExpr(Some(Const(0.0))) } }"},
        {R"(["path_x", 99, ["auto_w", 98]])", "node NodeId(98) not found"},  // t before the path
        {R"(["map_x", -1, -1, ["auto_h", 97], 0])", "node NodeId(97) not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(message(eval_number(doc, c.expr)), c.error);
    }
}

// Evaluates `keyframes` (a {"k": …} number expression) at each frame and records the value and
// the one keyframe event logged, as "value event".
std::vector<std::string> run_keyframes(const std::string& keyframes, std::vector<uint32_t> frames) {
    const test::Doc doc = load("[]", "[]");
    const values::Expr<double> e = test::number(keyframes);
    test::ScopedLogCapture log;
    std::vector<std::string> out;
    for (uint32_t f : frames) {
        EvalCtx ctx = doc.ctx(f);
        auto r = eval(e, ctx);
        std::string events;
        // Lines are taken inside the loop so that they count for the frame just evaluated. Events
        // are joined with + in the order they were logged, which lets a nested keyframe map show
        // both of its lookups.
        for (const std::string& line : log.take()) {
            for (const char* ev : {"exact keyframe", "holding (no right keyframe)",
                                   "sharp or hold, no interpolation", "interpolating"})
                if (line.find(ev) != std::string::npos) events += std::string(events.empty() ? "" : "+") + ev;
        }
        // A value without a known event prints as "-"; an error message replaces the whole entry,
        // and its events are dropped.
        out.push_back(r ? fmt::format("{:.6g} {}", *r, events.empty() ? "-" : events) : r.error().message);
    }
    return out;
}

TEST(ExprEval, KeyframesLinearAndHolding) {
    // The transition stored with a keyframe shapes the segment that ends there: at frame 5, t = 5
    // / 10 and the value is 0 + 0.5 × 100 = 50. Past the last keyframe its value stays.
    EXPECT_EQ(run_keyframes(R"({"k": [[0, 0], [10, 100, "linear"]]})", {0, 5, 10, 25}),
              (std::vector<std::string>{"0 exact keyframe", "50 interpolating", "100 exact keyframe",
                                        "100 holding (no right keyframe)"}));
}

TEST(ExprEval, KeyframesStepJumpsAtTheKeyframe) {
    // Frames 0 and 4 come before the first keyframe and already read its value, with no event
    // logged. A keyframe without a transition is a step, so 1 holds through frame 9 and 2 appears
    // at frame 10.
    EXPECT_EQ(run_keyframes(R"({"k": [[5, 1], [10, 2]]})", {0, 4, 5, 6, 9, 10, 11}),
              (std::vector<std::string>{"1 -", "1 -", "1 exact keyframe", "1 sharp or hold, no interpolation",
                                        "1 sharp or hold, no interpolation", "2 exact keyframe",
                                        "2 holding (no right keyframe)"}));
}

TEST(ExprEval, KeyframesHoldFreezesTheValueReachedBeforeIt) {
    // A keyframe with a frame and no value is a hold: it takes the value of the keyframe before it
    // and becomes the start of the next segment. Here frame 10 is 0, and frame 15 is halfway from
    // 0 to 100, giving 50.
    EXPECT_EQ(run_keyframes(R"({"k": [[0, 0], [10], [20, 100, "linear"]]})", {0, 5, 10, 15, 20}),
              (std::vector<std::string>{"0 exact keyframe", "0 sharp or hold, no interpolation", "0 exact keyframe",
                                        "50 interpolating", "100 exact keyframe"}));
    const std::string eased = fmt::format("{:.6g} interpolating", 100 * easing::remap(avalue::Transition::In, 0.5));
    // The "linear" on the first keyframe has no effect, as no segment ends there; the hold at 10
    // still keeps frames 1 and 9 at 0.
    EXPECT_EQ(run_keyframes(R"({"k": [[0, 0, "linear"], [10], [20, 100, "in"]]})", {1, 9, 10, 15}),
              (std::vector<std::string>{"0 sharp or hold, no interpolation", "0 sharp or hold, no interpolation",
                                        "0 exact keyframe", eased}));
    EXPECT_NEAR(100 * easing::remap(avalue::Transition::In, 0.5), 31.5, 0.1);
    // A trailing hold changes no value.
    EXPECT_EQ(run_keyframes(R"({"k": [[0, 0], [10, 100, "linear"], [20]]})", {15, 20, 30}),
              (std::vector<std::string>{"100 sharp or hold, no interpolation", "100 exact keyframe",
                                        "100 holding (no right keyframe)"}));
}

TEST(ExprEval, KeyframesEachEase) {
    const test::Doc doc = load("[]", "[]");
    for (auto [name, tr] : {std::pair{"in", avalue::Transition::In}, std::pair{"out", avalue::Transition::Out},
                            std::pair{"in_out", avalue::Transition::InOut},
                            std::pair{"out_back", avalue::Transition::OutBack}}) {
        SCOPED_TRACE(name);
        const std::string kf = fmt::format(R"({{"k": [[0, 0], [10, 100, "{}"]]}})", name);
        // Frames 0 and 10 are left out because they hit a keyframe exactly and are not eased.
        for (uint32_t f = 1; f < 10; ++f)
            EXPECT_DOUBLE_EQ(*eval_number(doc, kf, f), 100 * easing::remap(tr, f / 10.0)) << "frame " << f;
    }
    // out_back overshoots on frames 4 to 9.
    const char* back = R"({"k": [[0, 0], [10, 100, "out_back"]]})";
    EXPECT_NEAR(*eval_number(doc, back, 5), 108.7, 0.05);
    for (uint32_t f = 4; f <= 9; ++f) EXPECT_GT(*eval_number(doc, back, f), 100) << "frame " << f;
    EXPECT_EQ(*eval_number(doc, back, 10), 100);
}

TEST(ExprEval, KeyframeValuesAreExpressionsEvaluatedAtTheFrame) {
    // Interpolating needs both ends, so the bad right value already fails frame 1, though the left
    // value is a plain 1. Frames 10 and 20 read that value directly and fail as well.
    EXPECT_EQ(run_keyframes(R"({"k": [[0, 1], [10, ["auto_w", 99], "linear"]]})", {0, 1, 9, 10, 20}),
              (std::vector<std::string>{"1 exact keyframe", "node NodeId(99) not found", "node NodeId(99) not found",
                                        "node NodeId(99) not found", "node NodeId(99) not found"}));
    // As a step keyframe the right value is never evaluated before its frame.
    EXPECT_EQ(run_keyframes(R"({"k": [[0, 1], [10, ["auto_w", 99]]]})", {0, 9, 10}),
              (std::vector<std::string>{"1 exact keyframe", "1 sharp or hold, no interpolation",
                                        "node NodeId(99) not found"}));
    // A keyframed value inside a keyframe is looked up at the same frame.
    EXPECT_EQ(run_keyframes(R"({"k": [[0, {"k": [[0, 0], [10, 10, "linear"]]}]]})", {4}),
              (std::vector<std::string>{"4 interpolating+holding (no right keyframe)"}));
}

TEST(ExprEval, KeyframesWithoutAFirstValue) {
    // The reader accepts these maps; where no keyframe value applies, a direct evaluation fails
    // and never reads a missing entry.
    EXPECT_EQ(run_keyframes(R"({"k": []})", {0, 5}),
              (std::vector<std::string>{"no keyframe value at FrameId(0)", "no keyframe value at FrameId(5)"}));
    // A leading hold has nothing before it to freeze, and no segment can start from it, so frame 3
    // fails. From frame 10 on, the first real value is enough.
    EXPECT_EQ(run_keyframes(R"({"k": [[0], [10, 5, "linear"]]})", {0, 3, 10, 12}),
              (std::vector<std::string>{"no keyframe value at FrameId(0)", "no keyframe value at FrameId(3)",
                                        "5 exact keyframe", "5 holding (no right keyframe)"}));
    EXPECT_EQ(run_keyframes(R"({"k": [[4], [6]]})", {2, 5}),
              (std::vector<std::string>{"no keyframe value at FrameId(2)", "no keyframe value at FrameId(5)"}));
}

TEST(ExprEval, PaintKeyframesSwitchKindAtTheLaterKeyframe) {
    const test::Doc doc = load("[]", "[]");
    json::Reader r(R"({"k": [[0, "#ff0000"], [10, ["gradient", [[0, "#000"], [1, "#fff"]], 90], "linear"]]})");
    const auto e = values::read_paint(r);
    ASSERT_TRUE(e) << e.error().message;
    // There is no blend between a colour and a gradient, so the left paint stays in force up to
    // frame 9 even though the later keyframe asks for linear.
    for (uint32_t f : {0u, 5u, 9u}) {
        EvalCtx ctx = doc.ctx(f);
        auto p = eval(*e, ctx);
        ASSERT_TRUE(p);
        ASSERT_TRUE(std::holds_alternative<Color>(*p)) << "frame " << f;
        EXPECT_EQ(std::get<Color>(*p), (Color{1, 0, 0, 1}));
    }
    EvalCtx ctx = doc.ctx(10);
    auto p = eval(*e, ctx);
    ASSERT_TRUE(p && std::holds_alternative<values::LinearGradient>(*p));
    EXPECT_EQ(std::get<values::LinearGradient>(*p).angle, 90);
    EXPECT_EQ(std::get<values::LinearGradient>(*p).stops.size(), 2u);
}

TEST(ExprEval, KeyframeSpanEnclosesNestedEvents) {
    const test::Doc doc = load("[]", "[]");
    const values::Expr<double> e = test::number(R"({"k": [[0, 0], [10, 100, "linear"]]})");
    // The capture starts after the document and the expression are built, so the one line expected
    // below comes from the evaluation.
    test::ScopedLogCapture log;
    EvalCtx ctx = doc.ctx(5);
    ASSERT_TRUE(eval(e, ctx));
    const std::vector<std::string> lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("av.eval"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("engine::avalue"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("frame=5 left_f=0 right_f=10 t=0.5"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace engine::eval
