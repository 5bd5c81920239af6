/*
 * Runs ProactiveDetector against recorded accessibility windows on a mock clock, and checks when
 * it asks for a draft, skips or withdraws one. The fixture connects the detector's callbacks to
 * plain fields: a test sets flags and timestamps, edits the replayed window, calls check() and
 * reads the last decision, the captured trace and the contexts handed to the callbacks. Time
 * stands still unless a test advances it, which also lets the poll and the re-check loop run. The
 * detector keeps its memory between checks, so the order of edits, checks, suspensions and resets
 * within a test decides the outcome. The first group needs none of this and calls static functions
 * directly.
 */
#include "MarlowCore/controller/ProactiveDetector.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/MarlowCore/controller/ProactiveTestSupport.hpp"
#include "tests/support/AXFixtureBuilder.hpp"

namespace {

using marlow::AssistFeature;
using marlow::controller::ProactiveDetector;
using marlow::context::GenericWebsiteAuthorship;
using marlow::gating::GatingStore;
using proactive_test::ReplayedWindow;
using Scope = GatingStore::Scope;
namespace Text = platform::Text;

// The detector on virtual time over a replayed window, with a gating store and a website
// authorship memory of the test's own; its decisions are read from the captured trace.
struct ProactiveDetectorTest : ::testing::Test {
    // Declared first because the members below take its runner and clock. Log capture has to be
    // on, since traced() counts the captured messages.
    platform::testkit::TestEnvironment env{{.captureLog = true}};
    platform::testkit::ScopedEnv traceOn{"ENV", "test"};
    // Declared before store, whose constructor is handed *defaults, so it is built earlier and
    // destroyed later.
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    GatingStore store{*defaults, std::make_shared<marlow::gating::DefaultGatingPolicyProvider>(), env.sharedRunner()};
    // Takes the time from the mock clock, so what it remembers ages only when a test advances
    // time.
    GenericWebsiteAuthorship authorship{[this] { return env.clock().now(); }};
    std::shared_ptr<ProactiveDetector> detector = std::make_shared<ProactiveDetector>(env.sharedRunner());
    std::shared_ptr<ReplayedWindow> window;
    // Contexts received by the callbacks, in call order. SetUp() connects fired and returns;
    // assessed stays empty unless a test installs onAssessWebsite itself, because having that
    // callback changes how a web page is handled.
    std::vector<std::string> fired, assessed, returns;
    int advancedCalls = 0;
    // The detector reads both through lambdas, so a change made between two checks takes effect
    // without connecting anything again.
    bool inFlight = false, ghostVisible = false;
    // Both start at the epoch, which counts as long ago: a tick is not held for typing or
    // scrolling until a test sets a recent time.
    platform::WallTime keyAt{}, scrollAt{};

    // onAssessWebsite and updateBrowserTabAllowed are left unset here; the tests that depend on
    // them install their own.
    void SetUp() override {
        platform::Log::setDevelopmentEnvironment(true);
        // Builds a new gate over the store at each call, so a store.set() between two checks is
        // seen by the second one.
        detector->gate = [this] { return marlow::gating::FeatureGate::Gate(store, std::nullopt); };
        detector->authorship = [this]() -> GenericWebsiteAuthorship& { return authorship; };
        detector->isCompletionInFlight = [this] { return inFlight; };
        detector->isGhostVisible = [this] { return ghostVisible; };
        detector->lastKeystrokeAt = [this] { return keyAt; };
        detector->lastScrollAt = [this] { return scrollAt; };
        detector->onFireCompletion = [this](const std::string& c) { fired.push_back(c); };
        detector->onHandledConversationReturn = [this](const std::string& c) { returns.push_back(c); };
        detector->onConversationAdvanced = [this] { ++advancedCalls; };
    }
    void TearDown() override {
        // The detector is stopped while the fields its callbacks capture still exist. The
        // development flag belongs to the whole process, so it is switched back for the tests that
        // follow.
        detector->stop();
        platform::Log::setDevelopmentEnvironment(false);
    }
    // The latest message counts as in view unless a test says otherwise.
    void use(const std::string& fixture) {
        // Swaps the window only. What the detector remembers stays, so a test that goes through
        // several windows also has to call resetContext().
        window = ReplayedWindow::load(fixture);
        // An optional because the answer can also be unknown, which the scrolling test sets.
        window->scrolledAway = std::optional<bool>(false);
        detector->axSource = window;
    }
    static constexpr const char* chat = "ax/chat-conversation.json";
    // The composer of this recording is node {0, 0, 1}.
    static constexpr const char* mail = "proactive/mail-reply.json";
    // The reply field of this recording is node {0, 0, 3}.
    static constexpr const char* forum = "proactive/web-forum.json";
    // Moves the clock and runs the tasks that fall due on the way, so ticks of the poll or the
    // re-check loop happen inside this call.
    void advance(double seconds) { env.runner().fastForwardBy(platform::Seconds(seconds)); }
    platform::WallTime now() { return env.clock().now(); }
    platform::WallTime ago(double seconds) {
        // The cast turns fractional seconds into the clock's own duration. Without it the
        // subtraction could give a time point of another type that does not convert to WallTime.
        return now() - std::chrono::duration_cast<platform::WallTime::duration>(platform::Seconds(seconds));
    }
    // Trace lines of the detector holding the fragment.
    int traced(std::string_view fragment) {
        // Counts over the whole test so far, not since the last check, so the expected numbers are
        // running totals. Both texts have to occur in the same message.
        int n = 0;
        for (const auto& m : env.log().messages()) {
            if (m.find("proactive: ") != std::string::npos && m.find(fragment) != std::string::npos) ++n;
        }
        return n;
    }
    // Keeps its text while the same decision repeats, although the trace gets no further line;
    // resetContext() empties it.
    const std::string& decision() const { return detector->lastLoggedDecision(); }
    // The conversation body's character count as the tick measures it.
    static std::int64_t bodyCount(const std::string& context) {
        using marlow::engine::SuggestionEngine;
        // The markers come off from the inside out: public comment first, then group, then reply
        // target. What remains is trimmed and counted in graphemes, which makes it comparable with
        // lastContextLength().
        auto body = SuggestionEngine::splitReplyTarget(
            SuggestionEngine::splitGroupMarker(SuggestionEngine::splitPublicCommentMarker(context).context).context);
        return static_cast<std::int64_t>(Text::graphemeCount(Text::trimmed(body.context)));
    }
    // The chat recording: messages under [0], the composer at [1].
    void addChatMessage(const std::string& text, std::optional<std::size_t> at = std::nullopt) {
        veilo::AXFixture::Node message;
        message.role = "AXStaticText";
        message.value = text;
        // Refers to the recording's own list, so the insertion below changes the recording. Node
        // {0} must have children, since the optional is dereferenced unchecked.
        auto& list = *window->node({0}).children;
        // Places the message below those already there: with two in the list, y is 100 + 40 * 2 =
        // 180.
        const double y = 100 + 40.0 * static_cast<double>(list.size());
        message.frame = veilo::AXFixture::Rectangle{280, y, 900, 20};
        list.insert(at ? list.begin() + static_cast<std::ptrdiff_t>(*at) : list.end(), message);
        window->reload();
    }
    // The caret counts UTF-16 units, and the draft the detector reports is the text before it, not
    // the whole value. The recording must have a focused element, as its caret is written through
    // the optional.
    void setChatDraft(const std::string& text, std::int64_t caret) {
        window->node({1}).value = text;
        window->fixture.focused->caret = caret;
        window->reload();
    }
    // For the chat recording the title is part of the surface key, so a new title means another
    // surface. On a web page the surface comes from the address, and the title can change the
    // conversation alone.
    void setTitle(const std::string& title) {
        window->fixture.axTree.title = title;
        window->reload();
    }
};

// ---------------------------------------------------------------------------------------------
// Pure decisions

TEST(ProactiveDetectorDecisions, ConversationKeyDropsMarkersAndOneUnreadCount) {
    struct Case {
        std::optional<std::string> title;
        std::string key;
    };
    const std::vector<Case> cases{
        {std::nullopt, ""},
        {"   ", ""},
        {"\u2022", ""},
        {"(3) general", "general"},
        {"\u2022 Ana Silva", "Ana Silva"},
        {"* \u25CF (12)  Ana Silva", "Ana Silva"},
        {"() Ana", "() Ana"},
        {"(a1) Ana", "(a1) Ana"},
        {"(12 Ana", "(12 Ana"},
        {"(2) \u2022 Ana", "\u2022 Ana"},
        {"(2) (3) Ana", "(3) Ana"},
        {"\t Team chat \n", "Team chat"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProactiveDetector::conversationKey(c.title), c.key) << c.title.value_or("<absent>");
    // An unread count going from 2 to 3 keeps the conversation.
    EXPECT_FALSE(ProactiveDetector::conversationChanged(ProactiveDetector::conversationKey("(2) Ana"),
                                                        ProactiveDetector::conversationKey("(3) Ana")));
}

TEST(ProactiveDetectorDecisions, ConversationChangedNeedsTwoDifferentKeys) {
    // An empty key means that no conversation is known, so a title that goes missing for a moment,
    // or appears for the first time, is not a change.
    EXPECT_FALSE(ProactiveDetector::conversationChanged("", "Ana"));
    EXPECT_FALSE(ProactiveDetector::conversationChanged("Ana", ""));
    EXPECT_FALSE(ProactiveDetector::conversationChanged("Ana", "Ana"));
    EXPECT_TRUE(ProactiveDetector::conversationChanged("Ana", "Ben"));
}

TEST(ProactiveDetectorDecisions, SettleOutcomeConfirmsOnlyASecondEqualNonBlankTail) {
    using S = ProactiveDetector::SettleOutcome;
    // The second argument is the previous reading. A first reading has none to compare with, so it
    // can never confirm by itself.
    EXPECT_EQ(ProactiveDetector::settleOutcome("Ana|hi", std::nullopt), S::awaitConfirm);
    EXPECT_EQ(ProactiveDetector::settleOutcome("Ana|hi", std::string("Ana|hi")), S::confirmed);
    EXPECT_EQ(ProactiveDetector::settleOutcome("Ana|hi", std::string("Ana|hey")), S::awaitConfirm);
    // Two equal but blank readings do not confirm, so a window showing no text cannot settle.
    EXPECT_EQ(ProactiveDetector::settleOutcome("  ", std::string("  ")), S::awaitConfirm);
    // Whitespace alone counts as an empty draft, while a single visible character makes it a real
    // one.
    EXPECT_TRUE(ProactiveDetector::emptyDraftIsGenuine(" \n\t"));
    EXPECT_FALSE(ProactiveDetector::emptyDraftIsGenuine(" x "));
}

TEST(ProactiveDetectorDecisions, PreviewFoldsWhitespaceAndCutsByCharacters) {
    EXPECT_EQ(ProactiveDetector::preview("hello\n\n  world", 120), "hello world");
    const std::string letters(130, 'a');
    // The limit applies to the text kept, and the dots come on top: 130 letters give 120 plus
    // three.
    EXPECT_EQ(ProactiveDetector::preview(letters, 120), std::string(120, 'a') + "...");
    // Characters are graphemes: a family emoji counts once.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    // Each family is five code points and 18 bytes in UTF-8, so a limit of 2 counted in either of
    // those would cut the first one apart. Counted in graphemes, both stay and only the "x" is
    // dropped.
    EXPECT_EQ(ProactiveDetector::preview(family + family + "x", 2), family + family + "...");
}

TEST(ProactiveDetectorDecisions, ConfirmationTextSearchesFortyNineLevelsBelowTheComposer) {
    using testsupport::AXNode;
    // Wraps the leaf from the inside out, once per level: chain(0) is the text element itself, and
    // chain(50) has it 50 levels below the element returned.
    const auto chain = [](int valueDepth) {
        AXNode leaf = AXNode("AXStaticText").value("typed");
        for (int depth = valueDepth - 1; depth >= 0; --depth) leaf = AXNode("AXGroup").children({leaf});
        return veilo::RecordedAXElement::make(leaf.build());
    };
    EXPECT_EQ(ProactiveDetector::confirmationText(chain(0), 0), "typed");
    // Pins both sides of the depth limit. Text 50 levels below the element passed in is still
    // found; one level further the search gives up and returns an empty string.
    EXPECT_EQ(ProactiveDetector::confirmationText(chain(50), 0), "typed");
    EXPECT_EQ(ProactiveDetector::confirmationText(chain(51), 0), "");
    // A blank value is passed over; the first non-blank child wins, untrimmed.
    auto blankThenTwo = veilo::RecordedAXElement::make(
        AXNode("AXGroup").value("  ").children({AXNode("AXGroup"), AXNode("AXStaticText").value(" b "), AXNode("AXStaticText").value("c")}).build());
    EXPECT_EQ(ProactiveDetector::confirmationText(blankThenTwo, 0), " b ");
}

// ---------------------------------------------------------------------------------------------
// Retries

TEST_F(ProactiveDetectorTest, LocalPrivacyFailuresRetryTwiceThenStop) {
    // Both flags have to be true for a retry to be scheduled. The wait is 1.5 seconds after the
    // first failure and 3.0 after the second, each counted from the moment of the call.
    detector->markRetryResult(true, true);
    EXPECT_EQ(decision(), "local privacy failure: retry 1/2 in 1.5s");
    EXPECT_EQ(detector->retryAt(), now() + std::chrono::milliseconds(1500));
    detector->markRetryResult(true, true);
    EXPECT_EQ(decision(), "local privacy failure: retry 2/2 in 3.0s");
    EXPECT_EQ(detector->retryAt(), now() + std::chrono::milliseconds(3000));
    detector->markRetryResult(true, true);
    EXPECT_EQ(decision(), "local privacy failure: retry limit reached");
    // Past the limit the pending time is cleared and the count stays at 2, so no further retry can
    // fall due.
    EXPECT_FALSE(detector->retryAt());
    EXPECT_EQ(detector->retryCount(), 2);
    // Written every time, not once.
    detector->markRetryResult(true, true);
    EXPECT_EQ(traced("local privacy failure: retry limit reached"), 2);

    // A reset gives back the full number of retries: the next failure is number 1 again.
    detector->resetContext();
    detector->markRetryResult(true, true);
    ASSERT_TRUE(detector->retryAt());
    // With the first flag false the pending retry is cancelled, but the count is kept, so this
    // does not earn extra attempts.
    detector->markRetryResult(false, true);
    EXPECT_FALSE(detector->retryAt());
    EXPECT_EQ(detector->retryCount(), 1);
    // Schedules once more, so that the next call has a retry to cancel; this time the second flag
    // is the false one.
    detector->markRetryResult(true, true);
    detector->markRetryResult(true, false);
    EXPECT_FALSE(detector->retryAt());
}

// ---------------------------------------------------------------------------------------------
// The tick on a chat composer

TEST_F(ProactiveDetectorTest, AChatConversationIsActedOnOnceUntilItMovesOn) {
    use(chat);
    // With no surface remembered from before, the first tick acts at once. Settling applies only
    // when one surface is left directly for another.
    detector->check();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], window->getVisibleWindowText());
    EXPECT_TRUE(decision().starts_with("fire: new last message, contextChars=")) << decision();
    // The key is bundle identifier, site and page or title, joined by "|". A native application
    // has no site, hence the two bars in a row.
    EXPECT_EQ(detector->activeSurfaceKey(), "com.tinyspeck.slackmacgap||general (Channel) - Example Team - Slack");
    EXPECT_EQ(detector->lastConversationKey(), "general (Channel) - Example Team - Slack");
    EXPECT_EQ(detector->activeHandledAt(), now());

    // The same decision on ten ticks is written once.
    for (int i = 0; i < 10; ++i) detector->check();
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_EQ(decision(), "skip: same conversation already handled");
    EXPECT_EQ(traced("skip: same conversation already handled"), 1);
    // Staying on a surface is not a return to it; that takes a suspension in between.
    EXPECT_TRUE(returns.empty());

    // The new last line no longer matches the remembered one, which is enough to act again on the
    // same surface.
    addChatMessage("Ben: Perfect, see you at ten!");
    detector->check();
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_TRUE(decision().starts_with("fire: new last message")) << decision();
    EXPECT_NE(decision().find("last=\"Ben: Perfect, see you at ten!\""), std::string::npos) << decision();
}

TEST_F(ProactiveDetectorTest, TypingScrollingAndARunningRequestHoldTheTick) {
    use(chat);
    // The 0.5 and 0.8 seconds below lie on either side of this value. If the profile changes, the
    // test stops here instead of failing further down for no visible reason.
    ASSERT_DOUBLE_EQ(marlow::context::AppContextRegistry::profile(window->activeBundleID()).timing.typingQuietSeconds, 0.7);
    keyAt = ago(0.5);
    for (int i = 0; i < 10; ++i) detector->check();
    EXPECT_EQ(decision(), "skip: waiting for typing pause");
    EXPECT_EQ(traced("skip: waiting for typing pause"), 1);
    EXPECT_TRUE(fired.empty());
    keyAt = ago(0.8);
    detector->check();
    EXPECT_EQ(fired.size(), 1u);

    // Without the reset the next ticks would end as already handled, and the scroll test could not
    // be told from that.
    detector->resetContext();
    scrollAt = ago(1.4);
    detector->check();
    EXPECT_EQ(decision(), "skip: recent scroll");
    EXPECT_EQ(fired.size(), 1u);
    // The limit itself no longer holds the tick: 1.4 seconds after a scroll is too early, exactly
    // 1.5 is enough.
    scrollAt = ago(1.5);
    detector->check();
    EXPECT_EQ(fired.size(), 2u);

    // Again makes the conversation new, so the running request is the only thing left that can
    // stop the tick.
    detector->resetContext();
    inFlight = true;
    detector->check();
    EXPECT_EQ(decision(), "skip: completion request already running");
    EXPECT_EQ(fired.size(), 2u);
}

TEST_F(ProactiveDetectorTest, TheGatingPolicyTurnsTheTickOff) {
    use(chat);
    // Turned off for one application, the decision names that application.
    store.set(AssistFeature::proactive, false, Scope::app("com.tinyspeck.slackmacgap", "Slack"));
    detector->check();
    EXPECT_EQ(decision(), "skip: disabled app=Slack");
    // With the global and the outside-whitelist scopes off as well, the decision says that the
    // feature is off instead of blaming the application, although the application's own setting is
    // still in place.
    store.set(AssistFeature::proactive, false, Scope::global());
    store.set(AssistFeature::proactive, false, Scope::outsideWhitelist());
    detector->check();
    EXPECT_EQ(decision(), "skip: proactive drafts turned off");
    EXPECT_TRUE(fired.empty());
}

TEST_F(ProactiveDetectorTest, AnUnchangedDraftIsReadThreeTimesThenNotUntilTheUserTypes) {
    use(chat);
    // "Hi " and a waving hand with a skin tone: four characters, seven UTF-16 units.
    setChatDraft("Hi \U0001F44B\U0001F3FD there", 7);
    // The first reading logs the text before the caret. Equal readings after it get the shorter
    // decision, which the trace holds once however often it repeats.
    detector->check();
    EXPECT_EQ(decision(), "skip: draft not empty chars=4 preview=\"Hi \U0001F44B\U0001F3FD\"");
    detector->check();
    EXPECT_EQ(decision(), "skip: draft unchanged and not empty");
    detector->check();
    EXPECT_EQ(decision(), "skip: draft unchanged and not empty");
    EXPECT_EQ(traced("skip: draft unchanged and not empty"), 1);
    // Three checks have read the value by now. The next two have to reach the same decision
    // without touching the field, so the counter must not move.
    const int reads = window->focus()->valueReads;
    detector->check();
    detector->check();
    EXPECT_EQ(window->focus()->valueReads, reads);
    EXPECT_EQ(decision(), "skip: draft unchanged and not empty");

    // A key since the last read: the field is read again.
    advance(0.1);
    // The clock moved first so that this key press is later than the last read, not at the same
    // moment.
    keyAt = now();
    // Lets the typing pause of 0.7 seconds pass; otherwise the tick would end before it reaches
    // the field.
    advance(1);
    detector->check();
    EXPECT_GT(window->focus()->valueReads, reads);
    EXPECT_TRUE(decision().starts_with("skip: draft not empty chars=4")) << decision();
    EXPECT_TRUE(fired.empty());
}

TEST_F(ProactiveDetectorTest, AClearedDraftMakesTheSameConversationCountAgain) {
    use(chat);
    detector->check();
    ASSERT_EQ(fired.size(), 1u);
    // The detector has to see the text in a tick of its own. Clearing is noticed as a step from a
    // non-empty to an empty draft, so an edit made and undone between two checks would leave no
    // mark.
    setChatDraft("On my way", 9);
    detector->check();
    EXPECT_EQ(decision(), "skip: draft not empty chars=9 preview=\"On my way\"");
    EXPECT_FALSE(detector->lastDraftWasEmpty());
    // Sent: the field is empty again.
    setChatDraft("", 0);
    // One tick notices the cleared draft, drops the memory of the conversation and acts again,
    // although the last message is the same.
    detector->check();
    EXPECT_EQ(traced("draft cleared: will re-check same conversation"), 1);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_TRUE(decision().starts_with("fire: new last message")) << decision();
    EXPECT_TRUE(detector->lastDraftWasEmpty());
}

TEST_F(ProactiveDetectorTest, GrowthBeyondThreeHundredCharactersWithTheSameLastLineActsAgain) {
    use(chat);
    detector->check();
    ASSERT_EQ(fired.size(), 1u);
    // The length at the moment of acting is what later growth is measured against.
    const std::int64_t handled = detector->lastContextLength();
    ASSERT_EQ(handled, bodyCount(fired[0]));
    // An earlier message grows the body; the last line stays.
    const auto grownBy = [&](std::size_t letters) {
        // Replaces the first message by "Ana: " and the given number of letters, and returns how
        // far the body now is from the handled length.
        window->node({0}).children->at(0).value = "Ana: " + std::string(letters, 'x');
        window->reload();
        return bodyCount(window->getVisibleWindowText()) - handled;
    };
    // The change when no letters are added, negative if the original message was longer than "Ana:
    // ". With a base of -30, for instance, a growth of 300 takes 330 letters.
    const std::int64_t base = grownBy(0);
    const auto lettersFor = [&](std::int64_t growth) { return static_cast<std::size_t>(growth - base); };
    // Exactly 300 is still not enough to act.
    ASSERT_EQ(grownBy(lettersFor(300)), 300);
    detector->check();
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_EQ(decision(), "skip: same conversation already handled");
    // The skipped tick at 300 must not have moved the stored length; otherwise this would count as
    // a growth of one character and be skipped too.
    ASSERT_EQ(grownBy(lettersFor(301)), 301);
    detector->check();
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_TRUE(decision().starts_with("fire: context grew, contextChars=" + std::to_string(handled + 301))) << decision();
}

TEST_F(ProactiveDetectorTest, AReplyTargetIsPartOfTheConversation) {
    use(chat);
    detector->check();
    ASSERT_EQ(fired.size(), 1u);
    // The messages stay the same, so the reply target alone makes the detector act. Repeating the
    // check with the same target does nothing.
    window->replyTarget = "Are we still on for the demo tomorrow?";
    detector->check();
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_TRUE(decision().starts_with("fire: new reply target")) << decision();
    EXPECT_EQ(detector->lastReplyTarget(), "Are we still on for the demo tomorrow?");
    detector->check();
    EXPECT_EQ(fired.size(), 2u);
    // Taking the target away counts as a change of its own, with its own reason in the decision.
    window->replyTarget.reset();
    detector->check();
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_TRUE(decision().starts_with("fire: reply target cleared")) << decision();
}

TEST_F(ProactiveDetectorTest, ALocalPrivacyFailureIsRetriedWhenDue) {
    use(chat);
    detector->check();
    ASSERT_EQ(fired.size(), 1u);
    // Due 1.5 seconds from now: after 1.0 the tick still waits, and the further 0.5 reaches the
    // due time exactly.
    detector->markRetryResult(true, true);
    advance(1.0);
    detector->check();
    EXPECT_EQ(decision(), "skip: waiting for local privacy retry");
    advance(0.5);
    detector->check();
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_TRUE(decision().starts_with("fire: local privacy retry 1/2, contextChars=")) << decision();
    // Acting uses up the pending time but keeps the count, so the next failure is the second one,
    // not a new first.
    EXPECT_FALSE(detector->retryAt());
    // A new last message starts the retries over.
    detector->markRetryResult(true, true);
    EXPECT_EQ(detector->retryCount(), 2);
    addChatMessage("Ben: Slides look great.");
    detector->check();
    EXPECT_EQ(detector->retryCount(), 0);
}

TEST_F(ProactiveDetectorTest, ScrollingAwayFromTheLatestMessageSkipsOrWithdraws) {
    use(chat);
    window->scrolledAway = std::optional<bool>(true);
    detector->check();
    EXPECT_EQ(decision(), "skip: scrolled away from latest message");
    EXPECT_EQ(advancedCalls, 0);
    // The same condition has two outcomes: with nothing shown the tick is only skipped, while a
    // visible suggestion is withdrawn through onConversationAdvanced.
    ghostVisible = true;
    detector->check();
    EXPECT_EQ(decision(), "drop: scrolled away from latest message");
    EXPECT_EQ(advancedCalls, 1);
    // Only an answer of true counts.
    ghostVisible = false;
    window->scrolledAway = std::optional<bool>(std::nullopt);
    detector->check();
    EXPECT_EQ(fired.size(), 1u);
}

TEST_F(ProactiveDetectorTest, ANewMessageWhileASuggestionShowsWithdrawsItAndActsAgain) {
    use(chat);
    detector->check();
    // The flag stays true for the rest of the test, because the callback only counts. The tick
    // still goes on to ask for a new draft after withdrawing the old one.
    ghostVisible = true;
    addChatMessage("Ben: Actually, make it eleven.");
    detector->check();
    EXPECT_EQ(advancedCalls, 1);
    EXPECT_EQ(traced("drop: conversation changed while suggestion visible"), 1);
    EXPECT_EQ(fired.size(), 2u);
}

TEST_F(ProactiveDetectorTest, AnotherFocusedElementOnTheSameSurfaceForgetsTheConversation) {
    use(chat);
    detector->check();
    // Gives the window another focused element while application and title stay the same. The
    // surface key therefore does not change, and only the identity of the element can cause the
    // reset.
    window->refocus();
    detector->check();
    EXPECT_EQ(traced("focus changed: reset conversation memory"), 1);
    EXPECT_EQ(fired.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Surfaces

TEST_F(ProactiveDetectorTest, AReturnWithinNineHundredSecondsIsReportedOnce) {
    use(chat);
    detector->check();
    // Moves the handled surface into the stored ones and clears the active key, so the next check
    // has to look it up again.
    detector->suspendForAppSwitch();
    const std::string key = "com.tinyspeck.slackmacgap||general (Channel) - Example Team - Slack";
    ASSERT_TRUE(detector->handledSurfaces().contains(key));
    EXPECT_TRUE(detector->activeSurfaceKey().empty());
    // Exactly 900 seconds still count as a return; the next test goes one second further.
    advance(900);
    // A remembered conversation is reported through onHandledConversationReturn instead of being
    // acted on again.
    detector->check();
    EXPECT_EQ(fired.size(), 1u);
    ASSERT_EQ(returns.size(), 1u);
    EXPECT_EQ(returns[0], window->getVisibleWindowText());
    EXPECT_EQ(decision(), "skip: same conversation already handled");
    // The surface is active again after the first report, so these are ordinary repeated ticks and
    // not further returns.
    detector->check();
    detector->check();
    EXPECT_EQ(returns.size(), 1u);
    EXPECT_FALSE(detector->hasContextChangeRetry());
}

TEST_F(ProactiveDetectorTest, AReturnAfterNineHundredAndOneSecondsActsAfresh) {
    use(chat);
    detector->check();
    detector->suspendForAppSwitch();
    advance(901);
    detector->check();
    EXPECT_TRUE(returns.empty());
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_TRUE(decision().starts_with("fire: new last message")) << decision();
}

TEST_F(ProactiveDetectorTest, ASurfaceNotActedOnIsNotRemembered) {
    use(chat);
    // A draft ends the tick before the conversation is acted on, so the suspension finds nothing
    // handled to store.
    setChatDraft("typing", 6);
    detector->check();
    detector->suspendForAppSwitch();
    EXPECT_TRUE(detector->handledSurfaces().empty());
    setChatDraft("", 0);
    detector->check();
    // The surface was seen before but never handled, so coming back to it is a first action and
    // not a return.
    EXPECT_TRUE(returns.empty());
    EXPECT_EQ(fired.size(), 1u);
}

TEST_F(ProactiveDetectorTest, FortyOneSurfacesKeepTheFortyMostRecentlyHandled) {
    use(chat);
    for (int i = 0; i < 41; ++i) {
        setTitle("room-" + std::to_string(i));
        detector->check();
        ASSERT_EQ(fired.size(), static_cast<std::size_t>(i + 1));
        // Gives each surface its own handling time, which makes room-0 the oldest. The whole loop
        // takes 41 seconds, far below the 900, so it is the number of entries that pushes one out
        // and not its age.
        advance(1);
        // Storing the surface also clears the active one. The next title therefore fires on its
        // first check instead of waiting to settle.
        detector->suspendForAppSwitch();
    }
    EXPECT_EQ(detector->handledSurfaces().size(), 40u);
    EXPECT_FALSE(detector->handledSurfaces().contains("com.tinyspeck.slackmacgap||room-0"));
    EXPECT_TRUE(detector->handledSurfaces().contains("com.tinyspeck.slackmacgap||room-1"));
    EXPECT_TRUE(detector->handledSurfaces().contains("com.tinyspeck.slackmacgap||room-40"));
}

TEST_F(ProactiveDetectorTest, OfSurfacesHandledAtTheSameMomentTheFirstStoredGoes) {
    use(chat);
    // Keys sort in another order than they are stored.
    const auto title = [](int i) { return std::string(1, static_cast<char>('z' - i % 26)) + "-" + std::to_string(i); };
    // The clock never moves here, so the handling times are equal and only the order of storing
    // can decide. Choosing by key would drop "a-25" or "z-26", the first and last in sorted order,
    // and not "z-0".
    for (int i = 0; i < 41; ++i) {
        setTitle(title(i));
        detector->check();
        detector->suspendForAppSwitch();
    }
    EXPECT_EQ(detector->handledSurfaces().size(), 40u);
    EXPECT_FALSE(detector->handledSurfaces().contains("com.tinyspeck.slackmacgap||" + title(0)));
    EXPECT_TRUE(detector->handledSurfaces().contains("com.tinyspeck.slackmacgap||" + title(1)));
}

TEST_F(ProactiveDetectorTest, ANewConversationSettlesOnASecondEqualReading) {
    use(chat);
    detector->check();
    ASSERT_EQ(fired.size(), 1u);
    // Another channel in the same application: a new surface, left from a non-empty one.
    setTitle("random (Channel) - Example Team - Slack");
    // Without a suspension in between, the old surface is left directly. The first reading is only
    // remembered, the guard goes up and the re-check loop starts.
    detector->check();
    EXPECT_EQ(decision(), "settling: awaiting stable context");
    EXPECT_TRUE(detector->settleGuardActive());
    EXPECT_TRUE(detector->hasContextChangeRetry());
    EXPECT_EQ(fired.size(), 1u);
    // The re-check loop's next round reads the same tail and acts.
    detector->onFireCompletion = [this](const std::string& c) {
        fired.push_back(c);
        // Reports the request as running, which is what the loop finds when it decides whether to
        // go on.
        inFlight = true;
    };
    // One round of the loop.
    advance(0.1);
    EXPECT_EQ(fired.size(), 2u);
    EXPECT_FALSE(detector->settleGuardActive());
    // A request was fired: the loop ended.
    EXPECT_FALSE(detector->hasContextChangeRetry());
}

TEST_F(ProactiveDetectorTest, TheRecheckLoopRunsThirtyRoundsAtMost) {
    use(chat);
    int ticks = 0;
    // Every tick ends at the scroll test.
    detector->lastScrollAt = [&] {
        // Counts ticks, since each tick asks for the last scroll time. Answering with the present
        // moment ends the tick there, so the loop never gets a request that would stop it early.
        ++ticks;
        return now();
    };
    detector->startContextChangeRetry();
    EXPECT_TRUE(detector->settleGuardActive());
    // Rounds come every 0.1 seconds, so 2.95 seconds hold 29 of them and the thirtieth is still
    // due.
    advance(2.95);
    EXPECT_EQ(ticks, 29);
    EXPECT_TRUE(detector->settleGuardActive());
    // Enough time for several more rounds, yet only the thirtieth runs. Running out of rounds also
    // lowers the guard, so it does not stay up without a loop.
    advance(0.5);
    EXPECT_EQ(ticks, 30);
    EXPECT_FALSE(detector->settleGuardActive());
    EXPECT_FALSE(detector->hasContextChangeRetry());

    // A visible ghost ends it before any tick.
    ticks = 0;
    detector->startContextChangeRetry();
    ghostVisible = true;
    // The loop looks at the ghost before it ticks, so even the first round does not reach the
    // scroll test.
    advance(0.1);
    EXPECT_EQ(ticks, 0);
    EXPECT_FALSE(detector->settleGuardActive());
    EXPECT_FALSE(detector->hasContextChangeRetry());
}

TEST_F(ProactiveDetectorTest, ThePollTicksEveryOneAndAHalfSecondsUntilStopped) {
    use(chat);
    int ticks = 0;
    // Counts ticks as above, but returns the old scroll time, so the ticks run on to their end.
    detector->lastScrollAt = [&] {
        ++ticks;
        return scrollAt;
    };
    detector->start();
    // A second start must not add a second poll, or the counts below would double.
    detector->start();
    EXPECT_TRUE(detector->isPolling());
    // Starting does not tick at once; the first tick comes after a full interval of 1.5 seconds.
    advance(1.4);
    EXPECT_EQ(ticks, 0);
    advance(0.1);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(fired.size(), 1u);
    // Ten more intervals: 15 / 1.5 = 10, which makes 11 ticks together with the first.
    advance(15);
    EXPECT_EQ(ticks, 11);
    detector->stop();
    EXPECT_FALSE(detector->isPolling());
    advance(15);
    EXPECT_EQ(ticks, 11);
    // Stopping keeps what was acted on.
    EXPECT_FALSE(detector->activeSurfaceKey().empty());
    detector->start();
    // The interval begins anew at the restart. The tick finds the conversation still remembered,
    // so nothing more is fired.
    advance(1.5);
    EXPECT_EQ(ticks, 12);
    EXPECT_EQ(fired.size(), 1u);
}

TEST_F(ProactiveDetectorTest, ResetContextForgetsTheSurfaceSoItIsActedOnAgain) {
    use(chat);
    detector->check();
    detector->resetContext();
    EXPECT_TRUE(detector->activeSurfaceKey().empty());
    EXPECT_TRUE(detector->lastLoggedDecision().empty());
    // The reset threw the handled surface away instead of storing it, so the suspension has
    // nothing to keep.
    detector->suspendForAppSwitch();
    EXPECT_TRUE(detector->handledSurfaces().empty());
    // Neither an active nor a stored surface is left, so this is a first visit again: it fires at
    // once, without settling and without a reported return.
    detector->check();
    EXPECT_EQ(fired.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Mail and web pages

TEST_F(ProactiveDetectorTest, AMailComposerHoldingTheDocumentBodyIsNeverTakenForAnUnchangedDraft) {
    use(mail);
    // Six checks are more than the three readings after which an unchanged draft is no longer
    // read. Here the count of equal readings stays at 1, so that shortcut is never reached and
    // each tick reads the field afresh.
    for (int i = 0; i < 6; ++i) detector->check();
    EXPECT_EQ(decision(), "skip: draft not empty chars=0 preview=\"\"");
    EXPECT_EQ(traced("skip: draft unchanged and not empty"), 0);
    EXPECT_EQ(detector->stableValueCount(), 1);
    EXPECT_TRUE(fired.empty());
    // An empty composer gets a draft for the message above it.
    window->node({0, 0, 1}).value = "";
    window->reload();
    detector->check();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_NE(fired[0].find("quarterly numbers"), std::string::npos);
}

TEST_F(ProactiveDetectorTest, AWebPageWithoutItsOwnReaderIsAssessed) {
    use(forum);
    // With this callback installed, the page is handed over for assessment instead of being
    // skipped for want of a known author.
    detector->onAssessWebsite = [this](const std::string& c) { assessed.push_back(c); };
    detector->check();
    EXPECT_TRUE(fired.empty());
    ASSERT_EQ(assessed.size(), 1u);
    EXPECT_TRUE(assessed[0].starts_with("WEBSITE_OBSERVATION")) << assessed[0];
    EXPECT_EQ(decision(), "assess: website conversation and latest speaker");
    // On a web page all three parts of the key are filled: browser, host and address.
    EXPECT_EQ(detector->activeSurfaceKey(), "com.google.Chrome|forum.trailfolk.example|https://forum.trailfolk.example/t/weekend-hike/42");
    // For this site the address also serves as the conversation key, in place of the window title.
    EXPECT_EQ(detector->lastConversationKey(), "https://forum.trailfolk.example/t/weekend-hike/42");
    EXPECT_EQ(assessed[0], detector->currentContext());
    // Handing the page over counts as handling it, so the same content is not assessed twice.
    detector->check();
    EXPECT_EQ(assessed.size(), 1u);
    EXPECT_EQ(decision(), "skip: same conversation already handled");

    // A reply typed and sent is remembered as the user's own text on the site.
    window->node({0, 0, 3}).value = "Count me in too, see you Saturday";
    window->reload();
    // The draft has to be seen before it disappears, because its text can only be stored if a tick
    // has read it.
    detector->check();
    EXPECT_EQ(detector->mostRecentDraft(), "Count me in too, see you Saturday");
    window->node({0, 0, 3}).value = "";
    window->reload();
    detector->check();
    EXPECT_EQ(traced("draft cleared: will re-check same conversation"), 1);
    const auto own = authorship.recentOwnTexts("forum.trailfolk.example");
    ASSERT_EQ(own.size(), 1u);
    // Own texts are kept in normalized form, so the expected text goes through the same function.
    EXPECT_EQ(own[0], GenericWebsiteAuthorship::normalize("Count me in too, see you Saturday"));
    // Once stored under the host, the text is no longer kept as possibly submitted.
    EXPECT_TRUE(detector->possiblySubmittedDraft().empty());
    EXPECT_TRUE(fired.empty());
}

TEST_F(ProactiveDetectorTest, AWebPageWithoutAssessmentWaitsForAKnownAuthor) {
    use(forum);
    // Nothing can assess the page here, so the author of the latest post has to be known, and this
    // recording does not give one.
    detector->check();
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(decision(), "skip: latest website author is unknown; manual draft available");
    // The conversation is read from the window, not observed.
    EXPECT_FALSE(detector->currentContext().starts_with("WEBSITE_OBSERVATION"));

}

TEST_F(ProactiveDetectorTest, AMessageTheUserSentOnAWebChatMakesTheLatestPostTheirs) {
    use("context/web-chat.json");
    // Gives the page a host, the name under which the user's own text is looked up further down.
    window->node({0}).url = "https://chat.example.net/room/7";
    window->reload();
    // The other side spoke last.
    auto& rows = *window->node({0, 0, 0}).children;
    // Drops the last row, so that the page ends with a message of the other side.
    rows.pop_back();
    window->reload();
    window->node({0, 0, 1}).value = "See you at the corner";
    window->reload();
    detector->check();
    EXPECT_TRUE(decision().starts_with("skip: draft not empty")) << decision();

    // Sent: the composer is empty and the page shows the message in the user's column.
    window->node({0, 0, 1}).value = "";
    veilo::AXFixture::Node row;
    row.role = "AXGroup";
    row.frame = veilo::AXFixture::Rectangle{60, 410, 650, 60};
    veilo::AXFixture::Node text;
    // The text spans x 370 to 670 inside a row from 60 to 710: 310 units from the left edge but 40
    // from the right, which places it in the user's column.
    text.role = "AXTextArea";
    text.value = "See you at the corner";
    text.frame = veilo::AXFixture::Rectangle{370, 420, 300, 40};
    row.children = std::vector<veilo::AXFixture::Node>{text};
    // Still the list taken before the first reload, so this relies on reload() leaving the nodes
    // of the recording in place.
    rows.push_back(row);
    window->reload();
    // One tick does both steps: the vanished draft is stored as the user's own text, and the
    // latest post is then found to be theirs, so no draft is requested.
    detector->check();
    EXPECT_EQ(traced("draft cleared: will re-check same conversation"), 1);
    EXPECT_EQ(authorship.recentOwnTexts("chat.example.net").size(), 1u);
    EXPECT_EQ(decision(), "skip: latest website post belongs to user");
    EXPECT_TRUE(fired.empty());
}

TEST_F(ProactiveDetectorTest, AnotherConversationOnTheSamePageIsAChangeEveryTime) {
    using testsupport::AXNode;
    // A browser page whose site has its own reader: the surface is the page, the conversation the
    // window title.
    window = std::make_shared<ReplayedWindow>(testsupport::makeFixture(
        "Google Chrome", "com.google.Chrome",
        AXNode("AXWindow").title("general - Example Team - Slack").frame(0, 0, 1200, 900).children({
            AXNode("AXWebArea").url("https://app.slack.com/client/T01/C01").frame(0, 0, 1200, 900).children({
                AXNode("AXStaticText").value("Ana: Are we still on for the demo tomorrow?").frame(20, 100, 900, 20),
                AXNode("AXStaticText").value("Ben: Yes, 10am in the big room, bring the slides.").frame(20, 140, 900, 20),
                AXNode("AXTextArea").description("Message #general").value("").frame(20, 800, 1000, 40).focus(0),
            }),
        })));
    // This window is built in code instead of being loaded through use(), so the two settings made
    // there are repeated here.
    window->scrolledAway = std::optional<bool>(false);
    detector->axSource = window;
    detector->check();
    ASSERT_EQ(fired.size(), 1u) << decision();
    // The title is not part of this key, so the title changes below leave the surface alone and
    // change only the conversation.
    EXPECT_EQ(detector->activeSurfaceKey(), "com.google.Chrome|app.slack.com|https://app.slack.com/client/T01/C01");
    // The second title leads back to the conversation already acted on. It still counts as a
    // change, because only the current key is compared and earlier ones on the page are not kept.
    for (const char* title : {"random - Example Team - Slack", "general - Example Team - Slack"}) {
        setTitle(title);
        detector->check();
    }
    EXPECT_EQ(traced("conversation changed: reset memory"), 2);
    EXPECT_TRUE(detector->settleGuardActive());
    EXPECT_EQ(detector->lastConversationKey(), "general - Example Team - Slack");
}

TEST_F(ProactiveDetectorTest, TheBrowserTabCacheIsRefreshedAtMostOnceASecond) {
    use(forum);
    std::vector<std::string> refreshed;
    detector->updateBrowserTabAllowed = [&](const std::string& app) { refreshed.push_back(app); };
    // Both checks happen at the same moment, so the second falls within the second and refreshes
    // nothing.
    detector->check();
    detector->check();
    EXPECT_EQ(refreshed, std::vector<std::string>{"Google Chrome"});
    advance(0.9);
    detector->check();
    EXPECT_EQ(refreshed.size(), 1u);
    // Brings the total to exactly one second, which is enough for the next refresh.
    advance(0.1);
    detector->check();
    EXPECT_EQ(refreshed.size(), 2u);
    // Nothing to refresh for while no feature can run anywhere.
    for (auto feature : {AssistFeature::proactive, AssistFeature::correction, AssistFeature::completion}) {
        // A feature counts as off everywhere only with both scopes off, and all three features
        // have to be off before the refresh stops.
        store.set(feature, false, Scope::global());
        store.set(feature, false, Scope::outsideWhitelist());
    }
    // Well beyond the one-second limit, so a missing refresh can only come from the features being
    // off.
    advance(5);
    detector->check();
    EXPECT_EQ(refreshed.size(), 2u);
}

TEST_F(ProactiveDetectorTest, FieldsThatAreNoConversationComposerEndTheTickEarly) {
    using testsupport::AXNode;
    // Puts the composer under test next to a message in a native window, so the conversation
    // itself gives no reason to stop.
    const auto chatWindow = [](AXNode composer) {
        return testsupport::makeFixture("Slack", "com.tinyspeck.slackmacgap",
                                        AXNode("AXWindow").title("general").children({
                                            AXNode("AXStaticText").value("Ana: Are we still on for the demo tomorrow at ten?"),
                                            std::move(composer),
                                        }));
    };
    // The same in a browser window, where the address decides which site rules apply.
    const auto page = [](std::string url, AXNode composer) {
        return testsupport::makeFixture("Google Chrome", "com.google.Chrome",
                                        AXNode("AXWindow").title("Page").children({
                                            AXNode("AXWebArea").url(std::move(url)).children({
                                                AXNode("AXStaticText").value("Ana: Are we still on for the demo tomorrow at ten?"),
                                                std::move(composer),
                                            }),
                                        }));
    };
    struct Case {
        const char* decision;
        veilo::AXFixture recording;
    };
    // Each case changes one property of the composer or page. The first leaves out focus(), the
    // one with role=nil has no role at all, and the last reports an empty value while an element
    // two levels below it holds text.
    const std::vector<Case> cases{
        {"skip: no focused element", chatWindow(AXNode("AXTextArea").value(""))},
        {"skip: focused element is not text role=AXButton", chatWindow(AXNode("AXButton").focus())},
        {"skip: focused element is not text role=nil", chatWindow(AXNode().focus())},
        {"skip: focused web area is read-only", chatWindow(AXNode("AXWebArea").settable(false).focus())},
        {"skip: utility field", chatWindow(AXNode("AXTextField").subrole("AXSearchField").value("").focus())},
        {"skip: utility field", chatWindow(AXNode("AXTextField").description("To:").value("").focus())},
        {"skip: document app uses completion instead",
         page("https://docs.google.com/document/d/1/edit", AXNode("AXTextArea").value("").focus())},
        {"skip: disabled browser surface=forum.example.org",
         page("https://forum.example.org/t/1", AXNode("AXTextArea").value("").focus())},
        {"skip: empty draft read contradicted by the composer's own subtree",
         page("https://mail.yahoo.com/d/compose/1",
              AXNode("AXTextArea").value("").focus().children({AXNode("AXGroup").children({AXNode("AXStaticText").value("Hi Sam,")})}))},
    };
    // The user's own switches: on for the document site (so the document test decides), off for
    // the forum.
    store.set(AssistFeature::proactive, true, Scope::site("docs.google.com"));
    store.set(AssistFeature::proactive, false, Scope::site("forum.example.org"));
    for (const auto& c : cases) {
        // Names the failing case, since all of them share the same expectations.
        SCOPED_TRACE(c.decision);
        window = std::make_shared<ReplayedWindow>(c.recording);
        window->scrolledAway = std::optional<bool>(false);
        detector->axSource = window;
        // Also empties the last decision. Two neighbouring cases expect "skip: utility field", and
        // without the reset the second could pass on the text left by the first.
        detector->resetContext();
        detector->check();
        EXPECT_EQ(decision(), c.decision);
        EXPECT_TRUE(fired.empty());
    }
}

TEST_F(ProactiveDetectorTest, AShownReplyIsWithdrawnWhenTheLatestPostIsNoLongerSomeoneElses) {
    use("context/web-chat.json");
    // Set up like the web chat above: the page gets a host, and its last row goes so that the
    // other side spoke last.
    window->node({0}).url = "https://chat.example.net/room/7";
    auto& rows = *window->node({0, 0, 0}).children;
    rows.pop_back();
    window->reload();
    detector->check();
    // No assessment callback is installed, yet the draft is requested, because the layout of the
    // page shows the latest author to be someone else.
    ASSERT_EQ(fired.size(), 1u) << decision();
    EXPECT_EQ(detector->lastAuthorDecision(), marlow::context::GenericWebsiteAuthor::other);

    // The user answered in their own column while the reply was shown.
    ghostVisible = true;
    veilo::AXFixture::Node row;
    row.role = "AXGroup";
    row.frame = veilo::AXFixture::Rectangle{60, 410, 650, 60};
    veilo::AXFixture::Node text;
    text.role = "AXTextArea";
    // This text never went through the composer, so no stored own text can match it; what marks
    // the row as the user's is its place in the right-hand column.
    text.value = "The red one";
    text.frame = veilo::AXFixture::Rectangle{370, 420, 300, 40};
    row.children = std::vector<veilo::AXFixture::Node>{text};
    rows.push_back(row);
    window->reload();
    // The shown reply is withdrawn and the tick ends there, without asking for a new draft.
    detector->check();
    EXPECT_EQ(decision(), "drop: website author is no longer confirmed as other");
    EXPECT_EQ(advancedCalls, 1);
    EXPECT_EQ(fired.size(), 1u);
}

}  // namespace
