// The judge's verdicts as the image cache keeps them, with a judge that answers from a table: each
// drawing is asked about once, each draw once per transform, threads that ask at once share one
// judgement, and what the judge refuses never reaches the library.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "renderer_core/image_cache/svg_judge.h"
#include "renderer_core/image_cache/svg_parse.h"
#include "renderer_core/support/log_capture.h"

namespace renderer_core::image_cache {
namespace {

// A 40×30 drawing, red all over; `tag` makes its bytes (and so its verdicts) its own.
std::string drawing(std::string_view tag) {
    return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><!-- {} -->)"
                       R"(<rect width="40" height="30" fill="#ff0000"/></svg>)",
                       tag);
}

class SvgJudgeTest : public ::testing::Test {
protected:
    struct Asked {
        std::string bytes;
        std::optional<SvgDrawSpec> draw;
    };

    // Installs a judge that notes every request and answers with `answer`.
    void install(std::function<std::optional<SvgVerdict>(const SvgJudgeRequest&)> answer) {
        set_svg_judge([this, answer = std::move(answer)](const SvgJudgeRequest& r) {
            {
                std::lock_guard<std::mutex> l(mutex_);
                asked_.push_back({std::string(r.bytes), r.draw});
            }
            return answer(r);
        });
    }
    void TearDown() override { set_svg_judge({}); }

    std::vector<Asked> asked() {
        std::lock_guard<std::mutex> l(mutex_);
        return asked_;
    }

    std::mutex mutex_;
    std::vector<Asked> asked_;
};

// A 100×100 surface a drawing is drawn onto under a matrix.
struct Canvas {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
    ~Canvas() { cairo_surface_destroy(surface); }

    void draw(const ParsedSvg& svg, double scale, double dx, double dy, SvgTarget target = SvgTarget::Raster) {
        cairo_t* cr = cairo_create(surface);
        cairo_translate(cr, dx, dy);
        cairo_scale(cr, scale, scale);
        {
            SvgTree::Lock lock = svg.tree->lock();
            draw_svg_document(cr, lock.handle(), {0, 0, svg.size.width, svg.size.height}, target);
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }
    std::uint32_t at(int x, int y) const {
        const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        return reinterpret_cast<const std::uint32_t*>(row)[x];
    }
};

TEST_F(SvgJudgeTest, EachDrawingIsJudgedOnceAndRefusalsSayWhy) {
    install([](const SvgJudgeRequest& r) -> std::optional<SvgVerdict> {
        if (r.bytes.find("fails") != std::string_view::npos) return SvgVerdict::Failed;
        if (r.bytes.find("slow") != std::string_view::npos) return SvgVerdict::TooSlow;
        if (r.bytes.find("unanswered") != std::string_view::npos) return std::nullopt;
        return SvgVerdict::Drawable;
    });
    struct Case {
        std::string tag;
        std::string error;   // empty: parsed
        std::size_t asks;    // judgements after two parses
    };
    const Case cases[] = {
        {"parse ok", "", 1},
        {"parse fails", "the SVG library failed on it", 1},
        {"parse slow", "drawing it took longer than 10 s", 1},
        {"parse unanswered", "no verdict on it could be had", 2},  // not remembered: asked again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        asked_.clear();
        for (int round = 0; round < 2; ++round) {
            base::Result<ParsedSvg> parsed = parse_svg_checked(drawing(c.tag), nullptr);
            if (c.error.empty()) {
                ASSERT_TRUE(parsed) << parsed.error().message;
            } else {
                ASSERT_FALSE(parsed);
                EXPECT_EQ(parsed.error().message, c.error);
            }
        }
        ASSERT_EQ(asked().size(), c.asks);
        EXPECT_EQ(asked()[0].bytes, drawing(c.tag));
        EXPECT_FALSE(asked()[0].draw);
    }
}

TEST_F(SvgJudgeTest, DrawsAreJudgedPerScaleAndRefusedOnesLeaveTheSurfaceAlone) {
    install([](const SvgJudgeRequest& r) -> std::optional<SvgVerdict> {
        if (r.draw && r.draw->xx == 0.5) return SvgVerdict::Failed;
        return SvgVerdict::Drawable;
    });
    test_support::LogCapture log("warn");
    base::Result<ParsedSvg> svg = parse_svg_checked(drawing("draws"), nullptr, kMaxSvgBytes, "pictures/red.svg");
    ASSERT_TRUE(svg) << svg.error().message;
    auto draws = [&] {
        std::vector<SvgDrawSpec> out;
        for (const Asked& a : asked())
            if (a.draw) out.push_back(*a.draw);
        return out;
    };

    Canvas a;
    a.draw(*svg, 1, 10, 10);
    EXPECT_EQ(a.at(20, 20), 0xFFFF0000u);
    ASSERT_EQ(draws().size(), 1u);
    SvgDrawSpec first = draws()[0];
    EXPECT_EQ(first.target, SvgTarget::Raster);
    EXPECT_EQ(first.width, 100);
    EXPECT_EQ(first.height, 100);
    // It fits the surface, so it is judged in the middle, where all of it shows.
    EXPECT_EQ(first.x0, 30);
    EXPECT_EQ(first.y0, 35);

    Canvas b;
    b.draw(*svg, 1, 55, 60);  // moved: the same verdict holds
    b.draw(*svg, 2, 0, 0);
    b.draw(*svg, 2, 1, 1);
    EXPECT_EQ(draws().size(), 2u);
    EXPECT_EQ(draws()[1].xx, 2);
    EXPECT_EQ(b.at(70, 80), 0xFFFF0000u);

    // Larger than the surface: where it lies decides what is drawn, and each place is judged.
    Canvas c;
    c.draw(*svg, 10, -50, -50);
    c.draw(*svg, 10, -60, -50);
    c.draw(*svg, 10, -60, -50);
    ASSERT_EQ(draws().size(), 4u);
    EXPECT_EQ(draws()[2].x0, -50);
    EXPECT_EQ(draws()[3].x0, -60);

    // A PDF draw is judged apart from a raster one.
    Canvas d;
    d.draw(*svg, 2, 0, 0, SvgTarget::Pdf);
    ASSERT_EQ(draws().size(), 5u);
    EXPECT_EQ(draws()[4].target, SvgTarget::Pdf);

    Canvas refused;
    refused.draw(*svg, 0.5, 0, 0);
    refused.draw(*svg, 0.5, 0, 0);
    EXPECT_EQ(draws().size(), 6u);
    EXPECT_EQ(refused.at(5, 5), 0u);
    EXPECT_EQ(log.count("SVG image not drawn path=pictures/red.svg reason=the SVG library failed on it"), 1u);
}

TEST_F(SvgJudgeTest, ThreadsThatAskAtOnceShareOneJudgement) {
    std::atomic<int> running{0}, most{0};
    install([&](const SvgJudgeRequest&) -> std::optional<SvgVerdict> {
        int now = ++running;
        most = std::max(most.load(), now);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        --running;
        return SvgVerdict::Drawable;
    });
    const std::string svg = drawing("shared");
    std::vector<std::thread> threads;
    std::atomic<int> parsed{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { parsed += bool(parse_svg_checked(svg, nullptr)); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(parsed, 8);
    EXPECT_EQ(asked().size(), 1u);
    EXPECT_EQ(most, 1);
}

TEST_F(SvgJudgeTest, WithoutAJudgeDrawingsAreParsedAndDrawnUnjudged) {
    base::Result<ParsedSvg> svg = parse_svg_checked(drawing("unjudged"), nullptr);
    ASSERT_TRUE(svg);
    Canvas canvas;
    canvas.draw(*svg, 1, 0, 0);
    EXPECT_EQ(canvas.at(5, 5), 0xFFFF0000u);
}

}  // namespace
}  // namespace renderer_core::image_cache
