#include "platform/linux/RecognizedBands.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::RecognizedBands;
using platform::RecognizedLine;

std::vector<std::uint8_t> pixels(std::size_t count, std::uint8_t value) { return std::vector<std::uint8_t>(count, value); }

// A key stands for everything the engine's answer depends on: the configuration, the resolution,
// the band's shape and each of its pixels.
TEST(RecognizedBands, KeyChangesWithAnythingTheAnswerDependsOn) {
    const auto rows = pixels(12, 255);
    const auto key = RecognizedBands::key("eng|raw", 144, 4, 3, rows);
    EXPECT_EQ(RecognizedBands::key("eng|raw", 144, 4, 3, rows), key);
    auto onePixel = rows;
    onePixel[7] = 254;
    struct Case {
        const char* what;
        RecognizedBands::Key other;
    } cases[] = {
        {"configuration", RecognizedBands::key("eng|lc", 144, 4, 3, rows)},
        {"resolution", RecognizedBands::key("eng|raw", 216, 4, 3, rows)},
        {"shape", RecognizedBands::key("eng|raw", 144, 3, 4, rows)},
        {"one pixel", RecognizedBands::key("eng|raw", 144, 4, 3, onePixel)},
        // The configuration cannot run into the resolution.
        {"boundary", RecognizedBands::key("eng|raw|1", 44, 4, 3, rows)},
    };
    for (const auto& c : cases) EXPECT_NE(c.other, key) << c.what;
}

TEST(RecognizedBands, KeepsTheMostRecentlyUsedAnswersUpToItsCapacity) {
    RecognizedBands kept(2);
    const auto a = RecognizedBands::key("eng", 144, 1, 1, pixels(1, 1));
    const auto b = RecognizedBands::key("eng", 144, 1, 1, pixels(1, 2));
    const auto c = RecognizedBands::key("eng", 144, 1, 1, pixels(1, 3));
    const std::vector<RecognizedLine> lineA{{"first", 0.9, 1, 2, 30, 12}};
    EXPECT_FALSE(kept.find(a));
    kept.keep(a, lineA);
    kept.keep(b, {{"second", 0.8, 1, 20, 30, 32}});
    ASSERT_TRUE(kept.find(a));  // now the most recently used
    EXPECT_EQ(*kept.find(a), lineA);
    kept.keep(c, {});
    EXPECT_FALSE(kept.find(b));
    EXPECT_TRUE(kept.find(a));
    ASSERT_TRUE(kept.find(c));
    EXPECT_TRUE(kept.find(c)->empty());  // a band without text is an answer too
    // Kept again, an answer replaces the one before.
    kept.keep(a, {});
    EXPECT_TRUE(kept.find(a)->empty());
}

}  // namespace
