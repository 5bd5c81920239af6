/*
 * Checks how KeystrokeInterceptor passes, holds, consumes or reports the keys that reach its event
 * tap. The fixture starts a tap on a simulated desktop; its callbacks count their calls, and those
 * for Tab, double Tab and Escape also return an answer that decides whether the key is used up. A
 * test sends keys, moves mock time across the 0.4 s Tab hold and compares the counters with the
 * events that were delivered. Many outcomes depend on hasPendingSuggestion, which the tests set by
 * hand.
 */
#include <gtest/gtest.h>

#include "MarlowCore/controller/KeystrokeInterceptor.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace keystroke_interceptor_tests {
using namespace platform;
using marlow::controller::KeystrokeInterceptor;
using marlow::controller::RephraseMode;

namespace {

struct Interceptor : ::testing::Test {
    testkit::TestEnvironment env{{.captureLog = true}};
    sim::World& world = env.world();
    sim::SimApplicationPtr app = world.addApplication({600, "com.example.Chat", "Chat", std::nullopt});
    sim::SimElementPtr field;
    std::shared_ptr<KeystrokeInterceptor> tap = std::make_shared<KeystrokeInterceptor>(env.sharedDesktop(), env.sharedRunner());
    int tabs = 0, doubles = 0, escapes = 0, backspaces = 0, chars = 0, caretKeys = 0, editingKeys = 0, entered = 0;
    bool tabAnswer = true, doubleAnswer = true, escapeAnswer = true;

    Interceptor() {
        auto window = app->addWindow(sim::SimElement::make("AXWindow"));
        field = window->addChild(sim::SimElement::make("AXTextArea"));
        world.activate(app->pid());
        app->focus(field);
        tap->onTab = [this] {
            ++tabs;
            return tabAnswer;
        };
        tap->onDoubleTab = [this] {
            ++doubles;
            return doubleAnswer;
        };
        tap->onEscape = [this] {
            ++escapes;
            return escapeAnswer;
        };
        tap->onBackspace = [this] { ++backspaces; };
        tap->onCharKeystroke = [this](const InputEvent&) { ++chars; };
        tap->onCaretMovingKey = [this] { ++caretKeys; };
        tap->onTextEditingKey = [this] { ++editingKeys; };
        tap->onUserEnteredText = [this] { ++entered; };
        // By default a Tab is held for a pending suggestion alone. A test that wants a hold
        // without one replaces this callback.
        tap->shouldHoldTab = [] { return false; };
        tap->start();
    }
    // The destructor body runs before the members are destroyed, so the tap is stopped while the
    // counters its callbacks use still exist.
    ~Interceptor() override { tap->stop(); }
    void advance(double s) { env.runner().fastForwardBy(Seconds(s)); }
    std::size_t tabsDelivered() {
        std::size_t n = 0;
        for (const auto& d : world.deliveredEvents()) {
            // Key-down events alone are counted, so that a press and its release are not taken for
            // two Tabs.
            if (d.event.keyCode == KeyCode::tab && d.event.type == InputEventType::keyDown) ++n;
        }
        return n;
    }
};

TEST_F(Interceptor, StartsOnceAndFailsWithoutPermission) {
    EXPECT_TRUE(tap->isStarted());
    EXPECT_TRUE(env.log().contains("keystroke interceptor started"));
    auto other = std::make_shared<KeystrokeInterceptor>(env.sharedDesktop(), env.sharedRunner());
    // The permission is withdrawn before start(), because that is where the tap is created. The
    // fixture's own tap is already running, hence the second interceptor.
    world.setTrusted(false);
    other->start();
    EXPECT_FALSE(other->isStarted());
    EXPECT_TRUE(env.log().contains("CGEvent.tapCreate failed — Accessibility permission missing?"));
}

TEST_F(Interceptor, OwnMarkedKeysPassUntouchedAndUnreported) {
    tap->hasPendingSuggestion = true;
    for (std::uint16_t key : {KeyCode::tab, KeyCode::escape, KeyCode::deleteBackward, KeyCode::a}) {
        InputEvent e = InputEvent::key(key, true, 0, key == KeyCode::a ? "a" : "");
        e.sourceUserData = marlow::insertion::syntheticEventMarker;
        env.desktop().keyboard().post(e, EventTapLocation::hid);
    }
    // This outlasts the 0.4 s hold, so a marked Tab that had been held by mistake would have
    // reached onTab by now.
    advance(1);
    EXPECT_EQ(tabs + doubles + escapes + backspaces + chars + caretKeys + editingKeys + entered, 0);
    EXPECT_EQ(tabsDelivered(), 1u);
}

TEST_F(Interceptor, ForeignProcessCannotFakeTheMarker) {
    tap->hasPendingSuggestion = true;
    InputEvent e = InputEvent::key(KeyCode::escape, true);
    e.sourceUserData = marlow::insertion::syntheticEventMarker;
    // The marker is the same as in the test before, but the event comes from another process. It
    // is handled like an ordinary key and reaches onEscape, so the marker counts only together
    // with its sender.
    world.postFromProcess(4321, e, EventTapLocation::hid);
    EXPECT_EQ(escapes, 1);
}

TEST_F(Interceptor, TabPassesAtOnceWithoutSuggestionOrHold) {
    world.userKey(KeyCode::tab, 0, "\t");
    EXPECT_EQ(tabsDelivered(), 1u);
    // Zero means that no Tab is on record: one that passes straight through does not start a hold.
    EXPECT_EQ(tap->lastTabTime(), 0);
}

TEST_F(Interceptor, HeldTabIsAcceptedOrReplayedAfterPointFourSeconds) {
    tap->hasPendingSuggestion = true;
    world.userKey(KeyCode::tab, 0, "\t");
    // The Tab is withheld as soon as it arrives, and the decision falls later: nobody is asked at
    // 0.39 s, and onTab is called at 0.40 s.
    EXPECT_EQ(tabsDelivered(), 0u);
    advance(0.39);
    EXPECT_EQ(tabs, 0);
    advance(0.01);
    EXPECT_EQ(tabs, 1);
    EXPECT_EQ(tabsDelivered(), 0u) << "accepted: the Tab is used";
    EXPECT_TRUE(env.log().contains("tab consumed by suggestion (delayed apply)"));

    tabAnswer = false;
    world.userKey(KeyCode::tab, 0, "\t");
    advance(0.4);
    EXPECT_EQ(tabs, 2);
    ASSERT_EQ(tabsDelivered(), 1u) << "not accepted: the Tab reaches the field 0.4 s late";
    // The list is kept in a local because both iterators must come from the same container. The
    // assertion above ensures that a Tab is found, so the iterator can be dereferenced.
    const auto delivered = world.deliveredEvents();
    const auto replay = std::find_if(delivered.begin(), delivered.end(), [](const auto& d) { return d.event.keyCode == KeyCode::tab; });
    EXPECT_EQ(replay->event.sourceUserData, 0) << "the replay is not marked";
    EXPECT_EQ(tabs, 2) << "the replay did not reach the tap again";
}

TEST_F(Interceptor, SecondTabWithinPointFourIsTheExplicitAction) {
    tap->hasPendingSuggestion = true;
    world.userKey(KeyCode::tab);
    advance(0.3);
    // At 0.3 s the first Tab is still held. The pair goes to onDoubleTab, and accepting it also
    // ends the first hold, so onTab is not called even a second later.
    world.userKey(KeyCode::tab);
    EXPECT_EQ(doubles, 1);
    advance(1);
    EXPECT_EQ(tabs, 0) << "a consumed double Tab never asks onTab";
    EXPECT_EQ(tabsDelivered(), 0u);
    EXPECT_TRUE(env.log().contains("double-tab consumed — explicit suggestion action"));

    doubleAnswer = false;
    world.userKey(KeyCode::tab);
    advance(0.3);
    world.userKey(KeyCode::tab);
    EXPECT_EQ(doubles, 2);
    // The second Tab starts its own 0.4 s hold when the double Tab is declined. onTab is therefore
    // called 0.7 s after the first Tab, and once, not twice.
    advance(0.39);
    EXPECT_EQ(tabs, 0);
    advance(0.01);
    EXPECT_EQ(tabs, 1) << "the declined double Tab is held in its turn";
}

TEST_F(Interceptor, TabsHalfASecondApartAreTwoHolds) {
    tap->hasPendingSuggestion = true;
    world.userKey(KeyCode::tab);
    // The first hold ended at 0.4 s with a call to onTab, so the next Tab has no partner and
    // starts a new hold.
    advance(0.5);
    EXPECT_EQ(tabs, 1);
    world.userKey(KeyCode::tab);
    EXPECT_EQ(doubles, 0);
    advance(0.4);
    EXPECT_EQ(tabs, 2);
}

TEST_F(Interceptor, ALetterDuringTheHoldDropsTheTab) {
    tap->hasPendingSuggestion = true;
    world.userKey(KeyCode::tab);
    advance(0.2);
    // Typing on at 0.2 s ends the hold without a decision: the Tab is neither offered to onTab nor
    // replayed, while the letter reaches the field.
    world.userKey(KeyCode::a, 0, "a");
    advance(1);
    EXPECT_EQ(tabs, 0);
    EXPECT_EQ(tabsDelivered(), 0u);
    EXPECT_EQ(chars, 1);
    EXPECT_EQ(field->text(), "a");
}

TEST_F(Interceptor, ModifiedTabAlwaysPasses) {
    tap->hasPendingSuggestion = true;
    // A suggestion is pending, so a plain Tab would be held here. Any one of these modifiers is
    // enough to let it through without recording a Tab time.
    for (auto flags : {EventFlags::shift, EventFlags::control, EventFlags::option}) world.userKey(KeyCode::tab, flags);
    EXPECT_EQ(tabsDelivered(), 3u);
    EXPECT_EQ(tap->lastTabTime(), 0);
}

TEST_F(Interceptor, HoldWarrantedHoldsTabWithoutSuggestion) {
    tap->shouldHoldTab = [] { return true; };
    world.userKey(KeyCode::tab);
    EXPECT_EQ(tabsDelivered(), 0u);
    EXPECT_GT(tap->lastTabTime(), 0);
}

TEST_F(Interceptor, EscapeIsConsumedOnlyWhenTheControllerDismisses) {
    world.userKey(KeyCode::escape);
    EXPECT_EQ(escapes, 0) << "nothing pending: not asked";
    tap->hasPendingSuggestion = true;
    escapeAnswer = false;
    world.userKey(KeyCode::escape);
    escapeAnswer = true;
    world.userKey(KeyCode::escape);
    EXPECT_EQ(escapes, 2);
    std::size_t delivered = 0;
    for (const auto& d : world.deliveredEvents()) delivered += d.event.keyCode == KeyCode::escape && d.event.type == InputEventType::keyDown;
    // Of three Escapes, the first passes because nothing is pending and the second because the
    // callback declines it. The third is consumed, which leaves two.
    EXPECT_EQ(delivered, 2u);
    EXPECT_TRUE(env.log().contains("escape consumed — ghost dismissed"));
}

TEST_F(Interceptor, PendingReportsMarkTheKeyPreProcessed) {
    tap->hasPendingSuggestion = true;
    world.userKey(KeyCode::deleteBackward);
    EXPECT_EQ(backspaces, 1);
    EXPECT_TRUE(tap->keystrokePreProcessed);
    // The flag is cleared by hand between the keys, so each check shows what the key just sent did
    // to it.
    tap->keystrokePreProcessed = false;
    world.userKey(KeyCode::b, 0, "b");
    EXPECT_EQ(chars, 1);
    EXPECT_TRUE(tap->keystrokePreProcessed);
    tap->keystrokePreProcessed = false;
    world.userKey(KeyCode::b, EventFlags::command, "b");
    EXPECT_EQ(chars, 1) << "Command keys are not reported";
    EXPECT_FALSE(tap->keystrokePreProcessed);
}

TEST_F(Interceptor, CommandVMarksTextEntryOnce) {
    world.userKey(KeyCode::v, EventFlags::command, "v");
    EXPECT_TRUE(tap->userEnteredText);
    world.userKey(KeyCode::v, EventFlags::command, "v");
    // The callback marks the change of userEnteredText from false to true, not each key. Two
    // pastes and a letter give one call, and clearing the flag below allows exactly one more.
    world.userKey(KeyCode::a, 0, "a");
    EXPECT_EQ(entered, 1);
    tap->userEnteredText = false;
    world.userKey(KeyCode::a, 0, "a");
    EXPECT_EQ(entered, 2);
}

TEST_F(Interceptor, ArrowsMoveTheCaretControlKeysReportNothing) {
    world.userKey(KeyCode::leftArrow);
    world.userKey(KeyCode::upArrow);
    EXPECT_EQ(caretKeys, 2);
    EXPECT_EQ(editingKeys, 0);
    // Control+A counts neither as a caret movement nor as an edit, though the same key without the
    // modifier is an edit.
    world.userKey(KeyCode::a, EventFlags::control, "a");
    EXPECT_EQ(caretKeys, 2);
    EXPECT_EQ(editingKeys, 0);
    world.userKey(KeyCode::a, 0, "a");
    EXPECT_EQ(editingKeys, 1);
}

TEST_F(Interceptor, EditorOwningTheKeyboardLetsOnlyShortcutsThrough) {
    tap->hasPendingSuggestion = true;
    tap->editorOwnsKeyboard = [] { return true; };
    std::vector<RephraseMode> modes;
    tap->onRephraseShortcut = [&](RephraseMode m) {
        modes.push_back(m);
        return true;
    };
    world.userKey(KeyCode::tab);
    world.userKey(KeyCode::escape);
    world.userKey(KeyCode::a, 0, "a");
    world.userKey(KeyCode::one, EventFlags::shift, "!");
    EXPECT_EQ(tabs + escapes + chars + editingKeys + entered, 0);
    EXPECT_TRUE(modes.empty()) << "the editor has text focus: Shift+1 types";
    // The Tab is delivered at once although a suggestion is pending, because keys typed into the
    // editor are not the tap's to hold.
    EXPECT_EQ(tabsDelivered(), 1u);

    tap->editorOwnsKeyboard = [] { return false; };
    // The shortcut callback stayed the same; the changed answer about the editor alone turns
    // Shift+digit from typed text into a rephrase request.
    world.userKey(KeyCode::two, EventFlags::shift, "@");
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0], RephraseMode::improve);
}

TEST_F(Interceptor, StopRemovesTheTapAndDropsAHeldTab) {
    tap->hasPendingSuggestion = true;
    world.userKey(KeyCode::tab);
    tap->stop();
    // The wait goes past the end of the hold to show that stop() cancelled it. The held Tab is not
    // replayed either: the single Tab counted below is the one sent after the stop.
    advance(1);
    EXPECT_EQ(tabs, 0);
    EXPECT_EQ(tap->lastTabTime(), 0);
    world.userKey(KeyCode::tab);
    EXPECT_EQ(tabsDelivered(), 1u);
}

TEST_F(Interceptor, DisabledTapIsEnabledAgain) {
    // The system can switch an event tap off and reports that with an event of this type. Had the
    // tap not been enabled again, the Escape below would pass unseen.
    world.disableEventTaps(InputEventType::tapDisabledByTimeout);
    tap->hasPendingSuggestion = true;
    world.userKey(KeyCode::escape);
    EXPECT_EQ(escapes, 1);
}

}  // namespace

}  // namespace keystroke_interceptor_tests
