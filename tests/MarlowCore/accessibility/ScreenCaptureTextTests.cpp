/*
 * Checks screen capture, the text recognised on it, and the caret anchor derived from the
 * recognised lines. A region in accessibility points is captured from a simulated window server,
 * passed to the recogniser, and comes back as joined text or as a rectangle of width zero. The
 * first tests use real drawn pixels; the last group swaps in a recogniser with prepared boxes, so
 * the anchor's rules can be checked with exact numbers. Regions count y downwards, while
 * recognised boxes are fractions of the image with y counted upwards, which is why the expected
 * positions use one minus the top edge.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "Veilo/LegacyWindowCapture.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/NetworkPathMonitor.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/desktop/View.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/support/RecognizerDesktop.hpp"

namespace screen_capture_text_tests {
using namespace marlow::accessibility;
using platform::Color;
using platform::Rect;
using platform::sim::SimElement;

namespace {

// Serves as the field's content and as the expected result, so recognised lines must be joined by
// single line feeds with none at the end.
const std::string threeLines = "Meeting moved to Thursday afternoon\nPlease bring the quarterly report\nLunch will be served at noon";

// Real pixels on a scale-2 simulated screen: one application window with a text area.
struct ScreenCapture : ::testing::Test {
    platform::testkit::TestEnvironment env;
    // Bound from env while the members are initialised, so env has to stay declared before it.
    platform::sim::SimWindowServer& server = env.desktop().simWindowServer();
    platform::sim::SimElementPtr window;
    platform::sim::SimElementPtr field;
    std::uint32_t windowNumber = 0;
    const Rect fieldFrame = Rect::make(120, 160, 640, 120);
    // The field's frame with 10 pt added on each side: 120 - 10 = 110 and 640 + 20 = 660, and
    // likewise in height.
    const Rect region = Rect::make(110, 150, 660, 140);

    void SetUp() override {
        server.setScreens({platform::Screen{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 2}});
        auto app = env.world().addApplication({4300, "com.example.Notes", "Notes", std::nullopt});
        window = SimElement::make("AXWindow");
        window->setFrame(Rect::make(100, 100, 700, 300));
        app->addWindow(window);
        field = window->addChild(SimElement::make("AXTextArea"));
        field->setFrame(fieldFrame);
        field->setText(threeLines);
        env.world().activate(4300);
        windowNumber = *platform::sim::World::windowNumberOf(window);
    }

    // An opaque panel of this process over a rectangle (accessibility coordinates).
    std::shared_ptr<platform::Panel> overlay(Rect axFrame, std::string text = {}) {
        auto panel = server.makePanel(env.sharedRunner());
        auto view = std::make_shared<platform::LabelView>();
        // Full alpha, so whatever lies under the panel disappears from an on-screen capture.
        view->setBackgroundColor(Color{1, 1, 0.9, 1});
        view->setText(std::move(text));
        view->setFont(platform::Font::systemFont(18));
        panel->setContentView(view);
        panel->setLevel(platform::WindowLevel::forKey(14));
        const double top = platform::ScreenGeometry::primaryHeight(server.screens());
        // The tests give accessibility coordinates, but a panel is placed in screen coordinates;
        // the conversion needs the height of the primary screen.
        panel->setFrame(platform::ScreenGeometry::axToScreen(axFrame, top));
        // Relative to the panel, so the origin is zero and only the size is taken over.
        view->setFrame(Rect::make(0, 0, axFrame.size.width, axFrame.size.height));
        panel->orderFront();
        return panel;
    }
};

}  // namespace

// --- the capture itself ---

TEST_F(ScreenCapture, CapturesOneWindowEverythingBelowAWindowOrTheScreenAtBestResolution) {
    auto panel = overlay(region);
    const auto best = platform::WindowImageOption::bestResolution;
    // Zero stands in for the window number, since this option refers to no particular window.
    auto screen = veilo::LegacyWindowCapture::image(region, platform::WindowListOption::onScreenOnly, 0, best);
    auto below = veilo::LegacyWindowCapture::image(region, platform::WindowListOption::onScreenBelowWindow, panel->windowNumber(), best);
    auto one = veilo::LegacyWindowCapture::image(region, platform::WindowListOption::includingWindow, windowNumber, best);
    ASSERT_TRUE(screen && below && one);
    EXPECT_EQ(screen->width, 1320);  // 660 pt at scale 2
    // Height follows the same scale: 140 pt times 2.
    EXPECT_EQ(screen->height, 280);
    EXPECT_EQ(screen->scale, 2);
    EXPECT_NE(*screen, *below);  // the panel covers the text on screen, not below it
    EXPECT_EQ(*below, *one);     // only the window lies below the panel, over the desktop
    // The overload that takes a list of windows, which must deliver the same resolution.
    auto composed = veilo::LegacyWindowCapture::image(region, std::vector<std::uint32_t>{windowNumber}, best);
    ASSERT_TRUE(composed);
    EXPECT_EQ(composed->width, 1320);
    // Refused: an unknown window, an empty rectangle, no screen-recording permission.
    EXPECT_FALSE(veilo::LegacyWindowCapture::image(region, platform::WindowListOption::includingWindow, 987654, best));
    EXPECT_FALSE(veilo::LegacyWindowCapture::image(Rect::make(0, 0, 0, 10), platform::WindowListOption::onScreenOnly, 0, best));
    EXPECT_FALSE(veilo::LegacyWindowCapture::image(region, std::vector<std::uint32_t>{}, best));
    // Permission is withdrawn last, because every capture after this is refused whatever its
    // arguments.
    server.setScreenCaptureAllowed(false);
    EXPECT_FALSE(veilo::LegacyWindowCapture::image(region, platform::WindowListOption::onScreenOnly, 0, best));
    EXPECT_FALSE(veilo::LegacyWindowCapture::image(region, std::vector<std::uint32_t>{windowNumber}, best));
}

// --- screen text recognition on the capture ---

TEST_F(ScreenCapture, ThreeLinesComeBackTopToBottom) {
    EXPECT_EQ(AccessibilityReader::ocrScreenRegion(region, false, 0, 0), threeLines);
    EXPECT_EQ(AccessibilityReader::ocrScreenRegion(region, true, 0, 0), threeLines);
}

TEST_F(ScreenCapture, BelowTheOverlayPanelTheTextUnderItIsRead) {
    // The panel covers y 150 to 210. The three lines start at 160 and are 16 pt apart, so they end
    // near 208 and all lie beneath it.
    auto panel = overlay(Rect::make(110, 150, 660, 60), "Overlay suggestion words");
    const std::string onScreen = AccessibilityReader::ocrScreenRegion(region, false, 0, 0);
    EXPECT_EQ(onScreen.find("Thursday"), std::string::npos) << onScreen;
    EXPECT_NE(onScreen.find("Overlay"), std::string::npos) << onScreen;
    // Passing the panel's number captures only what is below the panel, so its own words drop out
    // as well.
    const std::string under = AccessibilityReader::ocrScreenRegion(region, false, panel->windowNumber(), 0);
    EXPECT_EQ(under, threeLines);
}

TEST_F(ScreenCapture, IncludingWindowWinsOverBelowWindow) {
    // Another application's window covers the notes.
    auto other = env.world().addApplication({4301, "com.example.Cover", "Cover", std::nullopt});
    auto cover = SimElement::make("AXWindow");
    // Spans x 90 to 490. The longest line, 35 cells of 7 pt from x 120, ends at 365, so the cover
    // hides all the text on screen.
    cover->setFrame(Rect::make(90, 140, 400, 200));
    other->addWindow(cover);
    env.world().activate(4301);
    // Below the notes window lies only the desktop; the notes window itself is read whole.
    EXPECT_EQ(AccessibilityReader::ocrScreenRegion(region, false, windowNumber, 0), "");
    // Capturing below this window gave an empty text above; getting all three lines with both
    // numbers set shows which one is preferred.
    EXPECT_EQ(AccessibilityReader::ocrScreenRegion(region, false, windowNumber, windowNumber), threeLines);
    EXPECT_EQ(AccessibilityReader::ocrScreenRegion(region, false, 0, windowNumber), threeLines);
}

TEST_F(ScreenCapture, TenPointsOrNoPermissionCaptureNothing) {
    // A side of exactly 10 pt is already too small, and either side is enough to refuse the
    // region.
    EXPECT_EQ(AccessibilityReader::ocrScreenRegion(Rect::make(110, 150, 10, 140), false, 0, 0), "");
    EXPECT_EQ(AccessibilityReader::ocrScreenRegion(Rect::make(110, 150, 660, 10), false, 0, 0), "");
    server.setScreenCaptureAllowed(false);
    EXPECT_EQ(AccessibilityReader::ocrScreenRegion(region, true, 0, 0), "");
}

// --- the caret anchor on a real capture ---

TEST_F(ScreenCapture, TheCaretAnchorIsAtTheRightEndOfTheLowestLine) {
    field->setText("Meeting moved to Thursday afternoon\nPlease bring the report");
    // The second line's text ends 23 cells of 7 pt from the field's left, 16 pt lower.
    auto anchor = AccessibilityReader::ocrCaretAnchor(region, 0);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->size.width, 0);
    // 120 + 23 * 7 = 281, the end of "Please bring the report"; the tolerance of 8 is about one
    // cell.
    EXPECT_NEAR(anchor->minX(), fieldFrame.minX() + 23 * 7, 8);
    // The second line lies at about y 176 to 192. This bound and the next, 174 and 194, leave 2 pt
    // on either side and exclude the first line.
    EXPECT_GT(anchor->minY(), fieldFrame.minY() + 14);
    EXPECT_LT(anchor->maxY(), fieldFrame.minY() + 34);
    EXPECT_GT(anchor->size.height, 5);
    // An overlay over the field with text further down is left out when its window is given.
    auto panel = overlay(Rect::make(110, 230, 660, 50), "Overlay suggestion words here");
    auto below = AccessibilityReader::ocrCaretAnchor(region, panel->windowNumber());
    ASSERT_TRUE(below);
    EXPECT_NEAR(below->minX(), anchor->minX(), 0.5);
    EXPECT_NEAR(below->minY(), anchor->minY(), 0.5);
    auto withOverlay = AccessibilityReader::ocrCaretAnchor(region, 0);
    ASSERT_TRUE(withOverlay);
    // Without the panel's number its words are part of the capture and, being lowest, take the
    // anchor.
    EXPECT_GT(withOverlay->minY(), anchor->maxY());
}

TEST_F(ScreenCapture, NoTextTooSmallOrNoPermissionGiveNoAnchor) {
    field->setText("");
    EXPECT_FALSE(AccessibilityReader::ocrCaretAnchor(region, 0));
    // Text is put back so that the next two refusals are due to the size and the permission, not
    // to an empty field.
    field->setText(threeLines);
    EXPECT_FALSE(AccessibilityReader::ocrCaretAnchor(Rect::make(110, 150, 10, 200), 0));
    server.setScreenCaptureAllowed(false);
    EXPECT_FALSE(AccessibilityReader::ocrCaretAnchor(region, 0));
}

// --- the caret anchor's rules through an injected recogniser ---

namespace {

// Answers with whatever the test prepared and records how often and with which request it was
// called, without looking at the image.
class FakeRecognizer final : public platform::TextRecognizer {
public:
    // Holds an empty list until a test sets it, which means a successful recognition that found no
    // text.
    std::expected<std::vector<platform::TextObservation>, platform::TextRecognitionError> answer;
    int calls = 0;
    platform::TextRecognitionRequest lastRequest;
    std::expected<std::vector<platform::TextObservation>, platform::TextRecognitionError> recognizeImage(
        const platform::Image&, const platform::TextRecognitionRequest& request) override {
        ++calls;
        lastRequest = request;
        return answer;
    }
};

platform::TextObservation observed(double minX, double minY, double width, double height) {
    // Text and confidence are the same for each box, so only the geometry can decide between them.
    return platform::TextObservation{Rect::make(minX, minY, width, height), {{"text", 0.9}}};
}

// Keeps the simulated window and capture of the base fixture and replaces only the recognition.
struct CaretAnchorRules : ScreenCapture {
    FakeRecognizer recognizer;
    // With 400 by 100 pt at (100, 200), a fraction x becomes 100 + 400x, and a top edge t becomes
    // 200 + 100(1 - t).
    const Rect rect = Rect::make(100, 200, 400, 100);

    void SetUp() override {
        ScreenCapture::SetUp();
        // Wraps the environment's desktop instead of replacing it, so captures and the screen
        // permission still come from the simulated server.
        platform::Desktop::install(std::make_shared<testsupport::RecognizerDesktop>(env.sharedDesktop(), recognizer));
    }
    std::optional<Rect> anchorFor(std::vector<platform::TextObservation> observations) {
        recognizer.answer = std::move(observations);
        return AccessibilityReader::ocrCaretAnchor(rect, 0);
    }
};

void expectRect(const std::optional<Rect>& actual, Rect expected) {
    // A failed assertion leaves only this helper, which protects the dereferences below; the
    // calling test goes on.
    ASSERT_TRUE(actual);
    EXPECT_NEAR(actual->minX(), expected.minX(), 1e-9);
    EXPECT_NEAR(actual->minY(), expected.minY(), 1e-9);
    // The anchor is a caret, so its width is compared with zero and the expected rectangle's width
    // is not used.
    EXPECT_EQ(actual->size.width, 0);
    EXPECT_NEAR(actual->size.height, expected.size.height, 1e-9);
}

}  // namespace

// The first box has its top at 0.8 and reaches 0.9, but sits on the upper line. The other two
// share the top 0.5; of these, 0.5 + 0.2 = 0.7 beats 0.4, giving x 380, y 250 and that box's own
// height of 8.
TEST_F(CaretAnchorRules, TheLowerOfTwoLinesAndItsRightmostBoxGiveTheAnchor) {
    // Top edges 0.8 and 0.5: the lower line, and on it the box reaching furthest right.
    expectRect(anchorFor({observed(0.1, 0.7, 0.8, 0.1), observed(0.1, 0.4, 0.3, 0.1), observed(0.5, 0.42, 0.2, 0.08)}),
               Rect::make(100 + 0.7 * 400, 200 + 0.5 * 100, 0, 8));
    // A single recognition serves the whole decision, however many boxes come back.
    EXPECT_EQ(recognizer.calls, 1);
    EXPECT_EQ(recognizer.lastRequest.recognitionLevel, platform::RecognitionLevel::accurate);
    EXPECT_FALSE(recognizer.lastRequest.usesLanguageCorrection);
}

// The tops are compared with the lowest one. A difference of 0.019 joins the boxes, and the right
// edge 0.8 gives x 420; at 0.021 the upper box is dropped and the lower one gives x 260.
TEST_F(CaretAnchorRules, BoxesWithinTwoHundredthsOfTheLowestTopShareItsLine) {
    // Tops 0.1 and 0.119: one line, so the box further right wins although it sits higher.
    expectRect(anchorFor({observed(0.1, 0.0, 0.3, 0.1), observed(0.5, 0.019, 0.3, 0.1)}),
               Rect::make(100 + 0.8 * 400, 200 + 0.881 * 100, 0, 10));
    // Tops 0.1 and 0.121: two lines, the lower one wins.
    expectRect(anchorFor({observed(0.1, 0.0, 0.3, 0.1), observed(0.5, 0.021, 0.3, 0.1)}), Rect::make(100 + 0.4 * 400, 200 + 0.9 * 100, 0, 10));
}

TEST_F(CaretAnchorRules, OnEqualRightEdgesTheEarlierBoxStays) {
    // Both boxes end at 0.6 and have their top at 0.4, so the position is the same either way and
    // only the height tells which box was taken: 10 here, 20 with the order reversed.
    expectRect(anchorFor({observed(0.2, 0.3, 0.4, 0.1), observed(0.4, 0.2, 0.2, 0.2)}), Rect::make(100 + 0.6 * 400, 200 + 0.6 * 100, 0, 10));
    expectRect(anchorFor({observed(0.4, 0.2, 0.2, 0.2), observed(0.2, 0.3, 0.4, 0.1)}), Rect::make(100 + 0.6 * 400, 200 + 0.6 * 100, 0, 20));
}

TEST_F(CaretAnchorRules, AFlatLineNoTextOrAFailedRecognitionGiveNothing) {
    // 0.01 of 100 pt is 1 pt: too flat; 0.011 is enough.
    EXPECT_FALSE(anchorFor({observed(0.1, 0.5, 0.3, 0.01)}));
    // The top is 0.5 + 0.011 = 0.511, which puts the anchor at y 248.9 with a height of 1.1.
    expectRect(anchorFor({observed(0.1, 0.5, 0.3, 0.011)}), Rect::make(100 + 0.4 * 400, 200 + 0.489 * 100, 0, 1.1));
    EXPECT_FALSE(anchorFor({}));
    // A recognition error ends like an empty result: no anchor, and no error passed on to the
    // caller.
    recognizer.answer = std::unexpected(platform::TextRecognitionError::engineUnavailable);
    EXPECT_FALSE(AccessibilityReader::ocrCaretAnchor(rect, 0));
    // A box with a coordinate that is not a number must not turn into an anchor.
    EXPECT_FALSE(anchorFor({observed(std::nan(""), 0.5, 0.3, 0.1)}));
    // Too small a rectangle is refused before any capture or recognition.
    const int calls = recognizer.calls;
    // A usable answer is in place, so a missing anchor below can only come from the size of the
    // rectangle.
    recognizer.answer = std::vector<platform::TextObservation>{observed(0.1, 0.5, 0.3, 0.1)};
    EXPECT_FALSE(AccessibilityReader::ocrCaretAnchor(Rect::make(100, 200, 10, 200), 0));
    EXPECT_FALSE(AccessibilityReader::ocrCaretAnchor(Rect::make(100, 200, 200, 10), 0));
    EXPECT_EQ(recognizer.calls, calls);
    // No capture: no recognition either.
    server.setScreenCaptureAllowed(false);
    EXPECT_FALSE(AccessibilityReader::ocrCaretAnchor(rect, 0));
    // The count is still unchanged, so a refused capture ends the attempt before the recogniser is
    // called.
    EXPECT_EQ(recognizer.calls, calls);
}

}  // namespace screen_capture_text_tests
