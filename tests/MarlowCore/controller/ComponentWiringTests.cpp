// The callbacks the controller sets on its components, the result handling of both pipelines and
// the session observer, over fake pipelines on virtual time.
#include "tests/MarlowCore/controller/NeutralSeams.hpp"
#include "MarlowCore/context/ChatTranscript.hpp"
#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/context/GenericWebsiteAuthorship.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/controller/ComponentAdapters.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "tests/MarlowCore/controller/ControllerTestSupport.hpp"

namespace component_wiring_tests {
using namespace platform;
using namespace controller_test;
using marlow::controller::testing::makeNobodyAccount;

namespace {

// Stands in for the proactive detector in both directions. The controller's calls are counted or
// recorded, and the public fields are what the fake answers. The callbacks used by the tests, such
// as onFireCompletion and isGhostVisible, come from the seam and are set by the controller, so a
// test calls them as the real detector would.
struct WiredDetector final : ProactiveDetectorSeam {
    int resets = 0, retries = 0;
    std::string surface;
    std::string context;
    std::optional<bool> scrolledAway;
    struct Retry {
        bool isEmpty, retryable;
        bool operator==(const Retry&) const = default;
    };
    // Keeps the arguments of each markRetryResult() call in order, so a test can compare the whole
    // sequence and see that a dropped result made no call.
    std::vector<Retry> retryResults;
    void start() override {}
    void stop() override {}
    void suspendForAppSwitch() override {}
    void startContextChangeRetry() override { ++retries; }
    void resetContext() override { ++resets; }
    void rememberOwnText(const std::string&, const std::optional<std::string>&) override {}
    std::string activeSurfaceKey() const override { return surface; }
    std::string currentContext() override { return context; }
    void markRetryResult(bool isEmpty, bool retryable) override { retryResults.push_back({isEmpty, retryable}); }
    std::optional<bool> isScrolledAwayFromLatest() override { return scrolledAway; }
};

// Keeps only the names from each resolver handed to the engine and ignores the other events. The
// length of the list shows how often a handover took place, and its last entry what the engine now
// holds.
struct ResolverEvents final : EngineEventsSeam {
    std::vector<std::pair<std::string, std::string>> resolvers;
    void recordEvent(const std::string&, const std::string&, const std::optional<std::string>&) override {}
    void recordAccepted(const std::string&, std::int64_t, const std::optional<std::string>&) override {}
    void clearIntendedText() override {}
    void updateUserResolver(const marlow::context::UserResolver& r) override { resolvers.emplace_back(r.firstName(), r.lastName()); }
};

struct Wiring : ControllerTest {
    std::shared_ptr<WiredDetector> detector = std::make_shared<WiredDetector>();
    std::shared_ptr<ResolverEvents> events = std::make_shared<ResolverEvents>();
    NotificationCenter center;
    std::function<marlow::context::UserResolver()> resolver;

    void SetUp() override {
        ControllerTest::SetUp();
        setField("Thanks for the");
    }
    // Builds a controller over the fixture's fakes and stores it in the base fixture's controller.
    // Calling it again replaces the controller but keeps the same fakes, so counts and lists from
    // an earlier round remain unless the test clears them.
    std::shared_ptr<WritingAssistantController> wire(bool autoStart = false) {
        ControllerDependencies deps;
        deps.desktop = env.sharedDesktop();
        deps.mainRunner = env.sharedRunner();
        deps.completionPipeline = completion;
        deps.correctionPipeline = correction;
        deps.renderer = renderer;
        deps.acceptDispatch = dispatch;
        deps.visibilityTracker = tracker;
        deps.engine = events;
        deps.gate = gate;
        deps.proactiveDetector = detector;
        deps.reader = reader;
        deps.sessionNotifications = &center;
        // The function is looked up when the controller calls it, not when it is wired, so a test
        // may assign resolver after wire(). It must be assigned before a session change is
        // handled, because calling an empty std::function throws.
        deps.sessionUserResolver = [this] { return resolver(); };
        deps.account = makeNobodyAccount();
        marlow::controller::testing::fillNeutralSeams(deps);
        controller = WritingAssistantController::create(std::move(deps), autoStart);
        // The dispatch gets a plain pointer and so does not keep the controller alive. It can only
        // be set here, once the controller exists.
        dispatch->controller = controller.get();
        return controller;
    }
    // Builds a result with no suggestion in it and lets the caller choose whether the model counts
    // as having been asked.
    static CompletionResult empty(bool queried = true) {
        CompletionResult r = CompletionResult::empty();
        r.modelQueried = queried;
        return r;
    }
};

// --- A: completion results ---

TEST_F(Wiring, ProactiveResultWithinTheAcceptCooldownIsDropped) {
    struct Case {
        double sinceAccept;
        bool dropped;
    };
    // The accept cooldown is 1.5 s, so 1.2 s falls inside it and 1.6 s outside. Each row wires a
    // new controller, whose cooldown starts at its own resetOnAccept().
    for (const Case c : {Case{1.2, true}, Case{1.6, false}}) {
        SCOPED_TRACE(c.sinceAccept);
        env.log().clear();
        auto wac = wire();
        wac->suppression().resetOnAccept();
        advance(c.sinceAccept);
        // The fake detector is shared by both rows, so its list is emptied just before the
        // delivery that is to be counted.
        detector->retryResults.clear();
        completion->deliver(fieldHandle(), "", empty(), true, "Ana|hello?");
        EXPECT_EQ(logged("proactive result dropped — within accept cooldown"), c.dropped);
        // Past the cooldown the automatic request reaches the detector's retry bookkeeping.
        EXPECT_EQ(detector->retryResults.size(), c.dropped ? 0u : 1u);
    }
}

TEST_F(Wiring, AutomaticProactiveResultReportsEmptinessAndRetryabilityToTheDetector) {
    wire();
    CompletionResult failed = empty(false);
    // An empty result marked as a retryable local failure gives the pair true, true.
    failed.retryableLocalFailure = true;
    completion->deliver(fieldHandle(), "", failed, true, "Ana|hello?");
    CompletionResult answered = result("Sure, see you then", "Sure, see you then");
    // The window must still show the conversation the reply was made for. Otherwise the reply
    // would be dropped as outdated and would never reach the retry bookkeeping that gives false,
    // false here.
    reader->windowText = "Ana|hello?";
    completion->deliver(fieldHandle(), "", answered, true, "Ana|hello?");
    EXPECT_EQ(detector->retryResults, (std::vector<WiredDetector::Retry>{{true, true}, {false, false}}));
}

TEST_F(Wiring, ProactiveResultWhoseConversationMovedOnIsDroppedAndLookedAtAgain) {
    wire();
    // The window now holds a second message that the request's context lacks. The reply no longer
    // answers the latest message, so it is dropped, the detector's context is reset and a retry is
    // started for the new state.
    reader->windowText = "Ana|hello?\nBo|are you coming tonight";
    completion->deliver(fieldHandle(), "", result("Yes", "Yes"), true, "Ana|hello?");
    EXPECT_TRUE(logged("proactive result dropped — conversation advanced while generating"));
    EXPECT_EQ(controller->pendingGhost(), "");
    EXPECT_EQ(detector->resets, 1);
    EXPECT_EQ(detector->retries, 1);
    EXPECT_TRUE(detector->retryResults.empty()) << "a stale result ends before the retry bookkeeping";
}

TEST_F(Wiring, WebsiteObservationIsComparedWithTheDetectorsLiveContext) {
    wire();
    // The window text has nothing in common with the request's context, so comparing against it
    // would drop the result. For a context that starts with the website marker the detector's
    // current context is compared instead, and that one matches.
    reader->windowText = "unrelated window text";
    detector->context = "WEBSITE_OBSERVATION\nsame page";
    completion->deliver(fieldHandle(), "", result("Nice post", "Nice post"), true, "WEBSITE_OBSERVATION\nsame page");
    EXPECT_FALSE(logged("conversation advanced while generating"));
    EXPECT_EQ(detector->retryResults.size(), 1u);
}

TEST_F(Wiring, EmptySkippedCompletionSchedulesTheCorrectionHandoff) {
    struct Case {
        double sinceKeystroke;
        double delay;
    };
    // The handoff waits until a second has passed since the last key, but at least the profile's
    // 0.2 s. A key 0.3 s ago leaves 1.0 - 0.3 = 0.7 s; after 2.0 s nothing of the second is left
    // and the 0.2 s apply.
    for (const Case c : {Case{0.3, 0.7}, Case{2.0, 0.2}}) {
        SCOPED_TRACE(c.sinceKeystroke);
        env.log().clear();
        gate->profileValue.timing.correctionHandoffDelay = 0.2;
        auto wac = wire();
        // Stamps the key at the present time, so the advance() that follows is exactly the time
        // since the last keystroke.
        wac->lastKeystrokeAt = env.clock().monotonicNow();
        advance(c.sinceKeystroke);
        completion->deliver(fieldHandle(), "Thanks for the", empty());
        EXPECT_TRUE(logged(c.delay > 0.5 ? "scheduling correction handoff (0.7s)" : "scheduling correction handoff (0.2s)"));
        // The timer is still armed 0.01 s before the expected delay and has run 0.01 s after it.
        advance(c.delay - 0.01);
        EXPECT_TRUE(wac->correctionIdleArmed());
        advance(0.02);
        EXPECT_FALSE(wac->correctionIdleArmed());
    }
}

TEST_F(Wiring, FeatureSwitchedOffDropsAProactiveResultAndItsPlaceholder) {
    wire();
    // Puts up a placeholder first, so the test can see that dropping the result takes the
    // placeholder with it.
    controller->fireCompletion(true, false, std::nullopt);
    ASSERT_TRUE(controller->isLoadingPlaceholderPending());
    // Completion stays enabled here. The drop therefore shows that a proactive result is checked
    // against a feature of its own and not against completion.
    gate->enabled = {AssistFeature::completion};
    completion->deliver(fieldHandle(), "", result("Yes", "Yes"), true, "Ana|hello?");
    EXPECT_TRUE(logged("proactive result dropped — feature disabled for current app com.example.Notes"));
    EXPECT_FALSE(controller->isLoadingPlaceholderPending());
}

// --- B and C: correction results ---

TEST_F(Wiring, CorrectionNeverReplacesAVisibleCompletionButReplacesThePlaceholder) {
    wire();
    // A correction brings no ghost text: it consists of its issues and the final text. One default
    // issue is enough for it to count as a result.
    CompletionResult fix = empty();
    fix.corrections = {WritingIssue{}};
    fix.finalText = "Thanks for that";
    // A completion the user can already see has priority, so the correction that arrives now must
    // leave both its text and its state alone.
    controller->pendingCompletion = result(" quick", "Thanks for the quick");
    correction->onResult(fieldHandle(), "Thanks for teh", fix);
    EXPECT_TRUE(logged("correction result ignored — pending completion visible"));
    EXPECT_EQ(controller->pendingGhost(), " quick");

    // A new request replaces the visible suggestion with the placeholder. That is not content the
    // user could accept, so the same correction may now take its place.
    controller->fireCompletion(false, true, std::nullopt);
    ASSERT_TRUE(controller->isLoadingPlaceholderPending());
    correction->onResult(fieldHandle(), "Thanks for teh", fix);
    EXPECT_EQ(controller->pendingRequestType, "correction");
    EXPECT_EQ(controller->pendingFinalText, "Thanks for that");
    EXPECT_EQ(controller->pendingIssues.size(), 1u);
    EXPECT_EQ(controller->pendingOriginalText, "Thanks for teh");
    // The ignored correction drew nothing and the placeholder had not reached its reveal time, so
    // the only render is that of the accepted correction.
    EXPECT_EQ(renderer->renders, 1);
}

TEST_F(Wiring, CorrectionEndingWithoutResultKeepsThePlaceholderWhileACompletionRuns) {
    wire();
    controller->fireCompletion(false, true, std::nullopt);
    ASSERT_TRUE(controller->isLoadingPlaceholderPending());
    // The two calls of onNoResult() differ only in this flag. While it is set the completion may
    // still fill the placeholder; once it is cleared nothing will, and the placeholder has to go.
    completion->inFlightFlag = true;
    correction->onNoResult();
    EXPECT_TRUE(controller->isLoadingPlaceholderPending());
    completion->inFlightFlag = false;
    correction->onNoResult();
    EXPECT_FALSE(controller->isLoadingPlaceholderPending());
    EXPECT_TRUE(logged("correction ended without result — dropping orphaned loading indicator"));
}

// --- D: proactive fire ---

TEST_F(Wiring, DetectorFireAndWebsiteAssessmentBothRequestAProactiveReply) {
    wire();
    // The callback carries only the context. The surface key is read from the detector when it
    // fires, so it has to be set first.
    detector->surface = "com.example.Notes||Ana";
    detector->onFireCompletion("Ana|hello?");
    ASSERT_EQ(completion->fires, 1);
    EXPECT_EQ(controller->pendingProactiveSurfaceKey, "com.example.Notes||Ana");
    EXPECT_EQ(controller->pendingProactiveContext, "Ana|hello?");
    EXPECT_TRUE(controller->pendingIsProactive);
    // The context from the detector is also kept as the last window context, not just as the
    // pending proactive one.
    EXPECT_EQ(controller->lastWindowContext, "Ana|hello?");

    // Marks the first request as finished before the second one. The website callback takes the
    // same road as the first and overwrites the pending context.
    completion->inFlightFlag = false;
    detector->onAssessWebsite("WEBSITE_OBSERVATION\npage");
    EXPECT_EQ(completion->fires, 2);
    EXPECT_EQ(controller->pendingProactiveContext, "WEBSITE_OBSERVATION\npage");
}

TEST_F(Wiring, DetectorValueProvidersAndConversationAdvanced) {
    auto wac = wire();
    EXPECT_FALSE(detector->isGhostVisible());
    completion->inFlightFlag = true;
    EXPECT_TRUE(detector->isCompletionInFlight());
    advance(5);
    // The controller keeps this stamp in monotonic time, while the detector works in wall time.
    // The provider has to carry the stamp's age over: a key one second old becomes the wall
    // clock's now minus one second.
    wac->lastKeystrokeAt = env.clock().monotonicNow();
    advance(1);
    EXPECT_EQ(detector->lastKeystrokeAt(), env.clock().now() - std::chrono::seconds(1)) << "wall time of the monotonic stamp";
    EXPECT_EQ(detector->lastScrollAt(), WallTime{}) << "no input monitor while stopped";
    detector->updateBrowserTabAllowed("ignored");  // no monitor: nothing happens

    // With nothing pending the callback must do nothing, not even log. With a suggestion pending,
    // the same callback drops it.
    detector->onConversationAdvanced();
    EXPECT_FALSE(logged("conversation advanced")) << "nothing shown, nothing dropped";
    wac->pendingCompletion = result(" soon", "See you soon");
    EXPECT_TRUE(detector->isGhostVisible());
    detector->onConversationAdvanced();
    EXPECT_TRUE(logged("proactive suggestion dropped — conversation advanced"));
    EXPECT_EQ(wac->pendingGhost(), "");
}

// --- F and the popup's rows ---

TEST_F(Wiring, ScrolledAwayCountsOnlyWhenTheProfileAsksForTheLatestMessage) {
    struct Case {
        bool require;
        std::optional<bool> answer;
        bool expected;
    };
    wire();
    // An unknown position, given as nullopt, counts as not scrolled away, so a suggestion is not
    // hidden on a guess. In the last row the profile does not ask for the latest message, and even
    // a clear yes is ignored.
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{true, std::nullopt, false}, Case{false, true, false}}) {
        gate->profileValue.proactive.requireLatestMessageVisible = c.require;
        detector->scrolledAway = c.answer;
        EXPECT_EQ(tracker->isScrolledAwayFromLatest(), c.expected);
    }
}

TEST_F(Wiring, TrackerAnchorAndLoadingProviders) {
    auto wac = wire();
    // The original and the anchor text differ on purpose ("teh" and "the"), so the provider's
    // answer shows which of them it used.
    wac->pendingOriginalText = "Thanks for teh";
    wac->pendingAnchorText = "Thanks for the";
    wac->pendingRequestType = "completion";
    wac->pendingCompletion = result(" quick", "");
    // A completion is anchored to the text before the caret and so reports the anchor text. Once
    // the type is "rephrase" the same provider returns the original text, and the anchor no longer
    // counts as lying before the caret.
    EXPECT_EQ(tracker->pendingOriginalText(), "Thanks for the");
    EXPECT_TRUE(tracker->pendingAnchorIsBeforeCaret());
    EXPECT_TRUE(tracker->pendingIsLoadingIndicator()) << "content without a final text";
    wac->pendingFinalText = "Thanks for the quick";
    EXPECT_FALSE(tracker->pendingIsLoadingIndicator());
    wac->pendingRequestType = "rephrase";
    EXPECT_EQ(tracker->pendingOriginalText(), "Thanks for teh");
    EXPECT_FALSE(tracker->pendingAnchorIsBeforeCaret());
    // Clearing the completion leaves the final text and type set, so the answer has to depend on
    // there being content at all.
    wac->pendingCompletion = CompletionResult::empty();
    EXPECT_FALSE(tracker->pendingIsLoadingIndicator()) << "no content and no issues";
}

TEST_F(Wiring, RephraseShortcutNeedsASessionAndAVisiblePopup) {
    wire();
    renderer->popupVisible = true;
    // A visible popup alone is not enough: without a rephrase session the shortcut reports false,
    // meaning it was not handled.
    EXPECT_FALSE(controller->interceptor().onRephraseShortcut(RephraseMode::formal));
    renderer->ownsKeyboard = true;
    EXPECT_TRUE(controller->interceptor().editorOwnsKeyboard());
    renderer->onEditorFocusChanged(false);
    EXPECT_FALSE(tracker->running) << "no rephrase session: the tracker stays stopped";
    // Set by hand, so that the stop below can only come from the editor gaining focus. Losing
    // focus, above, must not start the tracker when there is no rephrase session to follow.
    tracker->running = true;
    renderer->onEditorFocusChanged(true);
    EXPECT_FALSE(tracker->running);
}

TEST_F(Wiring, PopupCloseCountsAnIgnoredSuggestionAndClears) {
    auto wac = wire();
    wac->pendingCompletion = result(" quick", "Thanks for the quick");
    // A close from the popup itself counts as turning the suggestion down. It raises the ignored
    // count used by the suppression policy as well as clearing the pending text.
    renderer->onClose();
    EXPECT_EQ(wac->suppression().consecutiveIgnored, 1);
    EXPECT_EQ(wac->pendingGhost(), "");
}

TEST_F(Wiring, TrackerHideKeepsTheSuggestionAndStaleProactiveLooksAgain) {
    auto wac = wire();
    wac->pendingCompletion = result(" quick", "Thanks for the quick");
    renderer->popupVisible = true;
    renderer->loading = true;
    // Hiding takes away what is on screen, the popup and the loading state, but leaves the pending
    // suggestion in place.
    tracker->onHide();
    EXPECT_FALSE(renderer->loading);
    EXPECT_FALSE(renderer->popupVisible);
    EXPECT_EQ(wac->pendingGhost(), " quick");
    // A stale proactive suggestion is different from a hidden one: its text is dropped, and the
    // detector is reset and told to look again, just as when the conversation moves on during
    // generation.
    tracker->onProactiveStale();
    EXPECT_EQ(wac->pendingGhost(), "");
    EXPECT_EQ(detector->resets, 1);
    EXPECT_EQ(detector->retries, 1);
    tracker->onUpdateLastRenderedInputFrame(Rect{{1, 2}, {3, 4}});
    EXPECT_EQ(wac->lastRenderedInputFrame, (Rect{{1, 2}, {3, 4}}));
}

TEST_F(Wiring, ReleasedControllerLeavesProvidersNeutral) {
    wire();
    auto* d = detector.get();
    // The return value of wire() was not kept, so this releases the fixture's reference while
    // detector and tracker live on. Their callbacks must neither keep the controller alive nor
    // reach into it afterwards. Each provider answers a neutral value instead: false, or the
    // default time.
    controller.reset();
    EXPECT_FALSE(d->isGhostVisible());
    EXPECT_FALSE(d->isCompletionInFlight());
    EXPECT_EQ(d->lastKeystrokeAt(), WallTime{});
    EXPECT_FALSE(tracker->isScrolledAwayFromLatest());
    d->onFireCompletion("Ana|hi");  // does nothing
    EXPECT_EQ(completion->fires, 0);
}

// --- E: session changes ---

TEST_F(Wiring, EverySessionChangeHandsTheEngineTheSessionsResolver) {
    wire();
    // Assigned after wiring, which works because the dependency looks the function up at the time
    // of the call.
    resolver = [] { return marlow::context::UserResolver("Ana", "Silva", {}); };
    center.post(marlow::account::AuthSession::didChangeNotification);
    EXPECT_TRUE(events->resolvers.empty()) << "handed over from a main-queue task";
    // The handover is only queued when the notification is posted. It runs with the next turn of
    // the main runner, here advance(0).
    advance(0);
    ASSERT_EQ(events->resolvers.size(), 1u);
    EXPECT_EQ(events->resolvers.back(), (std::pair<std::string, std::string>{"Ana", "Silva"}));
}

TEST_F(Wiring, SignOutReplacesThePreviousUsersNamesWithTheSystemName) {
    wire();
    // A real session, signed out: its resolver falls back to the system's full user name.
    marlow::account::AuthSession::Options options;
    options.http = std::make_shared<platform::HttpSession>();
    options.mainRunner = env.sharedRunner();
    options.clock = env.sharedClock();
    options.openURL = [](const platform::URL&) {};
    options.notifications = &center;
    // Takes the place of the system's user name, so the test does not depend on the machine it
    // runs on. The resolver splits this one string into a first and a last name.
    options.fullUserName = [] { return std::string("Tova Quill"); };
    auto session = marlow::account::AuthSession::make(std::move(options));
    // The lambda shares ownership of the session, so the session lives as long as the resolver can
    // be asked.
    resolver = [session] { return session->userResolver(); };
    // Fills in the names the engine would still hold from before. If the sign-out handed over
    // nothing, these would remain the last entry and the comparison below would fail.
    events->resolvers.emplace_back("Ana", "Silva");  // the previous user's names
    center.post(marlow::account::AuthSession::didChangeNotification);
    advance(0);
    EXPECT_EQ(events->resolvers.back(), (std::pair<std::string, std::string>{"Tova", "Quill"}));
}

}  // namespace

// --- The engine's injected hooks and the adapters ---


namespace {

TEST(EngineHooks, IdentityHandleComesFromTheStoreAndResolutionMarksTheUsersTurns) {
    auto defaults = platform::UserDefaults::inMemory();
    auto store = std::make_shared<marlow::context::SignedInIdentityStore>(*defaults);
    // The handle is stored under a surface key. The lookups below show that it is returned for
    // that key only and that another app's key gives nothing.
    store->record("ana_s", "bundle:com.example.chat");
    marlow::engine::SuggestionEngine::Dependencies d;
    wireUserResolution(d, store);
    ASSERT_TRUE(d.identityHandle && d.resolve);
    EXPECT_EQ(d.identityHandle("bundle:com.example.chat"), "ana_s");
    EXPECT_EQ(d.identityHandle("bundle:com.example.other"), std::nullopt);

    // The handle alone finds the user under a sender name that is not the account's.
    // A transcript our writer wrote: only its lines name a sender.
    const std::string transcript = marlow::context::ChatTranscript::render({{"Bob", "hi"}, {"@ana_s", "see you"}, {"Bob", "ok"}});
    ASSERT_EQ(transcript, "SENDER|MESSAGE\nBob|hi\n@ana_s|see you\nBob|ok");
    // Neither name occurs in the transcript, so the match has to come from the handle, which is
    // found although the sender is written with a leading "@". That sender becomes [USER] and the
    // other lines stay as they are.
    const auto resolved = d.resolve({"Ana", "Silva", {"ana_s"}}, transcript);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->context, "SENDER|MESSAGE\nBob|hi\n[USER]|see you\nBob|ok");
    // The last line belongs to the other sender, so the user is not its author and its text, "ok",
    // becomes the last message.
    EXPECT_FALSE(resolved->isUserAuthor);
    EXPECT_EQ(resolved->lastMessage, "ok");
    // Plain text without the transcript's header has no senders to resolve, so the result is empty
    // and not an unchanged copy.
    EXPECT_FALSE(d.resolve({"Ana", "Silva", {}}, "just text"));

    // Without a store there is no handle to add.
    marlow::engine::SuggestionEngine::Dependencies bare;
    wireUserResolution(bare, nullptr);
    // Only the handle lookup depends on the store. It is left unset without one, while the
    // resolution hook is still installed and works from the names it is given.
    EXPECT_FALSE(bare.identityHandle);
    EXPECT_TRUE(bare.resolve);
}

TEST(AcceptDispatchAdapter, NothingToApplyWithoutAController) {
    testkit::TestEnvironment env;
    auto tracker = std::make_shared<marlow::context::CodaCaretTracker>();
    auto keys = std::make_shared<marlow::insertion::KeySynthesizer>(env.sharedDesktop(), env.sharedRunner(), tracker);
    auto dispatch = std::make_shared<marlow::insertion::ApplyDispatch>(
        env.sharedRunner(), keys, marlow::insertion::ApplyEnvironment::standard(std::make_shared<marlow::engine::LiveFieldReader>(env.sharedDesktop(), tracker),
                                                                  &paragraphImageTexts));
    AcceptDispatchAdapter adapter(dispatch, marlow::controller::testing::makeNeutralRenderer());
    bool told = false;
    // With no controller behind the adapter the answer is a plain false and the outcome callback
    // is never called. A caller therefore can't rely on the callback alone to learn that nothing
    // was applied.
    EXPECT_FALSE(adapter.applyPendingSuggestion([&](ApplyOutcome) { told = true; }));
    EXPECT_FALSE(told);
}

}  // namespace

namespace {

TEST(ProactiveDetectorAdapter, ForwardsBothWaysAndLeavesTheDetectorQuietWhenGone) {
    testkit::TestEnvironment env;
    auto detector = std::make_shared<ProactiveDetector>(env.sharedRunner());
    auto authorship = std::make_shared<marlow::context::GenericWebsiteAuthorship>();
    // The detector wants a reference, so the lambda holds a shared pointer that keeps the object
    // alive for as long as the callback exists.
    detector->authorship = [authorship]() -> marlow::context::GenericWebsiteAuthorship& { return *authorship; };
    {
        // The adapter lives only inside this block while the detector outlives it, so the checks
        // after the block see what its destructor leaves behind.
        ProactiveDetectorAdapter adapter(detector);
        std::vector<std::string> fired;
        adapter.onFireCompletion = [&](const std::string& c) { fired.push_back("fire:" + c); };
        adapter.onAssessWebsite = [&](const std::string& c) { fired.push_back("assess:" + c); };
        adapter.isCompletionInFlight = [] { return true; };
        adapter.isGhostVisible = [] { return true; };
        // Called on the detector, not on the adapter: this is the way from the detector out to the
        // controller. The calls on the adapter further down test the opposite way.
        detector->onFireCompletion("Ana|hi");
        detector->onAssessWebsite("WEBSITE_OBSERVATION\np");
        EXPECT_EQ(fired, (std::vector<std::string>{"fire:Ana|hi", "assess:WEBSITE_OBSERVATION\np"}));
        EXPECT_TRUE(detector->isCompletionInFlight());
        EXPECT_TRUE(detector->isGhostVisible());
        EXPECT_EQ(detector->lastKeystrokeAt(), WallTime{}) << "unset providers answer the distant past";

        // An empty, retryable result raises the detector's own retry count, which shows that both
        // flags arrived.
        adapter.markRetryResult(true, true);
        EXPECT_EQ(detector->retryCount(), 1);
        adapter.rememberOwnText("See you at noon", std::string("forum.example.com"));
        EXPECT_EQ(authorship->recentOwnTexts("forum.example.com"), std::vector<std::string>{"see you at noon"}) << "kept normalised";
        EXPECT_EQ(adapter.isScrolledAwayFromLatest(), std::nullopt) << "no element source";
        // Polling has to be running before the adapter goes, or the check for the stop after the
        // block would prove nothing.
        adapter.start();
        EXPECT_TRUE(detector->isPolling());
    }
    EXPECT_FALSE(detector->isPolling()) << "the adapter stops the detector it leaves";
    // The lambdas above refer to the vector inside the block, so a callback left in place would
    // write to a destroyed object. The event callback is emptied, while the value provider stays
    // callable and answers false instead of the true it gave before.
    EXPECT_FALSE(detector->onFireCompletion);
    EXPECT_FALSE(detector->isCompletionInFlight());
}

}  // namespace

}  // namespace component_wiring_tests
