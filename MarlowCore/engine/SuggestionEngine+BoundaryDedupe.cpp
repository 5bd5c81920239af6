// Joining a raw completion to the draft at the caret: the echo of the draft's end removed, the
// space at the join put right, and completions that rewrite or repeat the draft rejected.
#include <algorithm>

#include "MarlowCore/engine/EngineText.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/engine/WordSpellCheck.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace Text = platform::Text;

namespace marlow::engine {

using detail::isLetterOrNumber;

namespace {

constexpr auto ignoringCaseAndDiacritics = Text::CompareOptions::caseInsensitive | Text::CompareOptions::diacriticInsensitive;

bool isSpaceOrTab(std::string_view c) { return c == " " || c == "\t"; }

bool isLineStartPunctuation(std::string_view c) {
    static constexpr std::string_view set[] = {",", ".", ";", ":", "!", "?", "—", "–", "-", "…"};
    return std::find(std::begin(set), std::end(set), c) != std::end(set);
}

// The run of characters passing `test` at the end / start of a text.
template <class Test>
std::string trailingRun(std::string_view text, Test test) {
    auto chars = Text::graphemes(text);
    std::size_t i = chars.size();
    while (i > 0 && test(chars[i - 1])) --i;
    std::string out;
    for (; i < chars.size(); ++i) out += chars[i];
    return out;
}
template <class Test>
std::string leadingRun(std::string_view text, Test test) {
    std::string out;
    for (auto c : Text::graphemes(text)) {
        if (!test(c)) break;
        out += c;
    }
    return out;
}

bool isLetterCharacter(std::string_view c) { return Text::isLetter(c); }

bool endsInLetter(std::string_view text) {
    auto chars = Text::graphemes(text);
    return !chars.empty() && Text::isLetter(chars.back());
}
bool endsInWhitespace(std::string_view text) {
    auto chars = Text::graphemes(text);
    return !chars.empty() && Text::isWhitespace(chars.back());
}
bool beginsWithUppercase(std::string_view text) {
    auto chars = Text::graphemes(text);
    return !chars.empty() && Text::isUppercase(chars.front());
}

// Makes texts comparable whatever their spacing: each whitespace run becomes one space and the
// ends are trimmed. Should the pattern not compile, only the trimming happens.
std::string collapse(std::string_view text) {
    static const auto pattern = platform::Regex::make(R"(\s+)");
    std::string out = pattern ? pattern->replacingAll(text, " ") : std::string(text);
    return std::string(Text::trimmed(out, Text::CharacterSet::whitespaces));
}

}  // namespace

bool SuggestionEngine::isRestatedDraft(std::string_view draft, std::string_view completion) {
    const auto d = Text::graphemes(draft);
    const auto c = Text::graphemes(completion);
    if (d.size() < 2 || c.size() < 2) return false;
    std::size_t i = 0, j = 0;
    while (i < d.size()) {
        if (j >= c.size()) break;
        // Whitespace runs match each other whatever their length or kind, so a line break in one
        // text can stand against two spaces in the other.
        if (Text::isWhitespace(d[i]) && Text::isWhitespace(c[j])) {
            while (i < d.size() && Text::isWhitespace(d[i])) ++i;
            while (j < c.size() && Text::isWhitespace(c[j])) ++j;
            continue;
        }
        if (!detail::equalIgnoringCaseAndDiacritics(d[i], c[j])) break;
        ++i;
        ++j;
    }
    if (i >= d.size() || i == 0) return false;  // the whole draft repeated, or nothing of it
    std::size_t words = 0;
    bool inWord = false;
    for (std::size_t k = 0; k < i; ++k) {
        if (isLetterOrNumber(d[k])) {
            if (!inWord) ++words;
            inWord = true;
        } else {
            inWord = false;
        }
    }
    if (isLetterOrNumber(d[i - 1]) && words > 0) --words;  // a word cut short does not count
    return words > 1;
}

// Whether a ghost of at least three words already stands somewhere in the draft, ignoring case,
// diacritics and spacing. Shorter ghosts are let through without a comparison.
bool SuggestionEngine::ghostRepeatsDraft(std::string_view draft, std::string_view ghost) {
    const auto t = Text::trimmed(ghost);
    std::size_t words = 0;
    bool inWord = false;
    for (auto c : Text::graphemes(t)) {
        if (Text::isWhitespace(c)) {
            inWord = false;
        } else if (!inWord) {
            ++words;
            inWord = true;
        }
    }
    if (words < 3) return false;
    return Text::contains(collapse(draft), collapse(t), ignoringCaseAndDiacritics);
}

// Decides whether the ghost joins the draft's last word or starts a new one, by asking the spell
// checker about the last letters of the draft (tail) and the first letters of the ghost (head),
// alone and joined. A tail that begins with a capital is left as it is where two letters meet,
// since a name need not be in the dictionary.
std::string SuggestionEngine::ensureWordBoundary(std::string_view draft, std::string_view ghost, Language language,
                                                 WordSpellCheck& spelling) {
    const auto ghostChars = Text::graphemes(ghost);
    if (ghostChars.empty()) return std::string(ghost);
    // The ghost brings a space, but tail and head together make a word: "tomor" and " row" become
    // "tomorrow" once the spaces are dropped.
    if (ghostChars.front() == " " && endsInLetter(draft)) {
        const std::string tail = trailingRun(draft, isLetterCharacter);
        const auto rest = ghost.substr(ghost.find_first_not_of(' ') == std::string_view::npos
                                           ? ghost.size()
                                           : ghost.find_first_not_of(' '));
        const std::string head = leadingRun(rest, isLetterCharacter);
        if (!tail.empty() && !head.empty() && !beginsWithUppercase(tail) &&
            spelling.isCompleteWord(tail + head, language))
            return std::string(rest);
    }
    if (Text::isLetter(ghostChars.front())) {
        const auto draftChars = Text::graphemes(draft);
        if (!draftChars.empty() && (Text::isPunctuation(draftChars.back()) || Text::isSymbol(draftChars.back())))
            return " " + std::string(ghost);
        if (endsInLetter(draft)) {
            const std::string tail = trailingRun(draft, isLetterCharacter);
            const std::string head = leadingRun(ghost, isLetterCharacter);
            if (beginsWithUppercase(tail)) return std::string(ghost);
            // The joined word is tried before the tail alone: "some" is a word by itself, yet
            // "some" and "thing" must stay together. Only when the joined form fails and the tail
            // is complete does a space go in.
            if (spelling.isCompleteWord(tail + head, language)) return std::string(ghost);
            if (spelling.isCompleteWord(tail, language)) return " " + std::string(ghost);
            return std::string(ghost);
        }
    }
    return std::string(ghost);
}

// Turns a raw completion into what is shown after the caret. The echo of the draft's end is cut
// first, then the join is spaced, and last come the checks that may reject the whole. Overlap is
// sought in the draft without its trailing whitespace, while spacing and the line-start test need
// the draft as typed. An empty result means there is nothing to offer.
CompletionResult SuggestionEngine::dedupeBoundary(std::string_view draft, std::string_view completion, Language language,
                                                  WordSpellCheck& spelling) {
    std::string comp(detail::trimmedTrailingWhitespace(completion));
    if (comp.empty()) return CompletionResult::empty();
    if (isRestatedDraft(draft, comp)) return CompletionResult::empty();

    const std::string_view trimmed = detail::trimmedTrailingWhitespace(draft);
    const auto T = Text::graphemes(trimmed);
    std::ptrdiff_t replaceSuffixLen = 0;
    std::string replacement;
    bool nextIsLetter = false;
    bool overlap = false;

    const std::size_t n = std::min(Text::graphemeCount(comp), T.size());
    // Tries the longest suffix first, so the largest echo is the one removed. An empty draft makes
    // n zero and the loop does not run.
    for (std::size_t k = n; k >= 1; --k) {
        const auto suffix = Text::suffixGraphemes(trimmed, k);
        // The echo may lie further into the completion, and all text up to its end is then
        // dropped: draft "see you" with "ok see you soon" leaves " soon".
        const auto r = Text::find(comp, suffix, ignoringCaseAndDiacritics);
        if (!r) continue;
        if (k < T.size() && isLetterOrNumber(T[T.size() - k - 1])) continue;  // the suffix starts inside a word
        const std::string_view compView(comp);
        if (r->location > 0) {
            const auto before = Text::graphemes(compView.substr(0, r->location));
            if (!before.empty() && isLetterOrNumber(before.back())) continue;
        }
        const std::string matched(compView.substr(r->location, r->length));
        const auto matchedChars = Text::graphemes(matched);
        const bool holdsWhitespace = std::any_of(matchedChars.begin(), matchedChars.end(),
                                                 [](std::string_view c) { return Text::isWhitespace(c); });
        // The echo differs from the draft only in case or accents, so the draft's own spelling is
        // to be replaced: "the cafe" with "café is" gives length 4 and replacement "café". The
        // length counts graphemes. An echo that spans several words is never used as a
        // replacement.
        if (!Text::equals(matched, suffix) && !holdsWhitespace) {
            replaceSuffixLen = static_cast<std::ptrdiff_t>(k);
            replacement = matched;
        }
        const auto after = compView.substr(r->end());
        const auto afterChars = Text::graphemes(after);
        // The completion goes on inside the same word ("go" with "going" leaves "ing"), so
        // ensureWordBoundary must not be asked to space it.
        nextIsLetter = !afterChars.empty() && Text::isLetter(afterChars.front());
        comp = std::string(after);
        overlap = true;
        break;
    }
    // Catches an echoed word that the draft follows with punctuation: "Hello!" has no suffix in
    // "hello there", but its last word equals the first one, which leaves " there".
    if (!overlap) {
        // Skip the trailing characters that are neither letters nor numbers, then take the run.
        auto chars = Text::graphemes(trimmed);
        std::size_t end = chars.size();
        while (end > 0 && !isLetterOrNumber(chars[end - 1])) --end;
        std::size_t start = end;
        while (start > 0 && isLetterOrNumber(chars[start - 1])) --start;
        std::string last;
        for (std::size_t i = start; i < end; ++i) last += chars[i];
        const std::string first = leadingRun(comp, isLetterOrNumber);
        if (!last.empty() && detail::equalIgnoringCaseAndDiacritics(first, last)) {
            // Cut by the byte length of the completion's own word; the draft's word can have
            // another length when accents differ.
            comp = comp.substr(first.size());
            overlap = true;
        }
    }

    // The last character of the draft that is not a space or tab is a line break.
    bool lineStart = false;
    {
        // Needs the untrimmed draft, because trimming has already taken the line break away.
        const auto d = Text::graphemes(draft);
        for (std::size_t i = d.size(); i > 0; --i) {
            if (isSpaceOrTab(d[i - 1])) continue;
            lineStart = Text::isNewline(d[i - 1]);
            break;
        }
    }
    // On a fresh line the remains of an echo would open with stray punctuation: draft "Hi Ann"
    // plus a line break, with "Ann, thanks", leaves ", thanks", which becomes "thanks".
    if (overlap && lineStart) {
        std::size_t cut = 0;
        for (auto c : Text::graphemes(comp)) {
            if (!Text::isWhitespace(c) && !isLineStartPunctuation(c)) break;
            cut += c.size();
        }
        comp.erase(0, cut);
    }

    std::string ghost;
    if (detail::trimmedWhitespace(comp).empty()) {
        // With nothing left to add, a pending replacement is still worth returning, with an empty
        // ghost.
        if (replaceSuffixLen <= 0) return CompletionResult::empty();
    } else {
        const auto compChars = Text::graphemes(comp);
        if (Text::isWhitespace(compChars.front())) {
            // Leading whitespace of any length becomes one space, or none when the draft already
            // ends in whitespace.
            ghost = std::string(detail::trimmedLeadingWhitespace(comp));
            if (!endsInWhitespace(draft)) ghost = " " + ghost;
        } else {
            ghost = comp;
        }
        if (replaceSuffixLen == 0 && !nextIsLetter) ghost = ensureWordBoundary(draft, ghost, language, spelling);

        if (replaceSuffixLen == 0) {
            // The dictionary checks below need a language; the repeat check after them runs
            // without one.
            if (language) {
                const auto ghostChars = Text::graphemes(ghost);
                if (lineStart && !overlap && !ghostChars.empty() && ghostChars.front() != " " &&
                    Text::isLetter(ghostChars.front())) {
                    const std::string tail = trailingRun(trimmed, isLetterCharacter);
                    const std::string head = leadingRun(ghost, isLetterCharacter);
                    if (!tail.empty() && !head.empty() &&
                        spelling.isCompleteWord(Text::lowercased(tail + head), language))
                        return CompletionResult::empty();  // it would continue the last word of the line above
                }
                if (endsInLetter(draft)) {
                    // Last look at the join: if it forms no word, the completion is rejected. Two
                    // complete words with a space between them pass, as does a capitalised tail.
                    // For "hel" and " there", where neither "hel" nor "helthere" is a word, the
                    // result is empty.
                    const std::string tail = trailingRun(draft, isLetterCharacter);
                    const auto afterSpaces = std::string_view(ghost).substr(
                        std::min(ghost.size(), ghost.find_first_not_of(' ') == std::string::npos
                                                   ? ghost.size()
                                                   : ghost.find_first_not_of(' ')));
                    const std::string head = leadingRun(afterSpaces, isLetterCharacter);
                    const bool spaced = !ghost.empty() && ghost.front() == ' ' &&
                                        spelling.isCompleteWord(tail, language) &&
                                        spelling.isCompleteWord(head, language);
                    if (!tail.empty() && !head.empty() && !beginsWithUppercase(tail) && !spaced &&
                        !spelling.isCompleteWord(tail + head, language))
                        return CompletionResult::empty();
                }
            }
            if (ghostRepeatsDraft(draft, ghost)) return CompletionResult::empty();
        }
    }

    CompletionResult result;
    result.ghost = std::move(ghost);
    result.replaceSuffixLen = replaceSuffixLen;
    result.replacement = std::move(replacement);
    result.modelQueried = true;
    return result;
}

}  // namespace marlow::engine
