/*
 * Measures how close two words are and aligns two word lists by approximate matches. Words are
 * brought into a prepared form before they are compared; the list alignment prepares each word
 * once and then tests every pair in a table. Nothing is kept between calls.
 */
#include <algorithm>

#include "MarlowCore/engine/EngineText.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"

namespace marlow::engine {

using namespace detail;

std::size_t SuggestionEngine::damerauLevenshtein(std::string_view a, std::string_view b) {
    // Callers lower-case the words; the distance compares characters as they are (canonically
    // equivalent characters are equal), without folding case.
    PreparedWord pa, pb;
    pa.lower = platform::Text::nfc(a);
    pb.lower = platform::Text::nfc(b);
    for (auto* w : {&pa, &pb}) {
        for (auto bound : platform::Text::graphemeBoundaries(w->lower)) w->bounds.push_back(static_cast<std::uint32_t>(bound));
        // The boundaries include both ends of the word, one more than it has characters.
        w->length = w->bounds.size() - 1;
        w->encodeCharacters();
    }
    // An edit distance cannot exceed the length of the longer word, so this cap never cuts the
    // result short.
    return cappedDistance(pa, pb, std::max(pa.length, pb.length));
}

std::size_t SuggestionEngine::similarityLimit(std::string_view a, std::string_view b) {
    return detail::similarityLimit(characterCount(lowerForm(a)), characterCount(lowerForm(b)));
}

bool SuggestionEngine::wordsMatchFuzzily(std::string_view a, std::string_view b) {
    return matchFuzzily(prepareWord(a), prepareWord(b));
}

SuggestionEngine::WordAlignment SuggestionEngine::fuzzyWordLCS(const std::vector<std::string>& a,
                                                               const std::vector<std::string>& b, Language) {
    if (a.empty() || b.empty()) return {};
    const auto pa = prepareWords({a.begin(), a.end()});
    const auto pb = prepareWords({b.begin(), b.end()});
    const std::size_t n = a.size(), m = b.size();
    const std::size_t width = m + 1;
    // L has an extra zero row and column for the empty prefixes; M has none, hence its indices are
    // one lower.
    std::vector<std::uint32_t> L((n + 1) * width, 0);
    std::vector<std::uint8_t> M(n * m, 0);
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            if (matchFuzzily(pa[i - 1], pb[j - 1])) {
                M[(i - 1) * m + (j - 1)] = 1;
                L[i * width + j] = L[(i - 1) * width + (j - 1)] + 1;
            } else {
                L[i * width + j] = std::max(L[(i - 1) * width + j], L[i * width + j - 1]);
            }
        }
    }
    WordAlignment result;
    result.length = L[n * width + m];
    // Walk back; the first aligned pair met is the last one in order.
    std::size_t i = n, j = m;
    while (i > 0 && j > 0) {
        if (M[(i - 1) * m + (j - 1)] && L[i * width + j] == L[(i - 1) * width + (j - 1)] + 1) {
            result.lastBIndex = j - 1;
            break;
        }
        // On a tie the walk steps back in a and keeps the position in b. With no match at all it
        // ends at an edge and lastBIndex is left as constructed.
        if (L[(i - 1) * width + j] >= L[i * width + j - 1]) --i;
        else --j;
    }
    return result;
}

}  // namespace marlow::engine
