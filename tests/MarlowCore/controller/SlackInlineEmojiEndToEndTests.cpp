// A correction accepted in a Slack draft that shows an emoji as an inline image, through the app's
// own assembly: the controller's accept hands the paragraph to the assembled text insertion, whose
// whole-field rebuild keeps Slack's emoji where the field showed it, under the name it showed.
#include <gtest/gtest.h>

#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/sim/SimHostEditor.hpp"
#include "tests/MarlowCore/controller/AssembledAppHarness.hpp"
#include "tests/MarlowCore/insertion/SlackEmojiComposer.hpp"

namespace slack_inline_emoji_end_to_end_tests {

using namespace platform;
namespace E = slack_emoji_composer;

struct SlackInlineEmojiEndToEnd : assembled_app_harness::AssembledApp {};

TEST_F(SlackInlineEmojiEndToEnd, TheAcceptedCorrectionKeepsTheEmojiUnderTheNameTheFieldShowed) {
    assemble({"com.tinyspeck.slackmacgap"}, "unused");
    signIn();
    auto app = world.addApplication({7501, "com.tinyspeck.slackmacgap", "Slack", std::nullopt});
    auto window = app->addWindow(sim::SimElement::make("AXWindow"));
    window->setTitle("general");
    window->setFrame(Rect::make(100, 200, 1000, 500));
    auto composer = window->addChild(sim::SimElement::make("AXTextArea"));
    composer->setFrame(Rect::make(120, 560, 800, 60));
    composer->setText(std::string(E::flatDraft));
    composer->setSelection(Range{5, 0});
    world.activate(app->pid());
    app->focus(composer);
    world.setHostEditorQuirks(composer, E::quirks());
    E::addRuns(composer);
    world.copyTextToPasteboard("user clip");

    // The correction as the controller holds it: the paragraph as the field shows it.
    auto& controller = *assistant.controller;
    const std::string smile(E::shownEmoji);
    controller.pendingFocused = world.handle(composer);
    controller.pendingOriginalText = "The plan are good " + smile + " today";
    controller.pendingFinalText = "The plan is good " + smile + " tomorrow";
    controller.pendingRequestType = "correction";
    controller.pendingSuggestionId = "sugg-1";
    ASSERT_TRUE(controller.acceptPendingSuggestionFromTab()) << allLog();
    advance(5.0);

    const auto pasted = world.hostEditorLastPaste(composer);
    ASSERT_TRUE(pasted) << allLog();
    const auto payload = E::readPayload(pasted->data);
    ASSERT_TRUE(payload);
    using Placed = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(payload->lineTexts, (std::vector<std::string>{"The plan is good  tomorrow", "Buy milk"}));
    EXPECT_EQ(payload->lineEmoji, (std::vector<Placed>{{{":simple_smile:", 17}}, {}}));
    EXPECT_EQ(payload->plainEntry, "The plan is good " + smile + " tomorrow\nBuy milk");
    EXPECT_EQ(composer->text(), "The plan is good \n\n tomorrow\nBuy milk");
    EXPECT_EQ(env.desktop().pasteboard().string(PasteboardType::string), "user clip");
    ASSERT_TRUE(settle([&] { return proxyServer.count("/llm/applied") == 1; })) << "the acceptance is reported once written";
}

}  // namespace slack_inline_emoji_end_to_end_tests
