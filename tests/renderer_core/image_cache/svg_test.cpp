// SVG parsing details and the layer rewrite, below the cache.
#include <gtest/gtest.h>

#include "renderer_core/image_cache/fixture_files.h"
#include "renderer_core/image_cache/ora.h"
#include "renderer_core/image_cache/svg_render_support.h"
#include "renderer_core/image_cache/svg_layers.h"
#include "renderer_core/image_cache/svg_parse.h"
#include "renderer_core/resources/font_db.h"

namespace renderer_core::image_cache {
namespace {

using testing::kFixtures;
using testing::read_bytes;

// Declarations are split at semicolons and trimmed at their ends, blank ones are dropped, and so
// is whatever starts with "display", even "displayed:1". One "display:none" is then put last, so
// "displayed:1; a : b " becomes "a : b;display:none", with the spaces inside "a : b" kept.
TEST(CssDisplayNone, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "display:none"},
        {"fill:red; display:inline;", "fill:red;display:none"},
        {"opacity:0.5;display:inline", "opacity:0.5;display:none"},
        {"display: none", "display:none"},
        {"Display:x", "Display:x;display:none"},  // the prefix test is case-sensitive
        {" ; ;", "display:none"},
        {"displayed:1; a : b ", "a : b;display:none"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(css_display_none(in), out) << '"' << in << '"';
}

// Labels come back in document order with duplicates kept: the first case gives a, b, a, passing
// over the unlabelled group, the rect and the nested "n". A prefix on the element or the attribute
// makes no difference. Input that cannot be read gives an empty list, not the labels met before
// the error.
TEST(SvgLayerLabels, OnlyLabelledTopLevelGroups) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {R"(<svg><g label="a"/><g x:label="b"/><g/><rect label="r"/><g label="a"><g label="n"/></g></svg>)",
         {"a", "b", "a"}},
        {R"(<svg:svg xmlns:svg="http://www.w3.org/2000/svg"><svg:g label="p"/></svg:svg>)", {"p"}},
        {R"(<svg><gg label="x"/></svg>)", {}},
        {"<svg><g label=\"a\"></svg>", {}},                     // not well-formed
        {"<svg><g label=\"caf\xE9\"/></svg>", {}},            // not UTF-8
    };
    for (const auto& [svg, labels] : cases) EXPECT_EQ(svg_layer_labels(svg), labels) << svg;
}

// The layer named "b" is the one kept, so it stays as written while "a" has display:none added to
// the style it already had. The single space before the tspan is a text node of whitespace alone;
// losing it would shift the text that is drawn.
TEST(HideOtherLayers, KeepsWhitespaceTextAndFailsOnBadXml) {
    std::optional<std::string> out = hide_other_layers(
        R"(<svg><g label="a" style="fill:red"/><g label="b"/><text xml:space="preserve"> <tspan>x</tspan>  y</text></svg>)",
        "b");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out,
              R"(<svg><g label="a" style="fill:red;display:none"/><g label="b"/><text xml:space="preserve"> <tspan>x</tspan>  y</text></svg>)");
    // Mismatched tags give an empty optional, which a caller can tell apart from a rewritten
    // document.
    EXPECT_FALSE(hide_other_layers("<svg><g></svg>", "a"));
}

// A property counts by its whole name, so fill-opacity, stroke-opacity and stop-opacity do not
// count as opacity. Case and spaces around the name do not matter, and character references are
// resolved first: &#111; is the letter o, which makes "opacity". Wherever the answer cannot be
// settled, as with CSS escapes, a DOCTYPE or broken XML, it is true.
TEST(SvgDrawsLayers, PropertiesThatMakeLayersWhereverTheyAreSet) {
    const std::pair<const char*, bool> cases[] = {
        {R"x(<svg><rect fill="red" fill-opacity="0.5" stroke-opacity=".5"/><stop stop-opacity="0"/></svg>)x", false},
        {R"x(<svg><style>rect { fill-opacity: 0.5; stroke: blue }</style><rect/></svg>)x", false},
        {R"x(<svg><g opacity="0.5"><rect/></g></svg>)x", true},
        {R"x(<svg><g style="fill:red;Opacity : 0.5"/></svg>)x", true},
        {R"x(<svg><g style="&#111;pacity:0.5"/></svg>)x", true},  // as the parser reads it
        {R"x(<svg><style>g { opacity: 0.5 }</style></svg>)x", true},
        {R"x(<svg><style><![CDATA[g { mix-blend-mode: multiply }]]></style></svg>)x", true},
        {R"x(<svg><style>g { op\61 city: 0.5 }</style></svg>)x", true},  // an escape may spell anything
        {R"x(<svg><rect mask="url(#m)"/></svg>)x", true},
        {R"x(<svg><rect clip-path="url(#c)"/></svg>)x", true},
        {R"x(<svg><rect style="filter:url(#f)"/></svg>)x", true},
        {R"x(<svg><g style="isolation:isolate"/></svg>)x", true},
        {R"x(<!DOCTYPE svg [<!ENTITY o "opacity:0.5">]><svg><g style="&o;"/></svg>)x", true},
        {"<svg><g></svg>", true},  // not XML: unknown
    };
    for (const auto& [svg, layers] : cases) EXPECT_EQ(svg_draws_layers(svg), layers) << svg;
}

// What decides how far beyond its box a drawing can ink: markers in use (not "none", as drawing
// programs write), images and style sheet instructions are what the library's measure leaves out.
TEST(SvgFeatures, MarkersImagesAndStyleSheetInstructionsAreUnmeasured) {
    struct Case {
        const char* svg;
        bool layers, unmeasured, text;
    };
    // The three answers are independent, and doubt raises only those it can touch. A CSS escape
    // could spell any property, so it sets layers and unmeasured, but it cannot add a text element
    // and text stays false. A DOCTYPE or broken XML leaves the elements themselves in doubt, so
    // all three are set. The feImage case sets layers through its filter and unmeasured through
    // the image.
    const Case cases[] = {
        {R"x(<svg><path d="M0 0H9" style="fill:none;marker:none;stroke:#000"/></svg>)x", false, false, false},
        {R"x(<svg><path d="M0 0H9" marker-end="none"/></svg>)x", false, false, false},
        {R"x(<svg><path d="M0 0H9" style="marker-end : url(#m)"/></svg>)x", false, true, false},
        {R"x(<svg><path d="M0 0H9" marker-start="url(#m)"/></svg>)x", false, true, false},
        {R"x(<svg><style>path { marker: url(#m) }</style><path/></svg>)x", false, true, false},
        {R"x(<svg><path style="m\61rker:url(#m)"/></svg>)x", true, true, false},  // an escape: anything
        {R"x(<svg><image href="data:,"/></svg>)x", false, true, false},
        {R"x(<svg><filter id="f"><feImage href="#r"/></filter><rect filter="url(#f)"/></svg>)x", true, true, false},
        {R"x(<?xml-stylesheet href="data:text/css,x"?><svg/>)x", false, true, false},
        {R"x(<svg><g opacity="0.5"><text>Hi</text></g></svg>)x", true, false, true},
        {R"x(<!DOCTYPE svg><svg/>)x", true, true, true},  // entities could stand for anything
        {"<svg><g></svg>", true, true, true},            // not XML: unknown
    };
    for (const Case& c : cases) {
        const SvgFeatures f = svg_features(c.svg);
        EXPECT_EQ(f.layers, c.layers) << c.svg;
        EXPECT_EQ(f.unmeasured, c.unmeasured) << c.svg;
        EXPECT_EQ(f.text, c.text) << c.svg;
    }
}

// What a window cannot hold leaves the drawing to be drawn whole.
TEST(SvgWindowDocument, RefusesWhatAWindowCannotHold) {
    // One window serves the accepted document and all the refused ones, so each refusal below
    // comes from the document and not from the window's numbers.
    const SvgWindow window{40, 30, 10, 5, 4, 3};
    EXPECT_TRUE(svg_window_document(R"x(<svg width="40" height="30"><rect/></svg>)x", window));
    // Filters are refused as an attribute and also when spelled with a reference (&#102; is the
    // letter f). A transform on the root is refused in each of the three places it can be set:
    // attribute, style attribute and style sheet. The last two have a root that is not svg and
    // tags that do not match.
    const char* refused[] = {
        R"x(<svg><rect filter="url(#f)"/></svg>)x",
        R"x(<svg><rect style="&#102;ilter:url(#f)"/></svg>)x",
        R"x(<!DOCTYPE svg><svg/>)x",
        R"x(<svg transform="rotate(5)"/>)x",
        R"x(<svg style="transform:rotate(5deg)"/>)x",
        R"x(<svg><style>:root { transform: rotate(5deg) }</style></svg>)x",
        R"x(<g/>)x",
        "<svg><g></svg>",
    };
    for (const char* svg : refused) EXPECT_FALSE(svg_window_document(svg, window)) << svg;
}

TEST(Gunzip, MembersBoundsAndDamage) {
    std::string svgz = read_bytes(kFixtures + "layers.svgz");
    std::string svg = read_bytes(kFixtures + "layers.svg");
    EXPECT_EQ(gunzip(svgz, kMaxDataBytes), svg);
    // A gzip file may hold several members in a row, and their contents are joined.
    EXPECT_EQ(gunzip(svgz + svgz, kMaxDataBytes), svg + svg);
    // The bound is inclusive: output of exactly that many bytes passes, and one byte less room
    // fails instead of giving truncated text.
    EXPECT_EQ(gunzip(svgz, svg.size()), svg);
    EXPECT_FALSE(gunzip(svgz, svg.size() - 1));
    std::string damaged = svgz;
    // A gzip member ends in eight bytes of checksum and length, so the twelfth byte from the end
    // lies in the compressed data just ahead of them.
    damaged[damaged.size() - 12] ^= 0x55;
    EXPECT_FALSE(gunzip(damaged, kMaxDataBytes));
    EXPECT_FALSE(gunzip("\x1F\x8B", kMaxDataBytes));
    // The trailer states a size it need not have: six bytes claiming 2 GiB.
    EXPECT_FALSE(gunzip(std::string_view("\x1F\x8B\xFF\xFF\xFF\x7F", 6), kMaxDataBytes));
}

TEST(ParseSvg, SizesAndRefusals) {
    auto fonts = resources::FontDbState::build({});
    struct Case {
        std::string svg;
        std::optional<ImageSize> size;
    };
    // Absolute units convert at 96 pixels to the inch, so 1in and 72pt both give 96. A missing
    // side is taken from the viewBox as it stands, not scaled to keep the ratio: width 30 with a
    // 120 × 80 viewBox gives 30 × 80, not 30 × 20. With neither sides nor viewBox the size is 100
    // × 100.
    const Case cases[] = {
        {R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20"/>)", ImageSize{30, 20}},
        {R"(<svg xmlns="http://www.w3.org/2000/svg" width="1in" height="72pt"/>)", ImageSize{96, 96}},
        {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 80"/>)", ImageSize{120, 80}},
        {R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" viewBox="0 0 120 80"/>)", ImageSize{30, 80}},
        {R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", ImageSize{100, 100}},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"><title>caf\xE9</title></svg>", std::nullopt},
        {"not svg", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<ParsedSvg> parsed = parse_svg(c.svg, fonts);
        EXPECT_EQ(parsed.has_value(), c.size.has_value()) << c.svg;
        // The size is compared only when both sides have one, so a mismatch already reported above
        // does not go on to read an empty optional.
        if (parsed && c.size) {
            EXPECT_EQ(parsed->size, *c.size) << c.svg;
        }
    }
    // Compressed input inflating beyond the bound is refused.
    std::string svgz = read_bytes(kFixtures + "layers.svgz");
    EXPECT_TRUE(parse_svg(svgz, fonts));
    EXPECT_FALSE(parse_svg(svgz, fonts, 100));
}

TEST(ParseSvg, CheckedParseSaysWhatFailed) {
    auto fonts = resources::FontDbState::build({});
    std::string svgz = read_bytes(kFixtures + "layers.svgz");
    EXPECT_EQ(parse_svg_checked(svgz, fonts, 100).error().message, "damaged or oversized gzip data");
    EXPECT_EQ(parse_svg_checked("<svg><title>caf\xE9</title></svg>", fonts).error().message, "not UTF-8");
    auto malformed = parse_svg_checked("<svg xmlns='http://www.w3.org/2000/svg'><rect", fonts);
    // The message for malformed XML is only required to be non-empty, while the two refusals above
    // have their exact wording fixed.
    ASSERT_FALSE(malformed);
    EXPECT_FALSE(malformed.error().message.empty());
    EXPECT_TRUE(parse_svg_checked(svgz, fonts));
}

TEST(ParseSvg, LocalFilesAreNotPulledIn) {
    auto fonts = resources::FontDbState::build({});
    const std::string png = kFixtures + "palette_trns.png";
    // The same file is named as an absolute path, as a file URL and as a bare relative name, since
    // each could be resolved in its own way.
    for (const std::string& href : {png, "file://" + png, std::string("palette_trns.png")}) {
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                          R"(width="8" height="8"><image width="8" height="8" xlink:href=")" +
                          href + R"("/></svg>)";
        std::optional<ParsedSvg> parsed = parse_svg(svg, fonts);
        // A reference that is not followed does not fail the parse; the drawing loads without its
        // picture.
        ASSERT_TRUE(parsed) << href;
        // The image is the only thing in the drawing, so a single inked pixel would mean the file
        // had been read.
        EXPECT_EQ(testing::draw_svg(*parsed->tree, 8, 8).ink(), 0u) << href;
    }
    // The same picture embedded as data is drawn.
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><image width="8" height="8" )"
                      R"(href="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg=="/></svg>)";
    std::optional<ParsedSvg> parsed = parse_svg(svg, fonts);
    ASSERT_TRUE(parsed);
    // This is the control for the zero counts above: it shows that an image element does leave ink
    // when its data is available.
    EXPECT_GT(testing::draw_svg(*parsed->tree, 8, 8).ink(), 0u);
}

TEST(OpenRaster, EntryAndPixelBoundsCountAsUnreadable) {
    std::string ora = read_bytes(kFixtures + "stack.ora");
    auto layer_names = [](const CachedImage& image) {
        std::vector<std::string> names;
        for (const OraLayer& l : std::get<Ora>(image.content).layers) names.push_back(l.name);
        return names;
    };
    // Room for stack.xml (375 bytes) and the top layer, not for the bottom one (1774 bytes).
    std::optional<CachedImage> image = load_ora_from_data(ora, 1000);
    ASSERT_TRUE(image);
    // A layer that does not fit the bound is left out and the rest of the image still loads. The
    // labels are not cut down with it: three remain although one layer was read.
    EXPECT_EQ(layer_names(*image), (std::vector<std::string>{"top"}));
    EXPECT_EQ(image->layer_labels->size(), 3u);
    // Without stack.xml there is no image at all, so its 375 bytes are the least bound that works,
    // and a bound equal to an entry's size admits it.
    EXPECT_FALSE(load_ora_from_data(ora, 374));
    EXPECT_TRUE(load_ora_from_data(ora, 375));
    // The pixel bound applies to layers too: 2 × 2 passes, 24 × 20 does not.
    image = load_ora_from_data(ora, kMaxDataBytes, 4);
    ASSERT_TRUE(image);
    // The pixel bound is inclusive as well: the top layer has exactly 4 pixels, while the bottom
    // one has 480.
    EXPECT_EQ(layer_names(*image), (std::vector<std::string>{"top"}));
}

TEST(OpenRaster, DamagedArchivesGiveNothing) {
    std::string ora = read_bytes(kFixtures + "stack.ora");
    // A ZIP archive keeps its directory of entries at the end, so the first half has lost it. The
    // next input is nothing but the signature that opens an entry.
    EXPECT_FALSE(load_ora_from_data(ora.substr(0, ora.size() / 2)));
    EXPECT_FALSE(load_ora_from_data("PK\x03\x04"));
    EXPECT_FALSE(load_ora_from_data(read_bytes(kFixtures + "no_height.ora")));
}

}  // namespace
}  // namespace renderer_core::image_cache
