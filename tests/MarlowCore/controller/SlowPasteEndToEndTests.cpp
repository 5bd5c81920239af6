// A host that acts on Command+V late, on the whole road through the app's own assembly: keys typed
// into a composer whose accessibility write does not take, the ghost, Tab, the select-and-paste
// fallback, the late paste, and the user's clipboard put back only after the text is in.
#include <gtest/gtest.h>

#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/sim/SimHostEditor.hpp"
#include "tests/MarlowCore/controller/AssembledAppHarness.hpp"

namespace slow_paste_end_to_end_tests {

using namespace platform;

constexpr const char* draft = "Thanks for the notes, I will send the ";
constexpr const char* userSecret = "my bank PIN 4417";

struct SlowPasteEndToEnd : assembled_app_harness::AssembledApp {
    sim::SimApplicationPtr app;
    sim::SimElementPtr composer;

    void SetUp() override {
        assemble({"ru.keepcoder.Telegram"}, "final draft tomorrow");
        app = world.addApplication({7402, "ru.keepcoder.Telegram", "Telegram", std::nullopt});
        auto window = app->addWindow(sim::SimElement::make("AXWindow"));
        window->setTitle("Jordan");
        window->setFrame(Rect::make(100, 200, 1000, 500));
        composer = window->addChild(sim::SimElement::make("AXTextArea"));
        composer->setFrame(Rect::make(120, 560, 800, 60));
        world.activate(app->pid());
        app->focus(composer);
        // The composer takes no accessibility write and pastes 0.8 s after Command+V.
        composer->setSelectedTextWriteIgnored(true);
        sim::HostEditorQuirks quirks;
        quirks.pasteDelay = Seconds(0.8);
        world.setHostEditorQuirks(composer, quirks);
    }
};

TEST_F(SlowPasteEndToEnd, TheLatePasteWritesTheSuggestionAndTheClipboardComesBackAfter) {
    auto& controller = *assistant.controller;
    signIn();
    controller.start();
    env.runner().runUntilIdle();

    PasteboardItem user;
    user.setString(PasteboardType::string, userSecret);
    world.copyToPasteboard({user});
    auto& pasteboard = env.desktop().pasteboard();

    for (std::string_view character : platform::Text::graphemes(draft)) world.userType(character);
    ASSERT_EQ(composer->text(), draft);
    advance(0.7);
    ASSERT_TRUE(settle([&] { return !controller.pendingFinalText.empty(); })) << allLog();
    const std::string ghost = controller.pendingGhost();
    ASSERT_FALSE(ghost.empty());
    const std::string expected = std::string(draft) + ghost;

    // Tab is held for a possible second Tab (0.4 s); the fallback's paste follows 30 ms later.
    world.userKey(KeyCode::tab);
    advance(0.45);
    ASSERT_TRUE(env.log().contains("ranged AX write no-op'd — select+paste fallback")) << allLog();
    advance(0.7);
    EXPECT_EQ(composer->text(), draft) << "the host has not pasted yet";
    EXPECT_EQ(pasteboard.string(PasteboardType::string), expected) << "the suggestion waits on the pasteboard";
    EXPECT_EQ(proxyServer.count("/llm/applied"), 0u) << "nothing is written yet";
    advance(0.1);
    EXPECT_EQ(composer->text(), expected) << allLog();
    advance(0.05);
    EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{user})) << "the user's clipboard is back after the paste";
    ASSERT_TRUE(settle([&] { return proxyServer.count("/llm/applied") == 1; })) << allLog();
    advance(3);
    EXPECT_EQ(composer->text(), expected);
    EXPECT_EQ(composer->text().find("4417"), std::string::npos);
    EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{user}));
}

}  // namespace slow_paste_end_to_end_tests
