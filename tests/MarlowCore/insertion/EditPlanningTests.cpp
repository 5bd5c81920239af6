#include "MarlowCore/insertion/EditPlanning.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marlow::insertion {
namespace {

using engine::WritingIssue;

struct EditCase {
    std::string original, corrected;
    std::optional<MinimalEdit> expected;
};

TEST(EditPlanningTest, MinimalEditTakesTheOneChangedSpanOnCharacterBoundaries) {
    const EditCase cases[] = {
        {"the cat sat", "the dog sat", MinimalEdit{{4, 3}, "dog"}},
        {"color", "colour", MinimalEdit{{4, 0}, "u"}},
        {"hello", "", MinimalEdit{{0, 5}, ""}},
        {"same", "same", std::nullopt},
        // The two thumbs share their leading UTF-16 unit: the edit must take the whole emoji.
        {"ok 👍 done", "ok 👌 done", MinimalEdit{{3, 2}, "👌"}},
        // A combining accent added to a letter replaces the letter, not half of a character.
        {"cafe", "cafe\u0301", MinimalEdit{{3, 1}, "e\u0301"}},
    };
    for (const auto& c : cases) EXPECT_EQ(minimalEdit(c.original, c.corrected), c.expected) << c.original;
}

TEST(EditPlanningTest, MinimalEditsSplitOnlyAtLongEnoughKeptRuns) {
    struct Case {
        std::string original, corrected;
        std::vector<MinimalEdit> expected;
    } const cases[] = {
        {"color", "colour", {{{4, 1}, "ur"}}},
        {"teh", "the", {{{0, 3}, "the"}}},
        {"", "hello", {{{0, 0}, "hello"}}},
        {"abc", "abc", {}},
        {"", "", {}},
        {"I has a apple and a pear", "I have an apple and a pear", {{{4, 3}, "ve an"}}},
        // The "t" before each typo is part of a long kept run, so only "eh" changes.
        {"one teh two teh three", "one the two the three", {{{5, 2}, "he"}, {{13, 2}, "he"}}},
        {"ok 👍 done 👍", "ok 👌 done 👌", {{{3, 2}, "👌"}, {{11, 2}, "👌"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(minimalEdits(c.original, c.corrected, 3), c.expected) << c.original;
}

TEST(EditPlanningTest, LongTextsTakeOneSpanCoveringEveryChange) {
    std::string original = "a" + std::string(1999, 'x') + "b";  // 2,001 units
    std::string corrected = "c" + std::string(1999, 'x') + "d";
    auto edits = minimalEdits(original, corrected, 3);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].range, (platform::Range{0, 2001}));
    EXPECT_EQ(edits[0].replacement, corrected);
}

TEST(EditPlanningTest, SavedCharactersCountTheLargerSideOfEachEdit) {
    EXPECT_EQ(savedEditCharacters("I has a apple", "I have an apple"), 5);
    EXPECT_EQ(savedEditCharacters("color", "colour"), 2);
    EXPECT_EQ(savedEditCharacters("same", "same"), 0);
}

TEST(EditPlanningTest, CorrectionPlanAppliesFromTheEndAndSkipsWhatCannotApply) {
    struct Case {
        std::string name, original;
        std::vector<WritingIssue> issues;
        CorrectionApplyPlan expected;
    } const cases[] = {
        {"two issues, given start first",
         "I has a apple",
         {{"has", "have", "", platform::Range{2, 3}}, {"a", "an", "", platform::Range{6, 1}}},
         {"I have an apple", true}},
        {"range past the end", "I has", {{"has", "have", "", platform::Range{2, 9}}}, {"I has", true}},
        {"no issues", "I has", {}, {"I has", false}},
        {"issue without a range", "I has", {{"has", "have", "", std::nullopt}}, {"I has", true}},
        // "has a" overlaps the later "a" applied first; replacing it too would give "I have ann apple".
        {"overlapping issues",
         "I has a apple",
         {{"has a", "have an", "", platform::Range{2, 5}}, {"a", "an", "", platform::Range{6, 1}}},
         {"I has an apple", true}},
        {"range inside an emoji's pair", "go 👍 now", {{"x", "y", "", platform::Range{4, 1}}}, {"go 👍 now", true}},
        {"negative range", "abc", {{"x", "y", "", platform::Range{-1, 2}}}, {"abc", true}},
    };
    for (const auto& c : cases) EXPECT_EQ(correctionApplyPlan(c.original, c.issues), c.expected) << c.name;
}

TEST(EditPlanningTest, FieldAndKeystrokeEdits) {
    EXPECT_EQ(correctionFieldEdit("Hello world", "!", " More"), (CorrectionFieldEdit{"Hello world! More", 12}));
    EXPECT_EQ(keystrokeReplaceEdit("I has a apple", "I has a apple", "I have an apple", " today"),
              (KeystrokeReplaceEdit{9, "ve an apple today"}));
    EXPECT_EQ(keystrokeReplaceEdit("I had a apple", "I has a apple", "I have an apple", ""), std::nullopt);
    // Canonically equal live text (decomposed accent) still plans, counting characters.
    EXPECT_EQ(keystrokeReplaceEdit("cafe\u0301 noir", "caf\u00e9 noir", "caf\u00e9 noire", ""),
              (KeystrokeReplaceEdit{0, "e"}));
}

TEST(EditPlanningTest, MinimalSpanEditCountsCharactersAndPlacesTheCaretInUnits) {
    EXPECT_EQ(minimalSpanEdit("the cat sat", "the dog sat"), (MinimalSpanEdit{7, 3, "dog"}));
    EXPECT_EQ(minimalSpanEdit("same", "same"), (MinimalSpanEdit{4, 0, ""}));
    EXPECT_EQ(minimalSpanEdit("ok 👍 done", "ok 👌 done"), (MinimalSpanEdit{5, 1, "👌"}));
    EXPECT_EQ(minimalSpanEdit("", "new"), (MinimalSpanEdit{0, 0, "new"}));
}

TEST(EditPlanningTest, SelectionAndBoundaryRules) {
    EXPECT_EQ(selectAllRetypeSelection(0, 10, 10, 10), SelectAllRetypeSelection::selectAll());
    EXPECT_EQ(selectAllRetypeSelection(5, 10, 8, 30), SelectAllRetypeSelection::paragraph(7, 10));
    EXPECT_EQ(selectAllRetypeSelection(5, 10, 20, 30), SelectAllRetypeSelection::paragraph(0, 10));
    EXPECT_EQ(selectAllRetypeSelection(5, 0, 5, 30), SelectAllRetypeSelection::none());
    EXPECT_TRUE(spanBoundarySafe(5, 10, 20));
    EXPECT_FALSE(spanBoundarySafe(10, 10, 20));
    EXPECT_TRUE(spanBoundarySafe(10, 10, 10));
}

TEST(EditPlanningTest, CaretParagraphIsTheTextAfterTheLastLineBreak) {
    const std::pair<std::string, std::string> cases[] = {
        {"one\ntwo", "two"},
        {"one\n", ""},
        {"no break", "no break"},
        {"", ""},
        {"a\r\nb", "b"},                 // CR LF is one break
        {"a\xE2\x80\xA8" "b\xC2\x85" "c", "c"},  // U+2028 and U+0085 are breaks too
        {"one\n\xC3\xA9t\xC3\xA9 \xF0\x9F\x91\x8D", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x91\x8D"},
    };
    for (const auto& [text, paragraph] : cases) EXPECT_EQ(caretParagraph(text), paragraph) << text;
}

TEST(EditPlanningTest, ParagraphKeystrokesCountCharacters) {
    struct Case {
        std::string full;
        std::int64_t caret;
        platform::Range paragraph;
        bool moveToEnd;
        ParagraphReplaceKeystrokes expected;
    };
    // "Hi\n" then a paragraph of 9 characters in 10 UTF-16 units (the emoji is a pair).
    const std::string full = "Hi\nok \xF0\x9F\x91\x8D done";
    const Case cases[] = {
        {full, 8, {3, 10}, true, {5, 9}},    // caret after the emoji: " done" is 5 keys right
        {full, 8, {3, 10}, false, {0, 9}},
        {full, 1, {3, 10}, true, {9, 9}},    // caret before the paragraph clamps to its start
        {full, 40, {3, 10}, true, {0, 9}},   // past its end clamps to its end
        {"abc", 1, {0, 3}, true, {2, 3}},
        {"", 0, {0, 0}, true, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paragraphReplaceKeystrokes(c.full, c.caret, c.paragraph, c.moveToEnd), c.expected) << c.caret;
}

TEST(EditPlanningTest, ParagraphDeleteCountKeepsRealTextAfterTheCaret) {
    struct Case {
        std::string full;
        std::int64_t caret;
        platform::Range paragraph;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"x\nhello world", 7, {2, 11}, 5},        // "world" follows: only "hello" goes
        {"x\nhello world", 13, {2, 11}, 11},      // nothing follows: the whole paragraph
        {"x\nhello .!? \xE2\x9C\x93", 7, {2, 11}, 11},  // punctuation, spaces and a symbol only
        {"x\nhello \xC3\xA9", 7, {2, 7}, 5},    // a letter follows
        {"x\nhello 3", 7, {2, 7}, 5},             // a digit follows
        {"x\nhello", 0, {2, 5}, 0},               // a caret before the paragraph clamps to its start
        {"x\n\xF0\x9F\x91\x8D\xF0\x9F\x91\x8D ab", 6, {2, 7}, 2},  // two emoji keys before the caret
    };
    for (const auto& c : cases)
        EXPECT_EQ(paragraphDeleteCount(c.full, c.caret, c.paragraph), c.expected) << c.full << " @" << c.caret;
}

}  // namespace
}  // namespace marlow::insertion
