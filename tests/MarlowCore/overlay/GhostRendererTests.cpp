/*
 * Drives the ghost renderer through whole render passes and checks which caret it settles on, what
 * the popup shows and what it remembers. The caret comes from an override, the host's bounds, a
 * capture of the end of the text, a blink search, or a synthesised position shifted by a
 * calibration. Blink and calibration searches finish later on the mock clock and call onDeferred,
 * which schedules a new render; that render starts the next search or shows the popup from the
 * caches. Cases about judging and counting results skip the searches and hand results to the
 * renderer directly.
 */
#include "tests/Veilo/AXTestSupport.hpp"

#include <cmath>
#include <functional>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/overlay/GhostRenderer.hpp"
#include "Veilo/CandidatePopupWindow.hpp"
#include "Veilo/CaretCalibrationCache.hpp"
#include "Veilo/CaretDiffDetector.hpp"
#include "Veilo/GhostGeometry.hpp"
#include "Veilo/RephraseCoachmarkWindow.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Image.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"

using marlow::engine::CompletionResult;
using marlow::engine::WritingIssue;
using marlow::overlay::GhostRenderer;
using platform::Range;
using platform::Rect;
using platform::sim::SimElement;

namespace {

CompletionResult ghost(std::string text) {
    CompletionResult r;
    r.ghost = std::move(text);
    return r;
}

// Joins the best reading of each recognised piece with spaces. A failed recognition gives an empty
// string, so the caller's search for the words fails with a message. Language correction is off so
// that the recogniser reports what was drawn and not a likelier word.
std::string recognise(const platform::Image& image) {
    platform::TextRecognitionRequest request;
    request.usesLanguageCorrection = false;
    auto result = platform::Desktop::current()->textRecognizer().recognize(image, request);
    std::string out;
    if (!result) return out;
    for (const auto& o : *result)
        if (!o.candidates.empty()) out += (out.empty() ? "" : " ") + o.candidates.front().string;
    return out;
}

}  // namespace

// The renderer against simulated host fields: accessibility answers from the simulated desktop,
// captures of its drawn pixels, and every delay on the mock clock.
struct Renderer : AXTest {
    // env belongs to the base fixture and is therefore constructed before this reference is bound
    // to its desktop.
    platform::sim::SimWindowServer& server = env.desktop().simWindowServer();
    platform::sim::SimApplicationPtr app;
    platform::sim::SimElementPtr window;
    platform::sim::SimElementPtr field;
    std::shared_ptr<GhostRenderer> renderer;
    // Counts finished searches that asked for a new render; an unchanged count is how the cases
    // show that no search was reported.
    int deferredCalls = 0;
    int renders = 0;
    std::function<void()> onDeferred;
    // Runs between a search's result and the render it causes, which lets a case change the host
    // in that gap.
    std::function<void()> beforeRefresh;
    CompletionResult completion = ghost(" afternoon");
    // The text before the selection, as makeField cuts it. It stays empty in the canvas case,
    // which builds its field by hand.
    std::string typed;

    void SetUp() override {
        AXTest::SetUp();
        // The height of 900 is used again when the popup's frame is converted to accessibility
        // coordinates, so the two must agree.
        server.setScreens({platform::Screen{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 2}});
        renderer = GhostRenderer::make(env.sharedRunner());
        // The controller's answer to a finished search: a fresh render 0.02 s later.
        onDeferred = [this] {
            // Counted before the refresh is scheduled: a case that advances by 0.5 s sees the
            // result recorded but not yet rendered, one that advances by 0.52 s sees both.
            ++deferredCalls;
            if (beforeRefresh) beforeRefresh();
            renderer->scheduleRefresh([this] { renderNow(); });
        };
    }

    // The text is set before the selection that points into it, and focus comes last, once the
    // field is complete. typed is cut by bytes, which matches the selection's count as long as the
    // texts stay ASCII.
    void makeField(std::string bundleID, std::string role, Rect frame, std::string text, Range selection) {
        app = addApp(9701, std::move(bundleID), "Host");
        window = app->windows().front();
        window->setFrame(Rect::make(100, 200, 1000, 500));
        field = window->addChild(SimElement::make(std::move(role)));
        field->setFrame(frame);
        field->setText(text);
        field->setSelection(selection);
        app->focus(field);
        typed = text.substr(0, static_cast<std::size_t>(selection.location));
    }
    // The host reports no bounds for any range: the caret must be found otherwise.
    void makeCaretBogus() { field->setRangeBoundsQuirk(SimElement::RangeBoundsQuirk::noBounds); }
    // Passes an empty final text, so the committed text comes from typed, and hands over
    // onDeferred, through which a finished search leads to another render. An empty result means
    // there was nothing to show; any other does not promise a visible popup, since a search may
    // still be running.
    Rect renderNow(std::optional<Rect> caretOverride = std::nullopt, bool noFieldFrame = false,
                   const std::vector<WritingIssue>& issues = {}) {
        ++renders;
        return renderer->render(handle(field), completion, issues, typed, "", caretOverride, noFieldFrame, onDeferred, nullptr);
    }
    // The caret of the focused field blinks on the mock clock: half a second on, half off.
    void startBlinking() { server.setCaretBlinkClock(env.sharedClock()); }
    void advance(double seconds) { env.runner().fastForwardBy(platform::Seconds(seconds)); }
    const veilo::CandidatePopupWindow& popup() { return *renderer->candidatePopup(); }
    // Tells what was last handed to the popup, not whether it is visible, so the cases check
    // isVisible separately.
    std::optional<Rect> shownCaret() {
        const auto& p = popup().lastPresentation();
        return p ? p->caretRectAX : std::nullopt;
    }
};

TEST_F(Renderer, NothingToShowOrAStoppedRendererHidesThePopup) {
    makeField("com.example.Notes", "AXTextArea", Rect::make(120, 240, 800, 200), "Meeting moved to Thurs", {22, 0});
    ASSERT_NE(renderNow(), Rect{});
    ASSERT_TRUE(popup().isVisible());
    completion = CompletionResult{};
    EXPECT_EQ(renderNow(), Rect{});
    EXPECT_FALSE(popup().isVisible());
    // Issues alone are something to show.
    WritingIssue issue{"Thurs", "Thursday", "", Range{17, 5}};
    // Characters 17 to 21 are "Thurs", so the correction has a place in the typed text although
    // the completion is empty.
    EXPECT_NE(renderNow(std::nullopt, false, {issue}), Rect{});
    EXPECT_TRUE(popup().isVisible());
    completion = ghost("day");
    renderer->stop();
    EXPECT_FALSE(popup().isVisible());
    EXPECT_EQ(renderNow(), Rect{});
    EXPECT_FALSE(popup().isVisible());
    // Clearing the flag is enough to render again: stop blocks later renders without giving up
    // what they need.
    renderer->isStopped = false;
    EXPECT_NE(renderNow(), Rect{});
}

TEST_F(Renderer, AUsableCaretShowsTheGhostAfterTheTypedText) {
    makeField("com.example.Notes", "AXTextArea", Rect::make(120, 240, 800, 200), "Meeting moved to Thurs", {22, 0});
    completion = ghost("day afternoon");
    // Starts with an entry so that an empty list afterwards proves the callback ran.
    std::vector<WritingIssue> filtered{WritingIssue{"x", "y", "", std::nullopt}};
    const Rect frame = renderer->render(handle(field), completion, {WritingIssue{"a", "b", "", std::nullopt}}, typed, "",
                                        std::nullopt, false, onDeferred,
                                        [&](const std::vector<WritingIssue>& issues) { filtered = issues; });
    EXPECT_EQ(frame, Rect::make(120, 240, 800, 200));
    EXPECT_TRUE(filtered.empty());  // corrections without a range are not drawn
    ASSERT_TRUE(popup().isVisible());
    const auto caret = shownCaret();
    ASSERT_TRUE(caret);
    // The simulated host lays the text out in 7 pt cells: 120 + 22 x 7 = 274.
    EXPECT_DOUBLE_EQ(caret->minX(), 120 + 22 * 7);
    EXPECT_EQ(renderer->cachedCaretRect, caret);
    EXPECT_EQ(renderer->cachedInputFrame, frame);
    ASSERT_TRUE(renderer->lastFontInfo);
    // The host gave usable bounds, so neither kind of search was started.
    EXPECT_FALSE(renderer->pendingExactCaretKey());
    EXPECT_FALSE(renderer->pendingCalibrationKey());
    EXPECT_EQ(popup().lastPresentation()->committed, "Meeting moved to Thurs");
    EXPECT_EQ(popup().lastPresentation()->ghost, "day afternoon");

    const Rect shown = platform::ScreenGeometry::screenToAX(popup().panel()->frame(), 900);
    auto image = server.createImage(shown, platform::WindowListOption::onScreenOnly, 0, platform::WindowImageOption::bestResolution);
    ASSERT_TRUE(image);
    platform::PNG::write(*image, env.home() / "ghost-renderer.png");
    // Reads the pixels back. The ghost must follow the committed "Thurs" closely enough for the
    // recogniser to return "Thursday" as one word.
    const std::string text = recognise(*image);
    EXPECT_NE(text.find("Thursday afternoon"), std::string::npos) << text;
}

TEST_F(Renderer, ACaretOverrideIsDrawnAtItsLeftEdgeWithoutASearch) {
    makeField("com.example.Notes", "AXTextArea", Rect::make(120, 240, 800, 200), "Hello there friend", {5, 0});
    makeCaretBogus();
    // 40 wide, yet the caret shown has width 0 at x = 300. The same rectangle also serves as the
    // input frame, and it spares a search even though the host's bounds are bogus.
    const Rect override = Rect::make(300, 260, 40, 22);
    EXPECT_EQ(renderNow(override), override);
    ASSERT_TRUE(popup().isVisible());
    EXPECT_EQ(shownCaret(), Rect::make(300, 260, 0, 22));
    EXPECT_EQ(popup().lastPresentation()->inputFrameAX, override);
    EXPECT_FALSE(popup().lastPresentation()->anchorCorrectionAtCaret);
    EXPECT_FALSE(renderer->pendingExactCaretKey());
    EXPECT_FALSE(renderer->caretDiffDetector()->inFlight());
    // Without a field frame a correction anchors at the caret.
    renderNow(override, true, {WritingIssue{"Hello", "Hullo", "", Range{0, 5}}});
    EXPECT_TRUE(popup().lastPresentation()->anchorCorrectionAtCaret);
    EXPECT_TRUE(popup().lastPresentation()->correction);
}

// The selection is at the end of the text, so the end of the drawn words is the caret and the
// answer is there within the render call, without moving the clock. The expected x is 120 + 11 x 7
// = 197, give or take 4 because it is read from pixels.
TEST_F(Renderer, ABogusCaretAtTheEndOfTheTextIsFoundInOneCapture) {
    makeField("com.example.Notes", "AXTextField", Rect::make(120, 240, 600, 24), "Hello world", {11, 0});
    makeCaretBogus();
    const Rect frame = renderNow();
    EXPECT_EQ(frame, Rect::make(120, 240, 600, 24));
    ASSERT_TRUE(popup().isVisible());
    const auto caret = shownCaret();
    ASSERT_TRUE(caret);
    // Just right of the drawn "Hello world" (11 cells of 7 pt).
    EXPECT_NEAR(caret->minX(), 120 + 11 * 7, 4);
    EXPECT_FALSE(renderer->pendingExactCaretKey());
    EXPECT_FALSE(renderer->pendingCalibrationKey());
    EXPECT_EQ(renderer->caretCalibrationCache().count(), 0u);
}

// Here the selection lies inside the text, so the renderer watches for the blinking caret. A
// search takes half a second and its refresh follows 0.02 s later. The first result is kept as a
// candidate; the second agrees with it, which moves the caret into the cache and clears both the
// candidate and its round count.
TEST_F(Renderer, ABlinkResultIsUsedOnceASecondSearchAgrees) {
    makeField("com.example.Notes", "AXTextArea", Rect::make(120, 240, 800, 200), "Hello brave new world", {5, 0});
    makeCaretBogus();
    startBlinking();
    // The field's frame is returned while the search runs, though the popup stays hidden.
    EXPECT_EQ(renderNow(), Rect::make(120, 240, 800, 200));
    EXPECT_FALSE(popup().isVisible());
    EXPECT_TRUE(renderer->pendingExactCaretKey());
    // Stops short of the refresh, so that the candidate can be looked at before the second search
    // begins.
    advance(0.5);
    // One result: a candidate waiting for a second.
    EXPECT_EQ(deferredCalls, 1);
    EXPECT_EQ(renderer->exactCaretCandidate().size(), 1u);
    EXPECT_TRUE(renderer->exactCaretCache().empty());
    advance(0.02);
    EXPECT_FALSE(popup().isVisible());
    EXPECT_TRUE(renderer->pendingExactCaretKey());
    advance(0.5);
    EXPECT_EQ(deferredCalls, 2);
    EXPECT_EQ(renderer->exactCaretCache().size(), 1u);
    EXPECT_TRUE(renderer->exactCaretCandidate().empty());
    EXPECT_TRUE(renderer->exactCaretCorroborationRounds().empty());
    advance(0.02);
    ASSERT_TRUE(popup().isVisible());
    const auto caret = shownCaret();
    ASSERT_TRUE(caret);
    // The drawn caret: column 5 of the grid, 1 pt wide, one line tall.
    EXPECT_NEAR(caret->minX(), 120 + 5 * 7, 1);
    EXPECT_NEAR(caret->minY(), 240, 1);
    EXPECT_NEAR(caret->size.height, 16, 1);
    EXPECT_EQ(renderer->caretCalibrationCache().count(), 0u);
    // Later renders of the same field state use it at once.
    const int before = deferredCalls;
    renderNow();
    EXPECT_EQ(shownCaret(), caret);
    advance(1);
    EXPECT_EQ(deferredCalls, before);
}

TEST_F(Renderer, BlinkResultsThatNeverAgreeGiveUpAfterFourRoundsAndCalibrate) {
    makeField("com.example.Notes", "AXTextArea", Rect::make(120, 240, 800, 200), "Hello brave new world", {5, 0});
    makeCaretBogus();
    startBlinking();
    // The host redraws its text in another size after every search: the caret never stays put.
    bool large = false;
    // Toggling the size before each refresh puts column 5 at another x for the next search, so
    // each new result replaces the candidate instead of confirming it.
    beforeRefresh = [&] {
        large = !large;
        server.setTextStyle(field, platform::Font{"DejaVu Sans Mono", large ? 20.0 : 11.0});
    };
    renderNow();
    // One pass covers a search of 0.5 s and the refresh after it.
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        EXPECT_FALSE(popup().isVisible());
        advance(0.52);
    }
    ASSERT_EQ(renderer->exactCaretFailCounts().size(), 1u);
    // No single search failed, yet giving up brings the count to 2, the value that two empty
    // searches reach as well. At that value the next render turns to calibration instead of
    // another blink search.
    EXPECT_EQ(renderer->exactCaretFailCounts().begin()->second, 2);
    EXPECT_TRUE(renderer->exactCaretCandidate().empty());
    EXPECT_TRUE(renderer->exactCaretCache().empty());
    // The fourth refresh searches the band around the synthesised caret instead.
    EXPECT_TRUE(renderer->pendingCalibrationKey());
    EXPECT_FALSE(renderer->pendingExactCaretKey());
    EXPECT_FALSE(popup().isVisible());
    advance(0.52);
    // One accepted calibration is stored at once; unlike a blink result it needs no second one to
    // agree.
    EXPECT_EQ(renderer->caretCalibrationCache().count(), 1u);
    EXPECT_EQ(renderer->calibrationFailCount(), 0);
    ASSERT_TRUE(popup().isVisible());
}

// The chain when nothing can be found: two blink searches, two calibrations, then a stored default
// that ends the searching. After the first render, each step is started by the refresh that
// follows the step before it.
TEST_F(Renderer, TwoFailedCalibrationsStoreTheNeutralOneAndTheSynthesisedCaretIsShown) {
    makeField("com.example.Notes", "AXTextArea", Rect::make(120, 240, 800, 200), "Hello brave new world", {5, 0});
    makeCaretBogus();
    server.setCaretVisible(false);  // nothing blinks: every search finds nothing
    renderNow();
    advance(0.52);  // blink search 1 fails
    advance(0.52);  // blink search 2 fails: no more blink searches for this state
    ASSERT_EQ(renderer->exactCaretFailCounts().size(), 1u);
    EXPECT_EQ(renderer->exactCaretFailCounts().begin()->second, 2);
    EXPECT_TRUE(renderer->pendingCalibrationKey());
    advance(0.52);  // calibration 1 fails: nothing stored
    EXPECT_EQ(renderer->calibrationFailCount(), 1);
    // A single failure must leave the cache empty, or the second calibration would not be tried.
    EXPECT_EQ(renderer->caretCalibrationCache().count(), 0u);
    EXPECT_FALSE(popup().isVisible());
    advance(0.52);  // calibration 2 fails: the neutral calibration
    EXPECT_EQ(renderer->calibrationFailCount(), 2);
    // Built from the bundle and the field's frame alone, so the stored value also serves later
    // renders of the same field with another text or selection.
    const auto key = veilo::CaretCalibrationCache::key("com.example.Notes", Rect::make(120, 240, 800, 200));
    ASSERT_TRUE(key);
    EXPECT_EQ(renderer->caretCalibrationCache().get(*key), veilo::CaretCalibration{});
    ASSERT_TRUE(popup().isVisible());
    // With the neutral value cached, the next render shows the popup at once and starts no search.
    const int searches = deferredCalls;
    renderNow();
    EXPECT_TRUE(popup().isVisible());
    EXPECT_FALSE(renderer->pendingCalibrationKey());
    advance(1);
    EXPECT_EQ(deferredCalls, searches);
}

TEST_F(Renderer, FailedCalibrationsOfAnyFieldsCountTogether) {
    makeField("com.example.Notes", "AXTextArea", Rect::make(120, 240, 800, 200), "Hello", {5, 0});
    int calls = 0;
    const auto count = [&] { ++calls; };
    // The failure count belongs to the renderer and not to a key: "a" makes it 1 and stores
    // nothing, the rejected result for "b" makes it 2 and stores the neutral calibration under "b"
    // alone.
    renderer->handleCalibrationResult("a|1|1|1|1", "a", 16, {0, 0}, std::nullopt, count);
    EXPECT_FALSE(renderer->caretCalibrationCache().get("a|1|1|1|1"));
    // Too wide, then too tall: rejected like no result.
    renderer->handleCalibrationResult("b|1|1|1|1", "b", 16, {0, 0}, Rect::make(10, 10, 7, 16), count);
    EXPECT_EQ(renderer->caretCalibrationCache().get("b|1|1|1|1"), veilo::CaretCalibration{});
    EXPECT_FALSE(renderer->caretCalibrationCache().get("a|1|1|1|1"));
    // 26 is more than 1.6 x 16 = 25.6, the height that is still accepted below. The count has
    // already reached two, so one further failure stores the neutral value straight away.
    renderer->handleCalibrationResult("c|1|1|1|1", "c", 16, {0, 0}, Rect::make(10, 10, 2, 26), count);
    EXPECT_EQ(renderer->caretCalibrationCache().get("c|1|1|1|1"), veilo::CaretCalibration{});
    // An accepted one resets the count.
    renderer->handleCalibrationResult("d|1|1|1|1", "d", 16, {4, 6}, Rect::make(10, 10, 2, 25.6), count);
    // The offsets are the found position minus the expected one, 10 - 4 = 6 and 10 - 6 = 4; width
    // and height are kept as found.
    EXPECT_EQ(renderer->caretCalibrationCache().get("d|1|1|1|1"), (veilo::CaretCalibration{6, 4, 2, 25.6}));
    EXPECT_EQ(renderer->calibrationFailCount(), 0);
    // 7.9 is less than half of 16 and is rejected. After the reset this is a first failure again,
    // so nothing is stored.
    renderer->handleCalibrationResult("e|1|1|1|1", "e", 16, {0, 0}, Rect::make(10, 10, 2, 7.9), count);
    EXPECT_FALSE(renderer->caretCalibrationCache().get("e|1|1|1|1"));
    // The callback runs for accepted and rejected results alike, so the caller can render again
    // either way.
    EXPECT_EQ(calls, 5);
}

// In loading mode the popup does not wait for the exact caret: it is painted at the estimate while
// the blink search keeps running under its key.
TEST_F(Renderer, TheLoadingLabelIsPaintedAtTheSynthesisedCaretWhileTheSearchRuns) {
    makeField("com.tinyspeck.slackmacgap", "AXTextArea", Rect::make(120, 240, 800, 200), "Hello brave new world", {5, 0});
    makeCaretBogus();
    startBlinking();
    completion = ghost(" Thinking");
    renderer->isLoadingMode = true;
    EXPECT_NE(renderNow(), Rect{});
    ASSERT_TRUE(popup().isVisible());
    EXPECT_TRUE(popup().lastPresentation()->loading);
    EXPECT_TRUE(renderer->pendingExactCaretKey());
    EXPECT_FALSE(renderer->pendingCalibrationKey());
    const auto caret = shownCaret();
    ASSERT_TRUE(caret);
    // The synthesised caret: right of "Hello" in the ghost font, inside the field.
    EXPECT_GT(caret->minX(), 124);
    // A loose range, because the position depends on the width of "Hello" in the ghost font and
    // not on the 7 pt cells of the host.
    EXPECT_LT(caret->minX(), 120 + 80);
    EXPECT_DOUBLE_EQ(caret->size.width, 0);
    // Out of loading mode the same state shows nothing until the search is done.
    renderer->isLoadingMode = false;
    completion = ghost(" afternoon");
    // The popup is still up from loading mode. Without hiding it first, the check below could not
    // tell an old popup from a newly shown one.
    renderer->candidatePopup()->hide();
    renderNow();
    EXPECT_FALSE(popup().isVisible());
}

TEST_F(Renderer, TheExactCaretCacheIsEmptiedByItsThirtyThirdEntry) {
    makeField("com.example.Notes", "AXTextArea", Rect::make(120, 240, 800, 200), "Hello", {5, 0});
    const Rect frame = Rect::make(0, 0, 500, 100);
    const Rect caret = Rect::make(50, 20, 1, 16);
    for (int i = 0; i < 33; ++i) {
        const std::string key = "k" + std::to_string(i);
        // Two results for a key, 3.5 pt apart on both axes: the second confirms the first, and the
        // key enters the cache without a real search.
        renderer->handleExactCaretResult(key, frame, caret, nullptr);
        renderer->handleExactCaretResult(key, frame, Rect::make(53.5, 23.5, 1, 16), nullptr);  // within 4 pt
        // The cache grows to 32 entries. Once the 33rd key is confirmed it is dropped whole, the
        // newcomer included, which bounds its size without tracking age.
        if (i < 32) {
            EXPECT_EQ(renderer->exactCaretCache().size(), static_cast<std::size_t>(i + 1));
        }
    }
    EXPECT_TRUE(renderer->exactCaretCache().empty());
    EXPECT_TRUE(renderer->exactCaretCandidate().empty());
    EXPECT_TRUE(renderer->exactCaretCorroborationRounds().empty());
    // The fail counts survive the clearing and hold an entry for each of the 33 keys, though no
    // result here was rejected.
    EXPECT_EQ(renderer->exactCaretFailCounts().size(), 33u);
}

TEST_F(Renderer, BlinkResultsAreJudgedBeforeTheyCount) {
    makeField("com.example.Notes", "AXTextArea", Rect::make(120, 240, 800, 200), "Hello", {5, 0});
    // Spans 100 to 400 across and 100 to 150 down, so a caret at x = 401 lies just outside.
    const Rect frame = Rect::make(100, 100, 300, 50);
    // Too wide, too short, outside the field, nothing: failures.
    renderer->handleExactCaretResult("a", frame, Rect::make(150, 110, 7, 16), nullptr);
    EXPECT_EQ(renderer->exactCaretFailCounts().at("a"), 1);
    renderer->handleExactCaretResult("a", frame, Rect::make(150, 110, 1, 5), nullptr);
    renderer->handleExactCaretResult("b", frame, Rect::make(401, 110, 1, 16), nullptr);
    renderer->handleExactCaretResult("c", frame, std::nullopt, nullptr);
    // Failures add up within a key and do not touch other keys, unlike the calibration count,
    // which is shared.
    EXPECT_EQ(renderer->exactCaretFailCounts().at("a"), 2);
    EXPECT_EQ(renderer->exactCaretFailCounts().at("b"), 1);
    EXPECT_EQ(renderer->exactCaretFailCounts().at("c"), 1);
    // A disagreeing result replaces the candidate; 4.5 pt apart does not agree.
    renderer->handleExactCaretResult("d", frame, Rect::make(150, 110, 1, 16), nullptr);
    renderer->handleExactCaretResult("d", frame, Rect::make(154.5, 110, 1, 16), nullptr);
    EXPECT_EQ(renderer->exactCaretCandidate().at("d"), Rect::make(154.5, 110, 1, 16));
    EXPECT_EQ(renderer->exactCaretCorroborationRounds().at("d"), 2);
    // Compared with the latest candidate at 154.5, not with the first at 150. Exactly 4 pt on both
    // axes still agrees, and the newer position is the one cached.
    renderer->handleExactCaretResult("d", frame, Rect::make(158.5, 114, 1, 16), nullptr);
    EXPECT_EQ(renderer->exactCaretCache().at("d"), Rect::make(158.5, 114, 1, 16));
}

TEST_F(Renderer, LateSearchResultsAfterStopDoNothing) {
    makeField("com.example.Notes", "AXTextArea", Rect::make(120, 240, 800, 200), "Hello brave new world", {5, 0});
    makeCaretBogus();
    startBlinking();
    renderNow();
    ASSERT_TRUE(renderer->pendingExactCaretKey());
    bool refreshed = false;
    // Now a blink search and a scheduled refresh are both outstanding, and stop has to silence
    // both.
    renderer->scheduleRefresh([&] { refreshed = true; });
    renderer->stop();
    EXPECT_FALSE(renderer->pendingExactCaretKey());
    advance(1);
    EXPECT_EQ(deferredCalls, 0);
    EXPECT_FALSE(refreshed);
    EXPECT_TRUE(renderer->exactCaretCandidate().empty());
    // A search cut short by stop is not counted as a failure, so it does not use up one of the
    // field's attempts.
    EXPECT_TRUE(renderer->exactCaretFailCounts().empty());
    EXPECT_FALSE(popup().isVisible());
    // A released renderer's search ends quietly too.
    renderer->isStopped = false;
    renderNow();
    // The search is still running when the renderer is released. onDeferred reaches the renderer
    // through this pointer, now empty, so a late call would dereference null.
    renderer.reset();
    advance(1);
    EXPECT_EQ(deferredCalls, 0);
}

TEST_F(Renderer, RenderFastShowsNothingBeforeAFullRenderThenReusesItsGeometry) {
    makeField("com.example.Notes", "AXTextArea", Rect::make(120, 240, 800, 200), "Meeting moved to Thurs", {22, 0});
    // No full render has stored a caret and an input frame yet, so there is nowhere to draw.
    renderer->renderFast(ghost("day"), {}, typed, "");
    EXPECT_FALSE(popup().isVisible());
    renderNow();
    const auto caret = shownCaret();
    // Moved far away so that reading the field again would show up in the caret and the input
    // frame checked below.
    field->setFrame(Rect::make(500, 500, 100, 20));  // not read again
    renderer->renderFast(ghost("day evening"), {}, typed, "");
    ASSERT_TRUE(popup().isVisible());
    EXPECT_EQ(popup().lastPresentation()->ghost, "day evening");
    EXPECT_EQ(shownCaret(), caret);
    EXPECT_EQ(popup().lastPresentation()->inputFrameAX, Rect::make(120, 240, 800, 200));
    EXPECT_FALSE(popup().lastPresentation()->anchorCorrectionAtCaret);
    // Puts the renderer back to where it was before the first full render. The popup is hidden by
    // hand, so that a leftover one does not pass for a new one.
    renderer->forgetCachedGeometry();
    renderer->candidatePopup()->hide();
    renderer->renderFast(ghost("day"), {}, typed, "");
    EXPECT_FALSE(popup().isVisible());
}

// The second request replaces the first and restarts the 0.02 s wait. Asked for at 0.01, b is due
// at 0.03: at 0.025 neither has run, though a would have been due at 0.02, and at 0.035 b has run
// alone.
TEST_F(Renderer, RefreshesCoalesceIntoOneRunAfterTheLastRequest) {
    int a = 0, b = 0;
    renderer->scheduleRefresh([&] { ++a; });
    advance(0.01);
    renderer->scheduleRefresh([&] { ++b; });
    advance(0.015);
    EXPECT_EQ(a + b, 0);
    advance(0.01);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    renderer->scheduleRefresh([&] { ++b; });
    renderer->cancelScheduledRefresh();
    advance(0.1);
    EXPECT_EQ(b, 1);
}

TEST_F(Renderer, TheExactCaretKeyNeedsABundleAndAFiniteFrame) {
    const auto key = GhostRenderer::exactCaretKey("com.example.Notes", Rect::make(10.9, -3.7, 300.2, 40), {5, 0}, 21, "Hello");
    ASSERT_TRUE(key);
    // Coordinates are cut toward zero, not rounded down: 10.9 becomes 10 and -3.7 becomes -3.
    // Shifts of less than a point can therefore share a key, as the next check shows.
    EXPECT_TRUE(key->starts_with("com.example.Notes|10|-3|300|40|5|0|21|"));
    EXPECT_EQ(key, GhostRenderer::exactCaretKey("com.example.Notes", Rect::make(10.1, -3.2, 300.9, 40.5), {5, 0}, 21, "Hello"));
    // Same length, one letter different: the text itself takes part in the key, so a caret found
    // for one text is not reused for this other one.
    EXPECT_NE(key, GhostRenderer::exactCaretKey("com.example.Notes", Rect::make(10.1, -3.2, 300.9, 40.5), {5, 0}, 21, "Hellp"));
    EXPECT_FALSE(GhostRenderer::exactCaretKey(std::nullopt, Rect::make(10, 10, 300, 40), {5, 0}, 21, "Hello"));
    // NaN and infinity have no whole-number form, so such a frame gets no key.
    EXPECT_FALSE(GhostRenderer::exactCaretKey("b", Rect::make(NAN, 10, 300, 40), {5, 0}, 21, "Hello"));
    EXPECT_FALSE(GhostRenderer::exactCaretKey("b", Rect::make(10, 10, INFINITY, 40), {5, 0}, 21, "Hello"));
}

TEST_F(Renderer, TheCoachmarkAnchorIsTheEndOfThePhrase) {
    makeField("com.example.Notes", "AXTextArea", Rect::make(120, 240, 800, 200), "Hello world", {3, 0});
    const auto anchor = renderer->coachmarkAnchor(handle(field));
    ASSERT_TRUE(anchor);
    // The selection is at 3, yet the anchor lies at 120 + 11 x 7 = 197, so the end of the text
    // decides and not the caret.
    EXPECT_DOUBLE_EQ(anchor->minX(), 120 + 11 * 7);
    // A host without bounds: the end of the text on the screen.
    makeCaretBogus();
    const auto scanned = renderer->coachmarkAnchor(handle(field));
    ASSERT_TRUE(scanned);
    EXPECT_NEAR(scanned->minX(), 120 + 11 * 7, 4);
    // An empty field (its caret off) has none.
    server.setCaretVisible(false);
    field->setText("");
    EXPECT_FALSE(renderer->coachmarkAnchor(handle(field)));
}

// The two renders differ only in the host's text size, 13 against 22, one on each side of the
// limit. A field frame is available in both, so the change of anchor comes from the ghost's size.
TEST_F(Renderer, AGhostFontOfTwentyPointsOrMoreAnchorsACorrectionAtTheCaret) {
    makeField("com.example.Notes", "AXTextArea", Rect::make(120, 240, 800, 200), "Their going home", {16, 0});
    const WritingIssue issue{"Their", "They're", "", Range{0, 5}};
    server.setTextStyle(field, platform::Font{"DejaVu Sans", 13});
    renderNow(std::nullopt, false, {issue});
    ASSERT_TRUE(popup().isVisible());
    ASSERT_TRUE(renderer->lastFontInfo);
    EXPECT_LT(renderer->lastFontInfo->ghostPointSize, 20);
    EXPECT_FALSE(popup().lastPresentation()->anchorCorrectionAtCaret);
    server.setTextStyle(field, platform::Font{"DejaVu Sans", 22});
    renderNow(std::nullopt, false, {issue});
    EXPECT_EQ(renderer->lastFontInfo->axFontName, "DejaVu Sans");
    EXPECT_GE(renderer->lastFontInfo->ghostPointSize, 20);
    EXPECT_TRUE(popup().lastPresentation()->anchorCorrectionAtCaret);
}

TEST_F(Renderer, WithoutBoundsOrCapturesTheCoachmarkAnchorIsSynthesisedAndCalibrated) {
    makeField("com.example.Notes", "AXTextArea", Rect::make(120, 240, 800, 200), "Hello world", {11, 0});
    makeCaretBogus();
    // With bounds missing and captures forbidden, the end of the text cannot be read from the
    // screen either, and the estimate is what remains.
    server.setScreenCaptureAllowed(false);
    const Rect frame = Rect::make(120, 240, 800, 200);
    // Computed with the font the renderer falls back to here, Lato at 13; another face or size
    // would move the end of "Hello world" and break the comparison.
    const Rect synth = veilo::GhostGeometry::synthesizeCaretRect(frame, "Hello world", platform::Font{"Lato", 13}, std::nullopt, false);
    EXPECT_EQ(renderer->coachmarkAnchor(handle(field)), synth);
    const auto key = veilo::CaretCalibrationCache::key("com.example.Notes", frame);
    ASSERT_TRUE(key);
    // The values are x offset, y offset, width and height. A height of 0 keeps the synthesised
    // height, and of the two widths the larger is used.
    renderer->caretCalibrationCache().set(*key, veilo::CaretCalibration{3, -2, 2, 0});
    EXPECT_EQ(renderer->coachmarkAnchor(handle(field)),
              Rect::make(synth.minX() + 3, synth.minY() - 2, std::max(2.0, synth.size.width), synth.size.height));
    // A positive height replaces the synthesised one, so the anchor becomes 18 tall.
    renderer->caretCalibrationCache().set(*key, veilo::CaretCalibration{3, -2, 1, 18});
    EXPECT_EQ(renderer->coachmarkAnchor(handle(field)), Rect::make(synth.minX() + 3, synth.minY() - 2, 1, 18));
}

TEST_F(Renderer, ACanvasDocumentsCaretIsRecognisedThenCalibrated) {
    app = addApp(9702, "com.example.Canvas", "Canvas");
    window = app->windows().front();
    window->setFrame(Rect::make(100, 200, 1000, 500));
    field = window->addChild(SimElement::make("AXScrollArea"));
    field->setFrame(Rect::make(120, 240, 800, 200));
    // The container gets no value of its own; the words belong to a child element.
    auto line = field->addChild(SimElement::make("AXStaticText"));
    line->set("AXValue", "Quarterly planning notes");
    line->setFrame(Rect::make(130, 260, 700, 40));
    server.setTextStyle(line, platform::Font{"DejaVu Sans", 24});
    app->focus(field);
    ASSERT_TRUE(marlow::accessibility::AccessibilityReader::isCanvasDocument(handle(field)));
    // Counts without scheduling a refresh, so a single search runs and the failure count can be
    // checked at 1.
    onDeferred = [this] { ++deferredCalls; };

    EXPECT_EQ(renderNow(), Rect::make(120, 240, 800, 200));
    EXPECT_FALSE(popup().isVisible());
    // The recognised line's end is the caret; its height sizes the bundled face.
    ASSERT_TRUE(renderer->lastFontInfo);
    EXPECT_EQ(renderer->lastFontInfo->ghostFontName, "Lato");
    // A range, since the height comes from recognising drawn text. 15 lies above the default of
    // 13, which shows that the recognised height was used, and 20 is the upper limit.
    EXPECT_GE(renderer->lastFontInfo->ghostPointSize, 15);
    EXPECT_LE(renderer->lastFontInfo->ghostPointSize, 20);
    // No blink search for a field without a value: the band around the recognised caret is calibrated.
    EXPECT_FALSE(renderer->pendingExactCaretKey());
    EXPECT_TRUE(renderer->pendingCalibrationKey());
    advance(0.52);
    EXPECT_EQ(deferredCalls, 1);
    // No blink clock was started, so nothing changes on the screen and the one calibration search
    // comes back as a failure.
    EXPECT_EQ(renderer->calibrationFailCount(), 1);
}
