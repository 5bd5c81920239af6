/*
 * Tests the word-level helpers of the engine: edit distance, fuzzy matching and alignment of word
 * lists, the cached check for complete words, and the guard against invented numbers. The
 * similarity limit bounds the distance a fuzzy match accepts, and fuzzy matches in turn decide
 * which words align. The spelling tests run over a fixed word list that counts its checks, so a
 * cache hit shows as an unchanged count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/engine/WordSpellCheck.hpp"
#include "WordListSpellChecker.hpp"

using marlow::engine::SuggestionEngine;
using marlow::engine::WordSpellCheck;
using marlow::engine::testing::WordListSpellChecker;

// Distances count whole characters as a reader sees them, not bytes or code points: the emoji with
// its skin tone is two code points but moves as one character. In "ca" to "abc", a swapped pair
// may not be edited again, which is why the result is 3.
TEST(WordTools, DamerauLevenshteinIsTheOptimalStringAlignment) {
    struct Case {
        std::string a, b;
        std::size_t distance;
    };
    const Case cases[] = {
        {"teh", "the", 1},
        {"ca", "abc", 3},  // the unrestricted distance would be 2
        {"", "abc", 3},
        {"abc", "", 3},
        {"kitten", "sitting", 3},
        {"color", "colour", 1},
        {"caf\u00E9", "cafe", 1},
        {"cafe\u0301", "caf\u00E9", 0},  // canonically equivalent characters are equal
        {"Teh", "teh", 1},              // case is not folded here
        {"\U0001F44D\U0001F3FDa", "a\U0001F44D\U0001F3FD", 1},  // one transposition of two characters
        {"same", "same", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(SuggestionEngine::damerauLevenshtein(c.a, c.b), c.distance) << c.a << "/" << c.b;
}

TEST(WordTools, SimilarityLimitAndFuzzyMatch) {
    // The expected values fit half the longer word's length, rounded down, with a floor of 2:
    // lengths 3 and 3 give 2, 7 and 7 give 3, and 8 and 1 give 4.
    EXPECT_EQ(SuggestionEngine::similarityLimit("teh", "the"), 2u);
    EXPECT_EQ(SuggestionEngine::similarityLimit("recieve", "receive"), 3u);
    EXPECT_EQ(SuggestionEngine::similarityLimit("ok", "okay"), 2u);
    EXPECT_EQ(SuggestionEngine::similarityLimit("wrld", "WORLDS"), 3u);
    EXPECT_EQ(SuggestionEngine::similarityLimit("abcdefgh", "x"), 4u);

    struct Case {
        std::string a, b;
        bool match;
    };
    // The limit itself still matches: "ok" and "okay" are 2 apart with a limit of 2. "cat" and
    // "dog" are 3 apart with the same limit and do not.
    const Case cases[] = {
        {"Cafe", "caf\u00E9", true},  // case and diacritics
        {"color", "colour", true},
        {"cat", "dog", false},
        {"went", "gone", false},
        {"has", "had", true},
        {"ok", "okay", true},
        {"a", "abcd", false},  // three apart in length, limit 2
        {"STRASSE", "stra\u00DFe", true},
    };
    for (const auto& c : cases) EXPECT_EQ(SuggestionEngine::wordsMatchFuzzily(c.a, c.b), c.match) << c.a << "/" << c.b;
}

// The result holds the number of aligned pairs and the index in the second list of the last one.
// With no pair the count is 0 and there is no index. "tomorow" aligns with "tomorrow" at index 2,
// giving 3 and 2.
TEST(WordTools, FuzzyWordLCS) {
    using A = SuggestionEngine::WordAlignment;
    EXPECT_EQ(SuggestionEngine::fuzzyWordLCS({"a"}, {}), A{});
    EXPECT_EQ(SuggestionEngine::fuzzyWordLCS({}, {"a"}), A{});
    EXPECT_EQ(SuggestionEngine::fuzzyWordLCS({"see", "you", "tomorow"}, {"see", "you", "tomorrow", "then"}), (A{3, 2}));
    EXPECT_EQ(SuggestionEngine::fuzzyWordLCS({"cat"}, {"dog"}), (A{0, std::nullopt}));
    // The last aligned pair gives the index, not the last word of b.
    EXPECT_EQ(SuggestionEngine::fuzzyWordLCS({"hello", "world"}, {"hello", "world", "again", "xyz"}), (A{2, 1}));
}

TEST(WordSpellCheck, UsesTheCheckersLanguageUnlessAnotherIsAsked) {
    auto checker = std::make_shared<WordListSpellChecker>("en_GB", std::set<std::string>{"colour", "the"});
    WordSpellCheck spelling(checker);
    EXPECT_TRUE(spelling.isCompleteWord("Colour"));
    EXPECT_EQ(checker->lastLanguage(), "en_GB");
    EXPECT_FALSE(spelling.isCompleteWord("teh", "en"));
    EXPECT_EQ(checker->lastLanguage(), "en_GB");  // "en_GB" begins with "en"
    // "de" is no prefix of "en_GB", so it reaches the checker as asked. The list holds one
    // language, so even a listed word counts as incomplete there.
    EXPECT_FALSE(spelling.isCompleteWord("the", "de"));
    EXPECT_EQ(checker->lastLanguage(), "de");
    EXPECT_TRUE(spelling.isCompleteWord("the", ""));  // an empty language is no request
}

TEST(WordSpellCheck, WithoutAnyLanguageEveryWordIsIncomplete) {
    auto checker = std::make_shared<WordListSpellChecker>("", std::set<std::string>{"the"});
    WordSpellCheck spelling(checker);
    EXPECT_FALSE(spelling.isCompleteWord("the"));
    // With no language to check in, the answer is false without the checker being called.
    EXPECT_EQ(checker->checks.load(), 0);
    // A missing checker gives the same answer, even when a language is asked for.
    EXPECT_FALSE(WordSpellCheck(nullptr).isCompleteWord("the", "en"));
}

TEST(WordSpellCheck, CachesPerLanguageAndLowerCasedWordAndEmptiesWhenFull) {
    // Distinct words of letters only: "waa", "wab", ...
    auto word = [](int i) { return std::string{'w', static_cast<char>('a' + i / 26), static_cast<char>('a' + i % 26)}; };
    auto checker = std::make_shared<WordListSpellChecker>("en", std::set<std::string>{word(0)});
    WordSpellCheck spelling(checker);
    EXPECT_TRUE(spelling.isCompleteWord("Waa"));
    // Both spellings lower-case to "waa", so the second is answered from the cache and the count
    // stays at 1.
    EXPECT_TRUE(spelling.isCompleteWord("WAA"));
    EXPECT_EQ(checker->checks.load(), 1);
    // Negative answers are cached too: these 255 words and "waa" make 256 entries, each checked
    // once.
    for (int i = 1; i < 256; ++i) EXPECT_FALSE(spelling.isCompleteWord(word(i)));
    EXPECT_EQ(checker->checks.load(), 256);
    EXPECT_TRUE(spelling.isCompleteWord(word(0)));  // still cached: 256 entries
    EXPECT_EQ(checker->checks.load(), 256);
    spelling.isCompleteWord(word(256));  // the 257th key empties the cache
    EXPECT_EQ(checker->checks.load(), 257);
    // Its entry went when the cache was emptied, so the word is checked once more and the count
    // rises from 257 to 258.
    EXPECT_TRUE(spelling.isCompleteWord(word(0)));
    EXPECT_EQ(checker->checks.load(), 258);
    // Another language is another key.
    EXPECT_FALSE(spelling.isCompleteWord(word(0), "de"));
    EXPECT_EQ(checker->checks.load(), 259);
}

// The threads share "alpha" and "beta" but also ask for 301 different "gamma" words, 303 distinct
// words in all. That is more than the 256 entries the cache holds, so they compete over more than
// plain hits.
TEST(WordSpellCheck, ConcurrentChecksAgree) {
    auto checker = std::make_shared<WordListSpellChecker>("en", std::set<std::string>{"alpha", "beta"});
    WordSpellCheck spelling(checker);
    // Atomic because the threads count mismatches at the same time; an assertion on the total
    // follows once they have ended.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const std::string w = (i % 3 == 0) ? "alpha" : (i % 3 == 1) ? "beta" : "gamma" + std::to_string(i + t);
                if (spelling.isCompleteWord(w) != (i % 3 != 2)) ++wrong;
            }
        });
    }
    // The threads use the locals above by reference, so they must end before the total is read and
    // the locals go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A number in the ghost is accepted if its digits appear as a number in the context or if its
// value is one above a number there. A single number that meets neither makes the whole ghost
// count as fabricated.
TEST(NumberGuard, FabricatedNumbers) {
    struct Case {
        std::string ghost, context;
        bool fabricates;
    };
    // Digit runs are compared as text first, so "007" does not equal "7", yet its value 7 is one
    // above 6. "13:30" gives 13 and 30, neither of which supports 3. The one-above rule still
    // holds for the largest signed 64-bit value, while longer numbers pass only when repeated
    // exactly.
    const Case cases[] = {
        {"see you at 3pm", "meet at 3?", false},
        {"see you at 3pm", "after 2 we go", false},  // 3 = 2 + 1
        {"see you at 3pm", "13:30", true},
        {"in 2027", "since 2026", false},
        {"in 2027", "since 2025", true},
        {"ticket 007", "ticket 7", true},  // "007" is not in the context and 6 is not either
        {"ticket 007", "ticket 6", false},
        {"thanks!", "whatever 12", false},
        {"call 5", "no digits here", true},
        {"\u0663 items", "", false},  // Arabic-Indic digit: no ASCII run
        {"3.50 each", "3 and 50", false},
        {"0 left", "nothing", true},
        {"code 12345678901234567890", "code 1234", true},
        {"code 12345678901234567890", "code 12345678901234567890", false},
        {"code 12345678901234567891", "code 12345678901234567890", true},  // too long to be one above
        {"9223372036854775807", "9223372036854775806", false},
        {"step 2 then 9", "step 1 and 8", false},
        {"step 2 then 9", "step 1 and 7", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SuggestionEngine::ghostFabricatesNumber(c.ghost, c.context), c.fabricates) << c.ghost << " / " << c.context;
}
