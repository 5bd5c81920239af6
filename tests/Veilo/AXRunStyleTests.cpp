/*
 * Checks how a run style, meaning a font with an optional colour, is derived from text attributes.
 * The table test hands attribute maps straight to the deriving function, while the fixture tests
 * reach it through simulated elements, by a range read or by a web-area read at an offset. A style
 * needs a font: without a usable one the result is empty, whatever colour is present.
 */
#include "tests/Veilo/AXTestSupport.hpp"

namespace axrun_style_tests {
using namespace veilo;

using platform::AXValue;
using platform::Color;
using platform::Font;
using platform::Range;

namespace {

// An absent argument leaves its key out instead of storing an empty value, so
// axFont("Lato-Regular", std::nullopt) yields a dictionary holding just AXFontName.
AXValue axFont(std::optional<std::string> name, std::optional<double> size) {
    AXValue::Dictionary d;
    if (name) d.emplace("AXFontName", AXValue(*name));
    if (size) d.emplace("AXFontSize", AXValue(*size));
    return AXValue(std::move(d));
}

}  // namespace

TEST(AXRunStyleFromAttributes, RichTextAttributesFirstThenAccessibilityOnes) {
    // Must come before the table is evaluated: a face name that is not known resolves to the
    // system font at the requested size, as the NoSuchFace-Bold case expects.
    Font::registerFontName("Lato-Regular");
    const Color red{1, 0, 0, 1};
    const Color blue{0, 0, 1, 1};
    struct Case {
        const char* name;
        std::map<std::string, AXValue> attributes;
        std::optional<RunStyle> expected;
    };
    const std::vector<Case> cases = {
        {"font object, no colour", {{"NSFont", AXValue(Font{"Menlo", 11})}}, RunStyle{Font{"Menlo", 11}, std::nullopt}},
        {"font object wins over accessibility font",
         {{"NSFont", AXValue(Font{"Menlo", 11})}, {"AXFont", axFont("Lato-Regular", 20)}, {"NSColor", AXValue(red)}},
         RunStyle{Font{"Menlo", 11}, red}},
        {"known face by name", {{"AXFont", axFont("Lato-Regular", 14)}}, RunStyle{Font{"Lato-Regular", 14}, std::nullopt}},
        {"unknown face gives the system font",
         {{"AXFont", axFont("NoSuchFace-Bold", 15)}, {"AXForegroundColor", AXValue(blue)}},
         RunStyle{Font::systemFont(15), blue}},
        {"no size, no style", {{"AXFont", axFont("Lato-Regular", std::nullopt)}, {"NSColor", AXValue(red)}}, std::nullopt},
        {"colour alone is no style", {{"NSColor", AXValue(red)}}, std::nullopt},
        {"font attribute that is not a dictionary", {{"AXFont", AXValue("Lato")}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AX::detail::runStyle(c.attributes), c.expected);
    }
}

struct AXRunStyle : AXTest {
    platform::sim::SimApplicationPtr app;
    void SetUp() override {
        // The base set-up goes first because it puts accessibility calls on virtual time before
        // the application is added.
        AXTest::SetUp();
        app = addApp(9401, "com.example.Styles");
    }
};

TEST_F(AXRunStyle, EmptyRangeReadsTheCharacterAtItsLocation) {
    auto field = addElement(app, "AXTextArea");
    field->setText("plain BOLD");
    // The runs meet at offset 5, the space, which belongs to the bold run.
    field->setTextRuns({{Range{0, 5}, {{"NSFont", AXValue(Font{"Helvetica", 12})}}},
                        {Range{5, 5}, {{"NSFont", AXValue(Font{"Helvetica-Bold", 12})}}}});
    // An empty range takes the character after its location: 5 is the first offset of the bold
    // run, 4 the last of the plain one.
    EXPECT_EQ(AX::runStyle({5, 0}, handle(field))->font, (Font{"Helvetica-Bold", 12}));
    EXPECT_EQ(AX::runStyle({4, 0}, handle(field))->font, (Font{"Helvetica", 12}));
    EXPECT_EQ(AX::fontForRange({6, 0}, handle(field)), (Font{"Helvetica-Bold", 12}));

    // A field that is not a web area and gives no attributed text has no style.
    auto label = addElement(app, "AXStaticText");
    EXPECT_FALSE(AX::runStyle({0, 1}, handle(label)));
    EXPECT_FALSE(AX::fontForRange({0, 1}, handle(label)));
}

TEST_F(AXRunStyle, WebAreaStyleAtAnOffsetClampsIntoTheText) {
    auto web = addElement(app, "AXWebArea");
    web->setText("abc");
    // The web-area route requires a settable AXValue; the end of this test turns it off and gets
    // no style.
    web->setSettable("AXValue", true);
    web->setTextRuns({{Range{0, 1}, {{"NSFont", AXValue(Font{"First", 10})}}},
                      {Range{1, 1}, {{"NSFont", AXValue(Font{"Middle", 10})}}},
                      {Range{2, 1}, {{"NSFont", AXValue(Font{"Last", 10})}}}});
    EXPECT_EQ(AX::webAreaRunStyle(1, handle(web))->font.fontName, "Middle");
    // The text has offsets 0 to 2, so 99 is read as 2 and -4 as 0.
    EXPECT_EQ(AX::webAreaRunStyle(99, handle(web))->font.fontName, "Last");
    EXPECT_EQ(AX::webAreaRunStyle(-4, handle(web))->font.fontName, "First");

    // The web-area route is the fallback of the ranged read: the range read fails out of bounds.
    EXPECT_EQ(AX::runStyle({50, 0}, handle(web))->font.fontName, "Last");

    web->setSettable("AXValue", false);
    EXPECT_FALSE(AX::webAreaRunStyle(1, handle(web)));
}

}  // namespace axrun_style_tests
