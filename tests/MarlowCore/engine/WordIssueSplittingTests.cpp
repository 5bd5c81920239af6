/*
 * Checks how issues that glue a word to its neighbour are turned into one issue spanning both
 * words, and how those are merged back into the model's list. Splitting looks at the paragraph
 * around each issue's range and yields just the joined issues; merging uses them to replace the
 * pieces they cover. Ranges refer to a larger text, so the paragraph's offset is passed along with
 * it.
 */
#include <gtest/gtest.h>

#include "MarlowCore/engine/SuggestionEngine.hpp"

namespace word_issue_splitting_tests {

using marlow::engine::SuggestionEngine;
using marlow::engine::WritingIssue;
using Range = platform::Range;

namespace {
// Uses the reason "typo" for model issues, which sets them apart from the joined ones marked
// "split word".
WritingIssue issue(std::string word, std::string replacement, std::optional<Range> range) {
    return {std::move(word), std::move(replacement), "typo", range};
}
}  // namespace

TEST(WordIssueSplitting, NeighbouringWordsThatAReplacementJoinsBecomeOneIssue) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t offset;
        std::vector<WritingIssue> model;
        std::vector<WritingIssue> expected;
    };
    // A space or tab may lie between the words, but not a line break or hyphen. The joined range
    // covers both words and the gap: "some" starts at 7 and the whole is 4 + 1 + 5 = 10 units. A
    // word serves one join only: once "a b" is taken, "bc" cannot use "b" again.
    const Case cases[] = {
        {"some thing", "I want some thing", 0, {issue("thing", "something", Range{12, 5})},
         {{"some thing", "something", "split word", Range{7, 10}}}},
        {"with an offset and a tab", "some\tthing", 100, {issue("some", "Something", Range{100, 4})},
         {{"some\tthing", "something", "split word", Range{100, 10}}}},
        {"a line break between", "some\nthing", 0, {issue("thing", "something", Range{5, 5})}, {}},
        {"a hyphen between", "some-thing", 0, {issue("thing", "something", Range{5, 5})}, {}},
        {"used up", "a b c", 0, {issue("b", "ab", Range{2, 1}), issue("c", "bc", Range{4, 1})},
         {{"a b", "ab", "split word", Range{0, 3}}}},
        {"no range never overlaps", "some thing", 0, {issue("thing", "something", std::nullopt)}, {}},
        {"no model issues", "some thing", 0, {}, {}},
        {"apostrophes join letters", "can’t not", 0, {issue("not", "can’tnot", Range{6, 3})},
         {{"can’t not", "can’tnot", "split word", Range{0, 9}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SuggestionEngine::splitWordIssues(c.text, c.offset, c.model), c.expected) << c.name;
}

TEST(WordIssueSplitting, MergingReplacesTheCoveredPiecesAndOrdersByStart) {
    // The paragraph starts 5 units into the text the ranges refer to.
    const std::vector<WritingIssue> model = {issue("teh", "the", Range{24, 3}), issue("thing", "something", Range{15, 5}),
                                             issue("tone", "tone", std::nullopt)};
    const auto merged = SuggestionEngine::mergedIssues(model, "send some thing to teh team", 5);
    // "some" is at 5 in the paragraph, so the joined issue starts at 5 + 5 = 10 and ends at 20. It
    // swallows the "thing" issue at 15 to 20. The issue without a range sorts first.
    EXPECT_EQ(merged, (std::vector<WritingIssue>{issue("tone", "tone", std::nullopt),
                                                 {"some thing", "something", "split word", Range{10, 10}},
                                                 issue("teh", "the", Range{24, 3})}));
    const std::vector<WritingIssue> unrelated = {issue("teh", "the", Range{3, 3})};
    EXPECT_EQ(SuggestionEngine::mergedIssues(unrelated, "so teh", 0), unrelated);
}

}  // namespace word_issue_splitting_tests
