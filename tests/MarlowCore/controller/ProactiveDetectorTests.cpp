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
    platform::testkit::TestEnvironment env{{.captureLog = true}};
    platform::testkit::ScopedEnv traceOn{"ENV", "test"};
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    GatingStore store{*defaults, std::make_shared<marlow::gating::DefaultGatingPolicyProvider>(), env.runner()};
    GenericWebsiteAuthorship authorship{[this] { return env.clock().now(); }};
    std::shared_ptr<ProactiveDetector> detector = std::make_shared<ProactiveDetector>(env.sharedRunner());
    std::shared_ptr<ReplayedWindow> window;
    std::vector<std::string> fired, assessed, returns;
    int advancedCalls = 0;
    bool inFlight = false, ghostVisible = false;
    platform::WallTime keyAt{}, scrollAt{};

    void SetUp() override {
        platform::Log::setDevelopmentEnvironment(true);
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
        detector->stop();
        platform::Log::setDevelopmentEnvironment(false);
    }
    void use(const std::string& fixture) {
        window = ReplayedWindow::load(fixture);
        detector->axSource = window;
    }
    void advance(double seconds) { env.runner().fastForwardBy(platform::Seconds(seconds)); }
    platform::WallTime now() { return env.clock().now(); }
    platform::WallTime ago(double seconds) {
        return now() - std::chrono::duration_cast<platform::WallTime::duration>(platform::Seconds(seconds));
    }
    // Trace lines of the detector holding the fragment.
    int traced(std::string_view fragment) {
        int n = 0;
        for (const auto& m : env.log().messages()) {
            if (m.find("proactive: ") != std::string::npos && m.find(fragment) != std::string::npos) ++n;
        }
        return n;
    }
    const std::string& decision() const { return detector->lastLoggedDecision(); }
    // The conversation body's character count as the tick measures it.
    static std::int64_t bodyCount(const std::string& context) {
        using marlow::engine::SuggestionEngine;
        auto body = SuggestionEngine::splitReplyTarget(
            SuggestionEngine::splitGroupMarker(SuggestionEngine::splitPublicCommentMarker(context).context).context);
        return static_cast<std::int64_t>(Text::graphemeCount(Text::trimmed(body.context)));
    }
    // The chat recording: messages under [0], the composer at [1].
    void addChatMessage(const std::string& text, std::optional<std::size_t> at = std::nullopt) {
        veilo::AXFixture::Node message;
        message.role = "AXStaticText";
        message.value = text;
        auto& list = *window->node({0}).children;
        const double y = 100 + 40.0 * static_cast<double>(list.size());
        message.frame = veilo::AXFixture::Rectangle{280, y, 900, 20};
        list.insert(at ? list.begin() + static_cast<std::ptrdiff_t>(*at) : list.end(), message);
        window->reload();
    }
    void setChatDraft(const std::string& text, std::int64_t caret) {
        window->node({1}).value = text;
        window->fixture.focused->caret = caret;
        window->reload();
    }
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
    EXPECT_FALSE(ProactiveDetector::conversationChanged("", "Ana"));
    EXPECT_FALSE(ProactiveDetector::conversationChanged("Ana", ""));
    EXPECT_FALSE(ProactiveDetector::conversationChanged("Ana", "Ana"));
    EXPECT_TRUE(ProactiveDetector::conversationChanged("Ana", "Ben"));
}

TEST(ProactiveDetectorDecisions, SettleOutcomeConfirmsOnlyASecondEqualNonBlankTail) {
    using S = ProactiveDetector::SettleOutcome;
    EXPECT_EQ(ProactiveDetector::settleOutcome("Ana|hi", std::nullopt), S::awaitConfirm);
    EXPECT_EQ(ProactiveDetector::settleOutcome("Ana|hi", std::string("Ana|hi")), S::confirmed);
    EXPECT_EQ(ProactiveDetector::settleOutcome("Ana|hi", std::string("Ana|hey")), S::awaitConfirm);
    EXPECT_EQ(ProactiveDetector::settleOutcome("  ", std::string("  ")), S::awaitConfirm);
    EXPECT_TRUE(ProactiveDetector::emptyDraftIsGenuine(" \n\t"));
    EXPECT_FALSE(ProactiveDetector::emptyDraftIsGenuine(" x "));
}

TEST(ProactiveDetectorDecisions, PreviewFoldsWhitespaceAndCutsByCharacters) {
    EXPECT_EQ(ProactiveDetector::preview("hello\n\n  world", 120), "hello world");
    const std::string letters(130, 'a');
    EXPECT_EQ(ProactiveDetector::preview(letters, 120), std::string(120, 'a') + "...");
    // Characters are graphemes: a family emoji counts once.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    EXPECT_EQ(ProactiveDetector::preview(family + family + "x", 2), family + family + "...");
}

TEST(ProactiveDetectorDecisions, ConfirmationTextSearchesFortyNineLevelsBelowTheComposer) {
    using testsupport::AXNode;
    const auto chain = [](int valueDepth) {
        AXNode leaf = AXNode("AXStaticText").value("typed");
        for (int depth = valueDepth - 1; depth >= 0; --depth) leaf = AXNode("AXGroup").children({leaf});
        return veilo::RecordedAXElement::make(leaf.build());
    };
    EXPECT_EQ(ProactiveDetector::confirmationText(chain(0), 0), "typed");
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
    detector->markRetryResult(true, true);
    EXPECT_EQ(decision(), "local privacy failure: retry 1/2 in 1.5s");
    EXPECT_EQ(detector->retryAt(), now() + std::chrono::milliseconds(1500));
    detector->markRetryResult(true, true);
    EXPECT_EQ(decision(), "local privacy failure: retry 2/2 in 3.0s");
    EXPECT_EQ(detector->retryAt(), now() + std::chrono::milliseconds(3000));
    detector->markRetryResult(true, true);
    EXPECT_EQ(decision(), "local privacy failure: retry limit reached");
    EXPECT_FALSE(detector->retryAt());
    EXPECT_EQ(detector->retryCount(), 2);
    // Written every time, not once.
    detector->markRetryResult(true, true);
    EXPECT_EQ(traced("local privacy failure: retry limit reached"), 2);

    detector->resetContext();
    detector->markRetryResult(true, true);
    ASSERT_TRUE(detector->retryAt());
    detector->markRetryResult(false, true);
    EXPECT_FALSE(detector->retryAt());
    EXPECT_EQ(detector->retryCount(), 1);
    detector->markRetryResult(true, true);
    detector->markRetryResult(true, false);
    EXPECT_FALSE(detector->retryAt());
}

}  // namespace

namespace {
TEST_F(ProactiveDetectorTest, ZZExplore) {
    for (std::string f : {"ax/chat-conversation.json", "proactive/mail-reply.json", "proactive/web-forum.json", "ax/whatsapp-reply-preview.json"}) {
        use(f);
        std::printf("=== %s\n[%s]\nscrolled=%d\n", f.c_str(), window->getVisibleWindowText().c_str(),
                    (int)window->isScrolledAwayFromLatest().value_or(-1));
        auto p = marlow::context::AppContextRegistry::profile(window->activeBundleID());
        std::printf("quiet=%f min=%lld settle=%d latest=%d\n", p.timing.typingQuietSeconds, (long long)p.context.minContextChars,
                    (int)p.proactive.requiresSettleConfirmation, (int)p.proactive.requireLatestMessageVisible);
        detector->check();
        std::printf("decision: %s\n", decision().c_str());
        detector->onAssessWebsite = [this](const std::string& c) { assessed.push_back(c); };
        detector->resetContext();
        detector->check();
        std::printf("decision with assess: %s\n", decision().c_str());
        if (!assessed.empty()) std::printf("assessed [%s]\n", assessed.back().c_str());
        detector->onAssessWebsite = nullptr;
        detector->resetContext();
    }
}
}  // namespace
