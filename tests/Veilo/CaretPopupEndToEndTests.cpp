/*
 * Follows one suggestion from a simulated text field to the screen and back. The caret is resolved
 * from the field's accessibility element, the popup is shown at that caret, and captured pixels go
 * through text recognition to see what a user would read. The popup registers its window number
 * with GhostOverlay while it is visible, and a capture below that number must contain the host's
 * text alone.
 */
#include "tests/Veilo/AXTestSupport.hpp"

#include "Veilo/CandidatePopupWindow.hpp"
#include "Veilo/GhostOverlay.hpp"
#include "Veilo/GhostPlacement.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Image.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"

namespace caret_popup_end_to_end_tests {
using namespace veilo;
using platform::Rect;
using platform::sim::SimElement;

// A suggestion at the caret of a simulated host field: the caret is read through accessibility,
// the popup is drawn below it, and the screen's pixels read back through text recognition.
struct CaretPopup : AXTest {};

TEST_F(CaretPopup, ASuggestionShowsAtTheFieldsCaretAndReadsBack) {
    auto app = addApp(9701, "com.example.Notes", "Notes");
    auto window = app->windows().front();
    window->setFrame(Rect::make(100, 200, 900, 400));
    auto field = window->addChild(SimElement::make("AXTextArea"));
    field->setFrame(Rect::make(120, 240, 800, 200));
    field->setText("Meeting moved to Thurs");
    // The text is 22 characters long, so the caret is at its end, in the middle of the word
    // "Thursday".
    field->setSelection({22, 0});
    app->focus(field);
    auto& server = env.desktop().simWindowServer();
    server.setScreens({platform::Screen{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 2}});

    const auto element = liveAXElement(handle(field));
    const auto placement = GhostPlacement::resolve(*element);
    ASSERT_TRUE(placement.caretRect);
    EXPECT_FALSE(placement.caretIsBogus);
    EXPECT_EQ(placement.caretRange, (platform::Range{22, 0}));
    const Rect caret = *placement.caretRect;
    EXPECT_GT(caret.minX(), 120);

    auto popup = CandidatePopupWindow::make(env.sharedRunner());
    // The committed text ends in "Thurs" and the ghost starts with "day", so the two must be drawn
    // without a gap to read as one word.
    popup->show("Meeting moved to Thurs", "day afternoon", false, {}, caret, element->frame(), false,
                CandidatePopupAppearancePreference::system, "", "", "", false);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(GhostOverlay::windowID(), popup->windowID());
    const double top = platform::ScreenGeometry::primaryHeight(server.screens());
    // The panel's frame is turned into accessibility coordinates so that it can be compared with
    // the caret, which was read in them.
    const Rect frame = platform::ScreenGeometry::screenToAX(popup->panel()->frame(), top);
    // The ghost starts at the caret, 4 pt below it.
    EXPECT_DOUBLE_EQ(frame.minX() + 8 + popup->textView()->computeLayout().ghostStartX, caret.minX());
    EXPECT_DOUBLE_EQ(frame.minY(), caret.maxY() + 4);

    auto image = server.createImage(frame, platform::WindowListOption::onScreenOnly, 0, platform::WindowImageOption::bestResolution);
    ASSERT_TRUE(image);
    platform::PNG::write(*image, env.home() / "caret-popup.png");
    platform::TextRecognitionRequest request;
    // Language correction could change the recognised text into likelier words. The test needs
    // what was really drawn.
    request.usesLanguageCorrection = false;
    auto result = platform::Desktop::current()->textRecognizer().recognize(*image, request);
    ASSERT_TRUE(result);
    std::string text;
    // Recognition may split the popup's text into several pieces, so the best reading of each is
    // joined before the search.
    for (const auto& o : *result)
        if (!o.candidates.empty()) text += o.candidates.front().string + " ";
    EXPECT_NE(text.find("Thursday afternoon"), std::string::npos) << text;
    // Captures below the overlay leave it out: the host's own text is all that is read there.
    auto below = server.createImage(frame, platform::WindowListOption::onScreenBelowWindow, GhostOverlay::windowID(),
                                    platform::WindowImageOption::bestResolution);
    ASSERT_TRUE(below);
    auto hostOnly = platform::Desktop::current()->textRecognizer().recognize(*below, request);
    ASSERT_TRUE(hostOnly);
    for (const auto& o : *hostOnly) {
        if (o.candidates.empty()) continue;
        // The word "afternoon" occurs only in the ghost, so finding it here would mean that the
        // popup got into the capture.
        EXPECT_EQ(o.candidates.front().string.find("afternoon"), std::string::npos);
    }
    popup->hide();
    // Hiding must reset the number to 0, which the capture code takes as no overlay, so that later
    // captures don't exclude a window that is gone.
    EXPECT_EQ(GhostOverlay::windowID(), 0u);
}

}  // namespace caret_popup_end_to_end_tests
