/*
 * Pins how a completion is joined to the text already typed. Pairs of draft and completion go
 * through SuggestionEngine's static helpers: dedupeBoundary gives the ghost plus an optional
 * replacement of the draft's tail, while the checks for restated and repeated text and for the
 * space between words are also called directly. Where spelling decides, the answer comes from the
 * fixture's small word list, so the expected values hold for that list.
 */
#include <gtest/gtest.h>

#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/engine/WordSpellCheck.hpp"
#include "tests/MarlowCore/engine/WordListSpellChecker.hpp"

using marlow::engine::CompletionResult;
using marlow::engine::SuggestionEngine;
using marlow::engine::WordSpellCheck;
using marlow::engine::testing::WordListSpellChecker;

namespace {

class BoundaryDedupeTest : public ::testing::Test {
protected:
    // The list steers the outcomes: "will", "hello" and "something" are in it so that "wi" + "ll",
    // "hel" + "lo" and "some" + "thing" spell a word, while "hel" and "Zz" are left out. Adding or
    // removing a word can flip a case.
    std::shared_ptr<WordListSpellChecker> checker = std::make_shared<WordListSpellChecker>(
        "en", std::set<std::string>{"i", "will", "be", "there", "thanks", "for", "the", "update", "see", "you", "at",
                                    "cafe", "tomorrow", "think", "we", "should", "must", "go", "great", "idea", "let's",
                                    "do", "it", "please", "find", "report", "attached", "let", "me", "hello", "lo",
                                    "am", "happy", "new", "york", "world", "so", "wi", "ll", "some", "thing",
                                    "something", "we'll"});
    // Built from checker, so it must stay declared after it: members are initialised in
    // declaration order.
    WordSpellCheck spelling{checker};

    CompletionResult accepted(std::string ghost, std::ptrdiff_t suffix = 0, std::string replacement = "") {
        CompletionResult r;
        r.ghost = std::move(ghost);
        r.replaceSuffixLen = suffix;
        r.replacement = std::move(replacement);
        return r;
    }
};

}  // namespace

TEST_F(BoundaryDedupeTest, TheJoinWithTheDraft) {
    struct Case {
        const char* draft;
        const char* completion;
        CompletionResult expected;
    };
    // A repeated word is cut from the completion ("the" + "the update." leaves " update."), and a
    // half-typed one is finished ("wi" + "will" leaves "ll"). When the spelling differs in case or
    // accent, the 4 characters of "cafe" are replaced by "Café", even if no ghost is left.
    const Case cases[] = {
        {"Thanks for the", "the update.", accepted(" update.")},
        {"I wi", "will be there", accepted("ll be there")},
        {"see you at the cafe", "Café tomorrow", accepted(" tomorrow", 4, "Café")},
        {"I think we should", "I think we must go", CompletionResult::empty()},
        {"Thanks for the", "Thanks for the update", accepted(" update")},
        {"Great idea.\n", "idea. Let's do it", accepted("Let's do it")},
        {"Please find the report attached. Let me", "the report attached", CompletionResult::empty()},
        {"See you", "   \n ", CompletionResult::empty()},
        {"I am", "happy", accepted(" happy")},
        {"See you at the ", "cafe", accepted("cafe")},
        {"I think", "think so", accepted(" so")},
        {"at the CAFE", "café", accepted("", 4, "café")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.draft) + " + " + c.completion);
        EXPECT_EQ(SuggestionEngine::dedupeBoundary(c.draft, c.completion, "en", spelling), c.expected);
    }
}

TEST_F(BoundaryDedupeTest, WrongWordContinuationsAreRejectedOnlyWithALanguage) {
    // "hel" + "xyz" is no word and "hel" is no finished word either.
    EXPECT_EQ(SuggestionEngine::dedupeBoundary("Say hel", "xyzzy there", "en", spelling), CompletionResult::empty());
    EXPECT_EQ(SuggestionEngine::dedupeBoundary("Say hel", "xyzzy there", std::nullopt, spelling), accepted("xyzzy there"));
    // After a line break the ghost must not continue the last word of the line above.
    EXPECT_EQ(SuggestionEngine::dedupeBoundary("some\n", "thing", "en", spelling), CompletionResult::empty());
    EXPECT_EQ(SuggestionEngine::dedupeBoundary("some\n", "thing", std::nullopt, spelling), accepted("thing"));
}

TEST_F(BoundaryDedupeTest, RestatementAndRepeats) {
    EXPECT_TRUE(SuggestionEngine::isRestatedDraft("I think we should", "I think we must go"));
    EXPECT_FALSE(SuggestionEngine::isRestatedDraft("I think we should", "I think we should go"));
    EXPECT_FALSE(SuggestionEngine::isRestatedDraft("I think", "I thought"));  // a word cut short does not count
    EXPECT_TRUE(SuggestionEngine::isRestatedDraft("I  think   so", "i THINK sure"));
    EXPECT_FALSE(SuggestionEngine::isRestatedDraft("a", "a b"));
    EXPECT_TRUE(SuggestionEngine::ghostRepeatsDraft("Please find the  report\nattached", " the REPORT attached "));
    EXPECT_FALSE(SuggestionEngine::ghostRepeatsDraft("Please find the report attached", "report attached"));
}

TEST_F(BoundaryDedupeTest, WordBoundaries) {
    struct Case {
        const char* draft;
        const char* ghost;
        const char* expected;
    } cases[] = {
        {"hel", " lo there", "lo there"}, {"I am", "happy", " happy"}, {"Hello,", "world", " world"},
        {"New", " York", " York"},         {"wi", "ll", "ll"},         {"I am ", "happy", "happy"},
        {"Zz", "qq", "qq"},
    };
    // A space is dropped where the halves spell a word ("hel" + " lo" is "hello") and added after
    // a finished word or a comma.
    for (const auto& c : cases)
        EXPECT_EQ(SuggestionEngine::ensureWordBoundary(c.draft, c.ghost, "en", spelling), c.expected) << c.draft;
}
