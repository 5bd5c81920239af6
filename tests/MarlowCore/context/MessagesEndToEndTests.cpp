// A Messages conversation on the simulated desktop read through the live accessibility road into a
// proactive request: the loopback proxy receives the reader's transcript with one line per bubble
// (a bubble's line breaks flattened) and the group answer.
#include <gtest/gtest.h>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "tests/MarlowCore/engine/EngineHarness.hpp"
#include "Veilo/AXFixture+SimDesktop.hpp"
#include "tests/support/AXFixtureBuilder.hpp"

namespace messagesendtoend {

using testsupport::AXNode;

// The compose field spans x 300 to 800, so its centre is 550 and tells the two sides apart. The
// third description holds both a line feed and a bar, the two characters that could break a
// transcript whose rows are lines with columns split by "|".
AXNode messagesWindow() {
    auto bubble = [](const std::string& description, double y, bool right) {
        return AXNode("AXGroup").description(description).frame(right ? 560 : 300, y, 200, 30);
    };
    return AXNode("AXWindow").title("Messages").frame(0, 0, 1200, 800).children({
        AXNode("AXStaticText").identifier("ConversationTitle").title("3 People").frame(500, 10, 200, 20),
        AXNode("AXScrollArea").frame(280, 40, 600, 640).children({
            bubble("Ben, Are we still on for Saturday?, 10:30", 100, false),
            bubble("Your iMessage, Yes, 10 am at the courts, 10:31", 160, true),
            bubble("Ana, Great\nI will bring the balls|and water, 10:32", 220, false),
        }),
        AXNode("AXTextArea").value("").frame(300, 700, 500, 40).focus(0),
    });
}

// The window text carries the group answer as a closing "IS_GROUP|true" row. In the request that
// row is gone from the context and its value stands in `isGroup`. Ana's line break has become a
// space, while her bar stays, because the first bar of a row ends the sender.
TEST(MessagesEndToEnd, TheProxyReceivesOneLinePerBubbleAndTheGroupAnswer) {
    marlow::engine::testing::EngineHarness h;
    h.environment.runAccessibilityOnVirtualTime();
    addFixtureToDesktop(testsupport::makeFixture("Messages", std::string("com.apple.MobileSMS"), messagesWindow()), h.environment.world(), 9401);

    const std::string context = marlow::accessibility::AccessibilityReader::getVisibleWindowText();
    ASSERT_EQ(context,
              "SENDER|MESSAGE\nBen|Are we still on for Saturday?\n[USER]|Yes, 10 am at the courts\n"
              "Ana|Great I will bring the balls|and water\nIS_GROUP|true");

    h.build();
    h.reply(R"([{"text":"Perfect, see you there","tag":"yes"}])");
    h.complete({"", context, "Messages", std::string("com.apple.MobileSMS"), std::nullopt, std::nullopt, false});
    // An assertion that stops the test here, since the next line takes the front of the posted
    // bodies and needs one to be there.
    ASSERT_EQ(h.sent(), 1u);
    const auto body = h.posted().front();
    EXPECT_EQ(body.at("type"), "proactive");
    EXPECT_EQ(body.at("isGroup"), true);
    EXPECT_EQ(body.at("isUserAuthor"), false);
    // The last row without its sender "Ana|"; as she wrote it, `isUserAuthor` is false.
    EXPECT_EQ(body.at("lastMessage"), "Great I will bring the balls|and water");
    EXPECT_EQ(body.at("context"),
              "SENDER|MESSAGE\nBen|Are we still on for Saturday?\n[USER]|Yes, 10 am at the courts\nAna|Great I will bring the balls|and water");
}

}  // namespace messagesendtoend
