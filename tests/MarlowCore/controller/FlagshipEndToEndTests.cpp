// The whole road on the simulated desktop: keys typed into a chat composer, the pause, the masked
// request to a loopback LLM proxy, the reply shown, Tab, and the paste that writes it with the
// user's clipboard put back. Everything real but the servers: the signed-in session against a
// loopback REST backend, the privacy filter running the generated test model, the engine, both
// pipelines, text insertion and the controller. Virtual time moves only when the test says so;
// replies of worker threads (HTTP) are run on the mock main runner as they arrive.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/account/TokenStore.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/controller/ComponentAdapters.hpp"
#include "MarlowCore/engine/CompletionPipeline.hpp"
#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "Veilo/AX.hpp"
#include "Veilo/CandidatePopupWindow.hpp"
#include "MarlowCore/overlay/GhostRenderer.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Image.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "masking/ModelPin.hpp"
#include "masking/PrivacyFilter.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/MarlowCore/controller/OpenGate.hpp"
#include "platform/testing/VirtualTimeCallExecutor.hpp"
#include "tests/support/LoopbackServer.hpp"

using namespace platform;
using namespace marlow;
using namespace marlow::controller;
using JsonDoc = nlohmann::json;
using testsupport::LoopbackServer;

namespace {

class MemoryTokenStore final : public account::TokenStore {
public:
    std::optional<std::string> token;
    bool save(const std::string& t) override {
        token = t;
        return true;
    }
    account::TokenRead read() const override { return token ? account::TokenRead::token(*token) : account::TokenRead::absent(); }
    void clear() override { token.reset(); }
};

// The test's own session and identity store, as the proactive road asks them.
struct SessionAccount final : AccountIdentitySeam {
    std::shared_ptr<account::AuthSession> session;
    std::shared_ptr<context::SignedInIdentityStore> identities;
    std::optional<std::string> userId() override { return session->userId(); }
    context::UserResolver userResolver() override { return session->userResolver(); }
    std::optional<std::string> signedInHandle(const std::optional<std::string>& scope) override {
        return identities->handle(scope ? std::optional<std::string_view>(*scope) : std::nullopt);
    }
};

std::filesystem::path modelFolder() { return std::filesystem::path(MARLOW_GENERATED_DIR) / "masking-models" / "gliner-test"; }

constexpr const char* phone = "415-555-0136";
constexpr const char* typed = "Call me at 415-555-0136 about ";
constexpr const char* replyText = "the launch plan";

struct Flagship : ::testing::Test {
    testkit::TestEnvironment env{{.captureLog = true}};
    sim::World& world = env.world();
    testkit::ScopedEnv environment{"ENV", "test"};
    testkit::ScopedEnv privacySwitch{"PRIVACY_FILTER", std::nullopt};
    LoopbackServer backend;
    LoopbackServer proxyServer;
    std::shared_ptr<HttpSession> http = std::make_shared<HttpSession>();
    NotificationCenter center;
    std::shared_ptr<MemoryTokenStore> tokens = std::make_shared<MemoryTokenStore>();
    std::shared_ptr<account::AuthSession> session;
    std::shared_ptr<UserDefaults> identityDefaults = UserDefaults::inMemory();
    std::shared_ptr<context::SignedInIdentityStore> identities = std::make_shared<context::SignedInIdentityStore>(*identityDefaults);
    Assistant assistant;
    sim::SimApplicationPtr app;
    sim::SimElementPtr composer;

    void SetUp() override {
        Log::setDevelopmentEnvironment(true);
        env.runAccessibilityOnVirtualTime();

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
        proxyServer.route("POST", "/llm/suggestions", [](const LoopbackServer::Request&) {
            return LoopbackServer::Reply(200, JsonDoc{{"choices", {{{"message", {{"content", replyText}}}}}}, {"suggestionId", "sugg-1"}}.dump());
        });
        proxyServer.reply("POST", "/llm/events", {200, "{}"});
        proxyServer.reply("POST", "/llm/applied", {200, "{}"});

        // The chat composer in front.
        app = world.addApplication({7301, "com.example.Chat", "Chat", std::nullopt});
        auto window = app->addWindow(sim::SimElement::make("AXWindow"));
        window->setTitle("Ana");
        window->setFrame(Rect::make(100, 200, 1000, 500));
        composer = window->addChild(sim::SimElement::make("AXTextArea"));
        composer->setFrame(Rect::make(120, 560, 800, 60));
        env.desktop().simWindowServer().setScreens({Screen{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 2}});
        world.activate(app->pid());
        app->focus(composer);

        // A signed-in session restored from its stored token.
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

        AssistantParts parts;
        parts.desktop = env.sharedDesktop();
        parts.mainRunner = env.sharedRunner();
        parts.engineExecutor = env.sharedRunner();
        parts.clock = env.sharedClock();
        parts.http = http;
        auto s = session;
        parts.proxy = engine::LLMProxy(*URL::parse(proxyServer.url()),
                                       [s](bool force, engine::LLMProxy::TokenCallback done) { s->accessToken(force, std::move(done)); });
        auto runner = env.sharedRunner();
        std::shared_ptr<const Clock> sharedClock = env.sharedClock();
        parts.configureEngine = [runner, sharedClock](engine::SuggestionEngine::Dependencies& d) {
            d.systemFullName = [] { return std::string("Tova Quill"); };
            d.diskPurgeRunner = runner;
            d.makeMasker = [runner, sharedClock](std::string first, std::string last) {
                Hushmark::PrivacyFilter::Options options;
                options.executor = runner;
                options.clock = sharedClock;
                Hushmark::ModelPin pin = Hushmark::ModelPin::current();
                pin.maxWidth = 12;
                pin.maxSequenceLength = 768;
                return Hushmark::PrivacyFilter::make(std::move(first), std::move(last),
                                                     Hushmark::MaskerConfig{{"phone number", "email address", "address", "ip address", "person"}, 0.1f, 2000},
                                                     pin, Hushmark::MaskerLogging::silent(), std::string("SENDER|MESSAGE"), modelFolder(), options);
            };
        };
        parts.identities = identities;
        auto account = std::make_shared<SessionAccount>();
        account->session = session;
        account->identities = identities;
        parts.account = account;
        parts.sessionNotifications = &center;
        parts.gate = std::make_shared<marlow::controller::testing::OpenGate>();
        // No conversation here for the proactive detector to poll.
        parts.proactiveDetector = makeNeutralProactiveDetector();
        assistant = assembleAssistant(std::move(parts));
    }

    void TearDown() override {
        if (assistant.controller) assistant.controller->stop();
        assistant = {};
        Log::setDevelopmentEnvironment(false);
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
    void advance(double seconds) { env.runner().fastForwardBy(Seconds(seconds)); }
    std::string allLog() {
        std::string out;
        for (const auto& m : env.log().messages()) out += m + "\n";
        return out;
    }
};

TEST_F(Flagship, TypedDraftIsMaskedCompletedShownAndAcceptedByPaste) {
    auto& controller = *assistant.controller;
    // Signed in: the session's change hands the engine the account's names.
    tokens->token = "refresh-0";
    bool restored = false;
    session->restore([&] { restored = true; });
    ASSERT_TRUE(settle([&] { return restored; }));
    ASSERT_TRUE(session->isSignedIn());
    controller.start();
    env.runner().runUntilIdle();

    // The user's clipboard: one item of two types.
    PasteboardItem item;
    item.setString(PasteboardType::string, "quarterly numbers");
    item.setString(PasteboardType::html, "<b>quarterly</b> numbers");
    auto& pasteboard = env.desktop().pasteboard();
    pasteboard.clearContents();
    ASSERT_TRUE(pasteboard.writeItems({item}));

    // One key event per character, as a keyboard gives them.
    for (std::string_view character : platform::Text::graphemes(typed)) world.userType(character);
    EXPECT_EQ(composer->text(), typed);
    advance(0.69);
    EXPECT_EQ(proxyServer.count("/llm/suggestions"), 0u) << "nothing before the pause";
    advance(0.01);
    ASSERT_TRUE(settle([&] { return proxyServer.count("/llm/suggestions") == 1; })) << allLog();
    const auto request = proxyServer.requestsTo("/llm/suggestions").front();
    EXPECT_EQ(request.body.find(phone), std::string::npos) << "the flagged value never leaves the machine: " << request.body;
    EXPECT_NE(request.body.find("[PHONE_NUMBER_1]"), std::string::npos) << request.body;
    EXPECT_EQ(request.header("authorization"), "Bearer access-1");

    ASSERT_TRUE(settle([&] { return !controller.pendingFinalText.empty(); })) << allLog();
    const std::string ghost = controller.pendingGhost();
    EXPECT_NE(ghost.find(replyText), std::string::npos) << ghost;
    EXPECT_TRUE(controller.interceptor().hasPendingSuggestion);

    // The ghost shows in the overlay window, and text recognition reads it there.
    ASSERT_TRUE(controller.isPopupVisible()) << allLog();
    auto* overlay = dynamic_cast<GhostRendererAdapter*>(assistant.renderer.get());
    ASSERT_NE(overlay, nullptr);
    auto& server = env.desktop().simWindowServer();
    const double top = ScreenGeometry::primaryHeight(server.screens());
    const Rect frame = ScreenGeometry::screenToAX(overlay->renderer()->candidatePopup()->panel()->frame(), top);
    auto image = server.createImage(frame, WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution);
    ASSERT_TRUE(image);
    const auto outputDir = std::filesystem::current_path() / "test-output";
    std::filesystem::create_directories(outputDir);
    EXPECT_TRUE(PNG::write(*image, outputDir / "flagship-ghost.png"));
    TextRecognitionRequest ocr;
    ocr.usesLanguageCorrection = false;
    auto recognised = Desktop::current()->textRecognizer().recognize(*image, ocr);
    ASSERT_TRUE(recognised);
    std::string read;
    for (const auto& o : *recognised)
        if (!o.candidates.empty()) read += o.candidates.front().string + " ";
    EXPECT_NE(read.find(replyText), std::string::npos) << read;

    world.userKey(KeyCode::tab);
    EXPECT_EQ(composer->text(), typed) << "the Tab is held";
    advance(0.4);
    advance(0.05);
    EXPECT_EQ(composer->text(), std::string(typed) + ghost) << allLog();
    advance(0.5);
    ASSERT_EQ(pasteboard.items().size(), 1u);
    EXPECT_EQ(pasteboard.items().front(), item) << "types and bytes as the user left them";
    ASSERT_TRUE(settle([&] { return proxyServer.count("/llm/applied") == 1; }));
}

}  // namespace
