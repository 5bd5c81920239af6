#pragma once
// Text helpers shared by the engine's topic files. Not part of the engine's interface.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Range.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::engine::detail {

// One word match: its text (a view into the searched text) and where it lies.
struct Word {
    std::string_view text;
    platform::Text::ByteRange bytes;
    platform::Range utf16;
};

// Words of the engine's text comparisons: runs of letters joined by a straight apostrophe or
// U+2019. A letter keeps the combining marks that follow it, so a word never ends inside a
// character (decomposed "é" is one letter, not "e" and a break). Nullptr when it cannot be built.
const platform::Regex* wordPattern();
// The same with U+2018 or U+2019 as joiners (not the straight apostrophe).
const platform::Regex* curlyWordPattern();
// Every match of a word pattern, left to right.
std::vector<Word> findWords(const platform::Regex& pattern, std::string_view text);
std::vector<std::string> wordTexts(const std::vector<Word>& words);

// A letter or a number, judged on the character's first scalar.
inline bool isLetterOrNumber(std::string_view character) {
    return platform::Text::isLetter(character) || platform::Text::isNumber(character);
}
// The first line of a context that is a website observation rather than a conversation.
inline constexpr std::string_view websiteObservationHeader = "WEBSITE_OBSERVATION\n";

// Line breaks: U+000A to U+000D, U+0085, U+2028, U+2029.
bool isLineBreak(char32_t scalar);

// Trimming. "Spaces" are the space separators and the tab; "white space" adds the line breaks.
inline std::string_view trimmedSpaces(std::string_view text) {
    return platform::Text::trimmed(text, platform::Text::CharacterSet::whitespaces);
}
inline std::string_view trimmedWhitespace(std::string_view text) {
    return platform::Text::trimmed(text, platform::Text::CharacterSet::whitespacesAndNewlines);
}
inline std::string_view trimmedTrailingWhitespace(std::string_view text) {
    return platform::Text::trimmedEnd(text, platform::Text::CharacterSet::whitespacesAndNewlines);
}
inline std::string_view trimmedLeadingWhitespace(std::string_view text) {
    return platform::Text::trimmedStart(text, platform::Text::CharacterSet::whitespacesAndNewlines);
}

// Splitting at U+000A only / at every single line-break character (CR LF gives an empty piece).
std::vector<std::string_view> splitAtLineFeeds(std::string_view text);
std::vector<std::string_view> splitAtLineBreaks(std::string_view text);
std::string joinedLines(const std::vector<std::string_view>& lines);
std::string joinedLines(const std::vector<std::string>& lines);

// Character counts (grapheme clusters).
inline std::size_t characterCount(std::string_view text) { return platform::Text::graphemeCount(text); }
// The same, signed, for budget arithmetic.
inline std::ptrdiff_t chars(std::string_view text) { return std::ptrdiff_t(platform::Text::graphemeCount(text)); }
// The count as a log line writes it.
inline std::string characterCountText(std::string_view text) { return std::to_string(characterCount(text)); }
// A number with two decimals ("%.2f"), for log lines.
std::string format2(double value);
// A pattern compiled once for the process (never freed); nullptr when it does not compile.
const platform::Regex* regex(const char* pattern, platform::RegexOptions options = platform::RegexOptions::none);

// The lower-case form in NFC, so that byte comparison of two lower forms is comparison by
// canonical equivalence.
std::string lowerForm(std::string_view text);
// Whether `text` begins with `prefix` at a character boundary (both in NFC).
bool beginsWithNFC(std::string_view text, std::string_view prefix);

// Equal ignoring case and diacritics (the platform comparison with both options, no locale).
bool equalIgnoringCaseAndDiacritics(std::string_view a, std::string_view b);

// The text as given, ASCII case folded (for finding ASCII markers in any letter case).
bool containsASCIIIgnoringCase(std::string_view text, std::string_view asciiNeedle);

// A word prepared once for many comparisons (alignment tables compare every pair).
struct PreparedWord {
    std::string lower;                // lower-cased, NFC
    std::string caseDiacriticFolded;  // folded ignoring case and diacritics (the platform comparison)
    std::string diacriticFolded;      // the lower form without diacritics
    std::string bare;                 // the diacritic-folded form without apostrophes (' and U+2019)
    std::size_t length = 0;           // characters of the lower form
    std::vector<std::uint32_t> bounds;  // character boundaries in `lower`, 0 … lower.size()
    // One code per character: the scalar of a one-scalar character; a hash with the top bit set
    // for longer ones, whose equality is then confirmed on the text.
    std::vector<std::uint32_t> codes;

    std::string_view character(std::size_t i) const {
        return std::string_view(lower).substr(bounds[i], bounds[i + 1] - bounds[i]);
    }
    bool sameCharacter(std::size_t i, const PreparedWord& other, std::size_t j) const {
        return codes[i] == other.codes[j] && (codes[i] < 0x80000000u || character(i) == other.character(j));
    }
    // Fills `codes` from `lower` and `bounds`.
    void encodeCharacters();
};
PreparedWord prepareWord(std::string_view word);
std::vector<PreparedWord> prepareWords(const std::vector<std::string_view>& words);

// Optimal-string-alignment distance of the lower forms; any value above `cap` may come back as
// cap + 1 (the computation stops once the distance cannot stay within it).
std::size_t cappedDistance(const PreparedWord& a, const PreparedWord& b, std::size_t cap);
std::size_t similarityLimit(std::size_t lengthA, std::size_t lengthB);
// Equal ignoring case and diacritics, or within the similarity limit in length and distance.
bool matchFuzzily(const PreparedWord& a, const PreparedWord& b);

}  // namespace marlow::engine::detail
