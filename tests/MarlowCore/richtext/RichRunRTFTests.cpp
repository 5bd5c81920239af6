/*
 * Checks how an attributed text is rebuilt around a corrected string. reformatted returns no value
 * unless the original has formatting worth keeping: at least two groups of runs, or a single style
 * with a hard feature such as a colour or an underline. Runs belong to one group when their inline
 * keys are equal, and each stretch of the result gets a whole attribute dictionary from its group.
 * The key strings are pinned exactly, and the last test takes the same path through RTF bytes from
 * a fixture.
 */
#include <gtest/gtest.h>

#include "MarlowCore/richtext/RichRunRTF.hpp"
#include "platform/desktop/RTF.hpp"
#include "tests/MarlowCore/richtext/RichTextTestSupport.hpp"

namespace rich_run_rtf_tests {

namespace RTF = marlow::richtext::RichRunRTF;
using platform::AXAttributedString;
using platform::AXValue;
using platform::Color;
using platform::ColorSpace;
using platform::Font;
namespace Attr = platform::AXTextAttribute;
using Attributes = std::map<std::string, AXValue>;

namespace {

// emplace leaves an existing key alone, so a font listed among the extra attributes would not
// replace the first argument.
Attributes withFont(Font font, std::initializer_list<std::pair<std::string_view, AXValue>> more = {}) {
    Attributes out{{std::string(Attr::font), std::move(font)}};
    for (const auto& [k, v] : more) out.emplace(std::string(k), v);
    return out;
}

// One style over the whole text.
AXAttributedString single(std::string text, Attributes attributes) {
    // The string is moved in first and the length is then asked of the stored text, because the
    // parameter may no longer hold its contents.
    AXAttributedString out{std::move(text), {}};
    out.runs.push_back({{0, out.length()}, std::move(attributes)});
    return out;
}

const Font helvetica{"Helvetica", 12};
const Font bold{"Helvetica-Bold", 12, Font::boldTrait};

}  // namespace

TEST(RichRunRTF, OneStyleNeedsHardFormatting) {
    struct Case {
        const char* name;
        Attributes attributes;
        bool rebuilt;
    };
    const Color red{1, 0, 0, 1, ColorSpace::sRGB};
    // With a single style, bold or a link is not enough. Underline and strikethrough count when
    // nonzero. Red, white and a 0.7 grey count as colours, while black and a 0.5 grey pass for
    // ordinary text; a catalog colour does not count, whatever its components. A background needs
    // an alpha above 0.05.
    const Case cases[] = {
        {"bold throughout", withFont(bold), false},
        {"underlined", withFont(helvetica, {{Attr::underlineStyle, AXValue(1)}}), true},
        {"struck through", withFont(helvetica, {{Attr::strikethroughStyle, AXValue(2)}}), true},
        {"underline 0", withFont(helvetica, {{Attr::underlineStyle, AXValue(0)}}), false},
        {"red", withFont(helvetica, {{Attr::foregroundColor, red}}), true},
        {"white", withFont(helvetica, {{Attr::foregroundColor, Color{1, 1, 1, 1}}}), true},
        {"grey 0.7", withFont(helvetica, {{Attr::foregroundColor, Color{0.7, 0.7, 0.7, 1, ColorSpace::gray}}}), true},
        {"black", withFont(helvetica, {{Attr::foregroundColor, Color{0, 0, 0, 1}}}), false},
        {"grey 0.5", withFont(helvetica, {{Attr::foregroundColor, Color{0.5, 0.5, 0.5, 1}}}), false},
        {"catalog colour", withFont(helvetica, {{Attr::foregroundColor, Color{1, 0, 0, 1, ColorSpace::catalog}}}), false},
        {"background alpha 0.05", withFont(helvetica, {{Attr::backgroundColor, Color{1, 1, 0, 0.05}}}), false},
        {"background alpha 0.06", withFont(helvetica, {{Attr::backgroundColor, Color{1, 1, 0, 0.06}}}), true},
        {"a link alone", withFont(helvetica, {{Attr::link, AXValue(platform::AXURL{"https://e.com"})}}), false},
        {"nothing at all", Attributes{}, false},
    };
    // The corrected text adds a comma, so the texts differ in each case and the attributes alone
    // decide whether a result is given.
    for (const auto& c : cases)
        EXPECT_EQ(RTF::reformatted(single("Hello there", c.attributes), "Hello, there").has_value(), c.rebuilt) << c.name;
}

TEST(RichRunRTF, TwoGroupsAreEnoughAndEachStretchGetsAWholeDictionary) {
    AXAttributedString text{"Bold and italic", {}};
    // The paragraph style is the same in both runs, so it cannot tell them apart; it is here to
    // show that it survives the rebuild.
    const Attributes paragraph{{std::string(Attr::paragraphStyle), AXValue(AXValue::Dictionary{{"alignment", AXValue(2)}})}};
    Attributes boldRun = withFont(bold);
    boldRun.insert(paragraph.begin(), paragraph.end());
    Attributes italicRun = withFont(Font{"Helvetica-Oblique", 12, Font::italicTrait});
    italicRun.insert(paragraph.begin(), paragraph.end());
    // Ranges are start and length: "Bold and " covers 0 to 8 and "italic" starts at 9.
    text.runs = {{{0, 9}, boldRun}, {{9, 6}, italicRun}};
    // Neither style would be enough alone, as plain bold is not, but two different ones are.
    auto out = RTF::reformatted(text, "Bold and italics");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->string, "Bold and italics");
    ASSERT_EQ(out->runs.size(), 2u);
    EXPECT_EQ(out->runs[0].range, (platform::Range{0, 9}));
    // Comparing the full maps proves that the paragraph style came along with the font.
    EXPECT_EQ(out->runs[0].attributes, boldRun);
    // The added "s" takes the style of the character before it, so the length grows from 6 to 7.
    EXPECT_EQ(out->runs[1].range, (platform::Range{9, 7}));
    EXPECT_EQ(out->runs[1].attributes, italicRun);
    EXPECT_FALSE(RTF::reformatted(text, ""));
}

TEST(RichRunRTF, RunsThatDifferOnlyInTheirLinkShareAGroup) {
    const Color red{1, 0, 0, 1};
    AXAttributedString text{"one two", {}};
    // The first and last run are equal except for the link, and the plain space between them keeps
    // them from being merged.
    text.runs = {{{0, 3}, withFont(helvetica, {{Attr::foregroundColor, red}, {Attr::link, AXValue(platform::AXURL{"a"})}})},
                 {{3, 1}, withFont(helvetica)},
                 {{4, 3}, withFont(helvetica, {{Attr::foregroundColor, red}, {Attr::link, AXValue(platform::AXURL{"b"})}})}};
    auto out = RTF::reformatted(text, "one two");
    ASSERT_TRUE(out);
    ASSERT_EQ(out->runs.size(), 3u);
    // The link is not part of the key, so both words form one group, and "two" comes back with the
    // dictionary of the group's first run, link "a" included.
    EXPECT_EQ(out->runs[2].attributes, text.runs[0].attributes);
}

TEST(RichRunRTF, KeysAndColours) {
    EXPECT_EQ(RTF::detail::colorKey(Color{0, 0, 0, 1}), "0,0,0,255");
    // Equal after conversion and rounding to 255ths: one key, whatever the space.
    EXPECT_EQ(RTF::detail::colorKey(Color{0.5, 0.5, 0.5, 1, ColorSpace::gray}),
              RTF::detail::colorKey(Color{0.5, 0.5, 0.5, 1, ColorSpace::sRGB}));
    // In the gray space only the first component is used, for all three channels; 0.5 * 255 =
    // 127.5 is rounded up to 128.
    EXPECT_EQ(RTF::detail::colorKey(Color{0.5, 0, 0, 1, ColorSpace::gray}), "128,128,128,255");
    // 0.501 * 255 is about 127.8 and rounds to 128; 0.2 * 255 is 51.
    EXPECT_EQ(RTF::detail::colorKey(Color{0.501, 0.2, 0.2, 1, ColorSpace::genericRGB}), "128,51,51,255");
    // A catalog colour is not converted; its raw components are written behind a prefix, so it
    // can't collide with a converted colour.
    EXPECT_EQ(RTF::detail::colorKey(Color{1, 0, 0, 1, ColorSpace::catalog}), "catalog 1 0 0 1");
    // The parts come in a fixed order: font with name, size to one decimal and traits, then
    // foreground, background and underline. A strikethrough of 0 is left out as if it were absent,
    // and the link is left out whatever it holds.
    EXPECT_EQ(RTF::detail::inlineKey(withFont(Font{"Helvetica-Bold", 12, Font::boldTrait},
                                              {{Attr::foregroundColor, Color{1, 0, 0, 1}},
                                               {Attr::backgroundColor, Color{0, 0, 1, 0.5}},
                                               {Attr::underlineStyle, AXValue(1)},
                                               {Attr::strikethroughStyle, AXValue(0)},
                                               {Attr::link, AXValue("x")}})),
              "f:Helvetica-Bold:12.0:2|fg:255,0,0,255|bg:0,0,255,128|u:1");
    EXPECT_EQ(RTF::detail::inlineKey(withFont(Font{"Times", 13.5})), "f:Times:13.5:0");
    // No attributes give an empty key and not an error.
    EXPECT_EQ(RTF::detail::inlineKey({}), "");
}

TEST(RichRunRTF, RestylesANotesParagraphThroughRTF) {
    const std::string original = richtexttest::fixture("notes-paragraph.rtf");
    const std::vector<std::uint8_t> bytes(original.begin(), original.end());
    auto out = marlow::richtext::NotesRichText::reformattedRTF(std::span<const std::uint8_t>(bytes), "The quick brown fox.");
    ASSERT_TRUE(out);
    // The result is read back with the platform's RTF reader, so the checks do not depend on how
    // the writer arranges its control words.
    auto read = platform::rtf::read(std::string_view(reinterpret_cast<const char*>(out->data()), out->size()));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->string, "The quick brown fox.");
    // Fatal on purpose, since the lines below index into the runs.
    ASSERT_EQ(read->runs.size(), 7u);
    EXPECT_EQ(read->runs[1].attributes.at(std::string(Attr::font)), AXValue(Font{"Helvetica-Bold", 13, Font::boldTrait}));
    // "The quick " is 10 characters long, so "brown" starts at 10.
    EXPECT_EQ(read->runs[3].range, (platform::Range{10, 5}));  // "brown" stays red
    EXPECT_TRUE(read->runs[3].attributes.contains(std::string(Attr::foregroundColor)));
    EXPECT_TRUE(read->runs[5].attributes.contains(std::string(Attr::underlineStyle)));

    // No value comes back for missing data, an empty corrected text, bytes that are not RTF, or
    // RTF without any text.
    EXPECT_FALSE(RTF::reformattedRTF(std::nullopt, "x"));
    EXPECT_FALSE(RTF::reformattedRTF(std::span<const std::uint8_t>(bytes), ""));
    const std::string notRTF = "plain";
    EXPECT_FALSE(RTF::reformattedRTF(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(notRTF.data()),
                                                                    notRTF.size()),
                                     "x"));
    const std::string empty = "{\\rtf1 }";
    EXPECT_FALSE(RTF::reformattedRTF(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(empty.data()),
                                                                    empty.size()),
                                     "x"));
}

}  // namespace rich_run_rtf_tests
