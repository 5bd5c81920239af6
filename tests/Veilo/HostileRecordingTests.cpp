// Recordings and element answers that a hostile or broken file can produce.
#include <gtest/gtest.h>

#include <limits>

#include "tests/support/AXFixtureBuilder.hpp"
#include "tests/support/TestSupport.hpp"
#include "Veilo/AXFixture.hpp"
#include "Veilo/RecordedAXElement.hpp"

namespace hostile_recording_tests {
using namespace veilo;

using platform::Range;
using testsupport::AXNode;

namespace {

// A fixture whose tree is a chain of `levels` nodes, each the only child of the one above.
std::string chainOf(int levels) {
    std::string text = R"({"app": "Deep", "axTree": )";
    // Writes levels − 1 wrapping groups around one text area, so chainOf(3) is two groups and a
    // leaf. The second loop closes as many as the first opened.
    for (int i = 1; i < levels; ++i) text += R"({"role": "AXGroup", "children": [)";
    text += R"({"role": "AXTextArea", "value": "bottom"})";
    for (int i = 1; i < levels; ++i) text += "]}";
    text += "}";
    return text;
}

std::size_t depthOf(const AXFixture::Node& node) {
    std::size_t depth = 1;
    // Follows the first child only, which is enough for a chain, and counts the root as 1. It
    // loops instead of recursing, so depth costs no stack.
    for (const AXFixture::Node* n = &node; n->children && !n->children->empty(); n = &n->children->front()) ++depth;
    return depth;
}

}  // namespace

TEST(RecordedAXElementHostile, HugeLengthsClampToTheEndOfTheValue) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        Range range;
        std::optional<std::string> text;
    };
    // The value has 5 characters. {4, max − 3} is chosen because location plus length would be max
    // + 1, past what the type holds, yet the answer must be the last character. A start beyond the
    // end gives no string, while a negative length gives an empty one.
    const std::vector<Case> cases = {
        {{0, max}, "hello"},
        {{3, max}, "lo"},
        {{5, max}, ""},
        {{4, max - 3}, "o"},
        {{max, max}, std::nullopt},
        {{2, std::numeric_limits<std::int64_t>::min()}, ""},
    };
    auto e = RecordedAXElement::make(AXNode("AXTextArea").value("hello").build());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.range.location) + "," + std::to_string(c.range.length));
        EXPECT_EQ(e->string(c.range), c.text);
    }
}

TEST(AXFixtureHostile, DeepChildrenAreRefusedWithTheFileNamed) {
    testsupport::TempDir dir;
    // 256 levels is the most a recording may hold.
    auto deepest = AXFixture::decode(chainOf(256));
    ASSERT_TRUE(deepest) << deepest.error().describe();
    EXPECT_EQ(depthOf(deepest->axTree), 256u);

    // 257 is the first depth refused; the larger ones must come back as the same error instead of
    // exhausting the stack.
    for (int levels : {257, 5'000, 50'000}) {
        SCOPED_TRACE(levels);
        auto refused = AXFixture::load(dir.write("deep.json", chainOf(levels)));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, AXFixtureError::Kind::invalid);
        // Loading from disk puts the bare file name in the message, without its directory.
        EXPECT_EQ(refused.error().describe(),
                  "fixture invalid: deep.json: axTree: \"children\" nested deeper than 256 levels");
    }
}

}  // namespace hostile_recording_tests
