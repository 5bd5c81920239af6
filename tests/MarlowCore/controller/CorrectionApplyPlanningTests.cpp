// The correction planners as the controller's accept road relies on them.
#include <gtest/gtest.h>

#include "MarlowCore/insertion/EditPlanning.hpp"

using marlow::engine::WritingIssue;
using platform::Range;
namespace plan = marlow::insertion;

namespace {

// Builds an issue of kind "spelling". The range is a start and a length in the analysed text, and
// it stays optional because an issue may arrive without a place to apply it.
WritingIssue issue(std::string word, std::string replacement, std::optional<Range> range) {
    return WritingIssue{std::move(word), std::move(replacement), "spelling", range};
}

TEST(CorrectionApplyPlanning, IssuesApplyFromTheEndSoEarlierRangesStayValid) {
    // "I recieve teh mail" with ranges in the analysed text.
    const std::string text = "I recieve teh mail";
    // Counting from 0, "recieve" covers 2 to 8 and "teh" 10 to 12. Both replacements keep the
    // length of the word they replace, so this case shows that the two edits land together but not
    // what a shift in length would do.
    auto planned = plan::correctionApplyPlan(text, {issue("recieve", "receive", Range{2, 7}), issue("teh", "the", Range{10, 3})});
    EXPECT_EQ(planned.correctedText, "I receive the mail");
    EXPECT_TRUE(planned.rearm);

    // The text has 18 units and this range would end at 14 + 10 = 24, so the issue is dropped
    // whole rather than cut to fit.
    planned = plan::correctionApplyPlan(text, {issue("mail", "mails", Range{14, 10})});
    EXPECT_EQ(planned.correctedText, text) << "a range past the end is skipped";

    planned = plan::correctionApplyPlan(text, {issue("teh", "the", std::nullopt), issue("x", "y", std::nullopt)});
    EXPECT_EQ(planned.correctedText, text);
    EXPECT_TRUE(planned.rearm) << "issues without ranges still re-arm the check";

    // Rearming follows from having been given issues, not from the text having changed: the
    // unchanged text above still rearms, while an empty list does not.
    EXPECT_FALSE(plan::correctionApplyPlan(text, {}).rearm);
}

TEST(CorrectionApplyPlanning, AnIssueOverlappingOneAlreadyAppliedIsSkipped) {
    // Both issues claim "teh mail"; applying the second after the first would cut into the
    // replacement and corrupt the paragraph.
    const std::string text = "I recieve teh mail";
    // The ranges are 10 to 18 and 2 to 13, so they share 10 to 13. Working from the end takes the
    // later one first, and "recieve" therefore stays misspelled.
    const auto planned = plan::correctionApplyPlan(
        text, {issue("teh mail", "the mail", Range{10, 8}), issue("recieve teh", "receive the", Range{2, 11})});
    EXPECT_EQ(planned.correctedText, "I recieve the mail");
    EXPECT_TRUE(planned.rearm);
}

TEST(CorrectionApplyPlanning, MinimalEditsKeepOnlyLongRuns) {
    // The first word's second and third letters swapped.
    auto edits = plan::minimalEdits("teh cat", "the cat", 3);
    // " cat" is a kept run of four and survives the threshold of 3, while single letters kept
    // inside "teh" are too short and merge into one edit.
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].range, (Range{0, 3}));
    EXPECT_EQ(edits[0].replacement, "the");
    edits = plan::minimalEdits("teh cat", "the cat", 1);
    EXPECT_EQ(edits.size(), 2u);

    edits = plan::minimalEdits("abc", "abxc", 3);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].range, (Range{0, 3})) << "keep runs of 2 and 1 are absorbed";

    // The target puts a "b" in front and a "c" after 1000 more letters, which a run-by-run
    // comparison would report as two edits. At this length the result must be at most one.
    const std::string longText(2100, 'a');
    EXPECT_LE(plan::minimalEdits(longText, "b" + longText.substr(1, 1000) + "c" + longText.substr(1001), 3).size(), 1u);
}

TEST(CorrectionApplyPlanning, SingleEditAndKeystrokeReplace) {
    EXPECT_FALSE(plan::minimalEdit("same", "same"));
    const auto inserted = plan::minimalEdit("helo", "hello");
    ASSERT_TRUE(inserted);
    EXPECT_EQ(inserted->range.length, 0);
    EXPECT_EQ(inserted->replacement, "l");

    EXPECT_FALSE(plan::keystrokeReplaceEdit("I recieve it", "I recieve", "I receive", ""))
        << "the text before the caret changed since the analysis";
    const auto keys = plan::keystrokeReplaceEdit("I recieve", "I recieve", "I receive", " it");
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->backspaceCount, 4) << "back to the common prefix \"I rec\"";
    EXPECT_EQ(keys->textToType, "eive it");
}

TEST(CorrectionApplyPlanning, SelectionForRetyping) {
    EXPECT_EQ(plan::selectAllRetypeSelection(0, 5, 5, 5), plan::SelectAllRetypeSelection::selectAll());
    // The 2 is the distance from 3 to the paragraph's end at 5, and the 5 is its length. The first
    // row covers the whole text and becomes select-all; the last has length 0 and selects nothing.
    EXPECT_EQ(plan::selectAllRetypeSelection(0, 5, 3, 9), plan::SelectAllRetypeSelection::paragraph(2, 5));
    EXPECT_EQ(plan::selectAllRetypeSelection(4, 0, 4, 9), plan::SelectAllRetypeSelection::none());
}

TEST(CorrectionApplyPlanning, SavedCharactersOfAnAcceptedEdit) {
    // "Thanks for t" is a long kept run: only "eh" changes.
    EXPECT_EQ(plan::savedEditCharacters("Thanks for teh help", "Thanks for the help"), 2);
    EXPECT_EQ(plan::savedEditCharacters("same", "same"), 0);
}

}  // namespace
