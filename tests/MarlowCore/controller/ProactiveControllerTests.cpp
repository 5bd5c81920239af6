// The controller's side of proactive replies: the manual (double-Tab) request, and drafts kept
// across app switches, the self follow-up test and stale results.
#include <gtest/gtest.h>

#include "tests/MarlowCore/controller/NeutralSeams.hpp"
#include "MarlowCore/context/ChatTranscript.hpp"
#include "MarlowCore/controller/ControllerLog.hpp"
#include "tests/MarlowCore/controller/ControllerTestSupport.hpp"

namespace controller_test {
namespace {

using Stale = WritingAssistantController::ProactiveStale;
using ScrollGate = WritingAssistantController::ProactiveScrollGate;

// The detector as the proactive road asks it.
struct ProactiveRoadDetector final : ProactiveDetectorSeam {
    // The same text as the default context of `showProactiveDraft`, so a draft saved with the
    // defaults matches on return. A change to one needs the same change to the other.
    std::string context = "SENDER|MESSAGE\nAna|Lunch at noon?";
    std::string surfaceKey = "com.example.Notes||Draft";
    int resets = 0, retries = 0, contextReads = 0;
    void start() override {}
    void stop() override {}
    void suspendForAppSwitch() override {}
    void startContextChangeRetry() override { ++retries; }
    void resetContext() override { ++resets; }
    void rememberOwnText(const std::string&, const std::optional<std::string>&) override {}
    // Counted so that a test can show that a refused request never looked at the conversation.
    std::string currentContext() override {
        ++contextReads;
        return context;
    }
    std::string activeSurfaceKey() const override { return surfaceKey; }
};

// An account whose fields a test may change at any time. The resolver is built anew on each call,
// so a changed name counts from the next question on.
struct FakeAccount final : AccountIdentitySeam {
    std::optional<std::string> id;
    std::string first, last;
    std::map<std::string, std::string> handles;
    std::optional<std::string> userId() override { return id; }
    marlow::context::UserResolver userResolver() override { return marlow::context::UserResolver(first, last, {}); }
    // Looks the scope up by its exact text; no scope or an unknown one gives no handle.
    std::optional<std::string> signedInHandle(const std::optional<std::string>& scope) override {
        if (!scope) return std::nullopt;
        auto it = handles.find(*scope);
        return it == handles.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

// The gate with the policy questions of the manual request.
struct ProactivePolicyGate final : FeatureGateSeam {
    // Only the feature is compared, so taking one out of this set turns it off for all
    // applications and hosts.
    std::set<AssistFeature> enabled{AssistFeature::completion, AssistFeature::correction, AssistFeature::proactive};
    // The defaults describe a surface where a manual request is allowed; flipping any one of them
    // is enough for a refusal.
    bool contextNeeded = true, denied = false, signIn = false, paused = false, documentSurface = false;
    bool isEnabled(AssistFeature f, const std::string&, const std::optional<std::string>&, const std::optional<std::string>&, bool) override {
        return enabled.contains(f);
    }
    bool windowContextNeeded(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&, bool) override {
        return contextNeeded;
    }
    marlow::profiles::AppBehaviorProfile profile(const std::optional<std::string>&) override { return {}; }
    bool isBrowser(const std::optional<std::string>&) override { return false; }
    bool isAllowedInBrowser(const std::optional<std::string>&, const std::string&, const std::optional<std::string>&) override { return true; }
    void registerBundle(const std::string&, const std::string&) override {}
    bool isDenied(const std::optional<std::string>&) override { return denied; }
    bool isSignInSurface(const std::optional<std::string>&) override { return signIn; }
    bool isPaused(const std::optional<std::string>&, const std::optional<std::string>&) override { return paused; }
    // The document flag is answered here and not in `profile`, which stays at its defaults, so a
    // refusal of a document surface has to come through the host's profile.
    marlow::profiles::AppBehaviorProfile profileForHost(const std::optional<std::string>&, const std::optional<std::string>&) override {
        marlow::profiles::AppBehaviorProfile p;
        p.apply.docsParagraphHTMLPaste = documentSurface;
        return p;
    }
};

// The three doubles are held by shared pointer, and the controller gets the same objects. A test
// can therefore change an answer after the controller is built.
struct ProactiveControllerTest : ControllerTest {
    std::shared_ptr<ProactiveRoadDetector> road = std::make_shared<ProactiveRoadDetector>();
    std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
    std::shared_ptr<ProactivePolicyGate> policy = std::make_shared<ProactivePolicyGate>();

    // Builds a new controller over the same doubles each time it is called, so counters and flags
    // in them carry over from one controller to the next.
    std::shared_ptr<WritingAssistantController> makeController() {
        ControllerDependencies deps;
        deps.desktop = env.sharedDesktop();
        deps.mainRunner = env.sharedRunner();
        deps.completionPipeline = completion;
        deps.correctionPipeline = correction;
        deps.renderer = renderer;
        deps.acceptDispatch = dispatch;
        deps.visibilityTracker = tracker;
        deps.engine = engine;
        deps.gate = policy;
        deps.proactiveDetector = road;
        deps.reader = reader;
        deps.account = account;
        // Comes after the assignments, because it fills only what is still empty.
        marlow::controller::testing::fillNeutralSeams(deps);
        controller = WritingAssistantController::create(std::move(deps), false);
        return controller;
    }
    // A shown proactive draft on the road's surface.
    void showProactiveDraft(const std::string& surface, const std::string& context = "SENDER|MESSAGE\nAna|Lunch at noon?") {
        // Writes the pending fields directly instead of running a request, so saving and restoring
        // can be tested without the pipeline. The proactive flag, surface key, context, completion
        // and final text must all be set, since a draft lacking one of them is not saved.
        auto& c = *controller;
        c.pendingFocused = fieldHandle();
        c.pendingIsProactive = true;
        c.pendingRequestType = "proactive";
        c.pendingProactiveSurfaceKey = surface;
        c.pendingProactiveContext = context;
        c.pendingCompletion = result("Sounds good, see you there", "Sounds good, see you there", "p-1");
        c.pendingFinalText = "Sounds good, see you there";
        c.pendingSuggestionId = "p-1";
        // Both are empty, as for a reply offered in a field without text.
        c.pendingAnchorText = "";
        c.pendingOriginalText = "";
    }
    int logCount(std::string_view needle) {
        int n = 0;
        for (const auto& r : env.log().records()) {
            if (r.message.find(needle) != std::string::npos) ++n;
        }
        return n;
    }
};

// ---------------------------------------------------------------------------------------------
// Manual proactive request

TEST(ManualProactivePolicy, AnEmptyDraftIsBlankAndHasNoUnreadText) {
    // Spaces, tabs and line breaks count as blank. The second argument outweighs that: when it
    // says there is typed text that could not be read, even "" is no empty draft.
    EXPECT_TRUE(ManualProactivePolicy::hasEmptyDraft("", false));
    EXPECT_TRUE(ManualProactivePolicy::hasEmptyDraft("  \n \n\t", false));
    EXPECT_FALSE(ManualProactivePolicy::hasEmptyDraft("a", false));
    EXPECT_FALSE(ManualProactivePolicy::hasEmptyDraft("", true));
    EXPECT_FALSE(ManualProactivePolicy::hasEmptyDraft("  ", true));
}

// Follows an accepted request from the question to the pipeline. The context is read once, and it
// is already stored as pending while no result has been delivered yet.
TEST_F(ProactiveControllerTest, ADoubleTabInAnEmptyComposerAsksForAReplyWithTheConversation) {
    makeController();
    setField("");
    EXPECT_TRUE(controller->canRequestManualProactive(fieldHandle()));
    EXPECT_TRUE(controller->triggerManualProactive(fieldHandle()));
    EXPECT_EQ(completion->manualFires, 1);
    EXPECT_EQ(road->contextReads, 1);
    EXPECT_EQ(controller->pendingProactiveContext, road->context);
    EXPECT_TRUE(controller->pendingIsProactive);
    EXPECT_TRUE(logged("manual proactive: double-Tab request"));

    // Spaces and line breaks are still an empty draft; a letter is not.
    setField(" \n ");
    EXPECT_TRUE(controller->canRequestManualProactive(fieldHandle()));
    setField("x");
    EXPECT_FALSE(controller->canRequestManualProactive(fieldHandle()));
    EXPECT_FALSE(controller->triggerManualProactive(fieldHandle()));
    // Still 1: the refused trigger on "x" fired nothing.
    EXPECT_EQ(completion->manualFires, 1);
}

// Runs each reason for refusal through the same four places: the question, the trigger, the Tab
// hold and the arrival of a result. The counters show that neither the pipeline nor the
// conversation was touched.
TEST_F(ProactiveControllerTest, RefusedSurfacesMakeNoRequestHoldNoTabAndDropAManualResult) {
    struct Case {
        const char* name;
        std::function<void(ProactivePolicyGate&)> set;
    };
    const std::vector<Case> cases{
        {"denied app", [](ProactivePolicyGate& g) { g.denied = true; }},
        {"proactive off", [](ProactivePolicyGate& g) { g.enabled.erase(AssistFeature::proactive); }},
        {"window context off", [](ProactivePolicyGate& g) { g.contextNeeded = false; }},
        {"sign-in page", [](ProactivePolicyGate& g) { g.signIn = true; }},
        {"paused", [](ProactivePolicyGate& g) { g.paused = true; }},
        {"document surface", [](ProactivePolicyGate& g) { g.documentSurface = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *policy = ProactivePolicyGate{};
        // The gate was just reset in place, so exactly one refusal is in force. Its contents are
        // replaced and not the pointer, as the fixture's pointer is what each new controller is
        // given.
        c.set(*policy);
        makeController();
        setField("");
        EXPECT_FALSE(controller->canRequestManualProactive(fieldHandle()));
        EXPECT_FALSE(controller->triggerManualProactive(fieldHandle()));
        EXPECT_FALSE(controller->tabHoldWarranted());
        EXPECT_EQ(completion->manualFires, 0);
        EXPECT_EQ(road->contextReads, 0);
        // A manual request's result that arrives after the surface was refused is not shown.
        env.log().clear();
        // Delivered by hand although nothing was fired, so the refusal has to come from the checks
        // made on arrival and not from those made before firing.
        completion->deliver(fieldHandle(), "", result("Sure, noon works", "Sure, noon works"), true, road->context, true);
        advance(1);
        EXPECT_TRUE(logged("manual proactive result dropped — focus, draft or pause changed"));
        EXPECT_FALSE(controller->completionHasContent());
        // Stopped before the next round builds another controller on the same desktop and runner.
        controller->stop();
    }
}

TEST_F(ProactiveControllerTest, OnlyTheRoleAndSubrolesJudgeTheField) {
    makeController();
    // Labelled like a search box, but no search subrole: accepted.
    field->setDescription("Search messages");
    setField("");
    EXPECT_TRUE(controller->canRequestManualProactive(fieldHandle()));

    // The same field that was just accepted: only the subrole differs, so the refusal comes from
    // it.
    field->setSubrole("AXSecureTextField");
    EXPECT_FALSE(controller->canRequestManualProactive(fieldHandle()));
    field->setSubrole("AXSearchField");
    EXPECT_FALSE(controller->canRequestManualProactive(fieldHandle()));

    auto combo = window->addChild(platform::sim::SimElement::make("AXComboBox"));
    // Focused first, so that the refusal is due to the role and not to missing focus.
    app->focus(combo);
    EXPECT_FALSE(controller->canRequestManualProactive(world.handle(combo)));

    auto web = window->addChild(platform::sim::SimElement::make("AXWebArea"));
    // A web area is judged by whether its value can be set: the same element is refused with false
    // and accepted with true.
    web->setSettable("AXValue", false);
    app->focus(web);
    EXPECT_FALSE(controller->canRequestManualProactive(world.handle(web)));
    web->setSettable("AXValue", true);
    EXPECT_TRUE(controller->canRequestManualProactive(world.handle(web)));
}

TEST_F(ProactiveControllerTest, OnlyTheFocusedFieldOfTheFrontApplicationQualifies) {
    makeController();
    setField("");
    auto other = window->addChild(platform::sim::SimElement::make("AXTextArea"));
    // An editable text area in the front window, yet refused, because the focus is still on the
    // fixture's own field.
    EXPECT_FALSE(controller->canRequestManualProactive(world.handle(other)));
    EXPECT_FALSE(controller->canRequestManualProactive(std::nullopt));

    // The new application is added but not activated, so the front application stays the same
    // while this one has a focused field of its own.
    auto mail = world.addApplication({777, "com.example.Mail", "Mail", std::nullopt});
    auto mailWindow = mail->addWindow(platform::sim::SimElement::make("AXWindow"));
    auto mailField = mailWindow->addChild(platform::sim::SimElement::make("AXTextArea"));
    mail->focus(mailField);
    // Mail's field has focus in Mail, but Notes is in front.
    EXPECT_FALSE(controller->canRequestManualProactive(world.handle(mailField)));
}

TEST_F(ProactiveControllerTest, APlaceholderCountsAsEmptyAndUnreadTypingDoesNot) {
    makeController();
    setField("Write a message");
    // The value is not blank here; the reader's word that it is a placeholder is what makes the
    // draft empty.
    reader->placeholder = true;
    EXPECT_TRUE(controller->canRequestManualProactive(fieldHandle()));
    reader->placeholder = false;

    // Keys were seen in this field, but its value still reads empty: not treated as empty.
    setField("");
    // These three together mean unread typing: keys were seen, they belong to this field, and no
    // read has shown text yet. An empty value then proves nothing, and the request is refused.
    controller->interceptor().userEnteredText = true;
    controller->userEntryOwner = fieldHandle();
    controller->axReadProvenLive = false;
    EXPECT_FALSE(controller->canRequestManualProactive(fieldHandle()));
    // Once a read shows the typed text, later reads are trusted.
    setField("h");
    // Asking has an effect besides the answer: having read "h", it sets `axReadProvenLive`. That
    // is why the empty value a few lines down is believed although the typing flag is still set.
    EXPECT_FALSE(controller->canRequestManualProactive(fieldHandle()));
    EXPECT_TRUE(controller->axReadProvenLive);
    setField("");
    EXPECT_TRUE(controller->canRequestManualProactive(fieldHandle()));

    // Typing seen in another field is forgotten.
    controller->axReadProvenLive = false;
    // The window stands for some other owner. The next question finds that the owner is not this
    // field, clears the flag and the owner, and so accepts the empty value.
    controller->userEntryOwner = world.handle(window);
    EXPECT_TRUE(controller->canRequestManualProactive(fieldHandle()));
    EXPECT_FALSE(controller->interceptor().userEnteredText);
    EXPECT_FALSE(controller->userEntryOwner);
}

// ---------------------------------------------------------------------------------------------
// Drafts across app switches

TEST_F(ProactiveControllerTest, AShownDraftComesBackOnReturnToTheSameConversation) {
    makeController();
    setField("");
    // Saved under the key the detector reports, which is the key the return looks up.
    showProactiveDraft(road->surfaceKey);
    controller->cacheShownProactiveForReturn();
    ASSERT_TRUE(controller->suspendedProactive().contains(road->surfaceKey));
    EXPECT_TRUE(logged("proactive draft saved for app return"));
    // Empties the pending state, so whatever shows up after the restore must come from the saved
    // entry.
    controller->clearPending();
    // 900 seconds is still in time; the next test shows that 901 is too late.
    advance(900);

    const int rendersBefore = renderer->renders;
    controller->restoreSuspendedProactive(road->context);
    EXPECT_EQ(controller->pendingCompletion.ghost, "Sounds good, see you there");
    EXPECT_EQ(controller->pendingFinalText, "Sounds good, see you there");
    EXPECT_EQ(controller->pendingSuggestionId, "p-1");
    EXPECT_EQ(controller->pendingRequestType, "proactive");
    EXPECT_TRUE(controller->pendingIsProactive);
    EXPECT_EQ(controller->pendingProactiveSurfaceKey, road->surfaceKey);
    EXPECT_EQ(controller->pendingProactiveContext, road->context);
    // Putting the fields back is not enough: the draft must also be drawn again, and not in
    // loading mode.
    EXPECT_GT(renderer->renders, rendersBefore);
    EXPECT_FALSE(renderer->loading);
    EXPECT_TRUE(logged("proactive saved draft restored after app return"));
    // A restore uses the entry up, so the same draft cannot come back a second time.
    EXPECT_TRUE(controller->suspendedProactive().empty());
}

// Each case saves a draft under one set of conditions and returns under another. A draft comes
// back only in time, for the same user or for nobody both times, with the same conversation text
// and with no request running.
TEST_F(ProactiveControllerTest, ASavedDraftIsDroppedWhenItNoLongerFits) {
    struct Case {
        const char* name;
        std::optional<std::string> savedUser, returnUser;
        double after;
        std::string returnContext;
        bool busy;
        bool restored;
    };
    const std::string ctx = road->context;
    const std::vector<Case> cases{
        {"901 s later", std::nullopt, std::nullopt, 901, ctx, false, false},
        {"another user", "u-1", "u-2", 10, ctx, false, false},
        {"signed out since", "u-1", std::nullopt, 10, ctx, false, false},
        {"nobody signed in both times", std::nullopt, std::nullopt, 10, ctx, false, true},
        {"same user", "u-1", "u-1", 10, ctx, false, true},
        {"another conversation text", std::nullopt, std::nullopt, 10, ctx + "\nAna|Still on?", false, false},
        {"a request in flight", std::nullopt, std::nullopt, 10, ctx, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeController();
        // The log is checked in each round, so messages from earlier rounds have to go first.
        env.log().clear();
        account->id = c.savedUser;
        showProactiveDraft(road->surfaceKey);
        controller->cacheShownProactiveForReturn();
        controller->clearPending();
        advance(c.after);
        account->id = c.returnUser;
        // Set only around the restore, as the pipeline double is shared by all rounds and a
        // leftover flag would spoil the next one.
        completion->inFlightFlag = c.busy;
        controller->restoreSuspendedProactive(c.returnContext);
        completion->inFlightFlag = false;
        EXPECT_EQ(controller->completionHasContent(), c.restored);
        // The refusals share one message, so it must appear exactly when nothing was restored.
        EXPECT_EQ(logged("proactive saved draft expired or no longer matches this conversation"), !c.restored);
        // Restored or not, the entry is gone.
        EXPECT_TRUE(controller->suspendedProactive().empty());
        controller->stop();
    }
}

// Drafts are kept by surface key: forgetting "a" leaves the draft for "b" alone.
TEST_F(ProactiveControllerTest, ANewRequestForTheSurfaceForgetsItsSavedDraft) {
    makeController();
    showProactiveDraft("a");
    controller->cacheShownProactiveForReturn();
    showProactiveDraft("b");
    controller->cacheShownProactiveForReturn();
    controller->forgetSuspendedProactive("a");
    EXPECT_FALSE(controller->suspendedProactive().contains("a"));
    EXPECT_TRUE(controller->suspendedProactive().contains("b"));
    // The return to "a" finds nothing to restore.
    controller->clearPending();
    // The restore takes its key from the detector, so this makes "a" the surface returned to.
    road->surfaceKey = "a";
    controller->restoreSuspendedProactive(road->context);
    EXPECT_FALSE(controller->completionHasContent());
}

// Five drafts, each lacking one thing: the surface key, the context, the proactive mark, the
// completion, and the final text. None may be saved.
TEST_F(ProactiveControllerTest, OnlyAShownProactiveDraftWithContentIsSaved) {
    makeController();
    showProactiveDraft("");
    controller->cacheShownProactiveForReturn();
    showProactiveDraft("k", "");
    controller->cacheShownProactiveForReturn();
    showProactiveDraft("k");
    controller->pendingIsProactive = false;
    controller->cacheShownProactiveForReturn();
    showProactiveDraft("k");
    controller->pendingCompletion = CompletionResult::empty();
    controller->cacheShownProactiveForReturn();
    showProactiveDraft("k");
    controller->pendingFinalText.clear();
    controller->cacheShownProactiveForReturn();
    EXPECT_TRUE(controller->suspendedProactive().empty());
    // No saved entry: a return changes nothing and says nothing.
    controller->clearPending();
    // Silence matters here: the message about a draft that no longer matches is meant for a saved
    // entry that was refused, not for a surface that had none.
    controller->restoreSuspendedProactive(road->context);
    EXPECT_FALSE(logged("proactive saved draft"));
}

TEST_F(ProactiveControllerTest, FortyOneSavedDraftsKeepTheFortyNewest) {
    makeController();
    // One second passes after each save, so the ages differ and number 0 is clearly the oldest
    // when the forty-first arrives.
    for (int i = 0; i < 41; ++i) {
        showProactiveDraft("surface-" + std::to_string(i));
        controller->cacheShownProactiveForReturn();
        advance(1);
    }
    EXPECT_EQ(controller->suspendedProactive().size(), 40u);
    EXPECT_FALSE(controller->suspendedProactive().contains("surface-0"));
    EXPECT_TRUE(controller->suspendedProactive().contains("surface-1"));

    // Saved at the same moment: the one saved first goes, whatever the keys' order.
    makeController();
    for (int i = 0; i < 41; ++i) {
        // The keys run backwards through the alphabet: z0, y1, down to a25, then z26 and on to
        // l40. Sorted by key, a25 would come first, so losing z0 shows that the order of saving
        // decides and not the key.
        showProactiveDraft(std::string(1, static_cast<char>('z' - i % 26)) + std::to_string(i));
        controller->cacheShownProactiveForReturn();
    }
    EXPECT_EQ(controller->suspendedProactive().size(), 40u);
    EXPECT_FALSE(controller->suspendedProactive().contains("z0"));
    EXPECT_TRUE(controller->suspendedProactive().contains("y1"));

    // Entries older than 900 s go at the next save.
    advance(901);
    showProactiveDraft("late");
    controller->cacheShownProactiveForReturn();
    // The forty entries are now 901 seconds old and go together, leaving only the new one.
    EXPECT_EQ(controller->suspendedProactive().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Self follow-up and stale results

TEST_F(ProactiveControllerTest, TheUsersOwnLastMessageIsASelfFollowUp) {
    makeController();
    // First and last name together match the sender "Sam Lee" in the transcripts below.
    account->first = "Sam";
    account->last = "Lee";
    // Transcripts our writer wrote: only their lines name a sender.
    using marlow::context::ChatTranscript;
    // The two transcripts hold the same messages with the senders swapped, so the only thing that
    // can change the answer is who spoke last.
    const std::string own = ChatTranscript::render({{"Ana", "Lunch at noon?"}, {"Sam Lee", "Yes, see you there"}});
    const std::string theirs = ChatTranscript::render({{"Sam Lee", "Lunch at noon?"}, {"Ana", "Yes, see you there"}});
    EXPECT_TRUE(controller->proactiveIsSelfFollowUp(own));
    EXPECT_FALSE(controller->proactiveIsSelfFollowUp(theirs));
    // Answering a specific message is no follow-up, unless it is a public comment.
    EXPECT_FALSE(controller->proactiveIsSelfFollowUp(own + "\nREPLY_TARGET|Lunch at noon?"));
    // The reply target alone turns the answer to false, as the check above shows; the added public
    // comment line turns it back to true.
    EXPECT_TRUE(controller->proactiveIsSelfFollowUp(own + "\nREPLY_TARGET|Lunch at noon?\nPUBLIC_COMMENT|reply"));
    // A non-chat application without a pipe transcript never is.
    EXPECT_FALSE(controller->proactiveIsSelfFollowUp("Ana: Lunch at noon?\nSam Lee: Yes, see you there"));

    // The handle the user was seen with on this surface counts as the user's.
    account->first.clear();
    account->last.clear();
    const std::string byHandle = ChatTranscript::render({{"Ana", "Lunch at noon?"}, {"samlee", "Yes, see you there"}});
    // False while no handle is known, which shows that the handle set next is what changes the
    // answer.
    EXPECT_FALSE(controller->proactiveIsSelfFollowUp(byHandle));
    // The scope is "bundle:" and the bundle ID in lower case, though the surface key writes it
    // "com.example.Notes". The leading @ does not keep the handle from matching the sender
    // "samlee".
    account->handles["bundle:com.example.notes"] = "@samlee";
    EXPECT_TRUE(controller->proactiveIsSelfFollowUp(byHandle));
}

// Compares the conversation the request was made with to the one found on arrival, and throws the
// draft away only if they differ.
TEST_F(ProactiveControllerTest, AResultWhoseConversationAdvancedIsDroppedAndLookedAtAnew) {
    makeController();
    showProactiveDraft(road->surfaceKey);
    const std::string asked = "SENDER|MESSAGE\nAna|Lunch at noon?";
    // With equal texts the call must have no effect: the draft stays and the detector is not
    // reset.
    EXPECT_FALSE(controller->discardStaleProactiveResult(asked, asked));
    EXPECT_TRUE(controller->completionHasContent());
    EXPECT_EQ(road->resets, 0);

    // One more message makes the result stale. The draft and its context are cleared, and the
    // detector is reset and told to try again, so the new message gets a look of its own.
    EXPECT_TRUE(controller->discardStaleProactiveResult(asked, asked + "\nAna|Or one?"));
    EXPECT_FALSE(controller->completionHasContent());
    EXPECT_TRUE(controller->pendingProactiveContext.empty());
    EXPECT_EQ(road->resets, 1);
    EXPECT_EQ(road->retries, 1);
    EXPECT_TRUE(logged("proactive result dropped — conversation advanced while generating"));
}

TEST(ProactiveDecisions, ScrollGate) {
    using WAC = WritingAssistantController;
    // The first two arguments must both be true for the gate to step in; the third then decides
    // between dropping a suggestion and skipping. If either of the first two is false, the third
    // does not matter.
    EXPECT_EQ(WAC::proactiveScrollGate(true, true, true), ScrollGate::dropVisibleSuggestion);
    EXPECT_EQ(WAC::proactiveScrollGate(true, true, false), ScrollGate::skip);
    EXPECT_EQ(WAC::proactiveScrollGate(false, true, true), ScrollGate::proceed);
    EXPECT_EQ(WAC::proactiveScrollGate(true, false, true), ScrollGate::proceed);
}

TEST(ProactiveDecisions, StaleReasonReadsTheLiveTitleOnlyWhenNeeded) {
    using WAC = WritingAssistantController;
    int reads = 0;
    // Builds a title reader that counts its calls. The title is copied into the inner function,
    // which outlives the parameter, while the counter is shared by reference across all the
    // readers.
    const auto live = [&reads](std::optional<std::string> title) {
        return [&reads, title] {
            ++reads;
            return title;
        };
    };
    // With the first argument false nothing is stale, although the titles differ, and the title is
    // not even read.
    EXPECT_EQ(WAC::proactiveStaleReason(false, true, "(2) Ana", live("Ben")), Stale::no);
    EXPECT_EQ(reads, 0);
    // A changed element settles the matter before the title, so the count stays 0.
    EXPECT_EQ(WAC::proactiveStaleReason(true, true, "(2) Ana", live("Ben")), Stale::elementChanged);
    EXPECT_EQ(reads, 0);
    // The number in brackets is left out of the comparison: "(2) Ana" and "(3) Ana" are the same
    // window, while "Ben" is another.
    EXPECT_EQ(WAC::proactiveStaleReason(true, false, "(2) Ana", live("(3) Ana")), Stale::no);
    EXPECT_EQ(WAC::proactiveStaleReason(true, false, "(2) Ana", live("Ben")), Stale::windowTitleChanged);
    // An empty or missing live title is no proof of a change, so the result is kept.
    EXPECT_EQ(WAC::proactiveStaleReason(true, false, "(2) Ana", live("")), Stale::no);
    EXPECT_EQ(WAC::proactiveStaleReason(true, false, "(2) Ana", live(std::nullopt)), Stale::no);
    // The first two questions read nothing and the last four read the title once each.
    EXPECT_EQ(reads, 4);
}

}  // namespace
}  // namespace controller_test
