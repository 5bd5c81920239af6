// The caret read, the paragraph snapshot and the paragraph suggestion policy.
#include <gtest/gtest.h>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/CaretRead.hpp"
#include "MarlowCore/engine/ParagraphDraftSnapshot.hpp"
#include "MarlowCore/engine/ParagraphSuggestionPolicy.hpp"

using marlow::accessibility::CaretRead;
using marlow::engine::ParagraphDraftSnapshot;
namespace Policy = marlow::engine::ParagraphSuggestionPolicy;

namespace {
// Discord (Electron): lagging caret tolerated, a space after a lagging line break, overshoots snapped.
const std::string lag = "com.hnc.Discord";
// Obsidian: lagging caret tolerated, no space after a line break.
const std::string lagNoSpace = "md.obsidian";
// The contrast to the two above: here the caret is taken as reported, so text after it is not
// pulled into the draft.
const std::string plain = "com.apple.TextEdit";

// Passing std::nullopt as the bundle stands for an unknown app; leaving it out means the plain
// one.
CaretRead read(std::string before, std::string after, std::optional<std::string> bundle = plain) {
    return CaretRead{std::move(before), std::move(after), std::move(bundle), std::nullopt};
}
}  // namespace

TEST(CaretRead, CompletionDraftAndMidParagraphTable) {
    struct Case {
        CaretRead read;
        std::string draft;
        bool mid;
    };
    // With a lagging caret the rest of a word is pulled into the draft if it ends the line: "Hello
    // wor" + "ld" gives "Hello world". With "ld more" another word follows, so it is a real edit
    // in mid paragraph and the draft stays as it was. White space alone after the caret does not
    // make an edit mid-paragraph.
    const std::vector<Case> cases{
        {read("", "text"), "", false},
        {read("", "text", lag), "", false},
        {read("Hello wor", "ld"), "Hello wor", true},
        {read("Hello wor", "ld\nNext", lag), "Hello world", false},
        {read("Hello wor", "ld more", lag), "Hello wor", true},
        {read("Hello", " ", lag), "Hello ", false},
        {read("Hello ", " x", lag), "Hello ", true},
        {read("Hello", "\nWorld", lag), "Hello ", false},
        {read("Hello", "\nWorld", lagNoSpace), "Hello", false},
        {read("Hi", "   \nmore"), "Hi", false},
        {read("Hi", "\tthere", lag), "Hi\t", true},
        {read("Hello wor", "ld  ", lag), "Hello world  ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.read.completionDraft(), c.draft) << c.read.before << "|" << c.read.after;
        EXPECT_EQ(c.read.isMidParagraphEdit(), c.mid) << c.read.before << "|" << c.read.after;
    }
}

// A CR LF pair does not split the line, so "a\r\nb" comes back whole. For hasAfterText, blanks and
// line breaks do not count as text.
TEST(CaretRead, CurrentLineSplitsOnlyAtALoneLineFeed) {
    EXPECT_EQ(read("a\nb", "").currentLine(), "b");
    EXPECT_EQ(read("", "").currentLine(), "");
    EXPECT_EQ(read("a\r\nb", "").currentLine(), "a\r\nb");
    EXPECT_FALSE(read("x", " \n \n").hasAfterText());
    EXPECT_TRUE(read("x", " \n y").hasAfterText());
    EXPECT_EQ(CaretRead::empty(), (CaretRead{}));
    // The bundle takes part in equality: the same texts read from different apps are different
    // reads.
    EXPECT_NE(read("a", "b", std::nullopt), read("a", "b", plain));
}

// Lengths count characters, not bytes: the byte order mark is one of the 4 before the caret. The
// draft has 5 because a space is added for the line break after the caret, and it shows at the end
// of draftTail.
TEST(CaretRead, TheDiagnosticSummaryEscapesItsTexts) {
    const auto summary = read("a\tb\xEF\xBB\xBF", "\n\xEF\xBF\xBCz", lag).diagnosticSummary();
    EXPECT_EQ(summary,
              "beforeLen=4 afterLen=3 draftLen=5 caretLag=true midPara=false rawBoundary=false effectiveBoundary=true "
              "beforeTail=\"a\\tb[BOM]\" afterHead=\"\\n[OBJ]z\" draftTail=\"a\\tb[BOM] \"");
}

// Caret and ranges count UTF-16 units, and a range is a start and a length. In "ab\ncd" a caret at
// 3 is just past the break, so the paragraph is {3, 2}. Carets outside the text are clamped to its
// ends: 99 becomes 5 and -1 becomes 0.
TEST(ParagraphDraftSnapshot, ConstructorFindsTheParagraphAroundTheClampedCaret) {
    ParagraphDraftSnapshot s("ab\ncd", 3);
    EXPECT_EQ(s.paragraphRange, (platform::Range{3, 2}));
    EXPECT_EQ(s.paragraphText, "cd");
    EXPECT_EQ(s.caretInParagraph, 0);
    EXPECT_EQ(s.beforeCaret, "ab\n");
    EXPECT_EQ(s.afterCaret, "cd");
    EXPECT_EQ(ParagraphDraftSnapshot("hello", 99).caretUTF16, 5);
    EXPECT_EQ(ParagraphDraftSnapshot("hello", -1).caretUTF16, 0);
    // Given texts are kept even when they do not match.
    EXPECT_EQ(ParagraphDraftSnapshot("hello", 2, std::string("xx"), std::string("y")).beforeCaret, "xx");
    // Emoji count two units; the paragraph ends at U+2029.
    ParagraphDraftSnapshot e("\xF0\x9F\x98\x80 hi\xE2\x80\xA9next", 3);
    // The emoji takes 2 units, the space 1 and "hi" 2, which makes 5; the separator is not part of
    // the range.
    EXPECT_EQ(e.paragraphRange, (platform::Range{0, 5}));
    EXPECT_EQ(e.beforeCaretParagraph(), "\xF0\x9F\x98\x80 ");
    EXPECT_EQ(e.afterCaretParagraph(), "hi");
}

TEST(ParagraphDraftSnapshot, BeforeCaretOnlyAndParagraphTests) {
    auto s = ParagraphDraftSnapshot::beforeCaretOnly("Hi\n");
    // A trailing break opens a new, empty paragraph, so "Hi" is not the current one.
    EXPECT_EQ(s.paragraphText, "");
    EXPECT_TRUE(s.paragraphIsEmpty());
    EXPECT_TRUE(ParagraphDraftSnapshot::beforeCaretOnly("word ").paragraphEndsAtWordBoundary());
    EXPECT_FALSE(ParagraphDraftSnapshot::beforeCaretOnly("word").paragraphEndsAtWordBoundary());
}

TEST(ParagraphDraftSnapshot, StrippingWordJoinersMovesTheCaretBack) {
    // The literal is split because a hex escape takes in all hex digits that follow it, and "b" is
    // one. The joiner is one unit, so a caret at 2 is behind it and moves to 1 once it is removed.
    ParagraphDraftSnapshot s("a\xE2\x81\xA0" "b", 2);
    auto stripped = s.strippingWordJoiners();
    EXPECT_EQ(stripped.fullText, "ab");
    EXPECT_EQ(stripped.caretUTF16, 1);
    EXPECT_EQ(stripped.beforeCaret, "a");
    ParagraphDraftSnapshot none("ab", 1);
    EXPECT_EQ(none.strippingWordJoiners(), none);
    // Joiners after the caret do not move it.
    EXPECT_EQ(ParagraphDraftSnapshot("ab\xE2\x81\xA0\xE2\x81\xA0", 2).strippingWordJoiners().caretUTF16, 2);
}

TEST(ParagraphDraftSnapshot, CaretHelpers) {
    // A caret at the start of a line moves back before the line break, from 3 to 2, when the flag
    // is set and text stands on both sides of the break.
    EXPECT_EQ(marlow::accessibility::AccessibilityReader::caretBlockStartSnap(3, "ab\ncd", true), 2);
    EXPECT_EQ(marlow::accessibility::AccessibilityReader::caretBlockStartSnap(3, "ab\ncd", false), 3);
    EXPECT_EQ(marlow::accessibility::AccessibilityReader::caretBlockStartSnap(3, "a\n\ncd", true), 3);  // after a blank line
    EXPECT_EQ(marlow::accessibility::AccessibilityReader::caretBlockStartSnap(3, "ab\n d", true), 3);   // before white space
    // The break opens the text, so there is no earlier line to move back to.
    EXPECT_EQ(marlow::accessibility::AccessibilityReader::caretBlockStartSnap(1, "\nab", true), 1);
    // The given index does not count line breaks. Two characters in, "a" and "b", is index 3 of
    // "a\nbc"; an index past the end, such as 9, stops at the text's length, 4.
    EXPECT_EQ(marlow::accessibility::AccessibilityReader::caretIndexExcludingNewlines(2, "a\nbc"), 3);
    EXPECT_EQ(marlow::accessibility::AccessibilityReader::caretIndexExcludingNewlines(9, "a\nbc"), 4);
}

// An overshoot is a caret on the blank line below a paragraph: breaks end the text before it and a
// break starts the text after it. For a lagging app all the trailing breaks are dropped. Without
// text before them, or for the plain app, there is no result, and callers must handle that.
TEST(ParagraphSuggestionPolicy, OvershootSnapping) {
    EXPECT_EQ(Policy::snappedTrailingBlankLineOvershoot("Para\n", "\nNext", lag), "Para");
    EXPECT_EQ(Policy::snappedTrailingBlankLineOvershoot("Para", "\nNext", lag), std::nullopt);
    EXPECT_EQ(Policy::snappedTrailingBlankLineOvershoot("Para\n\n\n", "\nNext", lag), "Para");
    EXPECT_EQ(Policy::snappedTrailingBlankLineOvershoot("\n\n", "\nNext", lag), std::nullopt);
    EXPECT_EQ(Policy::snappedTrailingBlankLineOvershoot("Para\n", "\nNext", plain), std::nullopt);
    EXPECT_EQ(Policy::snappedTrailingBlankLineOvershoot("Para\n", "Next", lag), std::nullopt);
    EXPECT_EQ(Policy::completionParagraphForElectronOvershoot("One\nPara\n", "\n", lag), "Para");
    // "One" and its break take 0 to 3, "Para" 4 to 7 and its break 8, so a caret at 9 is on the
    // blank line. The lagging app gets the paragraph above, {4, 4}, while the plain one gets the
    // empty paragraph it is in.
    ParagraphDraftSnapshot s("One\nPara\n\nNext", 9);
    EXPECT_EQ(Policy::rephraseParagraph(s, lag), "Para");
    EXPECT_EQ(Policy::rephraseParagraph(s, plain), "");
    EXPECT_EQ(Policy::replacementRangeForElectronOvershoot(s, lag), (platform::Range{4, 4}));
    EXPECT_EQ(Policy::chatCompletionDraft(read("Para\n", "\nNext", lag)), "Para");
}

// The first part is the paragraph up to the caret, the second the document without it, so no text
// is sent twice. For the lagging app "dy" moves into the draft and leaves the context, where the
// two breaks around the paragraph remain. An empty current line gives no input.
TEST(ParagraphSuggestionPolicy, DocumentContinuationInput) {
    EXPECT_EQ(Policy::documentContinuationInput(read("Intro\nBody te", "xt more")),
              (Policy::DocumentInput{"Body te", "Intro\nxt more"}));
    EXPECT_EQ(Policy::documentContinuationInput(read("Intro\n", "more")), std::nullopt);
    EXPECT_EQ(Policy::documentContinuationInput(read("Intro\nBo", "dy\nEnd", lag)),
              (Policy::DocumentInput{"Body", "Intro\n\nEnd"}));
    EXPECT_EQ(Policy::documentBackgroundContext(" \n ", "fallback", true), "fallback");
    EXPECT_EQ(Policy::documentBackgroundContext("doc", "fallback", true), "doc");
    EXPECT_EQ(Policy::documentBackgroundContext("doc", "fallback", false), "fallback");
    EXPECT_TRUE(Policy::shouldSkipBlankContinuation("Hi\n", false));
    EXPECT_FALSE(Policy::shouldSkipBlankContinuation("Hi\n", true));
}

TEST(ParagraphSuggestionPolicy, RangesAndBoundaries) {
    std::string text = "0123456789\xEF\xBF\xBC\xEF\xBF\xBC" "abcd";
    // The two object characters at 10 and 11 are split off as {10, 2}, leaving the text {12, 4}.
    // If none lead the range, the first part is empty but still starts where the range does.
    EXPECT_EQ(Policy::blockChromeSplit({10, 6}, text),
              (Policy::ChromeSplit{platform::Range{10, 2}, platform::Range{12, 4}}));
    EXPECT_EQ(Policy::blockChromeSplit({0, 4}, text), (Policy::ChromeSplit{platform::Range{0, 0}, platform::Range{0, 4}}));

    ParagraphDraftSnapshot twice("The cat sat\nxxxxx yyyyy zzz\nThe cat sat", 14);
    EXPECT_EQ(Policy::replacementRangeMatchingAnalyzedParagraph(twice, "  "), std::nullopt);
    // The paragraph occurs at 0 and at 28; the caret at 14 is nearer to the first, so that one is
    // replaced.
    EXPECT_EQ(Policy::replacementRangeMatchingAnalyzedParagraph(twice, "The cat sat"), (platform::Range{0, 11}));
    ParagraphDraftSnapshot near("The cat sat\nxxxxx yyyyy zzz\nThe cat sat", 38);
    // The analysed text has a full stop the document lacks and still matches. The range covers the
    // document's 11 characters, not the 12 analysed, and the caret at 38 picks the second copy.
    EXPECT_EQ(Policy::replacementRangeMatchingAnalyzedParagraph(near, "The cat sat."), (platform::Range{28, 11}));

    EXPECT_TRUE(Policy::paragraphBeforeCaretEndsAtCompletionBoundary(ParagraphDraftSnapshot("Hi\n", 3)));
    EXPECT_FALSE(Policy::paragraphBeforeCaretEndsAtCompletionBoundary(ParagraphDraftSnapshot("word", 4)));
    EXPECT_TRUE(Policy::paragraphBeforeCaretEndsAtCompletionBoundary(ParagraphDraftSnapshot("word more", 5)));
    EXPECT_TRUE(Policy::isMidParagraphEdit(ParagraphDraftSnapshot("Hello world\nx", 5), plain, std::nullopt));
    EXPECT_FALSE(Policy::isMidParagraphEdit(ParagraphDraftSnapshot("Hello world\nx", 11), plain, std::nullopt));
    // A caret at 9 leaves "ld" before the break. For a lagging app that is the rest of the word
    // being typed, not an edit in mid paragraph.
    EXPECT_FALSE(Policy::isMidParagraphEdit(ParagraphDraftSnapshot("Hello world\nx", 9), lag, std::nullopt));
}
