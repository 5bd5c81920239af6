// Reports of shown, discarded and accepted suggestions to a proxy whose report endpoints never
// answer, through the app's own assembly on the simulated desktop: the suggestions keep coming,
// and the one after six stalled reports is drawn at the caret and written into the field by Tab.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>

#include "platform/desktop/KeyEvents.hpp"
#include "platform/foundation/Text.hpp"
#include "tests/MarlowCore/controller/AssembledAppHarness.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace report_isolation_end_to_end_tests {

using testsupport::LoopbackServer;
using JsonDoc = nlohmann::json;

// One reply per request, each new to the draft, so that none is taken for a restatement.
const char* const replies[] = {"the launch plan", "the budget review", "our next steps", "the hiring update",
                               "the venue booking", "the travel dates"};

struct StalledReports : assembled_app_harness::AssembledApp {
    platform::sim::SimApplicationPtr app;
    platform::sim::SimElementPtr composer;
    // Held by the handlers, which may outlive the fixture's own members.
    std::shared_ptr<testsupport::Gate> reportsHang = std::make_shared<testsupport::Gate>();
    std::shared_ptr<std::atomic<int>> issued = std::make_shared<std::atomic<int>>(0);

    void SetUp() override {
        assemble({"com.example.Chat"}, replies[0]);
        // Each suggestion has an identifier of its own, so each one is reported when shown.
        proxyServer.route("POST", "/llm/suggestions", [issued = issued](const LoopbackServer::Request&) {
            const int n = (*issued)++;
            return LoopbackServer::Reply(200, JsonDoc{{"choices", {{{"message", {{"content", replies[n % 6]}}}}}},
                                                      {"suggestionId", "sugg-" + std::to_string(n)}}
                                                  .dump());
        });
        for (const char* path : {"/llm/events", "/llm/applied"}) {
            proxyServer.route("POST", path, [gate = reportsHang](const LoopbackServer::Request&) {
                gate->wait(std::chrono::seconds(30));
                return LoopbackServer::Reply{200, "{}"};
            });
        }
        app = world.addApplication({7311, "com.example.Chat", "Chat", std::nullopt});
        auto window = app->addWindow(platform::sim::SimElement::make("AXWindow"));
        window->setTitle("Jordan");
        window->setFrame(platform::Rect::make(100, 200, 1000, 500));
        auto message = window->addChild(platform::sim::SimElement::make("AXStaticText"));
        message->set("AXValue", "Jordan: when can we talk about the launch?");
        message->setFrame(platform::Rect::make(130, 440, 700, 24));
        composer = window->addChild(platform::sim::SimElement::make("AXTextArea"));
        composer->setFrame(platform::Rect::make(120, 560, 800, 60));
        world.activate(app->pid());
        app->focus(composer);
    }

    void TearDown() override {
        // The handlers let go before the servers and the assembly end.
        reportsHang->open();
        AssembledApp::TearDown();
    }

    void type(std::string_view text) {
        for (std::string_view character : platform::Text::graphemes(text)) world.userType(character);
    }

    // The pause, the suggestion drawn at the caret, and Tab: the field gets the ghost. Returns the
    // ghost, empty when something along the road failed.
    std::string pauseAndAccept() {
        auto& controller = *assistant.controller;
        const std::size_t asked = proxyServer.count("/llm/suggestions");
        const std::string before = composer->text();
        advance(0.7);
        EXPECT_TRUE(settle([&] { return proxyServer.count("/llm/suggestions") > asked; }))
            << "the suggestion request never went out\n" << allLog();
        if (!settle([&] { return controller.isPopupVisible() && !controller.pendingFinalText.empty(); })) {
            ADD_FAILURE() << "no ghost\n" << allLog();
            return "";
        }
        const std::string ghost = controller.pendingGhost();
        world.userKey(platform::KeyCode::tab);
        advance(0.4);
        advance(0.05);
        advance(0.5);
        EXPECT_EQ(composer->text(), before + ghost) << allLog();
        return ghost;
    }
};

TEST_F(StalledReports, NeverKeepASuggestionFromTheField) {
    signIn();
    assistant.controller->start();
    env.runner().runUntilIdle();

    // Rounds of a suggestion shown and accepted: each is reported shown and accepted, and every
    // report stalls.
    type("Call me tomorrow about ");
    for (int round = 0; round < 4 && reportsHang->reached() < 6; ++round) {
        ASSERT_FALSE(pauseAndAccept().empty()) << "round " << round;
        settle([&] { return reportsHang->reached() >= 2 * (round + 1); });
        // Past the pause that follows an accepted suggestion.
        advance(1.6);
        type(" and ");
    }
    ASSERT_TRUE(settle([&] { return reportsHang->reached() >= 6; })) << allLog();

    // Six stalled reports later, the next pause still asks, and its reply reaches the field.
    const std::string ghost = pauseAndAccept();
    EXPECT_NE(std::string(replies[3]).find(ghost.empty() ? "-" : ghost), std::string::npos) << ghost;
    EXPECT_GE(reportsHang->reached(), 6);
}

}  // namespace report_isolation_end_to_end_tests
