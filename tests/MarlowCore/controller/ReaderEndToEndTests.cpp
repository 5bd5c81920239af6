// The site and application readers on the whole proactive road, through the app's own assembly: a
// recorded conversation window put on the simulated desktop with its empty composer focused, the
// proactive detector's poll on virtual time, the reader's transcript and markers in the masked
// request that reaches a loopback LLM proxy. Everything real but the servers and the user (see the
// flagship tests for the parts): readers, classifier and gate are the assembly's own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/account/TokenStore.hpp"
#include "MarlowCore/accessibility/LiveAXSource.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/controller/ComponentAdapters.hpp"
#include "MarlowCore/controller/ProactiveDetector.hpp"
#include "MarlowCore/engine/CompletionPipeline.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/masking/MaskerFactory.hpp"
#include "MarlowCore/overlay/RephraseCoachmark.hpp"
#include "Veilo/AXFixture.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/support/AXFixture+SimDesktop.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/ModelArchive.hpp"

namespace reader_end_to_end_tests {

using namespace platform;
using namespace marlow;
using namespace marlow::controller;
using JsonDoc = nlohmann::json;
using testsupport::LoopbackServer;

class SessionTokens final : public account::TokenStore {
public:
    std::optional<std::string> token;
    bool save(const std::string& t) override {
        token = t;
        return true;
    }
    account::TokenRead read() const override { return token ? account::TokenRead::token(*token) : account::TokenRead::absent(); }
    void clear() override { token.reset(); }
};

// The built-in policy: messaging applications and browsers are served as shipped.
struct ShippedPolicy final : gating::GatingPolicyProvider {
    void loadPolicy(std::function<void(std::optional<gating::GatingPolicy>)> done) override { done(gating::GatingPolicy::defaultPolicy()); }
};

const std::filesystem::path ladderRoot = std::filesystem::path(MARLOW_FIXTURES_DIR) / "ax" / "ladder";

struct ReaderEndToEnd : ::testing::Test {
    testkit::TestEnvironment env{{.captureLog = true}};
    sim::World& world = env.world();
    testkit::ScopedEnv environment{"ENV", "test"};
    testkit::ScopedEnv privacySwitch{"PRIVACY_FILTER", std::nullopt};
    testkit::ScopedEnv modelRoot{"MARLOW_MODEL_ROOT", std::nullopt};
    LoopbackServer backend;
    LoopbackServer proxyServer;
    std::shared_ptr<HttpSession> http = std::make_shared<HttpSession>();
    NotificationCenter center;
    std::shared_ptr<SessionTokens> tokens = std::make_shared<SessionTokens>();
    std::shared_ptr<account::AuthSession> session;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<context::SignedInIdentityStore> identities = std::make_shared<context::SignedInIdentityStore>(*defaults);
    std::shared_ptr<gating::GatingStore> gating;
    Assistant assistant;

    void SetUp() override {
        Log::setDevelopmentEnvironment(true);
        env.runAccessibilityOnVirtualTime();
        // The live road records the handles it sees in the process-wide store.
        context::SignedInIdentityStore::install(identities);

        // The generated test model where the app's installer would have left a release.
        const auto installed = masking::MaskerFactory::installRoot();
        testsupport::modelFolderCopy(installed / "2026.08.1",
                                     std::filesystem::path(MARLOW_GENERATED_DIR) / "masking-models" / "gliner-test");
        std::filesystem::create_directory_symlink("2026.08.1", installed / "current");
        masking::MaskerFactory::reconfigure();

        backend.route("POST", "/api/user/refresh-token", [](const LoopbackServer::Request&) {
            return LoopbackServer::Reply{200, JsonDoc{{"userId", "user-1"},
                                                   {"accessToken", "access-1"},
                                                   {"accessTokenExpiry", "2030-01-01T00:00:00Z"},
                                                   {"refreshToken", "refresh-1"},
                                                   {"refreshTokenExpiry", "2031-01-01T00:00:00Z"}}
                                                  .dump()};
        });
        backend.reply("GET", "/api/user/me", {200, R"({"email":"tova@example.net","firstName":"Tova","lastName":"Quill"})"});
        backend.reply("GET", "/api/legal/status", {200, R"({"upToDate":true})"});
        proxyServer.route("POST", "/llm/suggestions", [](const LoopbackServer::Request&) {
            return LoopbackServer::Reply(200, JsonDoc{{"choices", {{{"message", {{"content", "Sounds good"}}}}}}, {"suggestionId", "sugg-1"}}.dump());
        });
        proxyServer.reply("POST", "/llm/events", {200, "{}"});
        proxyServer.reply("POST", "/llm/applied", {200, "{}"});
        env.desktop().simWindowServer().setScreens({Screen{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 2}});

        account::AuthSession::Options options;
        options.baseURL = URL::parse(backend.url("/api"));
        options.tokenStore = tokens;
        options.http = http;
        options.mainRunner = env.sharedRunner();
        options.clock = env.sharedClock();
        options.openURL = [](const URL&) {};
        options.notifications = &center;
        options.fullUserName = [] { return std::string("Tova Quill"); };
        session = account::AuthSession::make(std::move(options));

        gating = std::make_shared<gating::GatingStore>(*defaults, std::make_shared<ShippedPolicy>(), env.sharedRunner());
        gating->refreshFromProvider();
        env.runner().runUntilIdle();

        AssistantParts parts;
        parts.desktop = env.sharedDesktop();
        parts.mainRunner = env.sharedRunner();
        parts.clock = env.sharedClock();
        parts.http = http;
        auto s = session;
        parts.proxy = engine::LLMProxy(*URL::parse(proxyServer.url()),
                                       [s](bool force, engine::LLMProxy::TokenCallback done) { s->accessToken(force, std::move(done)); });
        parts.configureEngine = [](engine::SuggestionEngine::Dependencies& d) { d.systemFullName = [] { return std::string("Tova Quill"); }; };
        parts.identities = identities;
        parts.gatingStore = gating;
        parts.caretTracker = std::make_shared<context::CodaCaretTracker>();
        parts.account = std::make_shared<SessionAccountIdentity>([s]() -> account::AuthSession& { return *s; }, identities);
        parts.axSource = std::make_shared<accessibility::LiveAXSource>();
        parts.coachmark = std::make_shared<overlay::RephraseCoachmark>(*defaults, overlay::RephraseCoachmark::Config{});
        parts.sessionNotifications = &center;
        assistant = assembleAssistant(std::move(parts));
    }

    void TearDown() override {
        if (assistant.controller) assistant.controller->stop();
        assistant = {};
        context::SignedInIdentityStore::install(nullptr);
        std::filesystem::remove_all(masking::MaskerFactory::installRoot());
        masking::MaskerFactory::reconfigure();
        Log::setDevelopmentEnvironment(false);
    }

    // Runs what is due on the main runner, and what worker threads post to it as it arrives, until
    // the condition holds; virtual time stands still.
    bool settle(const std::function<bool()>& condition) {
        for (int round = 0; round < 5000; ++round) {
            env.runner().runUntilIdle();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::string allLog() {
        std::string out;
        for (const auto& m : env.log().messages()) out += m + "\n";
        return out;
    }

    // Signed in, the recorded window in front with its composer focused, the assistant running.
    veilo::SimulatedFixture open(const std::string& name) {
        tokens->token = "refresh-0";
        bool restored = false;
        session->restore([&] { restored = true; });
        EXPECT_TRUE(settle([&] { return restored && session->isSignedIn(); }));
        auto fixture = veilo::AXFixture::load(ladderRoot / name);
        EXPECT_TRUE(fixture) << name << ": " << (fixture ? "" : fixture.error().describe());
        if (!fixture) return {};
        auto shown = veilo::addFixtureToDesktop(*fixture, world, 9431);
        EXPECT_TRUE(shown.focused) << name << " records a focused composer";
        assistant.controller->start();
        env.runner().runUntilIdle();
        return shown;
    }

    // The first request to reach the proxy once the detector's polls have run on virtual time (a
    // few polls at most: the first sees a new conversation, which is let settle before it is acted
    // on); null when none came.
    JsonDoc proactiveRequest() {
        const double step = 0.1;
        const auto polls = static_cast<int>(4 * ProactiveDetector::pollSeconds / step);
        for (int i = 0; i < polls && proxyServer.count("/llm/suggestions") == 0; ++i) {
            env.runner().fastForwardBy(Seconds(step));
            if (assistant.completionPipeline->inFlight()) settle([&] { return proxyServer.count("/llm/suggestions") > 0; });
        }
        if (proxyServer.count("/llm/suggestions") == 0) return nullptr;
        // The reply is let come back before the test ends: nothing of the road outlives it.
        EXPECT_TRUE(settle([&] { return !assistant.completionPipeline->inFlight(); })) << allLog();
        return JsonDoc::parse(proxyServer.requestsTo("/llm/suggestions").front().body, nullptr, false);
    }
};

// A reply under a LinkedIn comment: the thread as the transcript, answered as a public reply. The
// comment being answered stays in the transcript; a public comment answers the post, so no single
// reply target goes with it.
TEST_F(ReaderEndToEnd, LinkedInReplySendsTheThreadAsAPublicReply) {
    open("linkedin/nested-reply.json");
    const JsonDoc request = proactiveRequest();
    ASSERT_TRUE(request.is_object()) << allLog();
    EXPECT_EQ(request.value("type", ""), "proactive") << request.dump();
    EXPECT_EQ(request.value("context", ""),
              "SENDER|MESSAGE\nJane Doe|Launching our new product today\nBob Ray|Congrats on the launch")
        << request.dump();
    EXPECT_EQ(request.value("publicComment", ""), "reply") << request.dump();
    EXPECT_EQ(request.value("isGroup", true), false) << request.dump();
    EXPECT_FALSE(request.contains("replyTarget")) << request.dump();
    EXPECT_FALSE(request.contains("lastMessage")) << request.dump();
    EXPECT_FALSE(request.contains("draft")) << request.dump();
}

// A Messages group whose latest bubble is a message over two lines: one line per message, the
// partner's last message whole, the group marker as the request's flag.
TEST_F(ReaderEndToEnd, MessagesGroupSendsOneLinePerMessageAndTheGroupFlag) {
    auto shown = open("messages/group.json");
    ASSERT_TRUE(shown.window);
    ASSERT_EQ(shown.window->children().size(), 3u) << "title, message log, composer";
    auto log = shown.window->children()[1];
    auto bubble = log->addChild(sim::SimElement::make("AXGroup"));
    bubble->set("AXDescription", "Ana, Bring water\nand the spare balls, 10:33");
    bubble->setFrame(Rect::make(300, 560, 200, 30));

    const JsonDoc request = proactiveRequest();
    ASSERT_TRUE(request.is_object()) << allLog();
    EXPECT_EQ(request.value("type", ""), "proactive") << request.dump();
    EXPECT_EQ(request.value("context", ""),
              "SENDER|MESSAGE\nAna|Are we still on for Saturday?\nBen|Yes, 10 am at the courts\nBen|I booked two hours\n"
              "[USER]|Perfect, see you there\nAna|Bring water and the spare balls")
        << request.dump();
    EXPECT_EQ(request.value("isGroup", false), true) << request.dump();
    EXPECT_EQ(request.value("isUserAuthor", true), false) << request.dump();
    EXPECT_EQ(request.value("lastMessage", ""), "Bring water and the spare balls") << request.dump();
}

// A Gmail inline reply: the user's own mail marked "[USER]" by the signed-in account shown on the
// page, the message answered as the reply target.
TEST_F(ReaderEndToEnd, GmailInlineReplySendsTheUsersLinesAndTheReplyTarget) {
    open("gmail/inline-reply.json");
    const JsonDoc request = proactiveRequest();
    ASSERT_TRUE(request.is_object()) << allLog();
    EXPECT_EQ(request.value("type", ""), "proactive") << request.dump();
    const std::string context = request.value("context", "");
    EXPECT_NE(context.find("\nJane Doe|Can we meet on Friday?\n[USER]|Yes, at noon.\nJane Doe|Great, see you then.\n"), std::string::npos)
        << request.dump();
    EXPECT_EQ(context.find("Sam Lee"), std::string::npos) << "the user's own mail goes under the marker: " << request.dump();
    EXPECT_EQ(request.value("replyTarget", ""),
              "One more thing: bring the slides, the printed agenda and the budget sheet for next quarter, One more thing: bring the "
              "slides, the printed agenda and the budget sheet for next quarter, One more thing: bring the slides, the printed agenda and")
        << request.dump();
    EXPECT_EQ(request.value("isUserAuthor", true), false) << request.dump();
    EXPECT_FALSE(request.contains("publicComment")) << request.dump();
}

}  // namespace reader_end_to_end_tests
