/*
 * Checks the exact RTF text that rtf::write produces for a single styled run: header, font and
 * colour tables, run formatting and escapes. The searched fragments end with the closing brace, so
 * they also pin the end of the document.
 */
#include "platform/desktop/RTF.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

// The length is taken from `out` after the move, since `text` no longer holds the string.
AXAttributedString styled(std::string text, std::optional<Color> color) {
    AXAttributedString out{std::move(text), {}};
    std::map<std::string, AXValue> attributes{{std::string(AXTextAttribute::font), Font{"Menlo-Regular", 13}}};
    if (color) attributes.emplace(std::string(AXTextAttribute::foregroundColor), *color);
    out.runs.push_back({{0, out.length()}, attributes});
    return out;
}

TEST(RTFWriterTest, CarriesTheRunsFontSizeAndColour) {
    auto rtf = rtf::write(styled("Hello", Color{1, 0, 0, 1}));
    EXPECT_TRUE(rtf.starts_with("{\\rtf1\\ansi")) << rtf;
    EXPECT_NE(rtf.find("{\\fonttbl{\\f0\\fnil Menlo-Regular;}}"), std::string::npos) << rtf;
    EXPECT_NE(rtf.find("{\\colortbl;\\red255\\green0\\blue0;}"), std::string::npos) << rtf;
    // 13 points become \fs26 in half points. \cf1 is red because entry 0 of the colour table is
    // the empty one before the first semicolon.
    EXPECT_NE(rtf.find("\\f0\\fs26\\cf1 Hello}"), std::string::npos) << rtf;
}

TEST(RTFWriterTest, WithoutAColourTheTextHasNoExplicitColour) {
    auto rtf = rtf::write(styled("Hi", std::nullopt));
    EXPECT_NE(rtf.find("{\\colortbl;}"), std::string::npos) << rtf;
    EXPECT_NE(rtf.find("\\cf0 Hi}"), std::string::npos) << rtf;
}

TEST(RTFWriterTest, EscapesControlCharactersNonASCIIAndBreaks) {
    auto rtf = rtf::write(styled("a\\{b}\ncafé 👍", std::nullopt));
    // "\\", "{" and "}" are escaped, the line break is a paragraph, é is one unit, the emoji two.
    EXPECT_NE(rtf.find("a\\\\\\{b\\}\\par\ncaf\\u233? \\u-10179?\\u-9139?}"), std::string::npos) << rtf;
}

}  // namespace
}  // namespace platform
