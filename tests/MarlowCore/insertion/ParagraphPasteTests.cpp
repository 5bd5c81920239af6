/*
 * Checks the rich clipboard payload built for pasting a paragraph: when there is none, and which
 * font, colour and escaped text its RTF carries. The helpers supply a fixed 14-point style and
 * turn payload bytes back into a string that can be searched.
 */
#include <gtest/gtest.h>

#include "MarlowCore/insertion/ParagraphPaste.hpp"
#include "platform/desktop/Pasteboard.hpp"

namespace paragraph_paste_tests {
using namespace marlow::insertion;
using marlow::profiles::ParagraphPasteFormat;

namespace {

ParagraphPaste::RunStyle style(std::optional<platform::Color> color = std::nullopt) {
    return ParagraphPaste::RunStyle{platform::Font{"Helvetica", 14}, color};
}

std::string text(const ParagraphPaste::Payload& p) { return platform::pasteboardText(p.bytes); }

}  // namespace

// Each call lacks just one of the three things a payload needs: the RTF format, some text, or a
// run style.
TEST(ParagraphPaste, NoPayloadWithoutTextStyleOrRTF) {
    EXPECT_FALSE(ParagraphPaste::richPayload("Hello", style(), ParagraphPasteFormat::plain));
    EXPECT_FALSE(ParagraphPaste::richPayload("", style(), ParagraphPasteFormat::rtf));
    EXPECT_FALSE(ParagraphPaste::richPayload("Hello", std::nullopt, ParagraphPasteFormat::rtf));
}

TEST(ParagraphPaste, RTFCarriesTheFontAndOnlyAGivenColour) {
    auto plainColour = ParagraphPaste::richPayload("Hello {team}", style(), ParagraphPasteFormat::rtf);
    ASSERT_TRUE(plainColour);
    EXPECT_EQ(plainColour->type, std::string(platform::PasteboardType::rtf));
    const std::string a = text(*plainColour);
    EXPECT_NE(a.find("Helvetica;"), std::string::npos) << a;
    // RTF gives font sizes in half-points, so 14 points become 28.
    EXPECT_NE(a.find("\\fs28"), std::string::npos) << a;
    // With no colour given the table stays empty, so the pasted text names no colour of its own.
    EXPECT_NE(a.find("{\\colortbl;}"), std::string::npos) << a;
    // Braces delimit groups in RTF; unescaped, "{team}" would be read as markup.
    EXPECT_NE(a.find("Hello \\{team\\}"), std::string::npos) << a;

    auto red = ParagraphPaste::richPayload("Hello", style(platform::Color{1, 0, 0, 1}), ParagraphPasteFormat::rtf);
    ASSERT_TRUE(red);
    // Colour components run from 0 to 1 and are scaled to 0 to 255, so 1, 0, 0 gives 255, 0, 0.
    EXPECT_NE(text(*red).find("\\red255\\green0\\blue0"), std::string::npos);
}

// Explicit black is not the same as no colour: it adds a second attribute beside the font.
TEST(ParagraphPaste, RunStylesWithAndWithoutColourDiffer) {
    EXPECT_NE(style(), style(platform::Color{0, 0, 0, 1}));
    EXPECT_EQ(ParagraphPaste::attributes(style()).size(), 1u);
    EXPECT_EQ(ParagraphPaste::attributes(style(platform::Color{0, 0, 0, 1})).size(), 2u);
}

}  // namespace paragraph_paste_tests
