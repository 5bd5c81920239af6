// The rephrase gesture on the simulated editor: its gates, the keyboard read of a field whose
// value accessibility does not report, and what answers do after a mode switch or an edit.
#include "TypingTestSupport.hpp"

namespace controller_test {
namespace {

namespace EventFlags = platform::EventFlags;
namespace KeyCode = platform::KeyCode;

// Ghost and final text are the same because a rephrase replaces the whole paragraph instead of
// continuing it. Tests with two answers pass a different id to tell which one was applied.
CompletionResult rephrased(const std::string& text, std::optional<std::string> id = "r-1") {
    CompletionResult r = CompletionResult::empty();
    r.ghost = text;
    r.finalText = text;
    r.suggestionId = std::move(id);
    r.modelQueried = true;
    return r;
}

struct Rephrase : TypingTest {
    void SetUp() override {
        TypingTest::SetUp();
        build();
    }
};

TEST_F(Rephrase, ElevenCharactersAreRefusedTwelveStartARequest) {
    // The length is taken after trimming: without the two leading spaces, the trailing space and
    // the line break, 11 characters remain. The caret at 13 sits right behind "world".
    setField("  Hello world \n");
    field->setSelection({13, 0});
    EXPECT_FALSE(controller->triggerRephrase());
    EXPECT_TRUE(logged("rephrase: paragraph too short (11 chars)"));
    EXPECT_TRUE(rephraser->calls.empty());

    setField("Hello world!");
    // The per-feature switches do not apply to the gesture.
    gateFlags().enabled.clear();
    ASSERT_TRUE(controller->triggerRephrase());
    ASSERT_EQ(rephraser->calls.size(), 1u);
    const RephraseRequest& request = rephraser->calls[0].request;
    EXPECT_EQ(request.text, "Hello world!");
    EXPECT_EQ(request.visibleText, "Hello world!");
    EXPECT_EQ(request.mode, RephraseMode::improve);
    EXPECT_FALSE(request.customInstructions.has_value());
    // The placeholder appears with the request, before any answer, and counts as a pending
    // suggestion for the interceptor.
    EXPECT_EQ(controller->pendingGhost(), " Rephrasing");
    EXPECT_EQ(controller->pendingRequestType, "rephrase");
    EXPECT_TRUE(controller->interceptor().hasPendingSuggestion);
    EXPECT_TRUE(renderer->loading);
    EXPECT_EQ(overlay->mode, RephraseMode::improve);
    EXPECT_TRUE(controller->rephraseTaskRunning());
}

TEST_F(Rephrase, DeniedPausedAndSecureFieldsAreRefusedBeforeAnyKeyOrCopy) {
    struct Case {
        const char* name;
        std::function<void(Rephrase&)> arrange;
        const char* line;
    };
    // Each case makes one change that must stop the gesture, paired with the log line that proves
    // it was stopped for that reason and not for another.
    const std::vector<Case> cases = {
        {"denied", [](Rephrase& t) { t.policyGate->policyValue.allowlist.deniedBundleIDs.insert("com.example.Notes"); },
         "rephrase: skipped — app is on the denylist"},
        {"paused",
         [](Rephrase& t) { t.policyGate->policyValue.pause.apps.emplace("com.example.Notes", marlow::gating::PauseUntil::indefinite()); },
         "rephrase: skipped — paused for this surface"},
        {"secure", [](Rephrase& t) { t.field->setSubrole("AXSecureTextField"); }, "rephrase: skipped — secure text field"},
    };
    platform::PasteboardItem user;
    user.setString(platform::PasteboardType::string, "the user's clipboard");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the policy and the subrole are reset each time;
        // otherwise the denylist entry of the first case would refuse the later ones too.
        policyGate->policyValue = marlow::gating::GatingPolicy::defaultPolicy();
        field->remove("AXSubrole");
        // Accessibility reads the field as empty although the user typed: the keyboard path would
        // select and copy, so nothing may be posted at all.
        setField("Hello there my friend");
        // These three settings together lead to the keyboard read: an empty value, a record that
        // the user typed, and this field as the owner of that typing. Without them the test would
        // pass for the wrong reason, as no keys would be posted anyway.
        hidingReader->hideValue = true;
        controller->interceptor().userEnteredText = true;
        controller->userEntryOwner = fieldHandle();
        world.copyToPasteboard({user});
        // Taken after the user's clipboard is set, so any copy made by the gesture would show as a
        // changed count.
        const auto changeCount = world.pasteboardChangeCount();
        c.arrange(*this);
        EXPECT_FALSE(controller->triggerRephrase());
        EXPECT_TRUE(logged(c.line));
        // A keyboard read posts its keys over time, about a tenth of a second in the tests below,
        // so the absence of keys means something only after waiting.
        advance(1);
        EXPECT_TRUE(postedKeyDowns().empty());
        EXPECT_EQ(world.pasteboardChangeCount(), changeCount);
        EXPECT_TRUE(rephraser->calls.empty());
        EXPECT_EQ(controller->pendingGhost(), "");
    }
}

// Puts a field in the state where the paragraph can be had only by selecting and copying it, with
// a clipboard of the user's that has to survive the read.
struct KeyboardRead : Rephrase {
    platform::PasteboardItem user;
    void SetUp() override {
        Rephrase::SetUp();
        field->setText("First line\nHello there my friend");
        // "First line" and its break take 11 characters, so 21 lies inside the second paragraph,
        // after "Hello ther". The read has to find both ends of the paragraph from the middle.
        field->setSelection({21, 0});
        hidingReader->hideValue = true;
        controller->interceptor().userEnteredText = true;
        controller->userEntryOwner = fieldHandle();
        user.setString(platform::PasteboardType::string, "the user's clipboard");
        world.copyToPasteboard({user});
        // The caret rectangle starts at 250, the right edge of the located text (100 + 150).
        locator->region = SelectionLocatorSeam::Region{{{100, 120}, {150, 16}}, {{250, 120}, {2, 16}}};
    }
    std::vector<std::pair<std::uint16_t, std::uint64_t>> posted() {
        std::vector<std::pair<std::uint16_t, std::uint64_t>> keys;
        for (const auto& d : world.deliveredEvents()) {
            // Keys the user types also appear among the delivered events; a nonzero sourceUserData
            // marks the ones counted here. Flags are cut down to the modifiers so that other bits
            // do not disturb the comparison.
            if (d.event.type == platform::InputEventType::keyDown && d.event.sourceUserData != 0) {
                keys.emplace_back(d.event.keyCode, d.event.flags & EventFlags::modifiers);
            }
        }
        return keys;
    }
};

TEST_F(KeyboardRead, SelectsCopiesAndCollapsesTheParagraphAndLocatesTheCaret) {
    ASSERT_TRUE(controller->triggerRephrase());
    EXPECT_TRUE(logged("rephrase(keyboard): AX read empty but text was entered — reading by keyboard"));
    EXPECT_TRUE(controller->pendingKeyboardParagraph);
    // Both flags hold while the read is under way; the second keeps the keystroke handlers from
    // reacting to the keys it posts, and it has to be lifted at the end or real typing would go
    // unnoticed.
    EXPECT_TRUE(controller->suppressKeystrokeHandlers);
    advance(0.031);
    // The copy is on the pasteboard for a moment only, marked as transient.
    EXPECT_TRUE(env.sharedDesktop()->pasteboard().isConcealed());
    advance(0.1);
    // Option-Up goes to the start of the paragraph, Shift-Option-Down selects to its end,
    // Command-C copies it, and the plain Right Arrow collapses the selection. Without the last key
    // the user's next character would replace the paragraph.
    const std::vector<std::pair<std::uint16_t, std::uint64_t>> expected = {
        {KeyCode::upArrow, EventFlags::option},
        {KeyCode::downArrow, EventFlags::shift | EventFlags::option},
        {KeyCode::c, EventFlags::command},
        {KeyCode::rightArrow, 0}};
    EXPECT_EQ(posted(), expected);
    ASSERT_EQ(rephraser->calls.size(), 1u);
    EXPECT_EQ(rephraser->calls[0].request.text, "Hello there my friend");
    EXPECT_EQ(controller->pendingKeyboardParagraphCaret, locator->region->caret);
    EXPECT_EQ(locator->captures, 2);
    EXPECT_EQ(locator->asked, std::make_tuple(12, 200, 0.5, 4));
    EXPECT_FALSE(controller->suppressKeystrokeHandlers);
    EXPECT_EQ(controller->pendingGhost(), " Rephrasing");
    // The user's clipboard is back, and the field's caret sits at the paragraph's end.
    EXPECT_EQ(world.pasteboardItems(), std::vector<platform::PasteboardItem>{user});
    // 11 characters up to the second paragraph plus the 21 of "Hello there my friend".
    EXPECT_EQ(field->selection(), (platform::Range{32, 0}));
}

TEST_F(KeyboardRead, TheReadsOwnKeysAreNotTakenForTyping) {
    // A started controller sees the posted keys come back through the desktop like any others.
    // Were they taken for typing, the keystroke time would change and the session just begun could
    // be dropped.
    controller->start();
    controller->interceptor().userEnteredText = true;
    controller->userEntryOwner = fieldHandle();
    const auto lastKey = controller->lastKeystrokeAt;
    ASSERT_TRUE(controller->triggerRephrase());
    advance(0.2);
    ASSERT_EQ(posted().size(), 4u);
    EXPECT_EQ(controller->lastKeystrokeAt, lastKey);
    ASSERT_EQ(rephraser->calls.size(), 1u);
    EXPECT_TRUE(controller->hasRephraseSession());
    EXPECT_EQ(controller->pendingGhost(), " Rephrasing");
}

TEST_F(KeyboardRead, WithoutScreenRecordingTheParagraphIsStillRead) {
    // Locating needs a capture of the screen, reading does not. A failed capture costs the caret
    // position, and the request still goes out with the full text.
    locator->capturesWork = false;
    ASSERT_TRUE(controller->triggerRephrase());
    advance(0.2);
    EXPECT_TRUE(logged("keyboard read: locate skipped — capture failed for"));
    ASSERT_EQ(rephraser->calls.size(), 1u);
    EXPECT_EQ(rephraser->calls[0].request.text, "Hello there my friend");
    EXPECT_FALSE(controller->pendingKeyboardParagraphCaret.has_value());
}

TEST_F(KeyboardRead, AFieldTheUserDidNotTypeIntoLogsTheEmptyParagraph) {
    // An empty value is now believed, since no typing contradicts it. The log says 0 characters
    // although the field holds text, because the reader hides it.
    controller->interceptor().userEnteredText = false;
    EXPECT_FALSE(controller->triggerRephrase());
    EXPECT_TRUE(logged("rephrase: empty paragraph text (fullText=0 chars)"));
    advance(0.2);
    EXPECT_TRUE(posted().empty());
}

TEST_F(KeyboardRead, FocusMovingAwayMidReadEndsItWithoutFurtherKeys) {
    ASSERT_TRUE(controller->triggerRephrase());
    auto other = window->addChild(platform::sim::SimElement::make("AXTextField"));
    // Focus changes before the steps have run. Two of the four keys are posted; by the order shown
    // above these are the selecting ones, so no copy or arrow key goes to the other field and the
    // clipboard is never replaced.
    app->focus(other);
    advance(0.2);
    EXPECT_EQ(posted().size(), 2u);
    EXPECT_TRUE(logged("rephrase(keyboard): empty paragraph read — bailing"));
    EXPECT_TRUE(rephraser->calls.empty());
    EXPECT_EQ(world.pasteboardItems(), std::vector<platform::PasteboardItem>{user});
}

TEST_F(KeyboardRead, ADocumentCanvasIsReadByKeyboardBehindThePlaceholderWithoutLocating) {
    // The value is readable here, so it is the profile and not an empty read that chooses the
    // keyboard. The placeholder is checked before time advances: it is up while the paragraph is
    // still being read.
    hidingReader->hideValue = false;
    auto canvas = marlow::profiles::AppBehaviorProfile();
    canvas.apply.docsParagraphHTMLPaste = true;
    hidingReader->profileValue = canvas;
    ASSERT_TRUE(controller->triggerRephrase());
    EXPECT_TRUE(logged("rephrase(docs): triggered"));
    EXPECT_TRUE(controller->pendingDocsCanvas);
    EXPECT_EQ(controller->pendingGhost(), " Rephrasing");
    EXPECT_TRUE(renderer->loading);
    EXPECT_TRUE(logged("keyboard read: locate skipped — no search rect from the focused element"));
    advance(0.2);
    EXPECT_EQ(locator->captures, 0);
    EXPECT_EQ(posted().size(), 4u);
    ASSERT_EQ(rephraser->calls.size(), 1u);
    EXPECT_EQ(rephraser->calls[0].request.text, "Hello there my friend");
    // The answer is applied for the paragraph that was read, with no anchor to check it against.
    rephraser->answer(0, rephrased("Hi there, my friend"));
    // An answer that comes soon after its request is not applied at once, so the tests step 0.31
    // seconds before looking at the result.
    advance(0.31);
    EXPECT_EQ(controller->pendingFinalText, "Hi there, my friend");
    EXPECT_EQ(controller->pendingOriginalText, "Hello there my friend");
    EXPECT_EQ(controller->pendingAnchorText, "");
    EXPECT_TRUE(overlay->canApply);
}

TEST_F(Rephrase, AnAnswerAfterAModeSwitchIsIgnored) {
    setField("Hello world, how are you?");
    ASSERT_TRUE(controller->triggerRephrase());
    renderer->popupVisible = true;
    // Switching sends a second request while the first is still open. Answer 0 is then delivered
    // first, and it must leave both the placeholder and the empty final text as they are.
    controller->selectRephraseMode(RephraseMode::shorten);
    ASSERT_EQ(rephraser->calls.size(), 2u);
    EXPECT_EQ(rephraser->calls[1].request.mode, RephraseMode::shorten);
    EXPECT_EQ(overlay->keyboardReleases, 1);

    rephraser->answer(0, rephrased("Hi, how are you?"));
    advance(0.5);
    EXPECT_EQ(controller->pendingGhost(), " Rephrasing");
    EXPECT_EQ(controller->pendingFinalText, "");

    // More than half a second has passed since this request was sent, so the answer takes effect
    // without a further step in time.
    rephraser->answer(1, rephrased("How are you?", "r-2"));
    EXPECT_EQ(controller->pendingFinalText, "How are you?");
    EXPECT_EQ(controller->pendingSuggestionId, "r-2");
    EXPECT_EQ(controller->pendingOriginalText, "Hello world, how are you?");
    EXPECT_TRUE(overlay->canApply);
    EXPECT_FALSE(renderer->loading);
    EXPECT_FALSE(controller->rephraseTaskRunning());
}

TEST_F(Rephrase, CustomModeShowsTheParagraphAndWaitsForInstructions) {
    setField("Hello world, how are you?");
    ASSERT_TRUE(controller->triggerRephrase());
    renderer->popupVisible = true;
    controller->selectRephraseMode(RephraseMode::custom);
    // The one call is the improve request from the gesture itself. Choosing custom sends nothing;
    // a request follows once instructions are passed.
    EXPECT_EQ(rephraser->calls.size(), 1u);
    EXPECT_EQ(controller->pendingGhost(), " Hello world, how are you?");
    EXPECT_EQ(overlay->instructionFocuses, 1);
    EXPECT_FALSE(overlay->unchanged);
    controller->requestRephrase(RephraseMode::custom, std::string("as a haiku"));
    ASSERT_EQ(rephraser->calls.size(), 2u);
    EXPECT_EQ(rephraser->calls[1].request.customInstructions, "as a haiku");
}

TEST_F(Rephrase, AnEditedParagraphDropsTheAnswerUnlessItNeedsNoChange) {
    setField("Hello world, how are you?");
    ASSERT_TRUE(controller->triggerRephrase());
    // The answer belongs to the paragraph as it was sent. Applying it now would overwrite the word
    // "doing", so suggestion, interceptor flag and session all go.
    setField("Hello world, how are you doing?");
    rephraser->answer(0, rephrased("Hi, how are you?"));
    advance(0.31);
    EXPECT_EQ(controller->pendingGhost(), "");
    EXPECT_FALSE(controller->interceptor().hasPendingSuggestion);
    EXPECT_FALSE(controller->hasRephraseSession());

    setField("Hello world, how are you?");
    ASSERT_TRUE(controller->triggerRephrase());
    setField("Hello world, how are you today?");
    CompletionResult noChange = CompletionResult::empty();
    noChange.rephraseUnchanged = true;
    // The fake keeps its calls across both halves, so the second gesture is number 1. This answer
    // has no text, just the unchanged mark, and is dropped like the first.
    rephraser->answer(1, noChange);
    advance(0.31);
    // "No change needed" was said of the paragraph before the edit: dropped as well.
    EXPECT_EQ(controller->pendingGhost(), "");
    EXPECT_FALSE(controller->hasRephraseSession());
}

TEST_F(Rephrase, AnUnchangedAnswerForAnEditedParagraphMovesTheSessionToIt) {
    setField("Hello world, how are you?");
    ASSERT_TRUE(controller->triggerRephrase());
    setField("Hello world, how are you today?");
    // The answer equals the paragraph as it now stands, so there is nothing to write and nothing
    // of the user's to lose. The session stays open and takes over the edited text, while applying
    // remains disabled and the final text empty.
    rephraser->answer(0, rephrased("Hello world, how are you today?"));
    advance(0.31);
    ASSERT_TRUE(controller->hasRephraseSession());
    EXPECT_EQ(controller->rephraseSession()->text, "Hello world, how are you today?");
    EXPECT_TRUE(overlay->unchanged);
    EXPECT_FALSE(overlay->canApply);
    EXPECT_EQ(controller->pendingFinalText, "");
}

}  // namespace
}  // namespace controller_test
