/*
 * Finds the one sender of a "SENDER|MESSAGE" transcript who is the signed-in user and rewrites
 * that sender's turns to "[USER]". resolve() splits the text into lines, gathers the distinct
 * senders of the lines its test accepts, and settles on a lone handle match or, failing that, on
 * the best scoreSender() result; a tie or a score under matchThreshold yields nothing. Scoring
 * compares the sender word by word with the first and last name, over graphemes in lower case and
 * composed form. Names and normalised handles are set in the constructor and not changed
 * afterwards.
 */
#include "MarlowCore/context/UserResolver.hpp"

#include "MarlowCore/context/TranscriptLedger.hpp"

#include <algorithm>
#include <set>

#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace Text = platform::Text;

namespace {

constexpr std::string_view header = "SENDER|MESSAGE";

// Lower-cased and in composed form, so that a name typed with combining accents compares equal to
// the same name written with precomposed letters.
std::string comparable(std::string_view text) { return Text::nfc(Text::lowercased(text)); }

std::vector<std::string_view> graphemes(std::string_view text) { return Text::graphemes(text); }

// Splits at the plain space and drops empty pieces, so an empty last name gives an empty list, for
// which bestTokenScore() returns 0.
std::vector<std::string> spaceSplit(std::string_view text) {
    std::vector<std::string> out;
    for (auto piece : Text::components(text, std::string_view(" ")))
        if (!piece.empty()) out.emplace_back(piece);
    return out;
}

std::size_t commonPrefix(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

// Levenshtein distance in two rows: while row i is filled, previous holds the costs for the first
// i - 1 graphemes of a. Graphemes are compared byte for byte, so callers that want case or accent
// composition ignored must normalise both sides first.
std::size_t distance(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    if (a.empty()) return b.size();
    if (b.empty()) return a.size();
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        // The finished row moves into previous, which is why the result is read from there after
        // the loop.
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// One sender token against one name token: exact 1.0; a long enough common prefix scores
// `prefixScore`; otherwise 0.8 × the edit similarity when that is at least 0.6.
double tokenScore(std::string_view token, std::string_view name, double prefixScore) {
    if (token == name) return 1.0;
    const auto t = graphemes(token);
    const auto n = graphemes(name);
    const auto& shorter = t.size() <= n.size() ? t : n;
    const auto& longer = t.size() <= n.size() ? n : t;
    // The shared start need cover only three quarters of the shorter word: "jon" and "jonathan"
    // share 3 of 3, "mark" and "maria" 3 of 4. Without the minimum of two characters, an initial
    // would match each name that begins with it.
    if (shorter.size() >= 2 && static_cast<double>(commonPrefix(t, n)) >= 0.75 * static_cast<double>(shorter.size())) return prefixScore;
    if (longer.empty()) return 0;
    // "silba" against "silva" shares too short a start (3 of 5), but one edit in five characters
    // gives a similarity of 0.8 and so a score of 0.64.
    const double similarity = 1.0 - static_cast<double>(distance(t, n)) / static_cast<double>(longer.size());
    return similarity >= 0.6 ? 0.8 * similarity : 0;
}

double bestTokenScore(std::string_view token, const std::vector<std::string>& names, double prefixScore) {
    double best = 0;
    for (const auto& name : names) best = std::max(best, tokenScore(token, name, prefixScore));
    return best;
}

// A word of the sender that names neither first nor last name: it starts with a letter, does not
// end with "." and holds at least two letters.
bool isWord(std::string_view token) {
    const auto chars = graphemes(token);
    if (chars.empty() || !Text::isLetter(chars.front()) || chars.back() == ".") return false;
    std::size_t letters = 0;
    for (auto c : chars)
        if (Text::isLetter(c)) ++letters;
    return letters >= 2;
}

// The sender of a turn line: the trimmed text before its first "|", when that "|" is not the
// line's first character.
std::optional<std::string_view> senderOf(std::string_view line) {
    const auto bar = line.find('|');
    if (bar == std::string_view::npos || bar == 0) return std::nullopt;
    return Text::trimmed(line.substr(0, bar), Text::CharacterSet::whitespaces);
}

std::string lettersOnly(std::string_view text) {
    // Kept in a local because the graphemes are views into this string.
    const std::string folded = Text::folded(text, Text::CompareOptions::caseInsensitive | Text::CompareOptions::diacriticInsensitive);
    std::string out;
    for (auto c : graphemes(folded))
        if (Text::isLetter(c)) out += c;
    return out;
}

}  // namespace

UserResolver::UserResolver(std::string_view firstName, std::string_view lastName, const std::vector<std::string>& handles)
    : firstName_(Text::trimmed(firstName)), lastName_(Text::trimmed(lastName)) {
    for (const auto& handle : handles) {
        // Stored handles are already normalised, so a lookup has to pass the sender through
        // normalizeHandle() as well.
        std::string normalized = normalizeHandle(handle);
        if (!normalized.empty()) handles_.push_back(std::move(normalized));
    }
}

UserResolver UserResolver::adding(const std::vector<std::string>& handles) const {
    std::vector<std::string> all = handles_;
    all.insert(all.end(), handles.begin(), handles.end());
    return UserResolver(firstName_, lastName_, all);
}

std::string UserResolver::fullName() const {
    if (firstName_.empty()) return lastName_;
    if (lastName_.empty()) return firstName_;
    return firstName_ + " " + lastName_;
}

std::string UserResolver::normalizeHandle(std::string_view handle) {
    // A handle of nothing but blanks or "@" ends up empty; the constructor drops it, so an empty
    // sender cannot match a handle.
    std::string lowered = Text::nfc(Text::lowercased(Text::trimmed(handle)));
    std::size_t at = 0;
    while (at < lowered.size() && lowered[at] == '@') ++at;
    return lowered.substr(at);
}

std::size_t UserResolver::levenshtein(std::string_view a, std::string_view b) { return distance(graphemes(a), graphemes(b)); }

bool UserResolver::isGluedFullName(std::string_view loweredSender) const {
    for (char32_t c : Text::scalars(loweredSender))
        if (Text::isMember(Text::CharacterSet::whitespacesAndNewlines, c)) return false;
    if (lastName_.empty()) return false;
    // Reducing all three to folded letters drops digits and punctuation, so "ana.silva99" counts
    // as glued too.
    const std::string f = lettersOnly(firstName_);
    const std::string l = lettersOnly(lastName_);
    const std::string g = lettersOnly(loweredSender);
    if (f.empty() || l.empty() || g.empty()) return false;
    return g == f + l || g == l + f;
}

double UserResolver::scoreSender(std::string_view sender) const {
    const std::string s = comparable(Text::trimmed(sender, Text::CharacterSet::whitespaces));
    const std::string f = comparable(firstName_);
    const std::string l = comparable(lastName_);
    const std::string full = l.empty() ? f : f + " " + l;
    if (s.empty()) return 0;
    // Handles are tried before the names, so they work for an account with no first name and for a
    // handle that is itself the glued full name.
    if (std::find(handles_.begin(), handles_.end(), normalizeHandle(s)) != handles_.end()) return 1.0;
    if (f.empty()) return 0;
    if (s == full) return 1.0;
    // A glued name has to be stopped here: for Ana Silva, "anasilva" would get 1.0 for its start
    // "ana" and 0.5 for its likeness to "silva", and 0.6 + 0.2 is about the match threshold.
    if (isGluedFullName(s)) return 0;

    const auto senderTokens = spaceSplit(s);
    const auto firstTokens = spaceSplit(f);
    const auto lastTokens = spaceSplit(l);
    double bestFirst = 0, bestLast = 0;
    bool unmatchedWord = false;
    for (const auto& token : senderTokens) {
        const double mf = bestTokenScore(token, firstTokens, 1.0);
        const double ml = bestTokenScore(token, lastTokens, 0.85);
        bestFirst = std::max(bestFirst, mf);
        bestLast = std::max(bestLast, ml);
        // An initial such as "S." is no word in this sense, so "Ana S." is not held to carry a
        // foreign name.
        if (mf == 0 && ml == 0 && isWord(token)) unmatchedWord = true;
    }
    // With both names found, extra words cost nothing and order does not matter: "Ana Maria Silva"
    // and "Silva Ana" both score 1.0 for Ana Silva.
    if (bestFirst > 0 && bestLast > 0) return std::min(0.6 * bestFirst + 0.4 * bestLast, 1.0);
    // For Ana Silva, "Ana" alone scores 0.8, but "Ana Costa" 0.5, since the other word suggests
    // another person. With no last name on the account there is nothing to contradict, and the
    // factor stays 0.8.
    if (bestFirst > 0) return unmatchedWord ? (lastName_.empty() ? 0.8 : 0.5) * bestFirst : 0.8 * bestFirst;
    // A shared last name beside an unknown word points to someone else: "Pedro Silva" scores 0.25
    // for Ana Silva.
    if (bestLast > 0) return (unmatchedWord ? 0.25 : 0.8) * bestLast;
    const auto sChars = graphemes(s);
    const auto fullChars = graphemes(full);
    const std::size_t m = std::max(sChars.size(), fullChars.size());
    if (m == 0) return 0;
    // Whole-string likeness is worth at most half, so it cannot reach matchThreshold in resolve().
    const double similarity = 1.0 - static_cast<double>(distance(sChars, fullChars)) / static_cast<double>(m);
    return similarity >= 0.5 ? 0.5 * similarity : 0;
}

std::optional<UserResolver::ResolvedContext> UserResolver::resolve(std::string_view context) const {
    return resolve(context, [](std::string_view line) { return TranscriptLedger::wrote(line); });
}

std::optional<UserResolver::ResolvedContext> UserResolver::resolve(std::string_view context,
                                                                   const std::function<bool(std::string_view)>& writtenByUs) const {
    if (!context.starts_with(std::string(header) + "\n") || !writtenByUs) return std::nullopt;
    const auto lines = Text::components(context, std::string_view("\n"));
    // One such line is enough to refuse the whole text, whether or not writtenByUs accepts it.
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (lines[i].starts_with("[USER]|")) return std::nullopt;

    // Only a line we wrote with a structural sender names a sender, and only such a line is rewritten.
    std::vector<bool> ours(lines.size(), false);
    // Index 0 stays false because the header has a bar too, and senderOf() would read "SENDER"
    // from it.
    for (std::size_t i = 1; i < lines.size(); ++i) ours[i] = writtenByUs(lines[i]);
    // A set, so that a sender with several turns is scored once and does not tie with itself.
    std::set<std::string> senders;
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (auto sender = ours[i] ? senderOf(lines[i]) : std::nullopt; sender && !sender->empty()) senders.emplace(*sender);

    std::optional<std::string> best;
    double bestScore = 0;
    std::vector<std::string> handleMatches;
    for (const auto& sender : senders)
        if (std::find(handles_.begin(), handles_.end(), normalizeHandle(sender)) != handles_.end()) handleMatches.push_back(sender);
    // A lone handle match wins even over a sender who bears the full name, which would otherwise
    // tie at 1.0. Two matches, such as "@ana" and "Ana" for the handle "ana", both score 1.0 below
    // and end as a tie.
    if (handleMatches.size() == 1) {
        best = handleMatches.front();
        bestScore = 1.0;
    } else {
        bool tie = false;
        for (const auto& sender : senders) {
            const double score = scoreSender(sender);
            if (!best || score > bestScore) {
                best = sender;
                bestScore = score;
                // A higher score clears a tie between weaker senders; only a tie at the top
                // counts.
                tie = false;
            } else if (score == bestScore) {
                tie = true;
            }
        }
        // The threshold itself passes, which lets a first name alone (0.8) match. If "Ana" and
        // "Silva" both appear as senders, each has 0.8 and nothing is returned.
        if (!best || bestScore < matchThreshold || tie) return std::nullopt;
    }

    ResolvedContext result;
    std::vector<std::string> rewritten;
    rewritten.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto sender = i == 0 || !ours[i] ? std::nullopt : senderOf(lines[i]);
        // Everything from the first "|" on is kept as it was, so "Ana |hi" becomes "[USER]|hi".
        // senderOf() returned a value, so the bar exists.
        if (sender && *sender == *best) rewritten.push_back("[USER]" + std::string(lines[i].substr(lines[i].find('|'))));
        else rewritten.emplace_back(lines[i]);
    }
    result.context = Text::joined(rewritten, "\n");
    const std::string_view last = lines.back();
    // Read from the original last line, not the rewritten one, so that the sender can still be
    // compared with best. Without a bar, isUserAuthor stays false and lastMessage empty.
    if (const auto bar = last.find('|'); bar != std::string_view::npos) {
        const std::string_view lastSender = Text::trimmed(last.substr(0, bar), Text::CharacterSet::whitespaces);
        // Someone's line after ours is no message of the user's.
        result.isUserAuthor = ours.back() && lastSender == *best;
        result.lastMessage = std::string(Text::trimmed(last.substr(bar + 1), Text::CharacterSet::whitespaces));
    }
    result.matchedSender = *best;
    result.score = bestScore;
    return result;
}

}  // namespace marlow::context
