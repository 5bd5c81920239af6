#include "tests/support/LargeFixtures.hpp"
#include "tests/Veilo/AXTestSupport.hpp"
#include "devtools/HarnessScenes.hpp"

namespace long_chat_scene_tests {
using namespace marlow::devtools;
using veilo::AXFixture;

namespace {

std::size_t countNodes(const AXFixture::Node& node) {
    std::size_t n = 1;
    if (node.children)
        for (const auto& c : *node.children) n += countNodes(c);
    return n;
}

}  // namespace

struct LongChatScene : AXTest {};

// The stored fixture is what the harness records from the scene today: re-record it with
//   ax-fixture-harness long-chat tests/fixtures/ax/long-chat.json --compact
// after changing the scene or the recorder.
TEST_F(LongChatScene, TheStoredFixtureIsTheHarnessRecording) {
    auto recorded = HarnessScenes::record("long-chat", *desktop, {});
    ASSERT_TRUE(recorded);
    const auto& stored = testsupport::LargeFixtures::longChat();
    EXPECT_TRUE(*recorded == stored) << "tests/fixtures/ax/long-chat.json is out of date";

    EXPECT_EQ(stored.app, "Slack");
    EXPECT_EQ(stored.bundleID, "com.tinyspeck.slackmacgap");
    EXPECT_GE(countNodes(stored.axTree), 3'000u);
    ASSERT_TRUE(stored.focused);
    EXPECT_EQ(stored.focused->path, (std::vector<std::int64_t>{3}));
    EXPECT_EQ(stored.focused->caret, 44);
    const auto& messages = stored.axTree.children->at(2).children->at(0);
    ASSERT_TRUE(messages.children);
    EXPECT_EQ(messages.children->size(), 1'000u);
    // The newest message sits right above the bottom of the list, the oldest far above the window.
    const auto newest = messages.children->back().cgFrame();
    const auto oldest = messages.children->front().cgFrame();
    ASSERT_TRUE(newest && oldest);
    EXPECT_DOUBLE_EQ(newest->maxY(), 680);
    EXPECT_LT(oldest->minY(), -40'000);
}

}  // namespace long_chat_scene_tests
