/*
 * Follows the ladder by which getActiveInputText finds the text of the focused field: value,
 * selected text, editable fields of a web area, values below the field, window dump, then screen
 * recognition. Fields in document style leave that path early for a bounded read around the caret.
 * Each test builds one window on the simulated desktop, focuses an element that offers text at a
 * chosen rung, and checks both the answer and the logged strategy. The log matters because two
 * rungs could return the same words. Counts in the log are taken before cleanup, so they can
 * exceed the length of the answer.
 */
#include <unistd.h>

#include "tests/Veilo/AXTestSupport.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "Veilo/GhostOverlay.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/desktop/Screens.hpp"
#include "platform/desktop/View.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/LogCapture.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"

namespace focused_field_text_tests {
using namespace marlow::accessibility;
using platform::Rect;
using platform::sim::SimElement;
using platform::sim::SimElementPtr;

namespace {

// Shared by all tests here, so a test that opens the application again must first remove the old
// one.
constexpr std::int32_t pid = 9801;

}  // namespace

TEST(FocusedFieldCleanup, NormalisesEveryReadersText) {
    struct Case {
        std::string in, out;
    };
    // The rules act together. CR LF is one break, as the single line feed after "Hello" shows;
    // lone CR and the Unicode line and paragraph separators also become line feeds. Runs of three
    // or more breaks shrink to two, while two stay. Object replacement characters and byte order
    // marks vanish wherever they stand, and the ends are trimmed, separators included.
    const std::vector<Case> cases = {
        {"Hello\r\nworld\xE2\x80\xA8" "again\n\n\n\nEnd", "Hello\nworld\nagain\n\nEnd"},
        {"  \n ", ""},
        {"\xEF\xBB\xBF\xEF\xBF\xBC\xEF\xBB\xBF", ""},
        {"a\xEF\xBF\xBC" "b\xEF\xBB\xBF", "ab"},
        {"one\rtwo\xE2\x80\xA9three", "one\ntwo\nthree"},
        {"x\n\n\ny\n\nz", "x\n\ny\n\nz"},
        {"\xE2\x80\xA8 padded \xE2\x80\xA9", "padded"},
        {"a\r\n\r\n\r\nb", "a\n\nb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(AccessibilityReader::cleanup(c.in), c.out);
    }
}

struct FocusedFieldText : AXTest {
    platform::sim::SimApplicationPtr app;
    SimElementPtr window;
    // Collects for the whole test and is not reset between reads, so a test that reads several
    // times needs messages that differ from one read to the next.
    platform::testkit::ScopedLogCapture log;

    void SetUp() override {
        AXTest::SetUp();
        // The overlay's window number is static state that outlives a test. It is cleared here and
        // again in TearDown, so a panel registered by one test cannot change what another
        // recognises.
        veilo::GhostOverlay::setWindowID(0);
    }
    void TearDown() override {
        veilo::GhostOverlay::setWindowID(0);
        AXTest::TearDown();
    }
    // Leaves the application frontmost with an empty window and nothing focused; `field` supplies
    // the focus. The window is 600 points tall, which is the height that the document-style tests
    // below measure against.
    void open(std::string bundleID = "com.example.Notes") {
        app = desktop->addApplication({pid, std::move(bundleID), "Notes", std::nullopt});
        window = SimElement::make("AXWindow");
        window->setFrame(Rect::make(100, 100, 800, 600));
        app->addWindow(window, 301);
        desktop->activate(pid);
    }
    // Focus moves to each new field, so the last call decides what is read. Elements added
    // straight to `window` stay unfocused and serve as surroundings.
    SimElementPtr field(std::string role, Rect frame = Rect::make(120, 200, 600, 40)) {
        auto e = window->addChild(SimElement::make(std::move(role)));
        e->setFrame(frame);
        app->focus(e);
        return e;
    }
};

TEST_F(FocusedFieldText, NoFocusedElementGivesNothing) {
    open();
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "");
    EXPECT_TRUE(log.contains("no system-wide focused element (trusted=true)"));
}

// A value that is present ends the ladder even if nothing is left of it after cleanup. The logged
// 4 is the raw length of two spaces, a line feed and a space.
TEST_F(FocusedFieldText, TheValueWinsEvenWhenItCleansToNothing) {
    open();
    auto f = field("AXTextField");
    f->setText("  \n ");
    f->set("AXSelectedText", "not this");
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "");
    EXPECT_TRUE(log.contains("strategy=AXValue chars=4 role=AXTextField"));
    EXPECT_FALSE(log.contains("AXSelectedText"));
}

TEST_F(FocusedFieldText, ValueLineBreaksAreUnified) {
    open();
    field("AXTextArea")->setText("Hello\r\nworld\xE2\x80\xA8" "again\n\n\n\nEnd");
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "Hello\nworld\nagain\n\nEnd");
}

TEST_F(FocusedFieldText, SelectedTextWhenThereIsNoValue) {
    open();
    field("AXGroup")->set("AXSelectedText", " picked ");
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "picked");
    // Eight characters, because the two outer spaces are counted before they are trimmed.
    EXPECT_TRUE(log.contains("strategy=AXSelectedText chars=8 role=AXGroup"));
}

TEST_F(FocusedFieldText, WebAreaCollectsItsEditableFieldsInDocumentOrder) {
    open("com.google.Chrome");
    auto area = field("AXWebArea");
    area->addChild(SimElement::make("AXTextField"))->setText("Hi");
    area->addChild(SimElement::make("AXGroup"))->addChild(SimElement::make("AXTextArea"))->setText("there\n");
    // "Hi" receives a line feed and "there" keeps the one it has, so values are separated without
    // doubling a break.
    EXPECT_EQ(AccessibilityReader::findEditableInWebArea(handle(area)), "Hi\nthere\n");
    // A value ending in CR LF does not end in a line feed: one is added.
    area->addChild(SimElement::make("AXTextField"))->setText("Bye\r\n");
    EXPECT_EQ(AccessibilityReader::findEditableInWebArea(handle(area)), "Hi\nthere\nBye\r\n\n");
    // Takes the third field away again, so the full read sees only the first two: nine characters
    // with both line feeds, the last of which cleanup trims.
    area->removeChild(area->children().back());
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "Hi\nthere");
    EXPECT_TRUE(log.contains("strategy=webArea chars=9"));
}

TEST_F(FocusedFieldText, RecursiveValueBelowTheField) {
    open();
    auto f = field("AXGroup");
    f->addChild(SimElement::make("AXGroup"))->addChild(SimElement::make("AXStaticText"))->set("AXValue", "deep text");
    // A sibling of the field, not a child. It must not be picked up, since this rung searches only
    // below the focused element.
    window->addChild(SimElement::make("AXStaticText"))->set("AXValue", "elsewhere");
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "deep text");
    EXPECT_TRUE(log.contains("findFirstValue: root children=1"));
    EXPECT_TRUE(log.contains("strategy=recursiveValue chars=9"));
}

TEST_F(FocusedFieldText, WindowDumpWhenTheFieldHoldsNothing) {
    open();
    field("AXGroup");
    window->addChild(SimElement::make("AXStaticText"))->set("AXValue", "Window words");
    // The button's title must stay out of the answer, because the dump passes over toolbars. The
    // 13 logged characters are the 12 of "Window words" and its line feed.
    window->addChild(SimElement::make("AXToolbar"))->addChild(SimElement::make("AXButton"))->setTitle("Chrome");
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "Window words");
    EXPECT_TRUE(log.contains("strategy=windowDump chars=13"));
}

TEST_F(FocusedFieldText, RecognisesAFieldThatDrawsButDoesNotExposeItsText) {
    open();
    auto f = field("AXTextArea", Rect::make(120, 200, 640, 60));
    // The text is drawn on the screen but is not readable as a value, so the earlier rungs come
    // back empty and only recognition can supply it.
    f->setDrawnTextOnly("Meeting moved to Thursday afternoon");
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "Meeting moved to Thursday afternoon");
    EXPECT_TRUE(log.contains("strategy=ocrDraft chars=35"));
}

TEST_F(FocusedFieldText, RecognitionReadsBelowTheOverlayPanel) {
    open();
    auto f = field("AXTextArea", Rect::make(120, 200, 640, 60));
    f->setDrawnTextOnly("Meeting moved to Thursday afternoon");
    // An opaque panel of this program over the field.
    auto& server = env.desktop().windowServer();
    auto panel = server.makePanel(env.sharedRunner());
    auto view = std::make_shared<platform::View>();
    view->setBackgroundColor(platform::Color{0.2, 0.4, 0.9, 1});
    panel->setContentView(view);
    panel->setLevel(platform::WindowLevel::forKey(14));
    // The rectangle reaches 10 points beyond the field on each side, so no part of the text shows.
    // It is written in accessibility coordinates like the field's frame and converted for the
    // panel.
    panel->setFrame(platform::ScreenGeometry::axToScreen(Rect::make(110, 190, 660, 80), 900));
    panel->orderFront();
    // Not known as the overlay: the panel hides the field's text.
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "");
    // Once the panel is known as the overlay, recognition looks beneath it. Nothing else changes
    // between the two reads, so the number alone makes the difference.
    veilo::GhostOverlay::setWindowID(panel->windowNumber());
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "Meeting moved to Thursday afternoon");
}

TEST_F(FocusedFieldText, SmallFieldsAreNotRecognised) {
    open();
    // At 40 by 10 points the field is too small for recognition, so its drawn text stays unread
    // and the ladder ends with the message that nothing was extracted.
    field("AXTextArea", Rect::make(120, 200, 40, 10))->setDrawnTextOnly("Hi");
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "");
    EXPECT_TRUE(log.contains("no text extracted \u2014 role=AXTextArea attrs="));
}

TEST_F(FocusedFieldText, DocumentRangeReadIsBoundedAroundTheCaret) {
    // The read starts 2,000 units before the selection, but not below 0, and ends where the
    // selection ends, but at most 4,000 units after the start. For {3000, 3000} that gives a start
    // of 1,000 and an end of 5,000 instead of 6,000.
    struct Case {
        std::int64_t location, length;
        std::int64_t from, to;
    };
    // Caret at 5,000: 3,000…5,000. Caret 1,500 with 100 selected: 0…1,600. 3,000 + 3,000: capped at 4,000 units.
    for (const auto& c : {Case{5000, 0, 3000, 5000}, Case{1500, 100, 0, 1600}, Case{3000, 3000, 1000, 5000}}) {
        SCOPED_TRACE(c.location);
        desktop->removeApplication(pid);
        open();
        std::string text;
        // The letter changes every 250 units, so a range that starts or ends in the wrong place
        // gives a different string and not just another stretch of the same letter.
        for (int i = 0; i < 7000; ++i) text += static_cast<char>('a' + (i / 250) % 26);
        auto doc = field("AXTextArea", Rect::make(100, 100, 800, 2400));  // taller than 2,000 pt
        doc->setText(text);
        doc->setSelection({c.location, c.length});
        EXPECT_EQ(AccessibilityReader::getActiveInputText(), text.substr(static_cast<std::size_t>(c.from), static_cast<std::size_t>(c.to - c.from)));
        // The three lengths, 2,000, 1,600 and 4,000, all differ, so a message left in the log by
        // an earlier case cannot satisfy a later one.
        EXPECT_TRUE(log.contains("strategy=docRangeRead chars=" + std::to_string(c.to - c.from) + " role=AXTextArea"));
    }
}

TEST_F(FocusedFieldText, DocumentWhoseRangeReadFailsIsRecognisedAndNothingElseIsTried) {
    open();
    // 90% of the window's height; no selection range, but a selected text the ladder must not use.
    auto doc = field("AXGroup", Rect::make(100, 100, 800, 540));
    doc->set("AXSelectedText", "unused");
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "");
    EXPECT_TRUE(log.contains("getActiveInputText: document-style, range read failed \u2014 trying OCR"));
    // The message that closes the ordinary ladder is missing, which shows that a failed document
    // read returns at once and does not fall through to the selected text.
    EXPECT_FALSE(log.contains("no text extracted"));
}

TEST_F(FocusedFieldText, DocumentStyleWebAreaGoesOnToTheWebAreaRung) {
    open("com.google.Chrome");
    // At 590 of the window's 600 points this is document style too. Unlike the group in the test
    // above, a web area may go on down the ladder when its range read fails.
    auto area = field("AXWebArea", Rect::make(100, 100, 800, 590));
    area->addChild(SimElement::make("AXTextArea"))->setText("Body text");
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "Body text");
    EXPECT_TRUE(log.contains("strategy=webArea"));
}

TEST_F(FocusedFieldText, ExpensiveFallbacksAreSkippedWhereTheProfileForbidsThem) {
    // Slack is an Electron application.
    open("com.tinyspeck.slackmacgap");
    auto f = field("AXGroup");
    // The same arrangement gives its text through the recursive search in an application whose
    // profile allows it. Here the ladder still runs to its end, but without that rung.
    f->addChild(SimElement::make("AXStaticText"))->set("AXValue", "hidden below");
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "");
    EXPECT_FALSE(log.contains("strategy=recursiveValue"));
    EXPECT_TRUE(log.contains("no text extracted \u2014 role=AXGroup attrs="));
}

TEST_F(FocusedFieldText, DocumentRecognitionHonoursTheSkipFlag) {
    for (std::string bundleID : {"com.example.Notes", "com.tinyspeck.slackmacgap"}) {
        SCOPED_TRACE(bundleID);
        desktop->removeApplication(pid);
        open(bundleID);
        // 560 of 600 points is about 93%, so both applications take the document path with an
        // identical field. Only the bundle identifier, and with it the profile, decides whether
        // recognition runs.
        auto doc = field("AXTextArea", Rect::make(120, 110, 640, 560));
        doc->setDrawnTextOnly("Meeting moved to Thursday afternoon");
        const bool skips = bundleID == "com.tinyspeck.slackmacgap";
        EXPECT_EQ(AccessibilityReader::getActiveInputText(), skips ? "" : "Meeting moved to Thursday afternoon");
    }
}

TEST_F(FocusedFieldText, EnhancedAccessibilityIsAskedForOnEveryRead) {
    open("com.microsoft.Word");
    field("AXTextArea")->setText("Doc");
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "Doc");
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "Doc");
    // Two reads must leave exactly two writes. This catches both a request that is remembered
    // after the first read and one that is sent twice within a read.
    int writes = 0;
    for (const auto& w : app->applicationWrites()) writes += w.attribute == "AXEnhancedUserInterface" ? 1 : 0;
    EXPECT_EQ(writes, 2);
}

TEST_F(FocusedFieldText, SecureFieldsGiveNoText) {
    open();
    auto f = field("AXTextField");
    // The text is then offered through the value, the string for a range and the selection, so no
    // route may return it. The log must not contain it either.
    f->setSubrole("AXSecureTextField");
    f->setText("hunter2");
    f->setStringForRange({0, 7}, "hunter2");
    f->setSelection({0, 7});
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "");
    EXPECT_FALSE(log.contains("hunter2"));
}

TEST_F(FocusedFieldText, UnreadableRoleIsUnknown) {
    open();
    auto f = field("AXTextField");
    f->setText("Typed");
    // The role answers too slowly to be used. That costs only the role in the log message; the
    // value is still read and returned.
    f->setLatency("AXRole", platform::Seconds(5));
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "Typed");
    EXPECT_TRUE(log.contains("role=unknown"));
}

TEST_F(FocusedFieldText, PageInlineCompletionIsCutFromTheValueWhereTheProfileAsks) {
    open("com.google.Chrome");
    auto area = window->addChild(SimElement::make("AXWebArea"));
    area->set("AXURL", platform::AXURL{std::string("https://mail.google.com/mail/u/0/")});
    auto body = area->addChild(SimElement::make("AXTextArea"));
    body->setFrame(Rect::make(120, 200, 600, 40));
    body->setText("Thanks for the quick reply");
    // The caret sits at 14, the length of "Thanks for the". The value also holds the proposed
    // words after it, as a page does when it inserts its own completion into the field.
    body->setSelection({14, 0});
    auto typed = body->addChild(SimElement::make("AXStaticText"));
    typed->set("AXValue", "Thanks for the");
    typed->setFrame(Rect::make(120, 200, 100, 16));
    // Starts at x 220, exactly where the typed run ends, so typed and proposed text are separate
    // elements side by side on one line.
    auto proposal = body->addChild(SimElement::make("AXStaticText"));
    proposal->set("AXValue", " quick reply");
    proposal->setFrame(Rect::make(220, 200, 80, 16));
    app->focus(body);
    // Only a profile with this flag cuts the proposal. Asserting it first tells a profile that was
    // not matched apart from a cut that failed.
    ASSERT_TRUE(AccessibilityReader::profile("com.google.Chrome", std::nullopt, veilo::liveAXElement(handle(body)))
                    .textExtraction.stripsInlineHostSuggestion);
    EXPECT_EQ(AccessibilityReader::getActiveInputText(), "Thanks for the");
    // The same cut applies to the split at the caret: the part after it is empty, not " quick
    // reply". The host comes from the web area's URL.
    EXPECT_EQ(AccessibilityReader::caretSplit(), (CaretRead{"Thanks for the", "", "com.google.Chrome", "mail.google.com"}));
}

}  // namespace focused_field_text_tests
