#pragma once
// The assistant through the app's own assembly (the function the application delegate calls), on
// the simulated desktop, for the end-to-end tests: a signed-in session against a loopback REST
// backend, the app's masker (the generated test model installed where the app looks for it), a
// loopback LLM proxy, the gating store, and the assembly's own engine, pipelines, readers,
// classifier, gate and proactive detector. Virtual time moves only when the test says so; replies
// of worker threads are run on the mock main runner as they arrive (settle). Windows are the
// test's own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/account/TokenStore.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/controller/AppAssembly.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/masking/MaskerFactory.hpp"
#include "MarlowCore/overlay/RephraseCoachmark.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/ModelArchive.hpp"

namespace assembled_app_harness {

class MemoryTokenStore final : public marlow::account::TokenStore {
public:
    std::optional<std::string> token;
    bool save(const std::string& t) override {
        token = t;
        return true;
    }
    marlow::account::TokenRead read() const override {
        return token ? marlow::account::TokenRead::token(*token) : marlow::account::TokenRead::absent();
    }
    void clear() override { token.reset(); }
};

// The built-in policy, with more applications on the allowlist when a test asks.
struct AllowingPolicy final : marlow::gating::GatingPolicyProvider {
    std::vector<std::string> allowed;
    explicit AllowingPolicy(std::vector<std::string> ids) : allowed(std::move(ids)) {}
    void loadPolicy(std::function<void(std::optional<marlow::gating::GatingPolicy>)> done) override {
        auto policy = marlow::gating::GatingPolicy::defaultPolicy();
        for (const auto& id : allowed) policy.allowlist.allowedBundleIDs.insert(id);
        done(policy);
    }
};

struct AssembledApp : ::testing::Test {
    platform::testkit::TestEnvironment env{{.captureLog = true}};
    platform::sim::World& world = env.world();
    platform::testkit::ScopedEnv environment{"ENV", "test"};
    platform::testkit::ScopedEnv privacySwitch{"PRIVACY_FILTER", std::nullopt};
    platform::testkit::ScopedEnv modelRoot{"MARLOW_MODEL_ROOT", std::nullopt};
    testsupport::LoopbackServer backend;
    testsupport::LoopbackServer proxyServer;
    std::shared_ptr<platform::HttpSession> http = std::make_shared<platform::HttpSession>();
    platform::NotificationCenter center;
    std::shared_ptr<MemoryTokenStore> tokens = std::make_shared<MemoryTokenStore>();
    std::shared_ptr<marlow::account::AuthSession> session;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<marlow::context::SignedInIdentityStore> identities =
        std::make_shared<marlow::context::SignedInIdentityStore>(*defaults);
    std::shared_ptr<marlow::gating::GatingStore> gating;
    std::shared_ptr<marlow::context::CodaCaretTracker> tracker = std::make_shared<marlow::context::CodaCaretTracker>();
    marlow::controller::Assistant assistant;

    // Everything but the windows; the proxy answers every suggestion request with `proxyReply`.
    void assemble(std::vector<std::string> allowedBundleIDs, std::string proxyReply) {
        using testsupport::LoopbackServer;
        using JsonDoc = nlohmann::json;
        platform::Log::setDevelopmentEnvironment(true);
        env.runAccessibilityOnVirtualTime();

        // The generated test model where the app's installer would have left a release.
        const auto installed = marlow::masking::MaskerFactory::installRoot();
        testsupport::modelFolderCopy(installed / "2026.08.1",
                                     std::filesystem::path(MARLOW_GENERATED_DIR) / "masking-models" / "gliner-test");
        std::filesystem::create_directory_symlink("2026.08.1", installed / "current");
        marlow::masking::MaskerFactory::reconfigure();

        backend.route("POST", "/api/user/refresh-token", [](const LoopbackServer::Request&) {
            return LoopbackServer::Reply{200, JsonDoc{{"userId", "user-1"},
                                                   {"accessToken", "access-1"},
                                                   {"accessTokenExpiry", "2030-01-01T00:00:00Z"},
                                                   {"refreshToken", "refresh-1"},
                                                   {"refreshTokenExpiry", "2031-01-01T00:00:00Z"}}
                                                  .dump()};
        });
        backend.reply("GET", "/api/user/me", {200, R"({"email":"ada@example.com","firstName":"Ada","lastName":"Lovelace"})"});
        backend.reply("GET", "/api/legal/status", {200, R"({"upToDate":true})"});
        proxyServer.route("POST", "/llm/suggestions", [proxyReply](const LoopbackServer::Request&) {
            return LoopbackServer::Reply(200, JsonDoc{{"choices", {{{"message", {{"content", proxyReply}}}}}}, {"suggestionId", "sugg-1"}}.dump());
        });
        proxyServer.reply("POST", "/llm/events", {200, "{}"});
        proxyServer.reply("POST", "/llm/applied", {200, "{}"});
        env.desktop().simWindowServer().setScreens(
            {platform::Screen{platform::Rect::make(0, 0, 1440, 900), platform::Rect::make(0, 0, 1440, 875), 2}});

        // The session, restored from its stored token by signIn().
        marlow::account::AuthSession::Options options;
        options.baseURL = platform::URL::parse(backend.url("/api"));
        options.tokenStore = tokens;
        options.http = http;
        options.mainRunner = env.sharedRunner();
        options.clock = env.sharedClock();
        options.openURL = [](const platform::URL&) {};
        options.notifications = &center;
        options.fullUserName = [] { return std::string("Tova Quill"); };
        session = marlow::account::AuthSession::make(std::move(options));

        // The gating store with its policy in force.
        gating = std::make_shared<marlow::gating::GatingStore>(*defaults, std::make_shared<AllowingPolicy>(std::move(allowedBundleIDs)),
                                                               env.sharedRunner());
        gating->refreshFromProvider();
        env.runner().runUntilIdle();

        // The app's own assembly of the assistant over these services; the outside world (the
        // proxy, the user's name) is the test's.
        marlow::controller::AppAssistantServices services;
        services.desktop = env.sharedDesktop();
        services.mainRunner = env.sharedRunner();
        services.clock = env.sharedClock();
        services.http = http;
        auto s = session;
        services.proxy = marlow::engine::LLMProxy(*platform::URL::parse(proxyServer.url()),
                                                  [s](bool force, marlow::engine::LLMProxy::TokenCallback done) {
                                                      s->accessToken(force, std::move(done));
                                                  });
        services.configureEngine = [](marlow::engine::SuggestionEngine::Dependencies& d) {
            d.systemFullName = [] { return std::string("Tova Quill"); };
        };
        services.session = [s]() -> marlow::account::AuthSession& { return *s; };
        services.sessionNotifications = &center;
        services.identities = identities;
        services.gatingStore = gating;
        services.caretTracker = tracker;
        services.coachmark = std::make_shared<marlow::overlay::RephraseCoachmark>(*defaults, marlow::overlay::RephraseCoachmark::Config{});
        assistant = marlow::controller::assembleAppAssistant(std::move(services));
    }

    void TearDown() override {
        if (assistant.controller) assistant.controller->stop();
        assistant = {};
        std::filesystem::remove_all(marlow::masking::MaskerFactory::installRoot());
        marlow::masking::MaskerFactory::reconfigure();
        platform::Log::setDevelopmentEnvironment(false);
    }

    // Runs what is due on the main runner, and what worker threads post to it as it arrives, until
    // the condition holds; virtual time stands still.
    bool settle(const std::function<bool()>& condition) {
        for (int round = 0; round < 20000; ++round) {
            env.runner().runUntilIdle();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void advance(double seconds) { env.runner().fastForwardBy(platform::Seconds(seconds)); }
    std::string allLog() {
        std::string out;
        for (const auto& m : env.log().messages()) out += m + "\n";
        return out;
    }
    void signIn() {
        tokens->token = "refresh-0";
        bool restored = false;
        session->restore([&] { restored = true; });
        ASSERT_TRUE(settle([&] { return restored; }));
        ASSERT_TRUE(session->isSignedIn());
    }
};

}  // namespace assembled_app_harness
