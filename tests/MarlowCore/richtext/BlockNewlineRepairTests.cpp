/*
 * Covers turning a flat field value back into separate lines. blockTexts reads the texts of
 * stacked blocks from an accessibility element, and repair matches them against the value, inserts
 * line feeds at the boundaries and moves the caret along. The first test hands repair literal
 * blocks, the recorded field runs both functions in sequence, and the remaining tests show when
 * blockTexts gives nothing or flattens what lies too deep. Carets count UTF-16 units.
 */
#include <gtest/gtest.h>

#include "MarlowCore/richtext/BlockNewlineRepair.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "tests/support/AXFixtureBuilder.hpp"

namespace block_newline_repair_tests {

namespace Blocks = marlow::richtext::BlockNewlineRepair;
using namespace veilo;
using Blocks::Repaired;
using testsupport::AXNode;

namespace {

AXSourceElementPtr recorded(const AXNode& node) { return RecordedAXElement::make(node.build()); }

// The frame is 20 high, so top decides how two blocks relate. Tops of 0 and 19 overlap by one and
// still count as stacked, while 0 and 10 overlap by half and count as one line.
AXNode block(const std::string& text, double top) {
    return AXNode("AXGroup").frame(0, top, 200, 20).children({AXNode("AXStaticText").value(text)});
}

}  // namespace

// The caret grows by one for each line feed inserted before it, and one sitting on a boundary
// stays in front of the new line feed. No value means that repair declines, as it does when the
// blocks do not add up to the value.
TEST(BlockNewlineRepair, InsertsLineFeedsAndMovesTheCaret) {
    struct Case {
        const char* name;
        std::string value;
        std::int64_t caret;
        std::vector<std::string> blocks;
        std::optional<Repaired> expected;
    };
    const std::vector<std::string> abcdef = {"abc", "def"};
    // With blocks of three characters, caret 4 lies past the boundary at 3 and becomes 5. An empty
    // middle block adds a second line feed, so 4 becomes 6. Carets out of range are clamped: -5
    // gives 0 and 100 gives 7, the end of the result. An emoji takes two units, which puts the
    // boundary after "a" and the emoji at 3.
    const std::vector<Case> cases = {
        {"caret after a boundary", "abcdef", 4, abcdef, Repaired{"abc\ndef", 5}},
        {"caret at a boundary stays before the line feed", "abcdef", 3, abcdef, Repaired{"abc\ndef", 3}},
        {"caret at the start", "abcdef", 0, abcdef, Repaired{"abc\ndef", 0}},
        {"trailing line feed kept", "abcdef\n", 7, abcdef, Repaired{"abc\ndef\n", 8}},
        {"trailing CR LF kept", "abcdef\r\n", 8, abcdef, Repaired{"abc\ndef\r\n", 9}},
        {"caret below zero", "abcdef", -5, abcdef, Repaired{"abc\ndef", 0}},
        {"caret beyond the value", "abcdef", 100, abcdef, Repaired{"abc\ndef", 7}},
        {"value already has a line feed", "ab\ncdef", 2, {"ab", "cdef"}, std::nullopt},
        {"value already has a carriage return", "ab\rcdef", 2, {"ab", "cdef"}, std::nullopt},
        {"a single block", "abcdef", 2, {"abcdef"}, std::nullopt},
        {"too few blocks once trailing empties go", "abcdef", 2, {"abcdef", "", ""}, std::nullopt},
        {"trailing empty blocks dropped", "abcdef", 4, {"abc", "def", ""}, Repaired{"abc\ndef", 5}},
        {"empty block in the middle", "abcdef", 4, {"abc", "", "def"}, Repaired{"abc\n\ndef", 6}},
        {"one character short", "abcdef", 1, {"abc", "de"}, std::nullopt},
        {"one character more", "abcdef", 1, {"abc", "defg"}, std::nullopt},
        {"other order", "abcdef", 1, {"def", "abc"}, std::nullopt},
        {"only line ends", "\n\n", 1, {"a", "b"}, std::nullopt},
        {"non-BMP blocks count two units a character", "a\U0001F600b", 3, {"a\U0001F600", "b"},
         Repaired{"a\U0001F600\nb", 3}},
        {"non-BMP, caret after the boundary", "a\U0001F600b", 4, {"a\U0001F600", "b"}, Repaired{"a\U0001F600\nb", 5}},
        {"canonically equivalent blocks", "caf\u00E9bar", 5, {"cafe\u0301", "bar"}, Repaired{"cafe\u0301\nbar", 5}},
    };
    for (const auto& c : cases) EXPECT_EQ(Blocks::repair(c.value, c.caret, c.blocks), c.expected) << c.name;
}

// The blocks are 5, 12 and 11 units long, the emoji counting as two, so the boundaries lie at 5
// and 17. Caret 17 has passed one of them and becomes 18; 18 has passed both and becomes 20.
TEST(BlockNewlineRepair, ReadsBlocksFromARecordedField) {
    auto loaded = AXFixture::load(std::string(MARLOW_FIXTURES_DIR) + "/richtext/ax-blocks-field.json");
    // Must stop the test on failure, since the loaded tree is dereferenced next.
    ASSERT_TRUE(loaded) << loaded.error().describe();
    const auto field = RecordedAXElement::make(loaded->axTree);
    const auto blocks = Blocks::blockTexts(field);
    EXPECT_EQ(blocks, (std::vector<std::string>{"Title", "First \U0001F600item", "Second item"}));
    const std::string value = *field->stringValue();
    EXPECT_EQ(Blocks::repair(value, 17, blocks), (Repaired{"Title\nFirst \U0001F600item\nSecond item\n", 18}));
    EXPECT_EQ(Blocks::repair(value, 18, blocks), (Repaired{"Title\nFirst \U0001F600item\nSecond item\n", 20}));
    EXPECT_EQ(Blocks::repair(value, 29, blocks), (Repaired{"Title\nFirst \U0001F600item\nSecond item\n", 31}));
    EXPECT_EQ(Blocks::repair(value, 5, blocks)->caret, 5);
    EXPECT_EQ(Blocks::repair(value, 6, blocks)->caret, 7);
}

// A single inline child, be it a text or a link, is enough to leave the whole field without
// blocks. A field with no children and a null element give an empty list as well.
TEST(BlockNewlineRepair, FieldsOfInlineRunsHaveNoBlocks) {
    EXPECT_TRUE(Blocks::blockTexts(recorded(AXNode("AXTextArea").children({block("a", 0), AXNode("AXStaticText").value("b")}))).empty());
    EXPECT_TRUE(Blocks::blockTexts(recorded(AXNode("AXTextArea").children({block("a", 0), AXNode("AXLink").value("b")}))).empty());
    // Side by side on one line.
    EXPECT_TRUE(Blocks::blockTexts(recorded(AXNode("AXTextArea").children({block("a", 0), block("b", 10)}))).empty());
    EXPECT_TRUE(Blocks::blockTexts(recorded(AXNode("AXTextArea").value("x"))).empty());
    EXPECT_TRUE(Blocks::blockTexts(AXSourceElementPtr{}).empty());
    // Stacked blocks; a child without a frame does not make them a line.
    EXPECT_EQ(Blocks::blockTexts(recorded(AXNode("AXTextArea").children({block("a", 0), block("b", 19)}))),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Blocks::blockTexts(recorded(AXNode("AXTextArea").children(
                  {block("a", 0), AXNode("AXGroup").children({AXNode("AXStaticText").value("b")})}))),
              (std::vector<std::string>{"a", "b"}));
}

TEST(BlockNewlineRepair, DeepElementsAreOneFlattenedBlock) {
    // The loop adds levels minus one wrappers, so the group that holds x and y ends up that many
    // levels below the field. The block z stands beside the chain and stays a block of its own in
    // both cases.
    auto chain = [](int levels) {
        AXNode node = AXNode("AXGroup").children({block("x", 0), block("y", 20)});
        for (int i = 1; i < levels; ++i) node = AXNode("AXGroup").children({node});
        return AXNode("AXTextArea").children({node, block("z", 100)});
    };
    // The pair of blocks sits `levels` below the field.
    EXPECT_EQ(Blocks::blockTexts(recorded(chain(7))), (std::vector<std::string>{"x", "y", "z"}));
    // One level more and the pair is no longer split: its texts are joined with nothing between
    // them.
    EXPECT_EQ(Blocks::blockTexts(recorded(chain(8))), (std::vector<std::string>{"xy", "z"}));
}

}  // namespace block_newline_repair_tests
