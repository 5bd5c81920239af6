// The caret x of every UTF-16 index of a laid-out text, as the popup and the simulated fields read
// them: the leading edge of each character, combining marks and the halves of a pair with the
// character they belong to, right-to-left runs from their right edge.
#include <gtest/gtest.h>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace caret_offsets_tests {
using namespace platform;

namespace {
FontSystem& caretFonts() { return Desktop::current()->fonts(); }
}  // namespace

TEST(CaretOffsets, EachIndexOfALineIsTheWidthOfWhatComesBefore) {
    testkit::TestEnvironment env;
    const Font font = Font::systemFont(13);
    const std::string text = "Meeting moved to Thursday afternoon, see you there";
    const TextLayout layout = caretFonts().layout(text, font);
    ASSERT_EQ(layout.lines.size(), 1u);
    const auto& line = layout.lines[0];
    ASSERT_EQ(line.offsets.size(), text.size() + 1);
    for (std::size_t i = 0; i <= text.size(); ++i)
        EXPECT_NEAR(line.offsets[i], caretFonts().lineWidth(text.substr(0, i), font), 0.5) << i;
}

TEST(CaretOffsets, MarksAndPairsShareTheirCharactersCaret) {
    testkit::TestEnvironment env;
    const Font font = Font::systemFont(13);
    // "e" + combining acute, then "x"; "a", an emoji (two UTF-16 units), "b".
    const TextLayout accented = caretFonts().layout("e\u0301x", font);
    ASSERT_EQ(accented.lines.size(), 1u);
    EXPECT_DOUBLE_EQ(accented.lines[0].xOffset(1), accented.lines[0].xOffset(0));
    EXPECT_GT(accented.lines[0].xOffset(2), 0);
    const TextLayout pair = caretFonts().layout("a\U0001F600b", font);
    ASSERT_EQ(pair.lines.size(), 1u);
    const auto& line = pair.lines[0];
    EXPECT_DOUBLE_EQ(line.xOffset(2), line.xOffset(1));
    EXPECT_GT(line.xOffset(3), line.xOffset(1));
    EXPECT_NEAR(line.xOffset(4), line.width, 0.01);
}

TEST(CaretOffsets, RightToLeftRunsStartAtTheirRightEdge) {
    testkit::TestEnvironment env;
    const Font font = Font::systemFont(13);
    // "ab " then four Hebrew letters: in reading order each stands left of the one before.
    const std::string text = "ab \u05E9\u05DC\u05D5\u05DD";
    const TextLayout layout = caretFonts().layout(text, font);
    ASSERT_EQ(layout.lines.size(), 1u);
    const auto& line = layout.lines[0];
    for (std::int64_t i = 4; i < 7; ++i) EXPECT_LT(line.xOffset(i), line.xOffset(i - 1)) << i;
    EXPECT_NEAR(line.xOffset(3), line.width, 0.5) << "the first Hebrew letter starts at the right edge";
}

TEST(CaretOffsets, ALongWrappedTextEndsWhereItsLastLineEnds) {
    testkit::TestEnvironment env;
    const Font font = Font::systemFont(13);
    std::string text;
    while (text.size() < 20'000) text += "and then we walk through the launch plan together, ";
    const TextLayout layout = caretFonts().layout(text, font, 400.0);
    ASSERT_GT(layout.lines.size(), 100u);
    std::int64_t next = 0;
    for (const auto& line : layout.lines) {
        ASSERT_EQ(line.range.location, next);
        next = line.range.end();
        ASSERT_EQ(line.offsets.size(), static_cast<std::size_t>(line.range.length) + 1);
        EXPECT_DOUBLE_EQ(line.offsets.front(), 0);
        for (std::size_t i = 1; i < line.offsets.size(); ++i) ASSERT_GE(line.offsets[i] + 1e-6, line.offsets[i - 1]);
    }
    EXPECT_EQ(next, layout.length16);
    EXPECT_NEAR(layout.lines.back().xOffset(layout.length16), layout.lines.back().width, 0.01);
}

}  // namespace caret_offsets_tests
