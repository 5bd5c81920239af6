/*
 * Drives the suggestion popup on a simulated desktop and checks what a user, the host editor or a
 * screen reader would notice. A fixture sets up one active host application and a popup, and each
 * test feeds texts and anchor rectangles into the popup, then reads back panel frames, views,
 * pixels, key events or accessibility elements. Rephrase tests choose the mode and the apply or
 * unchanged flags before the show that should reflect them. Deferred work and animations advance
 * when a test runs the task runner, so checks before and after that call see different states. The
 * overlay's window number lives outside the fixture and has to be reset between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "Veilo/CandidatePopupWindow.hpp"
#include "Veilo/GhostOverlay.hpp"
#include "platform/desktop/Cursor.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Image.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/sim/World.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/support/ScreenReader.hpp"

namespace candidate_popup_window_tests {
using namespace veilo;
using platform::Rect;

namespace {

// The simulated editor's process, the one that should receive keys whenever the popup does not own
// the keyboard.
constexpr std::int32_t hostPID = 600;

// The member order matters: world and server are references taken from env, so env must be
// declared first. The popup comes later and is therefore destroyed before the environment whose
// runner it was given.
struct PopupTest : ::testing::Test {
    platform::testkit::TestEnvironment env;
    platform::sim::World& world = env.world();
    platform::sim::SimWindowServer& server = env.desktop().simWindowServer();
    std::shared_ptr<CandidatePopupWindow> popup;
    // The field and caret use top-left coordinates with y growing downwards, the same system
    // frameAX returns. The field spans y 290 to 330 and the caret 300 to 318, so a popup placed 4
    // pt below the caret has its top at 322.
    const Rect field = Rect::make(100, 290, 900, 40);
    const Rect caret = Rect::make(500, 300, 0, 18);

    // The editor is activated before the popup is made, so it is the application that gets the
    // keys at first. Its 600 pt tall window also covers the caret, yet it must not push the popup
    // away as a small host window does.
    void SetUp() override {
        auto app = world.addApplication({hostPID, "com.example.editor", "Editor", std::nullopt});
        auto window = platform::sim::SimElement::make("AXWindow");
        window->setFrame(Rect::make(50, 200, 1200, 600));
        app->addWindow(window, 300);
        world.activate(hostPID);
        popup = CandidatePopupWindow::make(env.sharedRunner());
    }
    // The window number is static state, so a test that ends with its popup on screen could leave
    // a number behind for the next one. The first placement test expects it to start at 0.
    void TearDown() override { GhostOverlay::setWindowID(0); }

    // Read from the server on each call, because a test may replace the screens after SetUp.
    double primaryTop() { return platform::ScreenGeometry::primaryHeight(server.screens()); }
    // The panel's frame has its origin at the bottom left, so it is flipped against the primary
    // screen's height before it is compared with the caret or field. On a 900 pt screen, a panel
    // at y 548 with height 30 has its top edge at 900 − 578 = 322.
    Rect frameAX() { return platform::ScreenGeometry::screenToAX(popup->panel()->frame(), primaryTop()); }

    // Shows a plain completion: no corrected ranges, no alternate row and no tags. Tests that need
    // one of those call show directly.
    void showCompletion(std::string committed, std::string ghost, std::optional<Rect> caretRect, std::optional<Rect> fieldFrame,
                        CandidatePopupAppearancePreference pref = CandidatePopupAppearancePreference::system, bool loading = false) {
        popup->show(committed, ghost, false, {}, caretRect, fieldFrame, false, pref, "", "", "", loading);
    }

    // The popup as the screen shows it, at the screen's scale.
    platform::Image capture() {
        // The capture area is given in top-left coordinates, hence frameAX and not the panel's own
        // frame. A failed capture is recorded as a test failure, and a default image is returned
        // so that the caller does not dereference an empty result.
        auto image = server.createImage(frameAX(), platform::WindowListOption::onScreenOnly, 0, platform::WindowImageOption::bestResolution);
        EXPECT_TRUE(image);
        return image ? *image : platform::Image{};
    }

    // Joins the best candidate of each recognised piece with single spaces. Text the recogniser
    // splits into several pieces therefore comes back as one string, and callers should search for
    // parts of it instead of comparing the whole.
    std::string recognise(const platform::Image& image) {
        platform::TextRecognitionRequest request;
        request.recognitionLevel = platform::RecognitionLevel::accurate;
        // Language correction could swap a drawn word for a likelier one, which would hide what
        // the popup really rendered.
        request.usesLanguageCorrection = false;
        auto result = platform::Desktop::current()->textRecognizer().recognize(image, request);
        EXPECT_TRUE(result);
        std::string out;
        // The expectation above does not stop the test, so this return is what keeps the loop from
        // reading a failed result.
        if (!result) return out;
        for (const auto& o : *result)
            if (!o.candidates.empty()) out += (out.empty() ? "" : " ") + o.candidates.front().string;
        return out;
    }
};

// Pixels of an image whose colour is close to the given one.
int countNear(const platform::Image& image, std::array<int, 3> rgb, int tolerance) {
    int n = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const auto* p = image.pixel(x, y);
            // Each channel has to be within the tolerance by itself, limits included. For {144,
            // 191, 0} with tolerance 40 that means red 104 to 184, green 151 to 231 and blue up to
            // 40, so white, grey and black pixels are not counted.
            if (std::abs(p[0] - rgb[0]) <= tolerance && std::abs(p[1] - rgb[1]) <= tolerance && std::abs(p[2] - rgb[2]) <= tolerance) ++n;
        }
    return n;
}

// The plain average of the three channels, without weighting them for the eye, scaled so that
// black gives 0 and white gives 1. It serves to compare two captures with each other.
double meanLuminance(const platform::Image& image) {
    double sum = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const auto* p = image.pixel(x, y);
            sum += (p[0] + p[1] + p[2]) / 3.0;
        }
    // Converting the width first makes the product a double, so a large image cannot overflow int.
    // An image without pixels gives 0 instead of dividing by zero.
    const double pixels = static_cast<double>(image.width) * image.height;
    return pixels > 0 ? sum / pixels / 255.0 : 0;
}

}  // namespace

// Follows one popup from before its first show until after hide. The shared window number must be
// 0, then equal to the popup's, then 0 again.
TEST_F(PopupTest, CompletionGhostStartsAtTheCaretAndTheWindowNumberIsShared) {
    EXPECT_EQ(GhostOverlay::windowID(), 0u);
    // The text is split in the middle of a word, as when the caret stands inside one, so the ghost
    // has to continue the committed text without a gap.
    showCompletion("See you at the caf", "e tomorrow", caret, field);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_NE(popup->windowID(), 0u);
    EXPECT_EQ(GhostOverlay::windowID(), popup->windowID());
    // ghostStartX is measured inside the text view, which begins 8 pt from the panel's edge. If
    // the ghost started at 120, the panel's left edge would be at 500 − 128 = 372, which puts the
    // ghost at x 500.
    const auto layout = popup->textView()->computeLayout();
    const Rect f = frameAX();
    // The ghost text starts exactly at the caret, below it with a 4 pt gap.
    EXPECT_DOUBLE_EQ(f.minX(), 500 - (layout.ghostStartX + 8));
    EXPECT_DOUBLE_EQ(f.minY(), 322);
    // The committed text may take at most 500 − 8 − 100.
    EXPECT_EQ(popup->textView()->maxCommittedWidth(), 392);
    // One line: a capsule.
    EXPECT_DOUBLE_EQ(popup->borderOverlay()->cornerRadius(), f.size.height / 2);
    EXPECT_EQ(popup->panel()->title(), "Writing suggestion");
    EXPECT_FALSE(popup->candidatePanel().allowsEditing());
    EXPECT_EQ(popup->panel()->level(), platform::WindowLevel::forKey(14));
    EXPECT_EQ(popup->panel()->collectionBehavior(), 273u);
    // Stops the test here if nothing was recorded, since the next line dereferences the value.
    ASSERT_TRUE(popup->lastPresentation());
    EXPECT_EQ(popup->lastPresentation()->ghost, "e tomorrow");

    // A long committed text is shortened from the front to the room left of the caret.
    std::string longText;
    // Twelve repeats give 192 characters, meant to be far wider than the 392 pt available. Only
    // the end next to the caret is useful to the reader, so the ellipsis stands at the front.
    for (int i = 0; i < 12; ++i) longText += "more words here ";
    showCompletion(longText, "and", caret, field);
    EXPECT_TRUE(popup->textView()->displayCommitted().text.starts_with("\u2026"));
    // One point of slack is allowed over the limit of 392.
    EXPECT_LE(popup->textView()->computeLayout().ghostStartX, 392 + 1);

    popup->hide();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(GhostOverlay::windowID(), 0u);
    EXPECT_FALSE(popup->lastPresentation());
}

// Each call reuses the same popup, so the hiding cases start from a visible one and prove that
// show takes it down, not merely that it fails to appear.
TEST_F(PopupTest, NothingToShowOrNoAnchorHides) {
    showCompletion("abc", "def", caret, field);
    ASSERT_TRUE(popup->isVisible());
    // Both texts are empty, so even a good caret and field do not keep the popup on screen.
    showCompletion("", "", caret, field);
    EXPECT_FALSE(popup->isVisible());
    // Line breaks become spaces: something to show.
    showCompletion("\n", "\r", caret, field);
    EXPECT_TRUE(popup->isVisible());
    // With neither a caret nor a field there is nowhere to place the popup, although there is text
    // to show.
    showCompletion("abc", "def", std::nullopt, std::nullopt);
    EXPECT_FALSE(popup->isVisible());
    // An unusable caret falls back to the field's left edge.
    showCompletion("abc", "def", Rect::make(NAN, 1, 0, 1), field);
    ASSERT_TRUE(popup->isVisible());
    // The field replaces the caret vertically too: the top is at 330 + 4 = 334, not at the 322
    // that the usual caret would give.
    EXPECT_DOUBLE_EQ(frameAX().minY(), field.maxY() + 4);
}

// The same correction is shown twice and only the seventh argument differs. With false the panel
// lines up with the field, and with true it is placed like a completion, by ghostStartX from the
// caret.
TEST_F(PopupTest, CorrectionStartsAtTheFieldsLeftEdge) {
    // Corrected ranges are a start and a length, so {0, 5} marks "Their".
    popup->show("Their going home", "", true, {{0, 5}}, caret, field, false, CandidatePopupAppearancePreference::system, "", "", "", false);
    // Anchor offset = caret x − field min x: the popup starts at the field's left edge.
    EXPECT_DOUBLE_EQ(frameAX().minX(), 100);
    popup->show("Their going home", "", true, {{0, 5}}, caret, field, true, CandidatePopupAppearancePreference::system, "", "", "", false);
    EXPECT_DOUBLE_EQ(frameAX().minX(), 500 - (popup->textView()->computeLayout().ghostStartX + 8));
}

// Covers three vertical placements: above the caret when the space below runs out, below a small
// host window in the way, and the normal place when that window is too tall to count.
TEST_F(PopupTest, PlacementAboveClampedAndDodgingTheHostsSmallWindows) {
    // No room below at y 860: above the caret with a 4 pt gap.
    const Rect low = Rect::make(500, 860, 0, 18);
    showCompletion("Hello", " there", low, Rect::make(100, 850, 900, 40));
    // The popup's bottom edge is fixed 4 pt above the caret's top at 860, so its own top depends
    // on its height. A popup 30 pt tall would start at 826.
    EXPECT_DOUBLE_EQ(frameAX().minY(), 860 - 4 - frameAX().size.height);
    // A 30 pt host window over the caret band: the popup goes 4 pt below its 10 pt core.
    auto app = world.application(hostPID);
    auto picker = platform::sim::SimElement::make("AXWindow");
    picker->setFrame(Rect::make(480, 322, 300, 30));
    // The second window belongs to the same host process and covers y 322 to 352, exactly where
    // the popup would otherwise open.
    app->addWindow(picker, 301);
    showCompletion("Hello", " there", caret, field);
    EXPECT_DOUBLE_EQ(frameAX().minY(), 342 + 4);
    // The rectangle loses 10 pt at the top and 10 pt at the bottom: y goes from 322 to 332 and the
    // height from 30 to 10. The core therefore ends at 342, which gives the popup's top of 346
    // above.
    const auto obstruction = popup->suggestionObstructionRect(caret, 30, popup->windowID());
    EXPECT_EQ(obstruction, Rect::make(480, 332, 300, 10));
    // A tall window (taller than 2.5 × the popup) is ignored.
    picker->setFrame(Rect::make(480, 322, 300, 200));
    showCompletion("Hello", " there", caret, field);
    EXPECT_DOUBLE_EQ(frameAX().minY(), 322);
}

// Checks the drawing itself: the popup is rendered, captured and read back as text, so wrong
// colours, clipping or overlap that make the words illegible fail here.
TEST_F(PopupTest, PixelsReadBackThroughTextRecognition) {
    // Scale 2, as a Retina screen.
    server.setScreens({platform::Screen{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 2}});
    showCompletion("Meeting moved to", " Thursday afternoon", caret, field, CandidatePopupAppearancePreference::light);
    const auto image = capture();
    // The capture is in pixels and the frame in points, so the width doubles. The cast drops a
    // fractional pixel.
    EXPECT_EQ(image.width, static_cast<int>(frameAX().size.width * 2));
    platform::PNG::write(image, env.home() / "popup-light.png");
    const std::string text = recognise(image);
    // The committed and ghost parts are searched for separately, because the recogniser may return
    // them as one piece or as two.
    EXPECT_NE(text.find("Meeting moved to"), std::string::npos) << text;
    EXPECT_NE(text.find("Thursday afternoon"), std::string::npos) << text;
}

TEST_F(PopupTest, CorrectedSpansAreGreen) {
    // The ranges {2, 7} and {10, 3} cover "recieve" and "teh", the two words that should be drawn
    // in the correction colour.
    popup->show("I recieve teh letter", "", true, {{2, 7}, {10, 3}}, caret, field, false, CandidatePopupAppearancePreference::light, "", "",
                "", false);
    const auto image = capture();
    platform::PNG::write(image, env.home() / "popup-corrections.png");
    // More than 20 matching pixels are asked for, so a few stray blended ones would not pass as
    // coloured words. The second capture, with the same text but no ranges, proves that the colour
    // comes from the ranges and not from another part of the popup.
    EXPECT_GT(countNear(image, {144, 191, 0}, 40), 20);
    // Without corrected ranges nothing is green.
    popup->show("I recieve teh letter", "", true, {}, caret, field, false, CandidatePopupAppearancePreference::light, "", "", "", false);
    EXPECT_EQ(countNear(capture(), {144, 191, 0}, 40), 0);
}

// Takes one popup through light, dark, system and reduced transparency and back. It shows that
// each new show adapts an existing popup to the current settings.
TEST_F(PopupTest, AppearanceAndReduceTransparencyChangeFillAndOutline) {
    showCompletion("Good", " morning", caret, field, CandidatePopupAppearancePreference::light);
    EXPECT_EQ(popup->builtReduceTransparency(), false);
    // The light style lays white at 0.4 opacity over the glass. In the dark style the same view
    // stays but its alpha becomes 0.
    EXPECT_EQ(popup->glassFill()->backgroundColor(), (platform::Color{1, 1, 1, 0.4}));
    EXPECT_TRUE(popup->glassFill()->superview());
    EXPECT_FALSE(popup->isDarkAppearance(*popup->borderOverlay()));
    const double light = meanLuminance(capture());
    showCompletion("Good", " morning", caret, field, CandidatePopupAppearancePreference::dark);
    EXPECT_EQ(popup->glassFill()->backgroundColor()->alpha, 0);
    EXPECT_TRUE(popup->isDarkAppearance(*popup->borderOverlay()));
    EXPECT_TRUE(popup->borderOverlay()->effectiveDark());
    const double dark = meanLuminance(capture());
    platform::PNG::write(capture(), env.home() / "popup-dark.png");
    // On the scale from 0 to 1 the dark popup has to be darker by more than 0.3, a gap that small
    // rendering differences do not reach.
    EXPECT_LT(dark, light - 0.3);
    // The system appearance follows the simulated desktop.
    auto settings = server.appearanceSettings();
    settings.dark = true;
    server.setAppearance(settings);
    showCompletion("Good", " morning", caret, field, CandidatePopupAppearancePreference::system);
    EXPECT_TRUE(popup->isDarkAppearance(*popup->contentContainer()));
    // Reduce transparency: an opaque view with an outline replaces the glass and the fill goes.
    settings.reduceTransparency = true;
    server.setAppearance(settings);
    // Remembered before the next show, so that the test can tell a newly built background from the
    // old one with changed properties.
    const auto glass = popup->backgroundView();
    showCompletion("Good", " morning", caret, field, CandidatePopupAppearancePreference::system);
    EXPECT_EQ(popup->builtReduceTransparency(), true);
    EXPECT_NE(popup->backgroundView(), glass);
    EXPECT_FALSE(popup->glassFill()->superview());
    EXPECT_EQ(popup->backgroundView()->superview(), popup->contentContainer());
    // The text view has to move into the new background. Left in the old one, it would vanish from
    // the popup together with it.
    EXPECT_EQ(popup->textView()->superview(), popup->backgroundView());
    // And back.
    settings.reduceTransparency = false;
    server.setAppearance(settings);
    showCompletion("Good", " morning", caret, field, CandidatePopupAppearancePreference::system);
    EXPECT_EQ(popup->builtReduceTransparency(), false);
    EXPECT_TRUE(popup->glassFill()->superview());
}

// The popup floats over the host's text, so a point on its own text must hit nothing and only the
// close button may take a click.
TEST_F(PopupTest, ClicksReachOnlyTheCloseButton) {
    int closes = 0;
    popup->onClose = [&] { ++closes; };
    showCompletion("Click", " here", caret, field);
    const Rect f = popup->panel()->frame();
    // On the text: nothing.
    EXPECT_EQ(popup->hitTestScreenPoint({f.minX() + 12, f.minY() + f.size.height / 2}), nullptr);
    // On the close button.
    const Rect close = popup->closeButton()->frame();
    // The button's frame is relative to the panel, so the panel's origin is added to get a point
    // on the screen.
    const platform::Point onClose{f.minX() + close.minX() + close.size.width / 2, f.minY() + close.minY() + close.size.height / 2};
    EXPECT_EQ(popup->hitTestScreenPoint(onClose), popup->closeButton());
    // A hidden close button hits nothing.
    popup->setChromeHidden(true);
    EXPECT_EQ(popup->hitTestScreenPoint(onClose), nullptr);
    // Showing again brings back the button that was hidden. The text and anchors are the same, so
    // the panel returns to its earlier frame and the point computed before still lies on the
    // button.
    showCompletion("Click", " here", caret, field);
    popup->clickAt(onClose);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(closes, 1);
}

TEST_F(PopupTest, AlternateRowWithTags) {
    // The last strings are the alternate text, the primary tag and the alternate tag. Only the
    // primary tag is empty here, so its view stays hidden while both badges are shown.
    popup->show("", "Sounds great, see you then", false, {}, caret, field, false, CandidatePopupAppearancePreference::system,
                "Can we move it to Friday?", "", "Casual", false);
    EXPECT_FALSE(popup->altTextView()->isHidden());
    EXPECT_FALSE(popup->altBadge1()->isHidden());
    EXPECT_FALSE(popup->altBadge2()->isHidden());
    EXPECT_TRUE(popup->primaryTagView()->isHidden());
    EXPECT_FALSE(popup->altTagView()->isHidden());
    // The tag column is the alternate tag's width plus 5.
    EXPECT_DOUBLE_EQ(popup->textView()->frame().minX(), popup->altTagView()->tagSize().width + 5 + 8);
    EXPECT_DOUBLE_EQ(popup->altBadge2()->frame().minX(), popup->altBadge1()->frame().maxX() + 3);
    EXPECT_GT(popup->textView()->frame().minY(), popup->altTextView()->frame().maxY());
}

// After the first show the popup is changed only through its setters. This proves that chrome,
// loading state and committed text update in place without another show.
TEST_F(PopupTest, LoadingAndCompactChrome) {
    showCompletion("", " Thinking", caret, field, CandidatePopupAppearancePreference::system, true);
    EXPECT_TRUE(popup->badge()->isLoading());
    EXPECT_EQ(popup->textView()->ghostColor(), CandidatePopupColors::dimmedLabel());
    const double wide = popup->panel()->frame().size.width;
    popup->setChromeHidden(true);
    EXPECT_TRUE(popup->closeButton()->isHidden());
    EXPECT_TRUE(popup->badge()->hideLabel());
    // In compact form the panel ends 8 pt after the badge, so the space of the hidden label and
    // close button is given back.
    EXPECT_DOUBLE_EQ(popup->panel()->frame().size.width, popup->badge()->frame().maxX() + 8);
    EXPECT_LT(popup->panel()->frame().size.width, wide);
    popup->setLoadingMode(false);
    EXPECT_FALSE(popup->badge()->isLoading());
    EXPECT_EQ(popup->textView()->ghostColor(), platform::SystemColor::label());
    // The setter replaces line breaks with spaces just as show does, so the popup stays on one
    // line whichever way the text arrives.
    popup->updateCommittedText("line one\nline two");
    EXPECT_EQ(popup->textView()->committed(), "line one line two");
}

// Follows one rephrase session from pill to dialog, through a refresh, to a long result. The order
// matters: the dialog grows out of the pill's frame, and the later steps compare with the dialog's
// settled frame.
TEST_F(PopupTest, RephraseDialogGrowsKeepsItsCornerAndCapsItsText) {
    auto& runner = env.runner();
    popup->setRephraseMode(RephraseMode::improve);
    // A fresh request: a compact pill without controls.
    showCompletion("", "Rewriting the paragraph", caret, field, CandidatePopupAppearancePreference::system, true);
    EXPECT_TRUE(popup->rephraseControls()->isHidden());
    // There is no dialog frame yet, because the first loading show draws only the pill.
    EXPECT_FALSE(popup->rephraseDialogFrame());
    const Rect compact = popup->panel()->frame();
    // The result: the full dialog, animated over 0.14 s from the pill.
    std::string result = "This is the improved paragraph that the model returned for the user to apply.";
    popup->rephraseCanApply = true;
    showCompletion("", result, caret, field);
    EXPECT_FALSE(popup->rephraseControls()->isHidden());
    EXPECT_EQ(popup->panel()->title(), "Rephrase");
    ASSERT_TRUE(popup->rephraseDialogFrame());
    const Rect dialog = *popup->rephraseDialogFrame();
    EXPECT_GT(dialog.size.height, compact.size.height);
    EXPECT_TRUE(popup->panel()->isAnimatingFrame());
    // Half of the 0.14 s has passed, so the panel is still on its way. The next step brings the
    // total to 0.17 s, past the end, and the frame must then match the target exactly.
    runner.fastForwardBy(platform::Seconds{0.07});
    EXPECT_NE(popup->panel()->frame(), dialog);
    runner.fastForwardBy(platform::Seconds{0.1});
    EXPECT_FALSE(popup->panel()->isAnimatingFrame());
    EXPECT_EQ(popup->panel()->frame(), dialog);
    // A loading refresh keeps the dialog's size and its controls.
    showCompletion("", result, Rect::make(700, 500, 0, 18), field, CandidatePopupAppearancePreference::system, true);
    EXPECT_TRUE(popup->isRefreshingRephrase());
    EXPECT_EQ(popup->panel()->frame(), dialog);
    EXPECT_FALSE(popup->rephraseControls()->isHidden());
    // A longer result: the top-left corner stays.
    std::string longResult;
    // Forty repeats of 40 characters give 1,600 characters, enough to pass the height limit for
    // the text.
    for (int i = 0; i < 40; ++i) longResult += "A much longer rewritten paragraph line. ";
    showCompletion("", longResult, Rect::make(700, 500, 0, 18), field);
    runner.fastForwardBy(platform::Seconds{0.2});
    const Rect grown = popup->panel()->frame();
    EXPECT_DOUBLE_EQ(grown.minX(), dialog.minX());
    // Panel frames have y growing upwards, so an unchanged maxY means that the top edge stays put
    // and the dialog grows downwards.
    EXPECT_DOUBLE_EQ(grown.maxY(), dialog.maxY());
    // Taller than 160 pt: the first 160 pt in a scroll view, the badge at the right.
    EXPECT_FALSE(popup->rephraseScroll()->isHidden());
    EXPECT_EQ(popup->textView()->superview(), popup->rephraseScroll());
    EXPECT_EQ(popup->rephraseScroll()->frame().size.height, 160);
    const auto badgeSize = popup->badge()->badgeSize();
    EXPECT_DOUBLE_EQ(popup->badge()->frame().minX(), grown.size.width - (badgeSize.width + 8 + 9 + 1 + 3 + 19));
    // The badge is centred in the area left after the controls and a 4 pt gap. With controls of
    // 26, a dialog of 240 and a badge of 20, the offset is 30, the content 210 and the badge's
    // minY 30 + 95 = 125.
    const double controlsOffset = popup->rephraseControls()->frame().size.height + 4;
    const double contentHeight = grown.size.height - controlsOffset;
    EXPECT_DOUBLE_EQ(popup->badge()->frame().minY(), controlsOffset + (contentHeight - badgeSize.height) / 2);
    // Outside rephrase mode the text is never capped.
    popup->setRephraseMode(std::nullopt);
    showCompletion("", longResult, caret, field);
    EXPECT_TRUE(popup->rephraseScroll()->isHidden());
    EXPECT_GT(popup->textView()->frame().size.height, 160);
}

// Two shows are needed, because it is the growth from the loading pill to the dialog that would
// normally be animated. With reduced motion the final frame is already set when show returns,
// without running the runner.
TEST_F(PopupTest, ReduceMotionJumpsToTheNewFrame) {
    auto settings = server.appearanceSettings();
    settings.reduceMotion = true;
    server.setAppearance(settings);
    popup->setRephraseMode(RephraseMode::shorten);
    showCompletion("", "Short", caret, field, CandidatePopupAppearancePreference::system, true);
    showCompletion("", "Short and done now", caret, field);
    EXPECT_FALSE(popup->panel()->isAnimatingFrame());
    EXPECT_EQ(popup->panel()->frame(), *popup->rephraseDialogFrame());
}

// Checks who gets a key in each state: the editor while it is focused, the mode shortcuts while
// the panel is key without it, and the host once the keyboard is released.
TEST_F(PopupTest, TheEditorOwnsTheKeyboardInCustomMode) {
    std::vector<RephraseMode> modes;
    std::vector<bool> focus;
    popup->onRephraseMode = [&](RephraseMode m) { modes.push_back(m); };
    popup->onEditorFocusChanged = [&](bool f) { focus.push_back(f); };
    popup->setRephraseMode(RephraseMode::custom);
    popup->rephraseCanApply = true;
    showCompletion("", "A rewritten paragraph", caret, field);
    // Custom mode makes the panel accept editing, which it refuses for a plain suggestion.
    EXPECT_TRUE(popup->candidatePanel().allowsEditing());
    popup->focusCustomInstructions();
    ASSERT_TRUE(popup->ownsKeyboard());
    EXPECT_EQ(focus, std::vector<bool>{true});
    // "!" (Shift+1) goes into the editor, not to a mode, and not to the host.
    world.userKey(platform::KeyCode::one, platform::EventFlags::shift, "!");
    EXPECT_EQ(popup->rephraseControls()->input()->text(), "!");
    EXPECT_TRUE(modes.empty());
    // Without the editor focused, Shift+3 picks formal once; its repeats are swallowed.
    popup->panel()->makeFirstResponder(nullptr);
    world.userKey(platform::KeyCode::three, platform::EventFlags::shift, "#");
    auto repeat = platform::InputEvent::key(platform::KeyCode::three, true, platform::EventFlags::shift, "#");
    // A held key sends further presses marked as repeats. If they counted, holding Shift+3 would
    // request the same rewrite again and again.
    repeat.isRepeat = true;
    world.userEvent(repeat);
    EXPECT_EQ(modes, std::vector<RephraseMode>{RephraseMode::formal});
    // With Command held it passes on.
    world.userKey(platform::KeyCode::three, platform::EventFlags::shift | platform::EventFlags::command, "#");
    EXPECT_EQ(modes.size(), 1u);
    // Release: the panel is no longer key and stays on screen.
    popup->releaseKeyboard();
    EXPECT_FALSE(popup->ownsKeyboard());
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(focus, (std::vector<bool>{true, false}));
    // Releasing again does nothing.
    popup->releaseKeyboard();
    EXPECT_EQ(focus.size(), 2u);
    // Keys reach the host again.
    const auto before = world.deliveredEvents().size();
    world.userKey(platform::KeyCode::a, 0, "a");
    ASSERT_GT(world.deliveredEvents().size(), before);
    EXPECT_EQ(world.deliveredEvents().back().processIdentifier, hostPID);
}

// Tab only schedules the accept, and the popup's state is checked again when the task runs. Each
// case therefore has to run the runner before a missing accept means anything.
TEST_F(PopupTest, AcceptingACustomResultIsDeferredAndRechecked) {
    auto& runner = env.runner();
    int accepts = 0;
    popup->onAcceptRephrase = [&] { ++accepts; };
    popup->setRephraseMode(RephraseMode::custom);
    popup->rephraseCanApply = true;
    showCompletion("", "Rewritten", caret, field);
    popup->focusCustomInstructions();
    world.userKey(platform::KeyCode::tab, 0, "\t");
    EXPECT_EQ(accepts, 0);  // deferred by one turn
    runner.runUntilIdle();
    EXPECT_EQ(accepts, 1);
    EXPECT_FALSE(popup->ownsKeyboard());
    // While the badge still loads, accepting does nothing.
    popup->focusCustomInstructions();
    popup->setLoadingMode(true);
    world.userKey(platform::KeyCode::tab, 0, "\t");
    runner.runUntilIdle();
    EXPECT_EQ(accepts, 1);
    // A hide between the key and the deferred turn cancels it.
    popup->setLoadingMode(false);
    world.userKey(platform::KeyCode::tab, 0, "\t");
    // The task is already waiting at this point, so only the check made when it runs can stop the
    // accept.
    popup->hide();
    runner.runUntilIdle();
    EXPECT_EQ(accepts, 1);
}

// The variable is read on every hide, not once at start. The value must be exactly "1", since
// "true" lets the popup go, and while it holds, the recorded presentation is kept as well.
TEST_F(PopupTest, FakeOverlayPersistKeepsThePopupOnlyForOne) {
    showCompletion("Stay", " here", caret, field);
    {
        platform::testkit::ScopedEnv persist("MARLOW_FAKE_OVERLAY_PERSIST", "1");
        popup->hide();
        EXPECT_TRUE(popup->isVisible());
        EXPECT_TRUE(popup->lastPresentation());
    }
    {
        platform::testkit::ScopedEnv persist("MARLOW_FAKE_OVERLAY_PERSIST", "true");
        popup->hide();
        EXPECT_FALSE(popup->isVisible());
    }
}

TEST_F(PopupTest, PopupLogSwitchReadsTheEnvironmentThenEnvFiles) {
    // Removes any value set on the machine running the test, so the files alone decide until a
    // value is set again below.
    platform::testkit::ScopedEnv clear("LOG_POPUP", std::nullopt);
    const auto root = env.home() / "tree";
    const auto bundle = root / "a" / "b" / "Marlow.app";
    std::filesystem::create_directories(bundle);
    env.setMainBundle(bundle, {});
    // No ".env" anywhere: on.
    EXPECT_TRUE(CandidatePopupWindow::popupDebugLogEnabled());
    // A ".env" two folders up that turns it off.
    std::ofstream(root / ".env") << "# settings\nLOG_POPUP =  'False'  \n";
    EXPECT_FALSE(CandidatePopupWindow::popupDebugLogEnabled());
    // A nearer ".env" without the key ends the search: on.
    std::ofstream(root / "a" / "b" / ".env") << "OTHER=1\n";
    EXPECT_TRUE(CandidatePopupWindow::popupDebugLogEnabled());
    // Opening the file again truncates it, so the OTHER line is gone. The switch follows the new
    // content at once, which shows that an earlier answer is not cached.
    std::ofstream(root / "a" / "b" / ".env") << "LOG_POPUP=\"false\"\n";
    EXPECT_FALSE(CandidatePopupWindow::popupDebugLogEnabled());
    // The environment wins.
    platform::testkit::ScopedEnv on("LOG_POPUP", "yes");
    EXPECT_TRUE(CandidatePopupWindow::popupDebugLogEnabled());
    platform::testkit::ScopedEnv off("LOG_POPUP", "FALSE");
    EXPECT_FALSE(CandidatePopupWindow::popupDebugLogEnabled());
}

// Sends real mouse moves through the simulated world and checks button state, tint and cursor
// together, since all three have to change and revert as one.
TEST_F(PopupTest, PointerMovesHoverTheModeButtonsAndTheCloseButton) {
    popup->setRephraseMode(RephraseMode::improve);
    popup->rephraseCanApply = true;
    showCompletion("", "A rewritten paragraph", caret, field);
    const Rect panel = popup->panel()->frame();
    // Turns a view's centre into a screen point. frameInRoot counts y down from the panel's top
    // while the screen counts up, so the offset is subtracted from maxY. The panel frame was read
    // once above, so the result holds only while the panel stays where it is.
    const auto screenCenter = [&](const platform::View& v) {
        const Rect r = v.frameInRoot();
        return platform::Point{panel.minX() + r.minX() + r.size.width / 2, panel.maxY() - r.minY() - r.size.height / 2};
    };
    const auto move = [&](platform::Point p) { world.userEvent(platform::InputEvent::mouse(platform::InputEventType::mouseMoved, p)); };
    // Index 2 is the third mode button, the one that reports formal when clicked.
    const auto& button = popup->rephraseControls()->buttons()[2];
    move(screenCenter(*button));
    EXPECT_TRUE(button->isHovered());
    EXPECT_EQ(button->tint(), platform::SystemColor::label());
    EXPECT_EQ(platform::Cursor::current(), platform::CursorKind::pointingHand);
    move(screenCenter(*popup->closeButton()));
    EXPECT_FALSE(button->isHovered());
    EXPECT_EQ(button->tint(), CandidatePopupColors::rephraseActionLabel());
    EXPECT_EQ(platform::Cursor::current(), platform::CursorKind::arrow);
    EXPECT_TRUE(popup->closeButton()->hovering());
    // A point far outside the panel, so the close button has to notice that the pointer has left
    // it.
    move({5, 5});
    EXPECT_FALSE(popup->closeButton()->hovering());
    // Hiding clears the hover.
    move(screenCenter(*button));
    popup->hide();
    EXPECT_FALSE(button->isHovered());
    EXPECT_EQ(platform::Cursor::current(), platform::CursorKind::arrow);
}

// A click on a mode button must leave the keyboard with the host. Only a click into the
// instructions field may take it.
TEST_F(PopupTest, ClickingAModeReportsItWithoutTakingTheKeyboard) {
    std::vector<RephraseMode> modes;
    std::vector<std::string> submitted;
    popup->onRephraseMode = [&](RephraseMode m) { modes.push_back(m); };
    popup->onCustomRephrase = [&](std::string s) { submitted.push_back(std::move(s)); };
    popup->setRephraseMode(RephraseMode::improve);
    popup->rephraseCanApply = true;
    showCompletion("", "A rewritten paragraph", caret, field);
    const Rect panel = popup->panel()->frame();
    const auto screenCenter = [&](const platform::View& v) {
        const Rect r = v.frameInRoot();
        return platform::Point{panel.minX() + r.minX() + r.size.width / 2, panel.maxY() - r.minY() - r.size.height / 2};
    };
    popup->clickAt(screenCenter(*popup->rephraseControls()->buttons()[2]));
    EXPECT_EQ(modes, std::vector<RephraseMode>{RephraseMode::formal});
    EXPECT_FALSE(popup->ownsKeyboard());
    EXPECT_EQ(popup->hitTestScreenPoint(screenCenter(*popup->textView())), nullptr);
    // In the custom mode a click into the editor gives it the keyboard; typing and Return submit.
    popup->setRephraseMode(RephraseMode::custom);
    showCompletion("", "A rewritten paragraph", caret, field);
    // The frame is read again, because the dialog may have changed size or place when the
    // instructions field was added.
    const Rect grown = popup->panel()->frame();
    const auto input = popup->rephraseControls()->input();
    const Rect r = input->frameInRoot();
    // Aims 5 pt inside the field's left edge at half its height, with the same flip of y as in
    // screenCenter.
    popup->clickAt({grown.minX() + r.minX() + 5, grown.maxY() - r.minY() - r.size.height / 2});
    ASSERT_TRUE(popup->ownsKeyboard());
    world.userType("shorter please");
    world.userKey(platform::KeyCode::returnKey, 0, "\r");
    EXPECT_EQ(submitted, std::vector<std::string>{"shorter please"});
}

// The popup must hand the keyboard back to the window that had it, which here is another panel of
// this program and not the host.
TEST_F(PopupTest, ReleasingTheKeyboardReturnsItToThePreviousKeyWindow) {
    // Another panel of this program had the keyboard.
    auto other = platform::Desktop::current()->windowServer().makePanel(env.sharedRunner());
    other->setContentView(std::make_shared<platform::View>());
    other->setFrame(Rect::make(10, 10, 50, 50));
    other->orderFront();
    // Without this permission the panel could not take the keyboard, and the assertion on makeKey
    // would stop the test.
    other->setCanBecomeKey(true);
    ASSERT_TRUE(other->makeKey());
    popup->setRephraseMode(RephraseMode::custom);
    popup->rephraseCanApply = true;
    showCompletion("", "Rewritten", caret, field);
    // The window to return to is already known after the show, before the popup takes the
    // keyboard. Once the popup is key itself, that information could no longer be read from the
    // current key window.
    EXPECT_EQ(popup->keyboardReturnWindow(), other);
    popup->focusCustomInstructions();
    ASSERT_TRUE(popup->ownsKeyboard());
    EXPECT_FALSE(other->isKey());
    popup->releaseKeyboard();
    EXPECT_TRUE(other->isKey());
    // The reference is dropped after use, so a later release cannot give the keyboard to an
    // outdated window.
    EXPECT_FALSE(popup->keyboardReturnWindow());
    // Hiding chrome does nothing to a rephrase dialog.
    const Rect before = popup->panel()->frame();
    // Only the suggestion popup has a compact form. A rephrase dialog keeps its frame and its
    // close button.
    popup->setChromeHidden(true);
    EXPECT_EQ(popup->panel()->frame(), before);
    EXPECT_FALSE(popup->closeButton()->isHidden());
}

// What a screen reader hears of the popup: its title, the text it offers (committed then ghost),
// and in the rephrase dialog the mode buttons by name and shortcut, the instructions field and the
// send button; the "|" between the buttons is not heard.
TEST_F(PopupTest, AScreenReaderHearsTheSuggestionAndTheRephraseControls) {
    auto& api = env.desktop().accessibility();
    const std::int32_t self = server.currentProcessIdentifier();
    // Lets pending work finish before listening, so that the result reflects the latest show. It
    // has to be called again after every change, because the list it returns is a snapshot.
    const auto hear = [&] {
        env.runner().runUntilIdle();
        return testsupport::hearWindowNumbered(api, self, popup->panel()->windowNumber());
    };
    showCompletion("Thanks for th", "e update", caret, field);
    auto heard = hear();
    // The first entry is the window itself, which carries the title, and at least one more is
    // needed for its text.
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard[0].title, "Writing suggestion");
    auto text = testsupport::heardElement(heard, "AXStaticText", "");
    ASSERT_TRUE(text);
    // Both parts are heard as one value, joined without a separator. Reading them apart would
    // break "the" into "th" and "e".
    EXPECT_EQ(text->value, "Thanks for the update");
    // The mode buttons must not be heard while a plain suggestion is shown.
    EXPECT_FALSE(testsupport::heardElement(heard, "AXButton", "Shorten, Shift 1"));

    popup->setRephraseMode(RephraseMode::custom);
    popup->rephraseCanApply = true;
    showCompletion("", "The improved paragraph.", caret, field);
    heard = hear();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard[0].title, "Rephrase");
    EXPECT_TRUE(testsupport::heardValue(heard, "The improved paragraph."));
    for (const char* label : {"Shorten, Shift 1", "Improve, Shift 2", "Formal, Shift 3", "Friendly, Shift 4", "Custom, Shift 5"})
        EXPECT_TRUE(testsupport::heardElement(heard, "AXButton", label)) << label;
    EXPECT_EQ(testsupport::heardElement(heard, "AXButton", "Shorten, Shift 1")->hint, "Shorten \u00B7 Shift + 1");
    // The separators are decoration, and hearing one between every two buttons would only be
    // noise.
    EXPECT_FALSE(testsupport::heardValue(heard, "|"));
    // Nothing listed is a dead end: every element a parent names answers with its role.
    EXPECT_TRUE(testsupport::everyElementAnswers(heard));
    auto input = testsupport::heardElement(heard, "AXTextField", "Custom rephrase instructions");
    ASSERT_TRUE(input);
    EXPECT_EQ(input->value, "");
    // Its tool tip is what a help query hears.
    EXPECT_EQ(input->hint, "Up to 1,000 characters. Press Return to rewrite, then Tab to apply the result.");
    auto send = testsupport::heardElement(heard, "AXButton", "Rewrite with custom instructions");
    ASSERT_TRUE(send);
    // With the instructions field still empty, the send button is announced but reported as
    // disabled.
    EXPECT_FALSE(send->enabled);
    EXPECT_FALSE(testsupport::heardElement(heard, "AXImage", "No changes needed"));

    // Nothing to change: the check mark is heard by its description.
    popup->setRephraseMode(RephraseMode::improve);
    // Set before the show, like the other rephrase flags, so that the dialog is built with the
    // check mark that was absent above.
    popup->rephraseUnchanged = true;
    showCompletion("", "The paragraph.", caret, field);
    heard = hear();
    EXPECT_TRUE(testsupport::heardElement(heard, "AXImage", "No changes needed"));
    EXPECT_FALSE(testsupport::heardElement(heard, "AXTextField", ""));
}

}  // namespace candidate_popup_window_tests
