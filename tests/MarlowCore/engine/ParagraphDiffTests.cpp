/*
 * Fixes the results of SuggestionEngine's static text helpers, which compare what a user typed
 * with what a model wrote. The diff yields corrections to typed words and a ghost to append; the
 * other helpers judge whether a reply restates the draft, pick its best line, and find the
 * paragraph or sentence at the caret. Ranges and carets count UTF-16 units, while comparison works
 * on whole words and accepts canonically equal spellings. Tables of cases fix exact results, and
 * generated text checks that ranges cut out the right words.
 */
#include <gtest/gtest.h>

#include <random>

#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "platform/foundation/Text.hpp"

using marlow::engine::SuggestionEngine;
using marlow::engine::WritingIssue;
using platform::Range;

namespace {

// The location already includes the paragraph's offset, and an empty replacement stands for a word
// the model left out.
WritingIssue typo(std::string word, std::string replacement, std::size_t location, std::size_t length) {
    return WritingIssue{std::move(word), std::move(replacement), "typo", platform::Range{static_cast<std::int64_t>(location), static_cast<std::int64_t>(length)}};
}

}  // namespace

TEST(ParagraphDiff, WordCorrectionsAndGhosts) {
    using Diff = SuggestionEngine::ParagraphDiff;
    struct Case {
        std::string existing, final;
        // Where the paragraph starts in the whole text; it is added to each range, so "Teh" at 0
        // with offset 2 is expected at {2, 3}.
        std::size_t offset;
        Diff expected;
    };
    // The ghost continues from what is typed: "kn" is a prefix of "know", so "ow if it works"
    // remains, and a space already typed is not offered twice. Words missing from the model's text
    // become corrections with an empty replacement, such as "and" at 20. A model text that is
    // empty or has no words gives neither corrections nor a ghost.
    const Case cases[] = {
        {"Teh cat", "The cat", 2, {{typo("Teh", "The", 2, 3)}, ""}},
        // "went" and "gone" are too far apart to align; the full stop after the last word is new text.
        {"I has went home yesterday", "I had gone home yesterday.", 0, {{typo("has", "had", 2, 3)}, "."}},
        {"hello wrld", "Hello world", 0, {{typo("wrld", "world", 6, 4)}, ""}},
        {"i think so", "I think so", 0, {{typo("i", "I", 0, 1)}, ""}},
        {"cafe au lait", "caf\u00E9 au lait", 0, {{typo("cafe", "caf\u00E9", 0, 4)}, ""}},
        {"dont worry", "don't worry", 0, {{typo("dont", "don't", 0, 4)}, ""}},
        {"dont worry", "don\u2019t worry", 0, {{typo("dont", "don\u2019t", 0, 4)}, ""}},
        {"Let me kn", "Let me know if it works", 0, {{}, "ow if it works"}},
        {"Thanks for the", "Thanks for the update!", 0, {{}, " update!"}},
        {"Thanks for the ", "Thanks for the update!", 0, {{}, "update!"}},
        {"Thanks for the\u00A0", "Thanks for the \u00A0 update!", 0, {{}, "update!"}},
        {"See you tomorow.", "See you tomorrow.", 0, {{typo("tomorow", "tomorrow", 8, 7)}, ""}},
        {"I went to the store and bought milk", "I went to the store.", 0,
         {{typo("and", "", 20, 3), typo("bought", "", 24, 6), typo("milk", "", 31, 4)}, ""}},
        {"", "Hi there  ", 0, {{}, "Hi there"}},
        {"abc def", "", 0, {}},
        {"abc def", "123 !!", 0, {}},
        // The user is still typing the last word: a longer model word is no issue.
        {"I will be ther", "I will be there soon", 0, {{}, "e soon"}},
        // A change of case alone is no issue, except for "i".
        {"HELLO there", "Hello there", 0, {{}, ""}},
        // Only the last typed word may be a prefix still being typed.
        {"The ca sat", "The cat sat", 0, {{typo("ca", "cat", 4, 2)}, ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SuggestionEngine::paragraphDiff(c.existing, c.final, c.offset), c.expected)
            << c.existing << " → " << c.final;
    }
}

TEST(ParagraphDiff, RealignsToTheExactWord) {
    // The walk back pairs "the" with the later "them" (a prefix match); the exact "the" before it
    // takes its place, so no issue is raised for a word the model kept.
    const auto diff = SuggestionEngine::paragraphDiff("send the form today", "send the them form today", 0);
    // "them" is new but stands between kept words, so it is neither a correction nor a ghost, as
    // the ghost holds only text after the last typed word.
    EXPECT_TRUE(diff.corrections.empty());
    EXPECT_EQ(diff.ghost, "");
}

TEST(ParagraphDiff, RangesCountUTF16UnitsBeforeTheTypo) {
    const std::string emoji = "\U0001F600";  // two UTF-16 units
    struct Case {
        std::string existing, final;
        std::size_t offset;
        WritingIssue issue;
    };
    // The emoji is two units plus a space, so "teh" starts at 3. Three CJK characters and a space
    // after offset 10 give 14. Decomposed "Céline" takes seven units instead of six, which moves
    // "teh" to 14; decomposed "café" takes five and moves it to 6.
    const Case cases[] = {
        {emoji + " teh cat", emoji + " the cat", 0, typo("teh", "the", 3, 3)},
        {"\u65E5\u672C\u8A9E teh cat", "\u65E5\u672C\u8A9E the cat", 10, typo("teh", "the", 14, 3)},
        // Decomposed input: a letter keeps its combining mark, so the word is whole and its range
        // covers the mark; a canonically equal model word is no change.
        {"Ce\u0301line a dit teh", "C\u00E9line a dit the", 0, typo("teh", "the", 14, 3)},
        {"cafe\u0301 teh", "caf\u00E9 the", 0, typo("teh", "the", 6, 3)},
    };
    for (const auto& c : cases) {
        const auto diff = SuggestionEngine::paragraphDiff(c.existing, c.final, c.offset);
        ASSERT_EQ(diff.corrections.size(), 1u) << c.existing;
        EXPECT_EQ(diff.corrections[0], c.issue) << c.existing;
        // Filler of the offset's length stands in for the text before the paragraph, so the range
        // can be cut from the full text.
        const std::string text = std::string(c.offset, 'x') + c.existing;
        EXPECT_EQ(platform::Text::slice16(text, *diff.corrections[0].range), c.issue.word);
    }
    // A decomposed word the model wrote precomposed with another accent is one word, one issue.
    const auto accent = SuggestionEngine::paragraphDiff("Ce\u0300line", "C\u00E9line", 0);
    // A combining mark split from its letter would show up here as more than one issue.
    ASSERT_EQ(accent.corrections.size(), 1u);
    // Length 7 counts the combining mark; without it the correction would leave a stray accent
    // behind.
    EXPECT_EQ(accent.corrections[0], typo("Ce\u0300line", "C\u00E9line", 0, 7));
}

TEST(ParagraphDiff, EveryRangeSlicesItsWordOverGeneratedText) {
    // Paragraphs of words, emoji (surrogate pairs), CJK and decomposed letters; the model's version
    // changes some words. Every issue's range must cut exactly its word out of the paragraph.
    const std::vector<std::string> vocabulary = {
        "the", "cat", "recieve", "receive", "caf\u00E9", "cafe\u0301", "na\u00EFve", "don't", "\u65E5\u672C",
        "\U0001F600", "\U0001F44D\U0001F3FD", "\U0001F469\u200D\U0001F4BB", "wrld", "world", "\u00DF", "STRASSE",
        "\U00010400\U00010428", "Ab\u0301c"};
    // The seed is fixed and mt19937's sequence is set by the C++ standard. Taking remainders
    // instead of using a library distribution keeps the generated text the same on all platforms.
    std::mt19937 random(20261217);
    for (int round = 0; round < 200; ++round) {
        std::string existing, final;
        const int words = 1 + static_cast<int>(random() % 30);
        for (int i = 0; i < words; ++i) {
            const std::string& w = vocabulary[random() % vocabulary.size()];
            // About one word in four is drawn again, and the new draw may be the same word, so
            // some of these are no change.
            const std::string& v = (random() % 4 == 0) ? vocabulary[random() % vocabulary.size()] : w;
            const char* separator = (random() % 5 == 0) ? ", " : " ";
            existing += w + separator;
            // About one word in seven is missing from the model's text, which exercises dropped
            // words and an empty final.
            if (random() % 7 != 0) final += v + separator;
        }
        // Half of the rounds lose the last character, so paragraphs end in a space, a comma or the
        // word itself.
        if (random() % 2) existing.pop_back();
        const std::size_t offset = random() % 5;
        const std::string text = std::string(offset, '-') + existing;
        const auto diff = SuggestionEngine::paragraphDiff(existing, final, offset);
        for (const auto& issue : diff.corrections) {
            ASSERT_TRUE(issue.range.has_value());
            EXPECT_EQ(platform::Text::slice16(text, *issue.range), issue.word) << existing << " → " << final;
        }
        // These ranges point into the model's text and not the typed one, so they are cut from
        // final without the offset.
        for (const auto& range : SuggestionEngine::correctedWordRanges(existing, final)) {
            const auto slice = platform::Text::slice16(final, range);
            // A slice shorter than its range would mean that the range runs past the end of the
            // text.
            EXPECT_EQ(platform::Text::utf16Length(slice), range.length) << final;
            // The end may not fall inside a grapheme, for example between "e" and its combining
            // accent or between joined emoji.
            EXPECT_TRUE(platform::Text::isGraphemeBoundary(final, platform::Text::byteOffset(final, range.end())));
        }
    }
}

// A change of case alone is marked here, as in "hello" to "Hello" at {0, 5}, although
// paragraphDiff() raises no issue for it. "gone" in place of "went" is marked as well, at {6, 4}.
// A final without words and an unchanged text give no ranges.
TEST(CorrectedWordRanges, MarksChangedAndNewWords) {
    using Ranges = std::vector<platform::Range>;
    EXPECT_EQ(SuggestionEngine::correctedWordRanges("hello", "Hello there"), (Ranges{{0, 5}, {6, 5}}));
    EXPECT_EQ(SuggestionEngine::correctedWordRanges("I has went home", "I had gone home"), (Ranges{{2, 3}, {6, 4}}));
    EXPECT_EQ(SuggestionEngine::correctedWordRanges("", "Hi you"), (Ranges{{0, 2}, {3, 3}}));
    EXPECT_EQ(SuggestionEngine::correctedWordRanges("anything", "!!"), Ranges{});
    EXPECT_EQ(SuggestionEngine::correctedWordRanges("same words", "same words"), Ranges{});
    EXPECT_EQ(SuggestionEngine::correctedWordRanges("cafe\u0301 ok", "caf\u00E9 ok"), Ranges{});
    const std::string emoji = "\U0001F600 ";
    EXPECT_EQ(SuggestionEngine::correctedWordRanges(emoji + "teh", emoji + "the"), (Ranges{{3, 3}}));
}

// A draft without words counts as restated by whatever text is given, while a draft with words is
// not restated by a final that has none.
TEST(ParagraphRestates, ByShareOfAlignedWords) {
    EXPECT_TRUE(SuggestionEngine::paragraphRestates("123 !!", "anything"));
    EXPECT_FALSE(SuggestionEngine::paragraphRestates("The quick brown fox jumps", "A fast red fox leaps over"));
    EXPECT_TRUE(SuggestionEngine::paragraphRestates("I think teh meeting went well", "I think the meeting went well, thanks!"));
    EXPECT_FALSE(SuggestionEngine::paragraphRestates("hello there", "12 34"));
    // Three of five words (0.6) is enough.
    EXPECT_TRUE(SuggestionEngine::paragraphRestates("one two three four five", "one two three xx yy"));
    // Two of five words (0.4) is too few, so the limit lies above 0.4 and no higher than 0.6.
    EXPECT_FALSE(SuggestionEngine::paragraphRestates("one two three four five", "one two xx yy zz"));
}

// The line sharing the most with the draft wins, even with a typo and "5" for "five". A draft
// without words falls back to the first line. Trailing white space is cut, but where a single line
// has text the leading line feeds and spaces are kept.
TEST(SelectParagraph, PicksTheBestMatchingLine) {
    EXPECT_EQ(SuggestionEngine::selectParagraph("see you at five tomorow", "Sure!\n\nSee you at 5 tomorrow"),
              "See you at 5 tomorrow");
    EXPECT_EQ(SuggestionEngine::selectParagraph("x", "\n\n  Only line  \n\n"), "\n\n  Only line");
    EXPECT_EQ(SuggestionEngine::selectParagraph("123", "First line  \nSecond line"), "First line");
    // Equal scores: the first line wins; lines without words are not scored.
    EXPECT_EQ(SuggestionEngine::selectParagraph("hello", "hello a\n!!!\nhello b"), "hello a");
    EXPECT_EQ(SuggestionEngine::selectParagraph("good morning", "42\nGood morning all"), "Good morning all");
}

// The last field is the caret's distance from the paragraph start: caret 4 in a paragraph that
// starts at 3 gives 1. Carets outside the text are clamped, so 100 becomes 8 and -5 becomes 0. A
// CR LF pair counts as one break of two units, and U+2028 ends a paragraph too.
TEST(CaretParagraph, AroundTheCaret) {
    using P = SuggestionEngine::CaretParagraph;
    EXPECT_EQ(SuggestionEngine::currentParagraph("ab\ncd\nef", 4), (P{{3, 2}, "cd", 1}));
    EXPECT_EQ(SuggestionEngine::currentParagraph("ab\ncd\nef", 100), (P{{6, 2}, "ef", 2}));
    EXPECT_EQ(SuggestionEngine::currentParagraph("ab\ncd\nef", -5), (P{{0, 2}, "ab", 0}));
    EXPECT_EQ(SuggestionEngine::currentParagraph("ab\r\ncd", 4), (P{{4, 2}, "cd", 0}));
    EXPECT_EQ(SuggestionEngine::currentParagraph("\U0001F600a\u2028b", 3), (P{{0, 3}, "\U0001F600a", 3}));
    EXPECT_EQ(SuggestionEngine::currentParagraph("", 0), (P{{0, 0}, "", 0}));

    using D = SuggestionEngine::DraftParagraph;
    // The draft paragraph is the last one, returned with its UTF-16 start; after a final line feed
    // it is empty and starts at the end of the text.
    EXPECT_EQ(SuggestionEngine::draftParagraphSplit("Hi\n\U0001F600 there"), (D{"\U0001F600 there", 3}));
    EXPECT_EQ(SuggestionEngine::draftParagraphSplit("single"), (D{"single", 0}));
    EXPECT_EQ(SuggestionEngine::draftParagraphSplit("ends\n"), (D{"", 5}));

    // The caret's paragraph still begins with the analysed text, so typing on after it keeps the
    // result usable; the edit to "The cat" below does not.
    EXPECT_TRUE(SuggestionEngine::analysisStillValid("x\nTeh cat sat", 12, "Teh cat"));
    EXPECT_TRUE(SuggestionEngine::analysisStillValid("Teh cat", 7, "Teh cat"));
    EXPECT_FALSE(SuggestionEngine::analysisStillValid("The cat", 7, "Teh cat"));
}

// When nothing follows the last sentence end, the sentence itself is returned, as with "Done.". A
// CJK full stop needs no space after it, and a closing quote after the mark belongs to the
// finished sentence.
TEST(TrailingSentence, WhatFollowsTheLastSentenceEnd) {
    EXPECT_EQ(SuggestionEngine::trailingSentence("Hi there. How are"), "How are");
    EXPECT_EQ(SuggestionEngine::trailingSentence("Done."), "Done.");
    EXPECT_EQ(SuggestionEngine::trailingSentence("\u4F60\u597D\u3002\u518D\u89C1"), "\u518D\u89C1");
    EXPECT_EQ(SuggestionEngine::trailingSentence("He said \"Stop!\" and left"), "and left");
    EXPECT_EQ(SuggestionEngine::trailingSentence("One. Two? Three"), "Three");
    EXPECT_EQ(SuggestionEngine::trailingSentence("no end here"), "no end here");
}

// The ghost must stand at the end of the final text, apart from trailing white space; elsewhere
// the result is nullopt. An empty ghost returns the text untouched, spaces included. The match is
// taken from the end, so "aaa" without "aa" leaves "a". In the last case the decomposed ending is
// one unit longer than the ghost, so the cut must follow the matched text and not the ghost's
// length.
TEST(CommittedFromFinal, TheTypedPartBeforeTheGhost) {
    EXPECT_EQ(SuggestionEngine::committedFromFinal("Hello world  ", "world"), "Hello ");
    EXPECT_EQ(SuggestionEngine::committedFromFinal("Hello world  ", "there"), std::nullopt);
    EXPECT_EQ(SuggestionEngine::committedFromFinal("Hello world  ", ""), "Hello world  ");
    EXPECT_EQ(SuggestionEngine::committedFromFinal("world hello", "world"), std::nullopt);
    EXPECT_EQ(SuggestionEngine::committedFromFinal("aaa", "aa"), "a");
    EXPECT_EQ(SuggestionEngine::committedFromFinal("Un cafe\u0301", "caf\u00E9"), "Un ");
}
