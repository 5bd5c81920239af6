#include <gtest/gtest.h>

#include "platform/foundation/Text.hpp"

namespace Text = platform::Text;

TEST(Text, OffsetsAcrossSurrogatePairs) {
    const std::string s = "a\U0001F600b";  // a 😀 b
    Text::UTF16Index index(s);
    EXPECT_EQ(index.utf16Length(), 4u);
    EXPECT_EQ(index.byteOffset(1), 1u);
    EXPECT_EQ(index.byteOffset(2, Text::Snap::down), 1u);
    EXPECT_EQ(index.byteOffset(2, Text::Snap::up), 5u);
    EXPECT_EQ(index.byteOffset(3), 5u);
    EXPECT_EQ(index.utf16Offset(5), 3u);
    EXPECT_EQ(Text::toUTF8(Text::toUTF16(s)), s);
}

TEST(Text, GraphemesAndSplitting) {
    EXPECT_EQ(Text::graphemeCount("e\u0301\r\n\U0001F469\u200D\U0001F4BB"), 3u);
    auto lines = Text::splitLines("a\r\nb\u2028c\n", Text::EmptyPieces::keep);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(Text::trimmed("\u3000 x\u00A0\t", Text::CharacterSet::whitespaces), "x");
}
