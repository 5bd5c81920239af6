/*
 * Supplies the text primitives behind the engine's comparisons: finding words, splitting lines,
 * lower-casing and fuzzy word equality. Fuzzy matching has two stages: prepareWord() folds a word
 * once and records its character boundaries and codes, then matchFuzzily() compares two prepared
 * words, with the cheap tests before the edit distance. Lengths and distances there count grapheme
 * clusters, not bytes. Found words and split lines are views, so the searched text must outlive
 * them.
 */
#include "MarlowCore/engine/EngineText.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace marlow::engine::detail {

namespace Text = platform::Text;

namespace {

// The callers keep the result in a static, so a pattern that fails to build stays null and is not
// tried again.
const platform::Regex* compiled(const char* pattern) {
    auto made = platform::Regex::make(pattern);
    if (!made) return nullptr;
    return new platform::Regex(std::move(*made));  // lives for the process
}

}  // namespace

// "don't" is one word, while "dogs'" gives "dogs", because a joiner needs a letter after it.
const platform::Regex* wordPattern() {
    static const platform::Regex* pattern = compiled(R"((?:\p{L}\p{M}*)+(?:['\x{2019}](?:\p{L}\p{M}*)+)*)");
    return pattern;
}

// Here a straight apostrophe separates: "don't" typed with one gives "don" and "t".
const platform::Regex* curlyWordPattern() {
    static const platform::Regex* pattern = compiled(R"((?:\p{L}\p{M}*)+(?:[\x{2018}\x{2019}](?:\p{L}\p{M}*)+)*)");
    return pattern;
}

std::vector<Word> findWords(const platform::Regex& pattern, std::string_view text) {
    std::vector<Word> words;
    for (const auto& m : pattern.allMatches(text)) {
        const auto bytes = m.bytes();
        words.push_back(Word{text.substr(bytes.location, bytes.length), bytes, m.utf16()});
    }
    return words;
}

// Copies the texts, so the result no longer depends on the searched text.
std::vector<std::string> wordTexts(const std::vector<Word>& words) {
    std::vector<std::string> out;
    out.reserve(words.size());
    for (const auto& w : words) out.emplace_back(w.text);
    return out;
}

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::vector<std::string_view> splitAtLineFeeds(std::string_view text) {
    return Text::components(text, std::string_view("\n"));
}

std::vector<std::string_view> splitAtLineBreaks(std::string_view text) {
    return Text::components(text, Text::CharacterSet::newlines);
}

std::string joinedLines(const std::vector<std::string_view>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string joinedLines(const std::vector<std::string>& lines) { return Text::joined(lines, "\n"); }

// ASCII is already in NFC and skips that step. Normalising must follow lower-casing: J with a
// combining caron has no single-scalar form, but its lower-case form composes to U+01F0.
std::string lowerForm(std::string_view text) {
    std::string lower = Text::lowercased(text);
    if (std::all_of(lower.begin(), lower.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return lower;
    return Text::nfc(lower);
}

// Matching bytes are not enough: "x" followed by a combining acute does not begin with "x", since
// the mark belongs to the same character.
bool beginsWithNFC(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    // Returning here also keeps the reads of the next byte and of `prefix.back()` within bounds.
    if (prefix.size() == text.size() || prefix.empty()) return true;
    // A following ASCII byte starts a new character unless it ends a CR LF pair; otherwise ask
    // where the characters break.
    const char next = text[prefix.size()];
    if (static_cast<unsigned char>(next) < 0x80) return !(next == '\n' && prefix.back() == '\r');
    return Text::isGraphemeBoundary(text, prefix.size());
}

bool equalIgnoringCaseAndDiacritics(std::string_view a, std::string_view b) {
    return Text::equals(a, b, Text::CompareOptions::caseInsensitive | Text::CompareOptions::diacriticInsensitive);
}

bool containsASCIIIgnoringCase(std::string_view text, std::string_view needle) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                          [&](char a, char b) { return lower(a) == lower(b); });
    // An empty needle counts as found, even in an empty text, where the search returns the end.
    return it != text.end() || needle.empty();
}

PreparedWord prepareWord(std::string_view word) {
    PreparedWord w;
    w.lower = lowerForm(word);
    w.caseDiacriticFolded =
        Text::folded(word, Text::CompareOptions::caseInsensitive | Text::CompareOptions::diacriticInsensitive);
    w.diacriticFolded = Text::folded(w.lower, Text::CompareOptions::diacriticInsensitive);
    w.bare.reserve(w.diacriticFolded.size());
    // Works byte by byte: the UTF-8 bytes of U+2019 cannot match from the middle of another
    // character. "don't" becomes "dont" with either apostrophe.
    for (std::size_t i = 0; i < w.diacriticFolded.size();) {
        if (w.diacriticFolded[i] == '\'') {
            ++i;
        } else if (w.diacriticFolded.compare(i, 3, "\u2019") == 0) {
            i += 3;
        } else {
            w.bare += w.diacriticFolded[i++];
        }
    }
    // ASCII without CR: every byte is a character.
    if (std::all_of(w.lower.begin(), w.lower.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; })) {
        w.bounds.resize(w.lower.size() + 1);
        for (std::size_t i = 0; i <= w.lower.size(); ++i) w.bounds[i] = static_cast<std::uint32_t>(i);
    } else {
        for (auto b : Text::graphemeBoundaries(w.lower)) w.bounds.push_back(static_cast<std::uint32_t>(b));
    }
    // Boundaries include both ends: "cat" has 0, 1, 2, 3 and so length 3. An empty word takes the
    // ASCII branch, which gives the single boundary 0 and length 0.
    w.length = w.bounds.size() - 1;
    w.encodeCharacters();
    return w;
}

void PreparedWord::encodeCharacters() {
    codes.clear();
    codes.reserve(bounds.size());
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const std::string_view c = character(i);
        std::size_t length = 0;
        const char32_t first = Text::scalarAt(c, 0, &length);
        // A scalar is at most 0x10FFFF, so it never has the top bit that marks a hash.
        if (length == c.size()) {
            codes.push_back(static_cast<std::uint32_t>(first));
        } else {
            codes.push_back(0x80000000u | static_cast<std::uint32_t>(std::hash<std::string_view>{}(c) & 0x7FFFFFFFu));
        }
    }
}

std::vector<PreparedWord> prepareWords(const std::vector<std::string_view>& words) {
    std::vector<PreparedWord> out;
    out.reserve(words.size());
    for (auto w : words) out.push_back(prepareWord(w));
    return out;
}

// Counts insertions, deletions, substitutions and swaps of neighbours, each costing 1: "form" to
// "from" is 1. With an empty word the distance is the other's length, returned even above `cap`.
std::size_t cappedDistance(const PreparedWord& a, const PreparedWord& b, std::size_t cap) {
    const std::size_t n = a.length, m = b.length;
    if (n == 0) return m;
    if (m == 0) return n;
    // Three rows of the table: i-2, i-1 and i.
    thread_local std::vector<std::size_t> buffer;
    buffer.assign(3 * (m + 1), 0);
    std::size_t* twoBack = buffer.data();
    std::size_t* previous = twoBack + (m + 1);
    std::size_t* current = previous + (m + 1);
    // Row 0: reaching the first j characters of `b` from nothing takes j insertions.
    for (std::size_t j = 0; j <= m; ++j) previous[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        current[0] = i;
        std::size_t rowMin = current[0];
        for (std::size_t j = 1; j <= m; ++j) {
            const bool same = a.sameCharacter(i - 1, b, j - 1);
            std::size_t d = std::min({previous[j - 1] + (same ? 0 : 1), current[j - 1] + 1, previous[j] + 1});
            // A swap of neighbours continues from the cell two rows and two columns back, which is
            // why a third row is kept.
            if (i > 1 && j > 1 && !same && a.sameCharacter(i - 1, b, j - 2) && a.sameCharacter(i - 2, b, j - 1))
                d = std::min(d, twoBack[j - 2] + 1);
            current[j] = d;
            rowMin = std::min(rowMin, d);
        }
        // Every later cell comes from this row or the one before it, never below their minimum.
        if (rowMin > cap && i > 1) {
            std::size_t previousMin = *std::min_element(previous, previous + m + 1);
            if (previousMin > cap) return cap + 1;
        }
        // Rotates the three rows without copying. After the last turn the finished row is
        // `previous`, where the result is read.
        std::size_t* recycled = twoBack;
        twoBack = previous;
        previous = current;
        current = recycled;
    }
    return previous[m];
}

// Half the longer length, rounded down, but 2 for words under 4 characters: lengths 7 and 5 give
// 3.
std::size_t similarityLimit(std::size_t lengthA, std::size_t lengthB) {
    const std::size_t l = std::max(lengthA, lengthB);
    return l < 4 ? 2 : l / 2;
}

// The folded test comes first because the distance runs on lower forms that keep their accents,
// where "café" and "cafe" are 1 apart.
bool matchFuzzily(const PreparedWord& a, const PreparedWord& b) {
    if (a.caseDiacriticFolded == b.caseDiacriticFolded) return true;
    const std::size_t limit = similarityLimit(a.length, b.length);
    const std::size_t gap = a.length > b.length ? a.length - b.length : b.length - a.length;
    // The distance is at least the difference in length, so this skips the table: "cat" and
    // "catalog" have limit 3 and gap 4.
    if (gap > limit) return false;
    return cappedDistance(a, b, limit) <= limit;
}

std::string format2(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

// Each call compiles a new pattern, so callers should hold the result in a static, as the emoji
// patterns do.
const platform::Regex* regex(const char* pattern, platform::RegexOptions options) {
    auto made = platform::Regex::make(pattern, options);
    return made ? new platform::Regex(std::move(*made)) : nullptr;  // lives for the process
}

}  // namespace marlow::engine::detail
