// The judge's verdicts as the image cache keeps them, with a judge that answers from a table (and
// draws raster draws here, as a worker would): each drawing is asked about once, raster draws are
// drawn by the judge and refused ones remembered per transform and fonts, PDF draws judged once
// per transform, threads that ask at once share one judgement, and what the judge refuses never
// reaches the library.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "renderer_core/image_cache/svg_judge_hook.h"
#include "renderer_core/image_cache/svg_worker_drawings.h"
#include "renderer_core/image_cache/svg_parse.h"
#include "renderer_core/resources/font_db.h"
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

    // Installs a judge that notes every request and answers with `answer`; a drawable raster
    // draw it draws as a worker does.
    void install(std::function<std::optional<SvgJudgement>(const SvgJudgeRequest&)> answer) {
        set_svg_judge([this, answer = std::move(answer)](std::span<const SvgJudgeRequest> requests,
                                                         const SvgJudged& judged) {
            for (std::size_t i = 0; i < requests.size(); ++i) {
                const SvgJudgeRequest& r = requests[i];
                {
                    std::lock_guard<std::mutex> l(mutex_);
                    asked_.push_back({std::string(r.bytes), r.draw});
                }
                std::optional<SvgJudgement> j = answer(r);
                if (!j || j->verdict != SvgVerdict::Drawable || !r.draw || r.draw->target != SvgTarget::Raster) {
                    judged(i, j, nullptr);
                    continue;
                }
                std::vector<std::uint8_t> pixels;
                std::lock_guard<std::mutex> l(mutex_);
                SvgPixelBox box = drawings_.perform(r, nullptr, [&](const SvgPixelBox& b) {
                    pixels.assign(svg_pixel_bytes(b), 0xA5);  // not cleared: the draw must clear what it uses
                    return pixels.data();
                });
                const SvgPixels drawn{box, pixels.data()};
                judged(i, j, &drawn);
            }
        });
    }
    static std::optional<SvgJudgement> verdict(SvgVerdict v, bool lasting = true) {
        return SvgJudgement{v, lasting};
    }
    void TearDown() override { set_svg_judge({}); }

    std::vector<Asked> asked() {
        std::lock_guard<std::mutex> l(mutex_);
        return asked_;
    }
    // The draws asked about so far.
    std::vector<SvgDrawSpec> draws() {
        std::vector<SvgDrawSpec> out;
        for (const Asked& a : asked())
            if (a.draw) out.push_back(*a.draw);
        return out;
    }

    std::mutex mutex_;
    std::vector<Asked> asked_;
    SvgWorkerDrawings drawings_;
};

// A 100×100 surface a drawing is drawn onto under a matrix.
struct Canvas {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
    ~Canvas() { cairo_surface_destroy(surface); }

    void draw(const ParsedSvg& svg, double scale, double dx, double dy, SvgTarget target = SvgTarget::Raster) {
        cairo_t* cr = cairo_create(surface);
        cairo_translate(cr, dx, dy);
        cairo_scale(cr, scale, scale);
        draw_svg_document(cr, *svg.tree, {0, 0, svg.size.width, svg.size.height}, target);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }
    std::uint32_t at(int x, int y) const {
        const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        return reinterpret_cast<const std::uint32_t*>(row)[x];
    }
};

TEST_F(SvgJudgeTest, EachDrawingIsJudgedOnceAndRefusalsSayWhy) {
    install([](const SvgJudgeRequest& r) -> std::optional<SvgJudgement> {
        if (r.bytes.find("fails") != std::string_view::npos) return verdict(SvgVerdict::Failed);
        if (r.bytes.find("slow") != std::string_view::npos) return verdict(SvgVerdict::TooSlow);
        if (r.bytes.find("starved") != std::string_view::npos) return verdict(SvgVerdict::TooSlow, false);
        if (r.bytes.find("unanswered") != std::string_view::npos) return std::nullopt;
        return verdict(SvgVerdict::Drawable);
    });
    struct Case {
        std::string tag;
        std::string error;   // empty: parsed
        std::size_t asks;    // judgements after two parses
    };
    const Case cases[] = {
        {"parse ok", "", 1},
        {"parse fails", "the SVG library failed on it", 1},
        {"parse slow", "drawing it took longer than its time limit", 1},
        {"parse unanswered", "no verdict on it could be had", 2},  // not remembered: asked again
        // Past the wall-clock bound only (a worker stopped or starved): too slow this time.
        {"parse starved", "drawing it took longer than its time limit", 2},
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

TEST_F(SvgJudgeTest, RasterDrawsAreDrawnByTheJudgeAndRefusalsRememberedPerScaleAndFonts) {
    install([](const SvgJudgeRequest& r) -> std::optional<SvgJudgement> {
        if (r.draw && r.draw->xx == 0.5 && !r.with_fonts) return verdict(SvgVerdict::Failed);
        if (r.draw && r.draw->xx == 0.25) return verdict(SvgVerdict::TooSlow, /*lasting=*/false);
        return verdict(SvgVerdict::Drawable);
    });
    test_support::LogCapture log("warn");
    base::Result<ParsedSvg> svg = parse_svg_checked(drawing("draws"), nullptr, kMaxSvgBytes, "pictures/red.svg");
    ASSERT_TRUE(svg) << svg.error().message;

    // Each raster draw is drawn by the judge, where it lies on the surface, and composited there.
    Canvas a;
    a.draw(*svg, 1, 10, 10);
    a.draw(*svg, 1, 55, 60);
    ASSERT_EQ(draws().size(), 2u);
    EXPECT_EQ(draws()[0].target, SvgTarget::Raster);
    EXPECT_EQ(std::vector<double>({draws()[0].x0, draws()[0].y0, double(draws()[0].width)}),
              std::vector<double>({10, 10, 100}));
    for (auto [x, y, colour] : {std::tuple{20, 20, 0xFFFF0000u}, {49, 39, 0xFFFF0000u}, {50, 40, 0u}, {9, 9, 0u},
                                {70, 80, 0xFFFF0000u}, {94, 89, 0xFFFF0000u}, {95, 90, 0u}})
        EXPECT_EQ(a.at(x, y), colour) << x << "," << y;

    // A refusal is remembered for its scale: drawn again, it is not asked again.
    Canvas refused;
    refused.draw(*svg, 0.5, 0, 0);
    refused.draw(*svg, 0.5, 30, 30);
    EXPECT_EQ(draws().size(), 3u);
    EXPECT_EQ(refused.at(5, 5), 0u);
    EXPECT_EQ(refused.at(35, 35), 0u);
    EXPECT_EQ(log.count("SVG image not drawn path=pictures/red.svg reason=the SVG library failed on it"), 1u);

    // Too slow only past the wall-clock bound: asked again next time.
    Canvas starved;
    starved.draw(*svg, 0.25, 0, 0);
    starved.draw(*svg, 0.25, 0, 0);
    EXPECT_EQ(draws().size(), 5u);
    EXPECT_EQ(starved.at(2, 2), 0u);

    // The same bytes laid out with other fonts are judged apart.
    base::Result<ParsedSvg> with_fonts =
        parse_svg_checked(drawing("draws"), resources::FontDbState::build({}), kMaxSvgBytes, "pictures/red.svg");
    ASSERT_TRUE(with_fonts) << with_fonts.error().message;
    Canvas fonts;
    fonts.draw(*with_fonts, 0.5, 0, 0);
    EXPECT_EQ(draws().size(), 6u);
    EXPECT_EQ(fonts.at(5, 5), 0xFFFF0000u);

    // The very same draw asked for again (a still frame) is kept once drawn the second time, and
    // not drawn again within the batch; after the batch's clear it is.
    Canvas still;
    still.draw(*svg, 1, 10, 10);
    EXPECT_EQ(draws().size(), 7u);
    still.draw(*svg, 1, 10, 10);
    EXPECT_EQ(draws().size(), 7u);
    EXPECT_EQ(still.at(20, 20), 0xFFFF0000u);
    EXPECT_EQ(still.at(50, 40), 0u);
    clear_image_cache();
    still.draw(*svg, 1, 10, 10);
    EXPECT_EQ(draws().size(), 8u);
}

TEST_F(SvgJudgeTest, PdfDrawsAreJudgedOncePerScaleWhereAllOfThemShows) {
    install([](const SvgJudgeRequest& r) -> std::optional<SvgJudgement> {
        if (r.draw && r.draw->xx == 0.5) return verdict(SvgVerdict::Failed);
        return verdict(SvgVerdict::Drawable);
    });
    base::Result<ParsedSvg> svg = parse_svg_checked(drawing("pdf draws"), nullptr, kMaxSvgBytes, "pictures/red.svg");
    ASSERT_TRUE(svg) << svg.error().message;
    // A surface stands in for the page: what the judge is asked is the same.
    Canvas a;
    a.draw(*svg, 1, 10, 10, SvgTarget::Pdf);
    a.draw(*svg, 1, 55, 60, SvgTarget::Pdf);  // moved: the same verdict holds
    ASSERT_EQ(draws().size(), 1u);
    EXPECT_EQ(draws()[0].target, SvgTarget::Pdf);
    // It fits the surface, so it is judged in the middle, where all of it shows.
    EXPECT_EQ(draws()[0].x0, 30);
    EXPECT_EQ(draws()[0].y0, 35);
    EXPECT_EQ(a.at(20, 20), 0xFFFF0000u);
    EXPECT_EQ(a.at(70, 80), 0xFFFF0000u);

    // Larger than the surface: where it lies decides what is drawn, and each place is judged.
    Canvas c;
    c.draw(*svg, 10, -50, -50, SvgTarget::Pdf);
    c.draw(*svg, 10, -60, -50, SvgTarget::Pdf);
    c.draw(*svg, 10, -60, -50, SvgTarget::Pdf);
    ASSERT_EQ(draws().size(), 3u);
    EXPECT_EQ(draws()[1].x0, -50);
    EXPECT_EQ(draws()[2].x0, -60);

    Canvas refused;
    refused.draw(*svg, 0.5, 0, 0, SvgTarget::Pdf);
    refused.draw(*svg, 0.5, 0, 0, SvgTarget::Pdf);
    EXPECT_EQ(draws().size(), 4u);
    EXPECT_EQ(refused.at(5, 5), 0u);
}

TEST_F(SvgJudgeTest, ThreadsThatAskAtOnceShareOneJudgement) {
    std::atomic<int> running{0}, most{0};
    install([&](const SvgJudgeRequest&) -> std::optional<SvgJudgement> {
        int now = ++running;
        most = std::max(most.load(), now);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        --running;
        return verdict(SvgVerdict::Drawable);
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
