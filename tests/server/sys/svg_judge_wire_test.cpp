// Judgement requests as a judge worker reads them back.
#include "server/sys/svg_judge_wire.h"

#include <gtest/gtest.h>

namespace server::sys::judge_wire {
namespace {

using renderer_core::image_cache::SvgDrawSpec;
using renderer_core::image_cache::SvgTarget;

// Drops the first byte of the encoded message, because decode expects the request without it.
std::string encoded(const SvgJudgeRequest& r, bool with_bytes = true) { return encode(r, with_bytes).substr(1); }

TEST(SvgJudgeWire, RequestsComeBackWhole) {
    // The numbers differ from one another, so swapped fields would show, and 1e300 would not
    // survive being narrowed to a float.
    SvgDrawSpec draw{SvgTarget::Pdf, 2.5, -0.5, 0.25, 3, -7.5, 1e300, {1, 2, 30, 40}, 640, 480};
    // The explicit length keeps the zero byte; without it the string would end after two bytes.
    const std::string gzip("\x1F\x8B\0\xFF", 4);
    // Between them the requests cover a missing draw, empty bytes, an empty digest and a zero
    // limit. The empty font directory and the one holding a newline would come back changed if
    // entries were split at a separator.
    const SvgJudgeRequest requests[] = {
        {"<svg/>", {1, 2, 3}, 1u << 28, true, {}, std::nullopt},
        {gzip, {255}, 100, false, {"/fonts/a", "", "b\nc"}, draw},
        {"", {}, 0, true, {"x"}, draw},
    };
    // The last pair sends the second request again without its bytes: they must come back empty,
    // with the digest and all other compared fields intact.
    for (const auto& [r, with_bytes] : {std::pair(requests[0], true), std::pair(requests[1], true),
                                        std::pair(requests[2], true), std::pair(requests[1], false)}) {
        std::string all = encoded(r, with_bytes);
        std::optional<Request> whole = decode(all);
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->with_bytes, with_bytes);
        const SvgJudgeRequest* back = &whole->request;
        EXPECT_EQ(back->bytes, with_bytes ? r.bytes : std::string_view());
        EXPECT_EQ(back->digest, r.digest);
        EXPECT_EQ(back->max_bytes, r.max_bytes);
        EXPECT_EQ(back->with_fonts, r.with_fonts);
        EXPECT_EQ(back->font_dirs, r.font_dirs);
        ASSERT_EQ(back->draw.has_value(), r.draw.has_value());
        if (!r.draw) continue;
        const SvgDrawSpec &a = *back->draw, &b = *r.draw;
        EXPECT_EQ(a.target, b.target);
        // Compared exactly, without a tolerance: the doubles must not be rounded on the way.
        EXPECT_EQ(std::vector<double>({a.xx, a.yx, a.xy, a.yy, a.x0, a.y0, a.viewport.x, a.viewport.y,
                                       a.viewport.width, a.viewport.height}),
                  std::vector<double>({b.xx, b.yx, b.xy, b.yy, b.x0, b.y0, b.viewport.x, b.viewport.y,
                                       b.viewport.width, b.viewport.height}));
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
    }
}

TEST(SvgJudgeWire, AnythingElseIsNoRequest) {
    SvgJudgeRequest r{"<svg/>", {7}, 1u << 28, true, {"/fonts"}, SvgDrawSpec{}};
    const std::string all = encoded(r);
    // Tries each proper prefix, from the empty string to one byte short, so a missing tail is
    // noticed wherever the cut falls.
    for (std::size_t cut = 0; cut < all.size(); ++cut) EXPECT_FALSE(decode(all.substr(0, cut))) << cut;
    EXPECT_FALSE(decode(all + "x"));
    // Same length and same remainder, so only the changed first four bytes can be the reason for
    // refusal.
    EXPECT_FALSE(decode("VSJ2" + all.substr(4)));
}

TEST(SvgJudgeWire, AnswersComeBackWholeAndNothingElseIsOne) {
    // The second answer has a negative box origin and a file size of 2^40, which would be lost in
    // an unsigned or a 32-bit field respectively.
    for (const Done& d : {Done{false, {0, 0, 0, 0}, 0}, Done{true, {-3, 5, 1920, 1080}, std::uint64_t(1) << 40}}) {
        const std::string m = encode_done(d);
        std::optional<Done> back = decode_done(m);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->leaving, d.leaving);
        EXPECT_EQ(back->file_size, d.file_size);
        EXPECT_EQ(std::vector<int>({back->box.x, back->box.y, back->box.width, back->box.height}),
                  std::vector<int>({d.box.x, d.box.y, d.box.width, d.box.height}));
        for (std::size_t cut = 0; cut < m.size(); ++cut) EXPECT_FALSE(decode_done(m.substr(0, cut))) << cut;
        EXPECT_FALSE(decode_done(m + "x"));
        EXPECT_LE(m.size(), kMaxAnswer);
    }
    // A lone kStarted byte is a different message and must not pass for a finished answer.
    EXPECT_FALSE(decode_done(std::string(1, kStarted)));
}

}  // namespace
}  // namespace server::sys::judge_wire
