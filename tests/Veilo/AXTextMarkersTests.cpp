/*
 * Exercises reading and selecting text in a web area, where positions can be counted in two ways:
 * as UTF-16 string offsets or as marker indices. The fixture's text contains an emoji, so the two
 * drift apart by one after it once markers count graphemes. Selections are given in string
 * offsets, translated to markers when needed, then read back to confirm them; log lines reveal
 * which path was taken.
 */
#include "tests/Veilo/AXTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace axtext_markers_tests {
using namespace veilo;

using platform::Range;

namespace {
// "Hi 😀 there": the emoji takes two UTF-16 units but one marker position when markers count
// characters.
const std::string kText = "Hi \xF0\x9F\x98\x80 there";
}  // namespace

struct AXTextMarkers : AXTest {
    platform::sim::SimElementPtr web;
    void SetUp() override {
        AXTest::SetUp();
        // The application is not kept; a test that needs it again looks it up by its pid, 9301.
        auto app = addApp(9301, "com.google.Chrome");
        web = addElement(app, "AXWebArea");
        web->setText(kText);
        web->setSettable("AXValue", true);
    }
};

TEST_F(AXTextMarkers, TextAndCaretInBothOffsetSpaces) {
    web->setSelection({6, 0});  // after "Hi 😀 "
    EXPECT_EQ(AX::webAreaText(handle(web)), kText);
    EXPECT_EQ(AX::webAreaCaretOffset(handle(web)), 6);
    EXPECT_EQ(AX::webAreaCaretStringOffset(handle(web)), 6);

    // The emoji at string offsets 3 and 4 now takes one marker position, so string offset 6
    // becomes marker 5.
    web->setMarkersCountGraphemes(true);
    EXPECT_EQ(AX::webAreaCaretOffset(handle(web)), 5);
    EXPECT_EQ(AX::webAreaCaretStringOffset(handle(web)), 6);
    // The flag picks the offset space of the caret: true gives the string offset 6, false the
    // marker offset 5.
    EXPECT_EQ(AX::webAreaTextAndCaret(handle(web), true), (AX::WebAreaTextAndCaret{kText, 6}));
    EXPECT_EQ(AX::webAreaTextAndCaret(handle(web), false), (AX::WebAreaTextAndCaret{kText, 5}));
}

TEST_F(AXTextMarkers, SelectionWithoutSkewUsesStringOffsets) {
    testsupport::ScopedLogCapture logs;
    EXPECT_TRUE(AX::setWebAreaSelection({6, 5}, handle(web)));
    EXPECT_EQ(web->selection(), (Range{6, 5}));
    // With equal offset spaces no translation is logged, which tells this path from the searching
    // one.
    EXPECT_FALSE(logs.contains("\u2192 marker"));
    EXPECT_EQ(AX::webAreaMarkerSkew({0, 11}, handle(web)), 0);
}

TEST_F(AXTextMarkers, SkewedSelectionSearchesTheMarkerIndices) {
    testsupport::ScopedLogCapture logs;
    web->setMarkersCountGraphemes(true);
    EXPECT_TRUE(AX::setWebAreaSelection({6, 5}, handle(web)));
    EXPECT_EQ(web->selection(), (Range{6, 5}));
    EXPECT_TRUE(logs.contains("marker select: string 6\u202611 \u2192 marker 5\u202610"));
    // The skew is string length minus marker length: the emoji is 2 units but 1 marker, while
    // "there" is 5 in both.
    EXPECT_EQ(AX::webAreaMarkerSkew({3, 2}, handle(web)), 1);
    EXPECT_EQ(AX::webAreaMarkerSkew({6, 5}, handle(web)), 0);
}

TEST_F(AXTextMarkers, OffsetInsideACharacterHasNoMarker) {
    testsupport::ScopedLogCapture logs;
    web->setMarkersCountGraphemes(true);
    // The range ends at offset 4, between the emoji's two units, where no marker index exists; the
    // call fails rather than rounding.
    EXPECT_FALSE(AX::setWebAreaSelection({3, 1}, handle(web)));
    EXPECT_TRUE(logs.contains("marker select: no marker index for string 3\u20264"));
    EXPECT_FALSE(AX::webAreaMarkerSkew({3, 1}, handle(web)));
}

TEST_F(AXTextMarkers, ClampedSelectionFailsItsReadback) {
    testsupport::ScopedLogCapture logs;
    // The element keeps at most 2 units of a selection, so the 5 requested are not confirmed by
    // the readback.
    web->setSelectionClamp(2);
    EXPECT_FALSE(AX::setWebAreaSelection({6, 5}, handle(web)));
    EXPECT_TRUE(logs.contains("marker select: readback 2 != 5"));
}

TEST_F(AXTextMarkers, OnlySettableWebAreasAreSelected) {
    web->setSettable("AXValue", false);
    EXPECT_FALSE(AX::setWebAreaSelection({0, 1}, handle(web)));
    auto field = addElement(desktop->application(9301), "AXTextArea");
    field->setText("abc");
    EXPECT_FALSE(AX::setWebAreaSelection({0, 1}, handle(field)));
    // For an element that is not a web area the skew is 0, not an empty result as for an offset
    // without a marker.
    EXPECT_EQ(AX::webAreaMarkerSkew({0, 1}, handle(field)), 0);
    EXPECT_FALSE(AX::webAreaText(handle(field)));
}

}  // namespace axtext_markers_tests
