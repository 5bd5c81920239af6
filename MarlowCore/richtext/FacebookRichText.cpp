/*
 * Works out text edits for a composer paragraph so that the mention elements in it can stay as
 * they are. One path cuts the HTML into segments, joins them up to the last mention, and lets
 * tailReplace compare that prefix with the paragraph and the suggestion. The other path takes the
 * text before, in and after one mention and looks for the name in the suggestion, to split it
 * there. Planning and comparison run on normalForm text, so plans hold plain spaces where the page
 * had no-break ones. An empty result means that no edit should be made.
 */
#include "MarlowCore/richtext/FacebookRichText.hpp"

#include "MarlowCore/richtext/HTMLEscaping.hpp"

#include "MarlowCore/richtext/RichTextLimits.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::richtext::FacebookRichText {

namespace Text = platform::Text;
using platform::Regex;

namespace {

// Facebook's composer keeps a no-break space as one.
std::string decodeEntities(std::string_view text) { return html::decodeEntities(text, "\u00A0"); }

// Takes the tag's whole text, attributes included, and compares only what stands before the first
// space, so "IMG src=x" counts as "img".
bool isVoidTag(std::string_view tag) {
    const auto space = tag.find(' ');
    const std::string name = Text::lowercased(tag.substr(0, space));
    for (std::string_view v : {"br", "meta", "img", "hr", "input", "link"})
        if (name == v) return true;
    return false;
}

// Counts and offsets taken after this step refer to the changed text, because dropping U+FEFF
// shortens it and a plain space takes fewer bytes than U+00A0.
std::string normalForm(std::string_view text) {
    std::string s = Text::replacingOccurrences(text, "\u00A0", " ");
    return Text::replacingOccurrences(s, "\uFEFF", "");
}

bool isWordCharacter(std::string_view character) { return Text::isLetter(character) || Text::isNumber(character); }

// Splits at every character that is neither letter nor number, so "O'Neil" gives "O" and "Neil",
// and text of punctuation alone gives no words.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    for (auto g : Text::graphemes(text)) {
        if (isWordCharacter(g)) {
            current.append(g);
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::string_view trimmedSpacesAndTabs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The extent of `word` at the start of `text`, compared ignoring case, when no letter or number
// follows it; nothing otherwise.
std::optional<std::size_t> wordAtStart(std::string_view text, std::string_view word) {
    auto extent = Text::matchPrefix(text, word, Text::CompareOptions::caseInsensitive);
    if (!extent) return std::nullopt;
    // The end comes from the match in the text, not from the word's size, since a match ignoring
    // case may differ in byte length.
    const std::string_view after = text.substr(extent->end());
    if (!after.empty() && isWordCharacter(Text::prefixGraphemes(after, 1))) return std::nullopt;
    return extent->end();
}

// The rest of the suggestion after it echoes the prefix's words (punctuation between them
// skipped), with white space after the echo dropped; nothing when it does not echo them.
std::optional<std::string> suggestionAfterPrefixEcho(std::string_view suggestion, std::string_view prefix) {
    const auto prefixWords = words(prefix);
    // A prefix without letters or numbers offers nothing to recognise in the suggestion, so no
    // echo can be claimed.
    if (prefixWords.empty()) return std::nullopt;
    std::string_view rest = suggestion;
    for (const auto& word : prefixWords) {
        while (!rest.empty()) {
            const auto g = Text::prefixGraphemes(rest, 1);
            if (isWordCharacter(g)) break;
            rest.remove_prefix(g.size());
        }
        auto end = wordAtStart(rest, word);
        if (!end) return std::nullopt;
        rest.remove_prefix(*end);
    }
    // Only white space goes; punctuation after the echo belongs to the new text. With the prefix
    // "@Ann Lee" the suggestion "Ann Lee, hi" leaves ", hi".
    return std::string(Text::trimmedStart(rest, Text::CharacterSet::whitespacesAndNewlines));
}

// A half-open range of byte offsets into the searched text.
struct Echo {
    std::size_t from = 0;
    std::size_t to = 0;
};

// Finds the first whole-word hit of the name's first word, then widens it over the following name
// words for as long as they match. A first name alone is enough: "Ann Lee" in "Hi Ann, ok" gives
// bytes 3 to 6.
std::optional<Echo> firstNameEcho(std::string_view name, std::string_view text) {
    const auto nameWords = words(name);
    if (nameWords.empty()) return std::nullopt;
    std::optional<Echo> echo;
    // One search over the whole text: searching again after each partial-word hit folded the rest
    // of the text once per hit.
    for (const auto& hit : Text::findAll(text, nameWords.front(), Text::CompareOptions::caseInsensitive)) {
        const std::string_view before = text.substr(0, hit.location);
        const std::string_view after = text.substr(hit.end());
        // Both neighbours are checked so that "Ann" is not found inside "Joann" or "Annual".
        const bool wholeBefore = before.empty() || !isWordCharacter(Text::suffixGraphemes(before, 1));
        const bool wholeAfter = after.empty() || !isWordCharacter(Text::prefixGraphemes(after, 1));
        if (wholeBefore && wholeAfter) {
            echo = Echo{hit.location, hit.end()};
            break;
        }
    }
    if (!echo) return std::nullopt;
    for (std::size_t w = 1; w < nameWords.size(); ++w) {
        std::size_t at = echo->to;
        while (at < text.size() && text[at] == ' ') ++at;
        auto end = wordAtStart(text.substr(at), nameWords[w]);
        // A name word that does not follow ends the widening but keeps the echo found so far.
        if (!end) break;
        echo->to = at + *end;
    }
    // An echo with more than half of the text's characters before it is turned down. In "Thanks a
    // lot Ann" 13 of 16 characters come first, and 26 > 16 gives nothing; exactly half still
    // passes.
    if (2 * Text::graphemeCount(text.substr(0, echo->from)) > Text::graphemeCount(text)) return std::nullopt;
    return echo;
}

bool startsWithPunctuation(std::string_view text) {
    return !text.empty() && Text::isPunctuation(Text::prefixGraphemes(text, 1));
}

}  // namespace

// Depth is 0 outside a mention, 1 directly inside one and higher in elements nested there. For Hi
// <span spellcheck="false"><b>Ann</b></span> ok it goes 1, 2, 1, 0 and yields "Hi ", the mention
// "Ann" and " ok". Tags outside mentions only vanish from the text.
std::vector<Segment> mentionSegments(std::string_view html) {
    if (html.empty() || html.size() > maxCopiedPayloadBytes) return {};
    std::vector<Segment> segments;
    std::string buffer;
    std::size_t depth = 0;
    std::size_t position = 0;
    while (true) {
        const auto open = html.find('<', position);
        if (open == std::string_view::npos) {
            buffer += decodeEntities(html.substr(position));
            break;
        }
        // Entities are decoded after the split at "<", so a decoded "&lt;" cannot be taken for the
        // start of a tag.
        buffer += decodeEntities(html.substr(position, open - position));
        const auto close = html.find('>', open + 1);
        // A "<" that is never closed ends the reading; the text before it is kept.
        if (close == std::string_view::npos) break;
        std::string tag(html.substr(open + 1, close - open - 1));
        position = close + 1;
        if (tag.starts_with("/")) {
            if (depth == 1) {
                // A mention without text closes without leaving a segment.
                if (!buffer.empty()) segments.push_back(Segment{std::move(buffer), true});
                buffer.clear();
                depth = 0;
            } else if (depth > 1) {
                --depth;
            }
            continue;
        }
        // These tags bring no closing tag, so counting them would keep depth from returning to 0.
        if (tag.ends_with("/") || isVoidTag(tag)) continue;
        if (depth == 0) {
            // With the quotes unified in this local copy, one search covers both ways of writing
            // the attribute.
            for (auto& c : tag)
                if (c == '\'') c = '"';
            if (tag.find("spellcheck=\"false\"") != std::string::npos) {
                if (!buffer.empty()) segments.push_back(Segment{std::move(buffer), false});
                buffer.clear();
                depth = 1;
            }
        } else {
            ++depth;
        }
    }
    // HTML that ends inside a mention gives no segments at all, rather than a list that lacks the
    // mention.
    if (depth != 0) return {};
    if (!buffer.empty()) segments.push_back(Segment{std::move(buffer), false});
    return segments;
}

// Going up to the last mention puts all mentions, and the text between them, inside the prefix.
// "Hi ", mention "Ann", " ok" gives "Hi Ann".
std::optional<std::string> protectedMentionPrefix(std::string_view html) {
    const auto segments = mentionSegments(html);
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (segments[i].isMention) last = i;
    if (!last) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i <= *last; ++i) out += segments[i].text;
    if (out.empty()) return std::nullopt;
    return out;
}

// Keeps the prefix and replaces what follows it. Paragraph "Ann ok", prefix "Ann" and suggestion
// "Ann, fine" give deleteCount 6 - 3 = 3 and the body ", fine".
std::optional<TailPlan> tailReplace(std::string_view paragraphText, std::string_view finalTextIn,
                                    std::string_view protectedPrefix) {
    const std::string paragraph = normalForm(paragraphText);
    const std::string finalText = normalForm(finalTextIn);
    const std::string prefix = normalForm(protectedPrefix);
    if (prefix.empty()) return std::nullopt;
    auto prefixExtent = Text::matchPrefix(paragraph, prefix);
    if (!prefixExtent) return std::nullopt;
    // The mention stays in the paragraph, so its words must be taken off the suggestion or the
    // name would appear twice.
    auto body = suggestionAfterPrefixEcho(finalText, prefix);
    if (!body) return std::nullopt;
    const auto deleteCount = static_cast<long long>(Text::graphemeCount(paragraph)) -
                             static_cast<long long>(Text::graphemeCount(prefix));
    // The white space after the echo was trimmed, so one space is put back unless punctuation
    // follows the mention directly.
    if (!body->empty() && !startsWithPunctuation(*body)) *body = " " + *body;
    // A count of 0 with a body is a plain insertion; with neither there is nothing to do.
    if (deleteCount < 1 && body->empty()) return std::nullopt;
    if (Text::equals(std::string_view(paragraph).substr(prefixExtent->end()), *body)) return std::nullopt;
    return TailPlan{static_cast<int>(deleteCount), std::move(*body)};
}

// Splits the suggestion at the echoed name. Head "Hey ", tag "Ann Lee", tail " ok" and suggestion
// "Hi Ann, thanks" give the head "Hi " and the tail ", thanks".
std::optional<SplitPlan> mentionSplitReplace(std::string_view headIn, std::string_view tag, std::string_view tailIn,
                                             std::string_view finalTextIn) {
    const std::string head = normalForm(headIn);
    const std::string tail = normalForm(tailIn);
    const std::string finalText = normalForm(finalTextIn);
    const std::string nameForm = normalForm(tag);
    const std::string_view name = trimmedSpacesAndTabs(nameForm);
    if (name.empty() || finalText.empty()) return std::nullopt;
    auto echo = firstNameEcho(name, finalText);
    if (!echo) return std::nullopt;

    std::string newHead = finalText.substr(0, echo->from);
    // If the old or the new head ends in a space, the new one gets exactly one, and spaces and
    // tabs at its start go as well. A head left empty stays empty, so no stray space lands before
    // the mention.
    if (head.ends_with(' ') || newHead.ends_with(' ')) {
        newHead = std::string(trimmedSpacesAndTabs(newHead));
        if (!newHead.empty()) newHead += ' ';
    }
    const std::string_view after = std::string_view(finalText).substr(echo->to);
    std::string_view rest = after;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::string newTail;
    if (!rest.empty()) {
        // Punctuation joins the mention without a gap. Other text gets a single space when the
        // suggestion or the old tail had one there.
        if (startsWithPunctuation(rest))
            newTail = std::string(rest);
        else
            newTail = ((after.starts_with(" ") || tail.starts_with(" ")) ? " " : "") + std::string(rest);
    }
    if (Text::equals(newHead, head) && Text::equals(newTail, tail)) return std::nullopt;
    return SplitPlan{std::move(newHead), std::move(newTail)};
}

// Treats runs of white space as one space and ignores them at the ends, so " a  b" equals "a b".
// If the replacement yields no result for either text, the answer is false.
bool sameParagraph(std::string_view a, std::string_view b) {
    static const Regex spaces = Regex::make("\\s+")->withTimeLimit(regexTimeLimit);
    auto form = [&](std::string_view text) -> std::optional<std::string> {
        auto collapsed = spaces.tryReplacingAll(normalForm(text), " ");
        if (!collapsed) return std::nullopt;
        return std::string(Text::trimmed(*collapsed));
    };
    auto x = form(a);
    auto y = form(b);
    return x && y && Text::equals(*x, *y);
}

}  // namespace marlow::richtext::FacebookRichText
