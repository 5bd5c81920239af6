/*
 * Compares a model's reply with the draft it should continue. continuationTail works on plain
 * text: it strips an echoed draft or echoed last word and keeps one line of what is left.
 * responseRestatesDraft only answers yes or no, while restatementSplit turns a reply that repeats
 * the draft with fixes into corrections plus the ghost text after them, trying a strict
 * word-by-word reading before a looser alignment. The word-based functions report no restatement
 * when wordPattern gives no pattern.
 */
#include "MarlowCore/engine/EngineText.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/engine/WordSpellCheck.hpp"

namespace marlow::engine {

using namespace detail;
namespace Text = platform::Text;

namespace {

// After an echo: leading white space, then any of ",.;:", then white space again.
std::string_view trimAfterEcho(std::string_view text) {
    text = trimmedLeadingWhitespace(text);
    // The boundary test leaves a mark in place when a combining character is attached to it, so no
    // grapheme is cut in half. The four marks are ASCII, so removing one byte removes the whole
    // mark.
    while (!text.empty() && (text[0] == ',' || text[0] == '.' || text[0] == ';' || text[0] == ':') &&
           Text::isGraphemeBoundary(text, 1))
        text.remove_prefix(1);
    return trimmedLeadingWhitespace(text);
}

// The run of letters and numbers at the end / start of a text.
std::string_view trailingAlphanumerics(std::string_view text) {
    std::size_t start = text.size();
    while (start > 0) {
        // start - 1 lies inside the previous grapheme, and the call moves back to where that
        // grapheme begins. For "call 42b" the walk stops at the space and gives "42b".
        const std::size_t previous = Text::graphemeBoundaryAtOrBefore(text, start - 1);
        if (!isLetterOrNumber(text.substr(previous, start - previous))) break;
        start = previous;
    }
    return text.substr(start);
}

std::string_view leadingAlphanumerics(std::string_view text) {
    std::size_t end = 0;
    Text::forEachGrapheme(text, [&](std::string_view g, std::size_t offset) {
        if (!isLetterOrNumber(g)) return false;
        // end is the byte just past the last accepted grapheme; it stays 0, and the result empty,
        // when the first one is no letter or number.
        end = offset + g.size();
        return true;
    });
    return text.substr(0, end);
}

// The text before its first line break.
std::string_view beforeFirstLineBreak(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(text, i, &length);
        if (isLineBreak(c)) return text.substr(0, i);
        // A length of zero would leave i in place and loop forever, so at least one byte is
        // skipped.
        i += length ? length : 1;
    }
    return text;
}

std::optional<RestatementSplit> cleanRestatementSplit(std::string_view draft, std::string_view comp,
                                                      SuggestionEngine::Language language, WordSpellCheck& spelling) {
    const platform::Regex* pattern = wordPattern();
    if (!pattern) return std::nullopt;
    const auto d = findWords(*pattern, draft);
    const auto c = findWords(*pattern, comp);
    const std::size_t n = d.size();
    // A completion with fewer words cannot cover the draft, and this check also keeps c[i] in
    // range below.
    if (n == 0 || c.size() < n) return std::nullopt;

    RestatementSplit split;
    bool earlierIssue = false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto dw = d[i].text, cw = c[i].text;
        if (Text::equals(dw, cw)) continue;
        if (!equalIgnoringCaseAndDiacritics(dw, cw)) {
            // A real fix: a misspelt word replaced by a close, correctly spelt one.
            const std::string dl = lowerForm(dw), cl = lowerForm(cw);
            const bool accepted = !spelling.isCompleteWord(dw, language) && spelling.isCompleteWord(cw, language) &&
                                  SuggestionEngine::damerauLevenshtein(dl, cl) <= SuggestionEngine::similarityLimit(dw, cw);
            if (!accepted) return std::nullopt;
        } else if (!(lowerForm(dw) == "i" && cw == "I")) {
            // A pair that differs only in case or accents, such as "paris" and "Paris", is
            // refused; the lone "i" is the one exception.
            return std::nullopt;
        }
        split.corrections.push_back(WritingIssue{std::string(dw), std::string(cw), "typo", d[i].utf16});
        if (i + 1 < n) earlierIssue = true;
    }
    // A change of the last word alone is no restatement.
    if (!earlierIssue) return std::nullopt;
    if (c.size() > n) {
        // The ghost starts at the first word after the n paired ones, so whatever stands between
        // them is dropped and a single space is put in its place.
        const auto rest = trimmedTrailingWhitespace(comp.substr(c[n].bytes.location));
        if (!rest.empty()) split.ghost = " " + std::string(rest);
    }
    return split;
}

// The looser reading: the first words must be alike, the draft needs at least two misspelt words,
// and half of its words must align. It yields one correction that replaces the whole draft.
std::optional<RestatementSplit> rewriteRestatementSplit(std::string_view draft, std::string_view comp,
                                                        SuggestionEngine::Language language, WordSpellCheck& spelling) {
    const platform::Regex* pattern = wordPattern();
    if (!pattern) return std::nullopt;
    const auto cWords = findWords(*pattern, comp);
    const auto d = wordTexts(findWords(*pattern, draft));
    const auto c = wordTexts(cWords);
    if (d.size() < 2 || c.empty()) return std::nullopt;

    if (!equalIgnoringCaseAndDiacritics(d[0], c[0])) {
        const std::string d0 = lowerForm(d[0]), c0 = lowerForm(c[0]);
        const std::size_t limit = SuggestionEngine::similarityLimit(d0, c0);
        const std::size_t ld = characterCount(d0), lc = characterCount(c0);
        // The difference in length is the least the edit distance can be, so this cheap test
        // spares the full computation. The smaller is taken from the larger because the sizes are
        // unsigned and would wrap.
        if ((ld > lc ? ld - lc : lc - ld) > limit) return std::nullopt;
        if (SuggestionEngine::damerauLevenshtein(d0, c0) > limit) return std::nullopt;
    }
    std::size_t misspelt = 0;
    for (const auto& w : d)
        if (lowerForm(w) != "i" && !spelling.isCompleteWord(w, language)) ++misspelt;
    if (misspelt < 2) return std::nullopt;

    const auto alignment = SuggestionEngine::fuzzyWordLCS(d, c, language);
    // Of 5 draft words, 3 aligned ones pass (0.6) and 2 do not (0.4). Without the casts, integer
    // division would turn every partial match into 0.
    if (!alignment.lastBIndex ||
        static_cast<double>(alignment.length) / static_cast<double>(d.size()) < 0.5)
        return std::nullopt;

    // k is the first completion word after the last aligned one: text before it replaces the
    // draft, text from it on becomes the ghost. When no such word exists, the whole completion is
    // the head.
    const std::size_t k = *alignment.lastBIndex + 1;
    std::string_view head = comp;
    std::string ghost;
    if (k < cWords.size()) {
        const std::size_t start = cWords[k].bytes.location;
        head = trimmedTrailingWhitespace(comp.substr(0, start));
        const auto rest = trimmedTrailingWhitespace(comp.substr(start));
        if (!rest.empty()) ghost = " " + std::string(rest);
    }
    // A head equal to the draft would be a correction that changes nothing.
    if (head.empty() || Text::equals(head, draft)) return std::nullopt;
    RestatementSplit split;
    split.corrections.push_back(
        WritingIssue{std::string(draft), std::string(head), "rewrite", platform::Range{0, static_cast<std::int64_t>(Text::utf16Length(draft))}});
    split.ghost = std::move(ghost);
    return split;
}

}  // namespace

// Draft "See you at 5" with the reply "5, maybe later" gives "maybe later": the whole draft does
// not match, but the last word does. An empty draft skips both tests, so its reply is only trimmed
// and cut to one line.
std::string SuggestionEngine::continuationTail(std::string_view draft, std::string_view response) {
    std::string_view reply = trimmedLeadingWhitespace(response);
    const std::string_view trimmed = trimmedTrailingWhitespace(draft);
    const auto options = Text::CompareOptions::caseInsensitive | Text::CompareOptions::diacriticInsensitive;

    std::optional<Text::ByteRange> wholeEcho;
    if (!trimmed.empty()) wholeEcho = Text::matchPrefix(reply, trimmed, options);
    if (wholeEcho) {
        // The cut uses the end of the match in the reply, not the draft's size, because a match
        // that ignores accents can span another number of bytes, as with "cafe" and "café".
        reply = trimAfterEcho(reply.substr(wholeEcho->end()));
    } else {
        // The model repeated only the draft's last word (or number).
        const auto tail = trailingAlphanumerics(trimmed);
        const auto lead = leadingAlphanumerics(reply);
        if (!tail.empty() && equalIgnoringCaseAndDiacritics(lead, tail)) reply = trimAfterEcho(reply.substr(lead.size()));
    }
    return std::string(trimmedTrailingWhitespace(beforeFirstLineBreak(reply)));
}

bool SuggestionEngine::responseRestatesDraft(std::string_view draft, std::string_view response, Language language) {
    const platform::Regex* pattern = wordPattern();
    if (!pattern) return false;
    if (pattern->numberOfMatches(draft) < 3) return false;
    // A rewrite of the draft opens the reply and is about as long as the draft. The comparison
    // costs draft words times reply words, so it looks no further than twice the draft's length:
    // text beyond that adds only chance matches.
    const std::size_t window = 2 * draft.size() + 64;
    if (response.size() > window) response = response.substr(0, Text::graphemeBoundaryAtOrBefore(response, window));
    return paragraphRestates(draft, response, language);
}

std::optional<RestatementSplit> SuggestionEngine::restatementSplit(std::string_view draft, std::string_view completion,
                                                                   Language language, WordSpellCheck& spelling) {
    const std::string_view comp = trimmedTrailingWhitespace(completion);
    if (comp.empty()) return std::nullopt;
    // The strict reading goes first because it keeps corrections word by word; the rewrite is
    // tried only when it gives nothing.
    if (auto split = cleanRestatementSplit(draft, comp, language, spelling)) return split;
    return rewriteRestatementSplit(draft, comp, language, spelling);
}

}  // namespace marlow::engine
