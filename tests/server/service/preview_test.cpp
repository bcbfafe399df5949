// The preview work in process: frames, frame ranges, scene trees and node bounds of an animation.
#include "server/service/preview.h"

#include <cmath>
#include <limits>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/png_support.h"
#include "server/subprocess_support.h"

namespace server::service {
namespace {

using engine::document::AnimationPtr;

// A document that does not parse is recorded as a non-fatal failure and comes back as a null
// pointer: ASSERT_ macros need a function that returns void, so this one cannot use them.
AnimationPtr load_fixture(const char* name) {
    auto anim = AnimationDef::from_json(testing::read_file(std::string(VL_TEST_DATA_DIR) + "/fixtures/" + name));
    EXPECT_TRUE(anim.ok());
    return anim.ok() ? *anim : nullptr;
}

// Packs four characters of six bits into a 24-bit number and cuts it into bytes from the top.
// "AQID" has the values 0, 16, 8 and 3, which make the bytes 1, 2 and 3. The input must be padded,
// for an incomplete last group is ignored, and a character outside the alphabet counts as '/'.
std::string decode_base64(std::string_view text) {
    auto value = [](char c) -> uint32_t {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : 63;
    };
    std::string out;
    for (size_t i = 0; i + 3 < text.size(); i += 4) {
        uint32_t v = value(text[i]) << 18 | value(text[i + 1]) << 12;
        out.push_back(char(v >> 16));
        // Padding in the third place means that the group holds one byte, in the fourth place two:
        // "BAU=" ends after the bytes 4 and 5.
        if (text[i + 2] == '=') break;
        v |= value(text[i + 2]) << 6;
        out.push_back(char((v >> 8) & 255));
        if (text[i + 3] == '=') break;
        v |= value(text[i + 3]);
        out.push_back(char(v & 255));
    }
    return out;
}

// A whole frame-range answer, drawn by a batch on a context of its own; `cancelled` is the
// service's cancel flag as the batch finds it.
std::string frames(AnimationPtr anim, uint32_t from, uint32_t to, SceneIndex scene, float scale,
                   bool cancelled = false) {
    // An element begins with a comma, as `frame_element` writes it. The first one loses it, which
    // the loop tells by `out` still being the lone bracket, so an empty range gives "[]".
    std::string out = "[";
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            auto batch = FramesBatch::start(std::move(anim), {from, to, scene, scale},
                                            std::make_shared<std::atomic<bool>>(cancelled), nullptr,
                                            co_await boost::asio::this_coro::executor);
            // Without `gone` the batch hands out its last element only once nothing is in flight.
            while (auto element = co_await batch->next()) out.append(std::string_view(*element).substr(out.size() == 1 ? 1 : 0));
        },
        boost::asio::detached);
    // Returns once the coroutine has ended, so the locals it captured by reference outlive it and
    // `out` is complete below.
    io.run();
    return out + "]";
}

// Keeps the order of the array, so comparing the result checks the order of the frames as well as
// which ones are there. Text that is not JSON throws.
std::vector<uint32_t> frame_numbers(const std::string& json) {
    std::vector<uint32_t> ns;
    for (const auto& e : nlohmann::json::parse(json)) ns.push_back(e.at("n").get<uint32_t>());
    return ns;
}

// The range is 0.01 to 256. Zero and negative scales end at the lower bound rather than being
// refused, and NaN passes through, which needs `isnan` because NaN equals nothing, itself
// included.
TEST(PreviewScale, IsClampedToTheRendererRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(clamp_scale(0.0f), 0.01f);
    EXPECT_EQ(clamp_scale(0.001f), 0.01f);
    EXPECT_EQ(clamp_scale(-5.0f), 0.01f);
    EXPECT_EQ(clamp_scale(1.0f), 1.0f);
    EXPECT_EQ(clamp_scale(1000.0f), 256.0f);
    EXPECT_TRUE(std::isnan(clamp_scale(nan)));  // the renderer makes a 1×1 map of it
}

TEST(PreviewFrame, StraightAlphaPngOfTheRequestedSize) {
    AnimationPtr anim = load_fixture("two_scenes.json");
    auto png = render_frame_png(*anim, 0, std::nullopt, 1.0f);
    ASSERT_TRUE(png.ok()) << png.error().message;
    // Pointer and length are passed together because a PNG holds zero bytes, at which a plain C
    // string would end.
    auto img = testing::decode_png({reinterpret_cast<const char*>(png->data()), png->size()});
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 64u);
    EXPECT_EQ(img->height, 36u);
    EXPECT_EQ(img->at(0, 0), (std::array<uint8_t, 4>{255, 0, 0, 128}));  // "#ff000080" background
    // A scene index past the end is the last scene, whose frames are local.
    auto last = render_frame_png(*anim, 2, 7, 0.5f);
    ASSERT_TRUE(last.ok());
    img = testing::decode_png({reinterpret_cast<const char*>(last->data()), last->size()});
    ASSERT_TRUE(img);
    // The last scene is 32 x 32, halved by the scale. Had the index been ignored, frame 2 would
    // lie in the 64 x 36 first scene and come out as 32 x 18.
    EXPECT_EQ(img->width, 16u);
    EXPECT_EQ(img->height, 16u);
}

// The image would be 7,680,000 x 5,120,000 pixels. A single frame reports that as an error, while
// a range leaves the frame out and still answers with a list.
TEST(PreviewFrame, OversizedScaleFailsInsteadOfAllocating) {
    AnimationPtr anim = AnimationDef::from_json(
                            R"({"scenes":[{"name":"big","width":30000,"height":20000,"background":"#000","frames":1,"children":[],"nodes":[]}]})")
                            .value();
    auto png = render_frame_png(*anim, 0, std::nullopt, 256.0f);
    ASSERT_FALSE(png.ok());
    EXPECT_EQ(png.error().message, "invalid scene dimensions");
    EXPECT_EQ(frames(anim, 0, 1, std::nullopt, 256.0f), "[]");
}

TEST(PreviewFrames, AscendingElementsWhoseImagesMatchSingleFrames) {
    AnimationPtr anim = load_fixture("two_scenes.json");
    const std::string json = frames(anim, 0, 14, std::nullopt, 0.5f);
    std::vector<uint32_t> expected(15);
    for (uint32_t i = 0; i < 15; ++i) expected[i] = i;
    EXPECT_EQ(frame_numbers(json), expected);
    const auto doc = nlohmann::json::parse(json);
    // Frames 9 and 10 lie on either side of the change of scene, 0 and 14 are the ends of the
    // range. Indexing `doc` by frame number works because the range starts at 0 and the check
    // above found no gaps.
    for (uint32_t n : {0u, 9u, 10u, 14u}) {
        auto single = render_frame_png(*anim, n, std::nullopt, 0.5f);
        ASSERT_TRUE(single.ok());
        EXPECT_EQ(decode_base64(doc[n].at("png").get<std::string>()), std::string(single->begin(), single->end()))
            << "frame " << n;
    }
    // Base64 has no spaces either, so a space anywhere would come from the JSON layout.
    EXPECT_EQ(json.find(' '), std::string::npos);
    EXPECT_EQ(json.substr(0, 7), R"([{"n":0)");
}

// The fixture draws up to frame 4. A failure costs only its own frame, whereas a cancel set
// beforehand empties even a range whose frames would all succeed.
TEST(PreviewFrames, FailingFramesAreLeftOutAndCancelStopsTheRange) {
    AnimationPtr anim = load_fixture("fails_from_frame_5.json");
    EXPECT_EQ(frame_numbers(frames(anim, 0, 9, std::nullopt, 1.0f)),
              (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(frames(anim, 5, 9, std::nullopt, 1.0f), "[]");
    EXPECT_EQ(frame_numbers(frames(anim, 4, 4, std::nullopt, 1.0f)), std::vector<uint32_t>{4});
    EXPECT_EQ(frames(anim, 0, 4, std::nullopt, 1.0f, true), "[]");
}

TEST(PreviewFrames, TheLastFrameNumberEndsTheRange) {
    AnimationPtr anim = load_fixture("two_scenes.json");
    std::atomic<bool> cancel{false};
    // A 32-bit counter that runs while it is at most `to` would wrap from 4294967295 to 0 and
    // never stop, so ranges ending here must finish by another test.
    const uint32_t last = std::numeric_limits<uint32_t>::max();
    EXPECT_EQ(frame_numbers(frames(anim, last, last, std::nullopt, 0.01f)),
              std::vector<uint32_t>{last});
    EXPECT_EQ(frame_numbers(frames(anim, last - 2, last, 0, 0.01f)),
              (std::vector<uint32_t>{last - 2, last - 1, last}));
    auto trees = trees_json(anim, last - 1, last, std::nullopt, cancel);
    ASSERT_TRUE(trees.ok());
    EXPECT_EQ(frame_numbers(*trees), (std::vector<uint32_t>{last - 1, last}));
}

TEST(PreviewFrames, ElementsOfTheAnswer) {
    // Three bytes fill a base64 group exactly; five leave two for the second group, hence the
    // single '=' at the end.
    const uint8_t png[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(frame_element(7, std::span(png, 3)), R"(,{"n":7,"png":"AQID"})");
    EXPECT_EQ(frame_element(4294967295u, std::span(png, 5)), R"(,{"n":4294967295,"png":"AQIDBAU="})");
}

TEST(PreviewTrees, FirstFailureOrCancelEndsTheList) {
    AnimationPtr anim = load_fixture("fails_from_frame_5.json");
    std::atomic<bool> cancel{false};
    auto ok = trees_json(anim, 3, 4, std::nullopt, cancel);
    ASSERT_TRUE(ok.ok());
    const auto doc = nlohmann::json::parse(*ok);
    ASSERT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc[0].at("n"), 3);
    EXPECT_EQ(doc[0].at("scene").at("width"), 16.0);
    // Unlike a frame range, a tree range does not skip failures: frame 5 ends it, the trees of 0
    // to 4 are not returned, and the error is the one frame 5 gives alone.
    auto failed = trees_json(anim, 0, 9, std::nullopt, cancel);
    ASSERT_FALSE(failed.ok());
    auto single = tree_json(*anim, 5, std::nullopt);
    ASSERT_FALSE(single.ok());
    EXPECT_EQ(failed.error().message, single.error().message);
    // Frames 0 and 1 would succeed, so the error below can only come from the flag.
    cancel = true;
    auto cancelled = trees_json(anim, 0, 1, std::nullopt, cancel);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().message, "cancelled");
}

// 0.1f widened to a double would print as 0.10000000149011612, so digits must be chosen for 32
// bits. Whole numbers keep ".0", the exponent form is in use at 1e13 but not yet at 1e12, and NaN
// and infinity become null because JSON has no number for them.
TEST(PreviewBounds, NumbersInTheirShortest32BitForm) {
    struct Case {
        float v;
        const char* text;
    } cases[] = {
        {10.0f, "10.0"},   {0.25f, "0.25"},        {1e20f, "1e20"},    {-1e20f, "-1e20"},
        {1e-7f, "1e-7"},   {0.1f, "0.1"},          {1e12f, "1000000000000.0"}, {1e13f, "1e13"},
        {std::numeric_limits<float>::quiet_NaN(), "null"}, {std::numeric_limits<float>::infinity(), "null"},
        {-0.0f, "-0.0"},
    };
    for (const Case& c : cases) {
        std::string out;
        write_bounds_number(out, c.v);
        EXPECT_EQ(out, c.text);
    }
}

TEST(PreviewBounds, OneBoxPerNodeOfTheResolvedScene) {
    AnimationPtr anim = load_fixture("two_scenes.json");
    auto first = node_bounds_json(*anim, 0, std::nullopt);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, R"({"0":{"x":8.0,"y":8.0,"width":16.0,"height":4.0}})");
    // Frame 0 belongs to the first scene when no scene is given, so the different box shows that
    // index 9 chose the last scene.
    auto second = node_bounds_json(*anim, 0, 9);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, R"({"0":{"x":4.0,"y":4.0,"width":24.0,"height":24.0}})");
    AnimationPtr empty =
        AnimationDef::from_json(R"({"scenes":[{"name":"empty","width":8,"height":8,"background":"#000","frames":1,"children":[],"nodes":[]}]})").value();
    EXPECT_EQ(node_bounds_json(*empty, 0, std::nullopt).value(), "{}");
}

}  // namespace
}  // namespace server::service
