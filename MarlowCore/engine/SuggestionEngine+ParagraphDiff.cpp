/*
 * Compares what the user typed with the model's version, word by word, and finds the paragraph or
 * sentence to compare. Both texts are cut into words with prepared forms, align pairs the words
 * up, and the pairs become corrections, changed ranges or a ghost continuation. Ranges and carets
 * are counted in UTF-16 units while the strings are UTF-8, so offsets are converted before a
 * string is cut. The remaining functions split drafts at line breaks, choose the matching line of
 * a reply and check whether an earlier analysis still fits.
 */
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "MarlowCore/engine/EngineText.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"

namespace marlow::engine {

using namespace detail;
namespace Text = platform::Text;

namespace {

// The two lists run in parallel: words[i] and forms[i] must describe the same word, since align
// takes its sizes from forms and its distinct numbers from words.
struct WordsOf {
    std::vector<Word> words;
    std::vector<PreparedWord> forms;
};

WordsOf wordsOf(const platform::Regex& pattern, std::string_view text) {
    WordsOf w;
    w.words = findWords(pattern, text);
    std::vector<std::string_view> texts;
    texts.reserve(w.words.size());
    for (const auto& word : w.words) texts.push_back(word.text);
    w.forms = prepareWords(texts);
    return w;
}

// The shorter string is tried as the beginning of the longer, so the order of the arguments does
// not matter. "the" agrees with "then" this way, which is why paragraphDiff later looks for an
// exact word.
bool beginsEitherWay(const std::string& a, const std::string& b) {
    return a.size() <= b.size() ? beginsWithNFC(b, a) : beginsWithNFC(a, b);
}

// The cheap clause both tests share: equal lower forms, or one begins with the other.
bool lowerFormsAgree(const PreparedWord& x, const PreparedWord& y) { return beginsEitherWay(x.lower, y.lower); }

// Words under three characters never match fuzzily; they have to pass one of the other clauses.
bool fuzzyClause(const PreparedWord& x, const PreparedWord& y) {
    return x.length >= 3 && y.length >= 3 && matchFuzzily(x, y);
}

// Whether a typed word and a corrected word count as the same word for the corrected ranges.
bool rangeTest(const PreparedWord& x, const PreparedWord& y) { return lowerFormsAgree(x, y) || fuzzyClause(x, y); }

// The same for a paragraph and the model's version of it: diacritics and apostrophes may differ.
bool paragraphTest(const PreparedWord& x, const PreparedWord& y) {
    if (lowerFormsAgree(x, y)) return true;
    if (beginsEitherWay(x.diacriticFolded, y.diacriticFolded)) return true;
    // The size test lets this rule fire only where a bare form differs in length from its folded
    // form, that is, where making it bare changed the word.
    if (x.bare == y.bare && (x.bare.size() != x.diacriticFolded.size() || y.bare.size() != y.diacriticFolded.size()))
        return true;
    return fuzzyClause(x, y);
}

using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

// Each word's number among the distinct words of its list: prose repeats its words, so the word
// tests run once per distinct pair instead of once per cell.
std::vector<std::uint32_t> distinctIndices(const std::vector<Word>& words, std::size_t& distinct) {
    std::unordered_map<std::string_view, std::uint32_t> seen;
    std::vector<std::uint32_t> out;
    out.reserve(words.size());
    // The size is read before the insertion, so a new word gets the next free number and a
    // repeated one keeps its first: "the cat the dog" gives 0, 1, 0, 2.
    for (const auto& w : words) out.push_back(seen.try_emplace(w.text, static_cast<std::uint32_t>(seen.size())).first->second);
    distinct = seen.size();
    return out;
}

// A longest alignment of the two word lists under `test`, as (existing, final) index pairs in
// text order. Every distinct pair is tested once; the walk back reuses the answers.
template <class Test>
Pairs align(const WordsOf& e, const WordsOf& f, Test test) {
    const auto& existing = e.forms;
    const auto& final = f.forms;
    const std::size_t n = existing.size(), m = final.size();
    std::size_t distinctE = 0, distinctF = 0;
    const auto idE = distinctIndices(e.words, distinctE);
    const auto idF = distinctIndices(f.words, distinctF);
    // -1 means not tested yet, 0 no, 1 yes. Sharing an answer between repeats holds only while the
    // test depends on nothing but the word's own text.
    std::vector<std::int8_t> answers(distinctE * distinctF, -1);
    const std::size_t width = m + 1;
    // T[i * width + k] is the longest alignment of the first i existing and first k final words.
    // Row 0 and column 0 stay zero as the base case. Time and memory grow with n times m.
    std::vector<std::uint32_t> T((n + 1) * width, 0);
    std::vector<std::uint8_t> same(n * m, 0);
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t k = 1; k <= m; ++k) {
            auto& answer = answers[idE[i - 1] * distinctF + idF[k - 1]];
            if (answer < 0) answer = test(existing[i - 1], final[k - 1]) ? 1 : 0;
            if (answer) {
                same[(i - 1) * m + (k - 1)] = 1;
                T[i * width + k] = T[(i - 1) * width + (k - 1)] + 1;
            } else {
                T[i * width + k] = std::max(T[(i - 1) * width + k], T[i * width + k - 1]);
            }
        }
    }
    Pairs pairs;
    std::size_t i = n, k = m;
    // Walks from the far corner, so a word that could pair with several is given the latest one.
    // On a tie between the neighbours the existing word is skipped first.
    while (i > 0 && k > 0) {
        if (same[(i - 1) * m + (k - 1)] && T[i * width + k] == T[(i - 1) * width + (k - 1)] + 1) {
            pairs.emplace_back(i - 1, k - 1);
            --i;
            --k;
        } else if (T[(i - 1) * width + k] < T[i * width + k - 1]) {
            --k;
        } else {
            --i;
        }
    }
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
}

WritingIssue issueFor(const Word& word, std::string replacement, std::size_t offset) {
    // The word's range is relative to its paragraph; the offset moves it into the whole text. A
    // word at 4 in a paragraph starting at 10 is reported at 14.
    return WritingIssue{std::string(word.text), std::move(replacement), "typo",
                        platform::Range{word.utf16.location + static_cast<std::int64_t>(offset), word.utf16.length}};
}

bool lastCharacterIsWhitespace(std::string_view text) {
    if (text.empty()) return false;
    return Text::isWhitespace(Text::suffixGraphemes(text, 1));
}

// The paragraph around a caret, in UTF-16 units.
struct ParagraphBounds {
    std::size_t start = 0, end = 0, caret = 0;
};

bool isNewlineUnit(char16_t u) { return isLineBreak(static_cast<char32_t>(u)); }

// The bounds leave out the line breaks themselves. In "ab\ncd" a caret at 3 gives 3 to 5, and a
// caret at 2, just before the break, gives 0 to 2.
ParagraphBounds paragraphAround(const std::u16string& units, std::ptrdiff_t c) {
    const std::size_t length = units.size();
    ParagraphBounds b;
    // A caret outside the text is clamped to its nearest end, so start <= caret <= end holds for
    // the callers that subtract.
    b.caret = c < 0 ? 0 : std::min(static_cast<std::size_t>(c), length);
    b.start = 0;
    if (std::min(static_cast<std::ptrdiff_t>(length), c) >= 1) {
        for (std::size_t i = b.caret; i > 0; --i) {
            if (isNewlineUnit(units[i - 1])) {
                b.start = i;
                break;
            }
        }
    }
    b.end = length;
    for (std::size_t i = b.caret; i < length; ++i) {
        if (isNewlineUnit(units[i])) {
            b.end = i;
            break;
        }
    }
    return b;
}

}  // namespace

// Returns corrections to words the user typed, and a ghost only when every typed word up to the
// last is accounted for. Unaligned words before the last pair are passed over without a
// correction.
SuggestionEngine::ParagraphDiff SuggestionEngine::paragraphDiff(std::string_view existing, std::string_view final,
                                                                std::size_t leadingUTF16Offset, Language) {
    const platform::Regex* pattern = wordPattern();
    if (!pattern) return {};
    const WordsOf e = wordsOf(*pattern, existing);
    const WordsOf f = wordsOf(*pattern, final);
    // With no word typed yet there is nothing to correct, so the whole reply becomes the ghost.
    if (e.words.empty()) return {{}, std::string(trimmedTrailingWhitespace(final))};
    if (f.words.empty()) return {};

    Pairs pairs = align(e, f, paragraphTest);
    // Where the fuzzy alignment skipped over the exact word, move the pair onto it.
    std::ptrdiff_t previousFinal = -1;
    for (auto& [ei, fi] : pairs) {
        // For "the" against "the then" the walk back pairs "the" with "then"; this moves the pair
        // to the exact "the". Searching only after the previous pair's word keeps the pairs in
        // ascending order.
        for (std::size_t k = static_cast<std::size_t>(previousFinal + 1); k < fi; ++k) {
            if (f.forms[k].lower == e.forms[ei].lower) {
                fi = k;
                break;
            }
        }
        previousFinal = static_cast<std::ptrdiff_t>(fi);
    }
    // A reply that shares no word with the paragraph yields neither corrections nor a ghost.
    if (pairs.empty()) return {};

    const std::size_t last = e.words.size() - 1;
    // True when only whitespace follows the last typed word, so the text can still be continued
    // there.
    const bool openEnd = trimmedTrailingWhitespace(existing.substr(e.words.back().bytes.end())).empty();
    const auto [le, lf] = pairs.back();

    ParagraphDiff diff;
    for (const auto& [ei, fi] : pairs) {
        const Word& x = e.words[ei];
        const Word& y = f.words[fi];
        const PreparedWord& xf = e.forms[ei];
        const PreparedWord& yf = f.forms[fi];
        if (Text::equals(x.text, y.text)) continue;
        // The user is still typing the last word.
        if (ei == last && openEnd && beginsWithNFC(yf.lower, xf.lower)) continue;
        if (equalIgnoringCaseAndDiacritics(x.text, y.text)) {
            // Diacritics count; a change of case alone only for the pronoun "I".
            const bool caseOnly = xf.lower == yf.lower;
            // "Hello" against "hello" is skipped and "i" against "I" is reported; "cafe" against
            // "café" has different lower forms and is reported too.
            if (caseOnly && !(xf.lower == "i" && y.text == "I")) continue;
        }
        diff.corrections.push_back(issueFor(x, std::string(y.text), leadingUTF16Offset));
    }

    if (le < last) {
        // Words after the last aligned one are replaced by the model's words in their place.
        for (std::size_t j = 0; j < last - le; ++j) {
            // Pairs the leftovers by position. When the model's words run out, the replacement is
            // empty and the typed word is marked for removal.
            const Word& x = e.words[le + 1 + j];
            const std::size_t k = lf + 1 + j;
            std::string y = k < f.words.size() ? std::string(f.words[k].text) : std::string();
            if (!Text::equals(x.text, y)) diff.corrections.push_back(issueFor(x, std::move(y), leadingUTF16Offset));
        }
        return diff;
    }
    if (!openEnd) return diff;

    // The continuation the model wrote after the user's last word, including the rest of a word
    // the user is still typing.
    const Word& lastFinal = f.words[lf];
    std::size_t start16 = lastFinal.utf16.end();
    // For a typed "tomor" and a final "tomorrow" the ghost starts five units into the final word
    // and supplies "row". Otherwise it starts after the whole word.
    if (beginsWithNFC(f.forms[lf].lower, e.forms[le].lower) && e.forms[le].length < f.forms[lf].length)
        start16 = lastFinal.utf16.location + Text::utf16Length(e.words[le].text);
    // Both steps round forward, so the ghost does not begin inside a character.
    const std::size_t startByte =
        Text::graphemeBoundaryAtOrAfter(final, Text::byteOffset(final, start16, Text::Snap::up));
    std::string_view ghost = final.substr(std::min(startByte, final.size()));
    // The typed text already ends in whitespace, so the model's leading spaces would double it.
    // The no-break space takes two bytes in UTF-8; line breaks are left in place.
    if (lastCharacterIsWhitespace(existing)) {
        while (true) {
            if (ghost.starts_with(" ")) ghost.remove_prefix(1);
            else if (ghost.starts_with("\u00A0")) ghost.remove_prefix(2);
            else break;
        }
    }
    diff.ghost = std::string(trimmedTrailingWhitespace(ghost));
    return diff;
}

// The ranges refer to the corrected text, not the typed one. "teh cat" against "the cat" gives
// only the range of "the", location 0 and length 3.
std::vector<platform::Range> SuggestionEngine::correctedWordRanges(std::string_view typed, std::string_view corrected,
                                                                    Language) {
    const platform::Regex* pattern = wordPattern();
    if (!pattern) return {};
    const WordsOf c = wordsOf(*pattern, corrected);
    std::vector<platform::Range> ranges;
    if (c.words.empty()) return ranges;
    const WordsOf t = wordsOf(*pattern, typed);
    if (t.words.empty()) {
        for (const auto& w : c.words) ranges.push_back(w.utf16);
        return ranges;
    }
    std::vector<std::optional<std::size_t>> alignedTyped(c.words.size());
    for (const auto& [ti, ci] : align(t, c, rangeTest)) alignedTyped[ci] = ti;
    for (std::size_t k = 0; k < c.words.size(); ++k) {
        const auto& typedIndex = alignedTyped[k];
        // A corrected word without a typed partner is new, and one whose partner is spelled
        // differently was changed; both are marked.
        if (!typedIndex || !Text::equals(t.words[*typedIndex].text, c.words[k].text)) ranges.push_back(c.words[k].utf16);
    }
    return ranges;
}

bool SuggestionEngine::paragraphRestates(std::string_view existing, std::string_view final, Language language) {
    const platform::Regex* pattern = curlyWordPattern();
    if (!pattern) return true;
    const auto e = wordTexts(findWords(*pattern, existing));
    if (e.empty()) return true;
    const auto f = wordTexts(findWords(*pattern, final));
    if (f.empty()) return false;
    const auto alignment = fuzzyWordLCS(e, f, language);
    // The share is taken of the existing words alone, so a long continuation does not lower it.
    // Four typed words need 2.4, hence three aligned.
    return static_cast<double>(alignment.length) >= 0.6 * static_cast<double>(e.size());
}

std::string SuggestionEngine::selectParagraph(std::string_view matching, std::string_view reply, Language language) {
    std::vector<std::string_view> kept;
    for (auto line : splitAtLineFeeds(reply))
        if (!trimmedSpaces(line).empty()) kept.push_back(line);
    // With at most one non-blank line there is no choice to make, so the reply is returned whole
    // apart from trailing whitespace.
    if (kept.size() < 2) return std::string(trimmedTrailingWhitespace(reply));
    const platform::Regex* pattern = wordPattern();
    if (!pattern) return std::string(trimmedTrailingWhitespace(kept.front()));
    const auto wanted = wordTexts(findWords(*pattern, matching));
    if (wanted.empty()) return std::string(trimmedTrailingWhitespace(kept.front()));

    std::string_view best = kept.front();
    // Starting below zero lets the first line with words win even at score 0, and the strict
    // comparison below keeps the earlier line on a tie.
    double bestScore = -1;
    for (auto line : kept) {
        const auto words = wordTexts(findWords(*pattern, line));
        if (words.empty()) continue;
        const double score = static_cast<double>(fuzzyWordLCS(wanted, words, language).length) /
                             static_cast<double>(wanted.size());
        if (score > bestScore) {
            best = line;
            bestScore = score;
        }
    }
    return std::string(trimmedTrailingWhitespace(best));
}

SuggestionEngine::DraftParagraph SuggestionEngine::draftParagraphSplit(std::string_view draft) {
    const std::u16string units = Text::toUTF16(draft);
    // The caret is put at the end, so this takes the last paragraph; a draft ending in a line
    // break gives an empty one.
    const auto b = paragraphAround(units, static_cast<std::ptrdiff_t>(units.size()));
    return {std::string(Text::slice16(draft, b.start, b.end)), b.start};
}

std::string SuggestionEngine::trailingSentence(std::string_view text) {
    // The first group of marks needs whitespace after it, so "3.5" is not split; the second, such
    // as the ideographic full stop, does not. "Hi. How" leaves "How", while "Hi." has no match and
    // is returned whole.
    static const auto pattern = platform::Regex::make(
        "[.!?][)\\]\"'\\x{201D}\\x{2019}\\x{FF09}\\x{300D}\\x{300F}]*\\s+"
        "|[\\x{3002}\\x{FF01}\\x{FF1F}\\x{061F}\\x{0964}][)\\]\"'\\x{201D}\\x{2019}\\x{FF09}\\x{300D}\\x{300F}]*\\s*");
    if (!pattern) return std::string(text);
    const auto matches = pattern->allMatches(text);
    if (matches.empty()) return std::string(text);
    return std::string(text.substr(matches.back().bytes().end()));
}

SuggestionEngine::CaretParagraph SuggestionEngine::currentParagraph(std::string_view text, std::ptrdiff_t caretUTF16) {
    const std::u16string units = Text::toUTF16(text);
    const auto b = paragraphAround(units, caretUTF16);
    // The returned caret is relative to the paragraph's start, in UTF-16 units.
    return {platform::Range{static_cast<std::int64_t>(b.start), static_cast<std::int64_t>(b.end - b.start)}, std::string(Text::slice16(text, b.start, b.end)),
            b.caret - b.start};
}

bool SuggestionEngine::analysisStillValid(std::string_view fullText, std::ptrdiff_t caretUTF16,
                                          std::string_view analyzedParagraph) {
    // The user may have typed on at the end of the analysed paragraph.
    return Text::hasPrefix(currentParagraph(fullText, caretUTF16).text, analyzedParagraph);
}

std::optional<std::string> SuggestionEngine::committedFromFinal(std::string_view finalText, std::string_view ghost) {
    if (ghost.empty()) return std::string(finalText);
    // paragraphDiff trims the end of its ghost, so the final text must be trimmed too before the
    // suffix can match.
    const std::string_view trimmed = trimmedTrailingWhitespace(finalText);
    // The last occurrence of the ghost must end the trimmed text, which makes it a suffix.
    const auto match = Text::matchSuffix(trimmed, ghost);
    // "See you soon" with the ghost "soon" gives "See you " with its space. A final text that does
    // not end in the ghost gives nothing.
    if (!match) return std::nullopt;
    return std::string(trimmed.substr(0, match->location));
}

}  // namespace marlow::engine
