/*
 * Checks what the AX wrappers answer for a simulated desktop, from typed attribute reads to text,
 * selections, focus, window numbers and bounds. A test gives applications and elements their
 * attributes or faults through the simulator, passes handles to the wrappers, and compares the
 * answers, the simulator's state or the time-out count. An absent answer and an empty one are
 * different results here. The focus tests share a remembered process id that outlives a single
 * test, so they can't assume its starting value.
 */
#include <unistd.h>

#include "tests/Veilo/AXTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace axattributes_tests {
using namespace veilo;

using platform::AXValue;
using platform::Range;
using platform::sim::SimElement;

using AXAttributes = AXTest;

TEST_F(AXAttributes, TypedReadsAnswerOnlyTheirType) {
    auto app = addApp(9201, "com.example.Types");
    auto e = addElement(app, "AXGroup");
    e->set("AXTitle", "Inbox");
    e->set("AXCount", 3.0);
    e->set("AXRatio", 2.5);
    e->set("AXPosition", platform::Point{4, 5});
    EXPECT_EQ(AX::copyAttribute<std::string>(handle(e), "AXTitle"), "Inbox");
    EXPECT_FALSE(AX::copyAttribute<std::string>(handle(e), "AXCount"));
    // The number 3.0 has no fraction and so reads as the integer 3; 2.5 below would lose its
    // fraction and gives no answer.
    EXPECT_EQ(AX::copyAttribute<std::int64_t>(handle(e), "AXCount"), 3);
    EXPECT_FALSE(AX::copyAttribute<std::int64_t>(handle(e), "AXRatio"));
    EXPECT_EQ(AX::copyAttribute<platform::AXNumber>(handle(e), "AXRatio")->doubleValue(), 2.5);
    EXPECT_FALSE(AX::size(handle(e)));
    EXPECT_EQ(AX::position(handle(e)), (platform::Point{4, 5}));
    EXPECT_FALSE(AX::copyElement(handle(e), "AXTitle"));
    EXPECT_TRUE(AX::copyElements(handle(e), "AXTitle").empty());
    EXPECT_EQ(AX::copyElements(handle(app->windows().front()), "AXChildren"), std::vector<AX::Element>{handle(e)});
}

TEST_F(AXAttributes, StringValueFallsBackToAttributedTextThenToRangeReads) {
    auto app = addApp(9202, "com.example.Values");

    auto rich = addElement(app, "AXStaticText");
    rich->set("AXValue", platform::AXAttributedString{"styled text", {}});
    EXPECT_EQ(AX::stringValue(handle(rich)), "styled text");

    // A settable text area with an empty value but a character count reads its text by range.
    auto area = addElement(app, "AXTextArea");
    area->set("AXNumberOfCharacters", 12);
    area->setStringForRange({0, 12}, "twelve chars");
    EXPECT_EQ(AX::stringValue(handle(area)), "twelve chars");
    // The range read now answers with an empty string, which must come back as empty text and not
    // as an absent value.
    area->setStringForRange({0, 12}, "");
    EXPECT_EQ(AX::stringValue(handle(area)), "");

    // Not settable and empty: the empty value, without reading the role.
    auto fixed = addElement(app, "AXTextField");
    fixed->setSettable("AXValue", false);
    // Reading the role would exceed the 0.3 s limit of an attribute read and count a time-out, so
    // the zero below proves that the role was not read.
    fixed->setLatency("AXRole", platform::Seconds(10));
    EXPECT_EQ(AX::stringValue(handle(fixed)), "");
    EXPECT_EQ(AX::axTimeouts(), 0);

    // A settable web area with an empty value gives its marker text.
    auto web = addElement(app, "AXWebArea");
    web->set("AXValue", "");
    web->setText("page text");
    web->setSettable("AXValue", true);
    EXPECT_EQ(AX::stringValue(handle(web)), "page text");
}

TEST_F(AXAttributes, NumberOfCharactersTakesAFractionalNumberAsAnInteger) {
    auto app = addApp(9203, "com.example.Count");
    auto area = addElement(app, "AXTextArea");
    // The fraction is cut off, not rounded to 13; the strict integer read through copyAttribute
    // gives no answer for a fractional number.
    area->set("AXNumberOfCharacters", 12.7);
    EXPECT_EQ(AX::numberOfCharacters(handle(area)), 12);
}

TEST_F(AXAttributes, WebAreaSelectionFallsBackToTheMarkerCaret) {
    auto app = addApp(9204, "com.example.Browser");
    auto web = addElement(app, "AXWebArea");
    web->setText("hello world");
    // The attribute claims a caret at 0 while the simulated selection stands at 6. The marker
    // caret wins while the value is settable; once it isn't, the attribute's own range is
    // answered.
    web->set("AXSelectedTextRange", Range{0, 0});
    web->setSelection({6, 0});
    web->setSettable("AXValue", true);
    EXPECT_EQ(AX::selectedTextRange(handle(web)), (Range{6, 0}));
    web->setSettable("AXValue", false);
    EXPECT_EQ(AX::selectedTextRange(handle(web)), (Range{0, 0}));

    auto field = addElement(app, "AXTextField");
    field->setText("abc");
    field->setSelection({0, 0});
    EXPECT_EQ(AX::selectedTextRange(handle(field)), (Range{0, 0}));
}

TEST_F(AXAttributes, SystemWideFocusNeverAnswersForThisProcess) {
    auto self = desktop->addApplication({AX::selfPid(), "com.marlow.Marlow", "Marlow", std::nullopt});
    desktop->activate(AX::selfPid());
    // An unchanged count shows that our own process is turned away before a single accessibility
    // call is made.
    const auto calls = desktop->callCount();
    EXPECT_FALSE(AX::systemWideFocusedElement());
    EXPECT_EQ(desktop->callCount(), calls);

    // Another application is frontmost but the focus lies in one of our own panels.
    auto ours = self->addWindow(SimElement::make("AXWindow"))->addChild(SimElement::make("AXTextField"));
    auto other = addApp(9205, "com.example.Other");
    other->focus(ours);
    EXPECT_FALSE(AX::systemWideFocusedElement());
    // Dropping an element of our own process must not mark the frontmost application as one whose
    // system-wide focus fails.
    EXPECT_NE(AX::systemWideFocusBlacklistPid(), 9205);
}

TEST_F(AXAttributes, SystemWideFocusFallsBackToTheApplicationElement) {
    // The remembered process lives as long as the process: start from another application's.
    addApp(9299, "com.example.Elsewhere")->setSystemWideFocusFails(true);
    AX::systemWideFocusedElement();
    // The rest of the test watches this id change from 9299 to 9206, so it can't go on from
    // another start.
    ASSERT_EQ(AX::systemWideFocusBlacklistPid(), 9299);

    auto app = addApp(9206, "com.example.Electron");
    auto field = addElement(app, "AXTextArea");
    app->focus(field);
    EXPECT_EQ(AX::systemWideFocusedElement(), handle(field));
    EXPECT_NE(AX::systemWideFocusBlacklistPid(), 9206);

    // The system-wide element fails for this application: it is remembered and the application
    // element answers from then on.
    app->setSystemWideFocusFails(true);
    EXPECT_EQ(AX::systemWideFocusedElement(), handle(field));
    EXPECT_EQ(AX::systemWideFocusBlacklistPid(), 9206);
    // The system-wide element works again, yet the id stays remembered and the answer is the same.
    app->setSystemWideFocusFails(false);
    EXPECT_EQ(AX::systemWideFocusedElement(), handle(field));
    EXPECT_EQ(AX::systemWideFocusBlacklistPid(), 9206);

    // When the application element fails too, the tree is asked for and the answer is absent.
    app->setFocusNeedsManualAccessibility(true);
    // The failed read writes AXManualAccessibility to the application but still answers nothing;
    // the next read finds the focus because that write is in place.
    EXPECT_FALSE(AX::systemWideFocusedElement());
    ASSERT_EQ(app->applicationWrites().size(), 1u);
    EXPECT_EQ(app->applicationWrites()[0].attribute, "AXManualAccessibility");
    EXPECT_EQ(app->applicationWrites()[0].value, AXValue(true));
    EXPECT_EQ(AX::systemWideFocusedElement(), handle(field));
}

TEST_F(AXAttributes, SystemWideFocusWithoutFrontmostApplication) {
    desktop->activate(std::nullopt);
    EXPECT_FALSE(AX::systemWideFocusedElement());
}

TEST_F(AXAttributes, VerifiedSelectionFailsWhenTheHostMovesIt) {
    testsupport::ScopedLogCapture logs;
    auto app = addApp(9207, "com.example.Clamp");
    auto field = addElement(app, "AXTextArea");
    field->setText("hello world");
    EXPECT_TRUE(AX::selectRangeByOffsetVerified({2, 3}, handle(field)));
    EXPECT_EQ(field->selection(), (Range{2, 3}));
    // The host now cuts a selection to one character: asking for {2, 3} reads back as {2, 1}, so
    // the verified call fails.
    field->setSelectionClamp(1);
    EXPECT_FALSE(AX::selectRangeByOffsetVerified({2, 3}, handle(field)));
    EXPECT_TRUE(logs.contains("offset select: readback 2+1 != 2+3"));
    EXPECT_TRUE(AX::setSelectedTextRange({0, 1}, handle(field)));
    EXPECT_FALSE(AX::setSelectedTextRange({0, 1}, handle(app->windows().front())));
}

TEST_F(AXAttributes, WindowNumberZeroIsNoWindow) {
    auto app = desktop->addApplication({9208, "com.example.Windows", "W", std::nullopt});
    auto zero = app->addWindow(SimElement::make("AXWindow"), 0u)->addChild(SimElement::make("AXButton"));
    auto numbered = app->addWindow(SimElement::make("AXWindow"), 77u)->addChild(SimElement::make("AXButton"));
    // The button is asked for the number of the window that holds it; 0 counts as no number, while
    // 77 passes through.
    EXPECT_FALSE(AX::windowID(handle(zero)));
    EXPECT_EQ(AX::windowID(handle(numbered)), 77u);
}

TEST_F(AXAttributes, AttributeNamesAndBounds) {
    auto app = addApp(9209, "com.example.Names");
    auto field = addElement(app, "AXTextField");
    field->setText("abc");
    field->setFrame(platform::Rect::make(10, 20, 100, 16));
    const auto names = AX::attributeNames(handle(field));
    EXPECT_NE(std::find(names.begin(), names.end(), "AXValue"), names.end());
    // Each simulated character is 7 wide here: index 1 starts at 10 + 1 * 7 = 17 and one character
    // spans 7, at the frame's own y and height.
    EXPECT_EQ(AX::boundsForRange({1, 1}, handle(field)), platform::Rect::make(17, 20, 7, 16));
    EXPECT_EQ(AX::stringForRange({1, 2}, handle(field)), "bc");
    // The range ends at 2 + 5 = 7, past the three characters, and gives no answer instead of a
    // shortened "c".
    EXPECT_FALSE(AX::stringForRange({2, 5}, handle(field)));
}

}  // namespace axattributes_tests
