/*
 * Checks how a model's reply is joined to the draft it answers. continuationTail cuts the part of
 * the reply that echoes the draft and returns the rest of the line as ghost text;
 * responseRestatesDraft decides whether a reply repeats the draft from its start. restatementSplit
 * goes further and turns such a reply into corrections of the draft plus a ghost to append. The
 * split tests run through a fixture whose word list decides which words count as misspelt, so
 * their results depend on that list as well as on the strings.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/engine/WordSpellCheck.hpp"
#include "WordListSpellChecker.hpp"

using marlow::engine::RestatementSplit;
using marlow::engine::SuggestionEngine;
using marlow::engine::WordSpellCheck;
using marlow::engine::WritingIssue;
using marlow::engine::testing::WordListSpellChecker;
using platform::Range;

TEST(ContinuationTail, CutsEchoesAndLineBreaks) {
    struct Case {
        std::string draft, response, ghost;
    };
    // An echo is cut in whole words. "kn" is only part of "know" and "4" only part of "4B", so
    // those replies keep their first word, while "66" matches a full word and goes. The match
    // ignores case and accents, and punctuation left over after the echo, as in " , next steps",
    // is dropped too.
    const Case cases[] = {
        {"Thanks for the ", "thanks for the update!", "update!"},
        {"Thanks for the ", "the update", "update"},
        {"Thanks for the ", " update", "update"},
        {"Let me kn", "know if it works", "know if it works"},
        {"See you at ", "at 5.\nBest", "5."},
        {"Done.", "Done. , next steps", "next steps"},
        {"cafe", "Caf\u00E9 au lait", "au lait"},
        {"Hello!", "hello there", "hello there"},
        {"", "  Hi there \r\nBest", "Hi there"},
        {"", "line one\u2028line two", "line one"},
        // Folded lengths differ: the echo's extent is measured in the reply.
        {"Gro\u00DF", "GROSS und klein", "und klein"},
        {"Cafe\u0301 ", "caf\u00E9 au lait", "au lait"},
        {"Order 66", "66 was executed", "was executed"},
        {"Room 4", "4B is free", "4B is free"},
        {"", "", ""},
        {"Hi", "\n\nBest", "Best"},  // leading line breaks are white space before the reply
    };
    for (const auto& c : cases)
        EXPECT_EQ(SuggestionEngine::continuationTail(c.draft, c.response), c.ghost) << c.draft << " + " << c.response;
}

TEST(ResponseRestatesDraft, NeedsThreeWords) {
    // Two words even though the texts are equal: if the apostrophe split "don't", the draft would
    // count three words and this would turn true.
    EXPECT_FALSE(SuggestionEngine::responseRestatesDraft("don't go", "don't go"));
    EXPECT_FALSE(SuggestionEngine::responseRestatesDraft("3 cats", "3 cats"));
    EXPECT_FALSE(SuggestionEngine::responseRestatesDraft("hello there", "hello there"));
    // "teh" against "the" does not spoil the match, because the other three words agree in place.
    EXPECT_TRUE(SuggestionEngine::responseRestatesDraft("I think teh meeting", "I think the meeting went well"));
    // Three words are needed but not enough: the reply must also share the draft's wording.
    EXPECT_FALSE(SuggestionEngine::responseRestatesDraft("I think that", "Sounds great, see you later"));
}

class RestatementSplitTest : public ::testing::Test {
protected:
    // Words absent here, such as "teh", "yuo", "tomorow" and "recieve", are the misspelt ones. A
    // new test sentence needs its correct words in this list, or they count as misspelt too.
    std::shared_ptr<WordListSpellChecker> checker = std::make_shared<WordListSpellChecker>(
        "en", std::set<std::string>{"i", "think", "the", "meeting", "went", "well", "thanks", "will", "receive", "so",
                                    "see", "you", "tomorrow", "at", "then", "great", "news", "noon"});
    // Built from checker, so it has to stay declared after it.
    WordSpellCheck spelling{checker};

    std::optional<RestatementSplit> split(std::string_view draft, std::string_view reply) {
        return SuggestionEngine::restatementSplit(draft, reply, "en", spelling);
    }
};

TEST_F(RestatementSplitTest, CleanSplitFixesMisspeltWordsAndKeepsTheContinuation) {
    const auto s = split("I think teh meeting went well", "I think the meeting went well, thanks!");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->corrections, (std::vector<WritingIssue>{{"teh", "the", "typo", platform::Range{8, 3}}}));
    // The comma that closes the restated part is dropped, but the space after it stays, so the
    // ghost can be appended to the draft as it is.
    EXPECT_EQ(s->ghost, " thanks!");

    const auto pronoun = split("i think so", "I think so");
    ASSERT_TRUE(pronoun.has_value());
    // "i" is in the word list and still gets corrected: the lone pronoun is a special case of the
    // clean rule. The reply adds nothing more, which gives an empty ghost rather than no split.
    EXPECT_EQ(pronoun->corrections, (std::vector<WritingIssue>{{"i", "I", "typo", platform::Range{0, 1}}}));
    EXPECT_EQ(pronoun->ghost, "");
}

TEST_F(RestatementSplitTest, NoSplitWithoutAnEarlierFix) {
    // Only the last word changed: no clean split, and the rewrite rule needs two misspelt words.
    EXPECT_EQ(split("I will recieve", "I will receive"), std::nullopt);
    // A correctly spelt word replaced by another is no fix.
    EXPECT_EQ(split("I think the meeting went well", "I think a meeting went well"), std::nullopt);
    // A change of case other than "i" ends the clean rule.
    EXPECT_EQ(split("see you Tomorrow then", "See you tomorrow then"), std::nullopt);
    EXPECT_EQ(split("anything", "   \n "), std::nullopt);
    EXPECT_EQ(split("", "Hello"), std::nullopt);
}

TEST_F(RestatementSplitTest, RewriteSplitReplacesAMisspeltDraftWhole) {
    // "yuo" and "tomorow" supply the two misspelt words the rewrite rule needs, and "see" becoming
    // "See" keeps the clean rule from applying.
    const std::string draft = "see yuo tomorow at noon";
    const auto s = split(draft, "See you tomorrow at noon. Great news");
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->corrections.size(), 1u);
    EXPECT_EQ(s->corrections[0].word, draft);
    // The replacement runs through the end of the reply's first sentence, full stop included. What
    // follows becomes the ghost with its leading space.
    EXPECT_EQ(s->corrections[0].replacement, "See you tomorrow at noon.");
    EXPECT_EQ(s->corrections[0].reason, "rewrite");
    // The range covers the whole draft, 23 units. The byte count serves as the length because the
    // draft is plain ASCII.
    EXPECT_EQ(s->corrections[0].range, (platform::Range{0, static_cast<std::int64_t>(draft.size())}));
    EXPECT_EQ(s->ghost, " Great news");

    // The first words must be close.
    EXPECT_EQ(split("hallo yuo tomorow", "Goodbye you tomorrow"), std::nullopt);
    // Fewer than two misspelt words.
    EXPECT_EQ(split("see you tomorow at noon", "See you tomorrow at noon."), std::nullopt);
}
