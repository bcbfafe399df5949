// The check that keeps documents librsvg would abort on away from it, and the bounded inflate.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "renderer_core/image_cache/svg_guard.h"
#include "renderer_core/image_cache/svg_parse.h"

namespace renderer_core::image_cache {
namespace {

// The prologue is formatted first although it is the second parameter, because a document type has
// to stand before the root element.
std::string svg(std::string_view body, std::string_view prologue = {}) {
    return fmt::format(R"({}<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink")"
                       R"( width="40" height="30">{}</svg>)",
                       prologue, body);
}

TEST(SvgRefusal, HugeFontSizesHoweverSpelled) {
    std::string nested_em, close;
    // Each level doubles the inherited size, so thirty levels multiply it by 2^30, about 1.07 ×
    // 10^9, though no single value looks large.
    for (int i = 0; i < 30; ++i) nested_em += R"(<g font-size="2em">)", close += "</g>";
    // Several entries are harmless until units or inheritance are worked out: 30000in × 96 is
    // 2,880,000 px, and 1e3% of 1e5 is 1,000,000. The use example also reaches 1,000,000, as 100em
    // of the 1e4 in force at the use element, not where the text is defined. 1e400 is beyond the
    // range of a double and must not slip through as unreadable. The last entry is refused because
    // it can't be parsed at all.
    const std::string refused[] = {
        svg(R"(<text font-size="1e9">x</text>)"),
        svg(R"(<text font-size="+2E6PX">x</text>)"),
        svg(R"(<text font-size="30000in">x</text>)"),
        svg(R"(<text style="fill:red; font-size : 1e9px !important">x</text>)"),
        svg(R"(<text style="font: italic bold 1e9px/2 serif">x</text>)"),
        svg(R"(<style>/* big */ text { font-siz\65 : 1e9px }</style><text>x</text>)"),
        svg(R"(<style><![CDATA[ .a { font-size: 1e9px } ]]></style><text>x</text>)"),
        svg(R"(<g font-size="1e5"><text font-size="1e3%">x</text></g>)"),
        svg(nested_em + "<text>x</text>" + close),
        svg(R"(<text font-size="1e400">x</text>)"),
        // A use element instantiates its target where it stands.
        svg(R"(<defs><text id="t" font-size="100em">x</text></defs><g font-size="1e4"><use xlink:href="#t"/></g>)"),
        // Entities of the document type, which librsvg expands.
        svg(R"(<text font-size="&big;">x</text>)", R"(<!DOCTYPE svg [<!ENTITY big "1e9">]>)"),
        svg(R"(<text>&t;</text>)", R"(<!DOCTYPE svg [<!ENTITY t "<tspan font-size='1e9'>x</tspan>">]>)"),
        // SVG embedded as a data: URL, base64 or percent-encoded.
        svg(R"(<image width="40" height="30" xlink:href="data:image/svg+xml;base64,)"
            R"(PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciPjx0ZXh0IGZvbnQtc2l6ZT0iMWU5Ij54PC90ZXh0Pjwvc3ZnPg=="/>)"),
        svg(R"(<image width="40" height="30" href="data:image/svg+xml,%3Csvg%20xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22%3E)"
            R"(%3Ctext%20font-size%3D%221e9%22%3Ex%3C%2Ftext%3E%3C%2Fsvg%3E"/>)"),
        "not xml <svg",
    };
    for (const std::string& text : refused) EXPECT_TRUE(svg_refusal(text)) << text;
}

TEST(SvgRefusal, OrdinaryDocumentsPass) {
    // Relative sizes are followed here too, but stay small: 150% of 20pt is 30pt, or 40 px. The
    // 500000 entry shows that a very large size still passes below the bound. A huge scale or
    // letter spacing doesn't count as a font size. That last literal uses the delimiter x because
    // its text contains a bracket followed by a quote, which would end a plain raw string.
    const std::string accepted[] = {
        svg(R"(<text font-size="12">x</text>)"),
        svg(R"(<style>text { font-size: 2em } .t { font: bold 14px sans-serif }</style><text class="t">x</text>)"),
        svg(R"(<g font-size="20pt"><text font-size="150%">x<tspan font-size="larger">y</tspan></text></g>)"),
        svg(R"(<text font-size="500000">x</text>)"),
        svg(R"(<defs><text id="t" font-size="2em">x</text></defs><use href="#t"/><use href="#t"/>)"),
        svg(R"(<text font-size="&s;">x</text>)", R"(<!DOCTYPE svg [<!ENTITY s "12px">]>)"),
        svg(R"(<image width="1" height="1" href="data:image/png;base64,iVBORw0KGgo="/>)"),
        svg(R"x(<g transform="scale(1e8)"><text font-size="10" letter-spacing="1e9">x</text></g>)x"),
    };
    // The message after << is evaluated only when the check fails, and then there is a refusal to
    // dereference.
    for (const std::string& text : accepted) EXPECT_FALSE(svg_refusal(text)) << text << ": " << *svg_refusal(text);
}

TEST(SvgRefusal, ParsingSaysWhyADocumentWasRefused) {
    auto parsed = parse_svg_checked(svg(R"(<text font-size="1e9">x</text>)"), nullptr);
    // The error may be read only when there is no parsed document, so this has to stop the test
    // first.
    ASSERT_FALSE(parsed);
    // Only the start is compared; it names the size reached, 1e9 as printed, and leaves the rest
    // of the wording free.
    EXPECT_TRUE(parsed.error().message.starts_with("refused: a font size may reach 1e+09")) << parsed.error().message;
}

// The trailer of a gzip stream states a size it need not have: six bytes claiming 2 GiB.
TEST(Gunzip, ATrailerThatLiesIsNotBelieved) {
    // The last four bytes, read as a little-endian number, are 0x7FFFFFFF = 2,147,483,647. The
    // result must be a failure, not a buffer of that size.
    EXPECT_FALSE(gunzip(std::string_view("\x1F\x8B\xFF\xFF\xFF\x7F", 6), kMaxDataBytes));
}

}  // namespace
}  // namespace renderer_core::image_cache
