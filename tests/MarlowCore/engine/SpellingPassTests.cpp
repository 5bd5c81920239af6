/*
 * Checks how the spelling pass gathers words it must not report and how it then runs a check with
 * them. The ignored words come from the user's name and from a context of "sender|message" rows.
 * The check gives them to a document it opens in the checker, picks a language with the
 * recognizer's help, and closes the document again. Fakes record each step, so the tests can
 * compare languages, ignored words and document counts.
 */
#include <gtest/gtest.h>

#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "tests/MarlowCore/engine/LanguageFakes.hpp"

using marlow::engine::SuggestionEngine;
using marlow::engine::testing::DocumentSpellChecker;
using marlow::engine::testing::TableLanguageRecognizer;
using Words = std::vector<std::string>;

// The result is sorted. Single letters are dropped, so "J", "A" and "I" vanish, and a curly
// apostrophe splits a name: "O’Neil" leaves just "Neil". The words of the context's own labels are
// not taken as names.
TEST(SpellingPass, IgnoredWordsAreNamesAndCapitalisedContextWords) {
    struct Case {
        const char* context;
        const char* userName;
        Words expected;
    } cases[] = {
        {"SENDER|MESSAGE\nAnna-Lena Berg|see you\n[USER]|ok", "Sam O'Neil", {"Anna-Lena", "Berg", "O'Neil", "Sam"}},
        {"Dr. J Smith|hi", "", {"Dr", "Smith"}},
        {"A|I think Tuesday works", "", {"Tuesday"}},
        {"Bo|hi", "O’Neil", {"Bo", "Neil"}},
        {"CONTEXT RAW SKIP User x", "", {}},
        {"Émile|Ça va", "", {"Ça", "Émile"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SuggestionEngine::spellIgnoredWords(c.context, c.userName), c.expected) << c.context;
}

// The header, the [USER] row and a row without a bar add nothing. Names are split at spaces, and
// unlike the ignored words, single letters and repeats stay.
TEST(SpellingPass, SenderNamesKeepTheirOrderAndDuplicates) {
    EXPECT_EQ(SuggestionEngine::extractSenderNames("SENDER|MESSAGE\n Dr. J  Smith |hi\n[USER]|yo\nJ|again\nno bar"),
              (Words{"Dr.", "J", "Smith", "J"}));
}

TEST(SpellingPass, TheCheckIgnoresNamesInItsOwnDocumentAndAlwaysClosesIt) {
    DocumentSpellChecker checker;
    checker.current = "en_US";
    checker.available = {"en_US", "de_DE"};
    checker.dictionaries["en_US"] = {"see", "you", "soon"};
    checker.dictionaries["de"] = {"bis", "bald"};
    TableLanguageRecognizer recognizer;
    recognizer.table["bis bald Sigrun"] = {"de"};
    // The checker offers no French, so this text falls back to "en_US", where neither word is
    // known.
    recognizer.table["bis bald"] = {"fr"};

    const std::string context = "SENDER|MESSAGE\nSigrun|hey";
    // "Sigrun" is in no dictionary; the text passes because the context names her as a sender. The
    // same text with an empty context fails below.
    EXPECT_FALSE(SuggestionEngine::hasSpellingErrors("see you soon Sigrun", context, "Sam", checker, recognizer));
    EXPECT_EQ(checker.lastIgnored, (Words{"Sam", "Sigrun"}));
    EXPECT_TRUE(SuggestionEngine::hasSpellingErrors("see you soon Sigrun", "", "Sam", checker, recognizer));
    EXPECT_TRUE(SuggestionEngine::hasSpellingErrors("see yuo soon", context, "Sam", checker, recognizer));

    // The text's own language when the checker has it ("de" within "de_DE"), else the checker's.
    EXPECT_FALSE(SuggestionEngine::hasSpellingErrors("bis bald Sigrun", context, "", checker, recognizer));
    EXPECT_EQ(checker.checkedLanguages.back(), "de");
    EXPECT_TRUE(SuggestionEngine::hasSpellingErrors("bis bald", context, "", checker, recognizer));
    EXPECT_EQ(checker.checkedLanguages.back(), "en_US");

    const int checks = checker.checks;
    EXPECT_FALSE(SuggestionEngine::hasSpellingErrors("", context, "", checker, recognizer));
    EXPECT_EQ(checker.checks, checks);
    // Five checks with text plus the one with empty text make six: the empty text opens a document
    // too, although nothing is checked in it.
    EXPECT_EQ(checker.opened.size(), 6u);
    EXPECT_EQ(checker.closed, checker.opened);
    EXPECT_EQ(checker.openDocuments(), 0u);
}
