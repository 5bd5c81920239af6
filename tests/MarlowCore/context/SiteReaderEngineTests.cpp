// From the page to the proxy: a LinkedIn reply read off a recorded window by the window-text
// ladder, handed to the suggestion engine as the window context, and posted to a loopback proxy.
#include <gtest/gtest.h>

#include "MarlowCore/accessibility/RecordedAXSource.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "tests/MarlowCore/engine/EngineHarness.hpp"

namespace site_reader_engine_tests {

using marlow::engine::CompletionQuery;
using marlow::engine::testing::EngineHarness;

TEST(SiteReaderToProxy, LinkedInReplyCarriesItsTranscriptAndSurface) {
    auto fixture = veilo::AXFixture::load(std::string(MARLOW_FIXTURES_DIR) + "/ax/ladder/linkedin/nested-reply.json");
    ASSERT_TRUE(fixture);
    marlow::context::CodaCaretTracker coda;
    marlow::accessibility::RecordedAXSource source(*fixture, coda);
    const std::string windowContext = source.getVisibleWindowText();
    ASSERT_TRUE(windowContext.starts_with("SENDER|MESSAGE\n")) << windowContext;

    EngineHarness h;
    h.build();
    h.reply("Thanks Bob, glad you like it!");
    // A proactive reply (no draft yet) carries the markers as fields of their own.
    h.complete(CompletionQuery{"", windowContext, "Google Chrome", std::string("com.google.Chrome"),
                               std::string("www.linkedin.com"), std::string("LinkedIn"), false});
    ASSERT_EQ(h.sent(), 1u);
    const auto body = h.posted()[0];
    EXPECT_EQ(body.at("context"), "SENDER|MESSAGE\nJane Doe|Launching our new product today\nBob Ray|Congrats on the launch");
    // The reader's target line was read off the page; the engine leaves it out of a public
    // comment's request, which answers the post as a whole.
    EXPECT_TRUE(windowContext.find("\nREPLY_TARGET|Congrats on the launch\n") != std::string::npos) << windowContext;
    EXPECT_FALSE(body.contains("replyTarget"));
    EXPECT_EQ(body.at("publicComment"), "reply");
    EXPECT_EQ(body.at("isGroup"), false);
}

}  // namespace site_reader_engine_tests
