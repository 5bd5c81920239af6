/*
 * Carries inline styles from one text to another by way of styled runs. The original is parsed
 * into runs, the rephrased text is parsed too but only to strip its own marks, and the alignment
 * gives each stretch of the new text a style from the original. Those styles are then evened out
 * per word before the marks are written, since an alignment by characters can change style in the
 * middle of a word. Whenever a parse gives nothing or the original has no styles, the rephrased
 * text is returned as it came.
 */
#include "MarlowCore/richtext/DiscordMarkdown.hpp"

#include <algorithm>

#include "MarlowCore/richtext/RichTextLimits.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::richtext::DiscordMarkdown {

namespace Text = platform::Text;
using platform::Regex;

namespace {

struct Rule {
    Regex regex;
    void (*apply)(InlineStyle&);
};

// Discord's own reading: a single "_" italic needs no letter, digit or underscore against the
// outer side of its marks ("snake_case_name" is plain), and a single "*" italic neither opens
// before nor closes after white space ("2 * 3 * 4" is plain). Reading them any looser would
// strip characters the user typed.
const std::vector<Rule>& rules() {
    // The order matters, because each rule's matches are masked before the next rule runs. Code
    // comes first, so marks inside backticks are not read as styles. Double asterisks come before
    // single ones, or the italic rule would find "*a*" inside "**a**".
    static const std::vector<Rule> table = [] {
        auto make = [](std::string_view pattern) { return Regex::make(pattern)->withTimeLimit(regexTimeLimit); };
        std::vector<Rule> out;
        out.push_back({make("`([^`\\n]+)`"), [](InlineStyle& s) { s.code = true; }});
        out.push_back({make("~~([^~\\n]+)~~"), [](InlineStyle& s) { s.strikethrough = true; }});
        out.push_back({make("\\*\\*([^*\\n]+)\\*\\*"), [](InlineStyle& s) { s.bold = true; }});
        out.push_back({make("__([^_\\n]+)__"), [](InlineStyle& s) { s.underline = true; }});
        out.push_back({make("\\|\\|([^|\\n]+)\\|\\|"), [](InlineStyle& s) { s.spoiler = true; }});
        out.push_back({make("\\*(?!\\s)([^*\\n]+)(?<!\\s)\\*"), [](InlineStyle& s) { s.italic = true; }});
        out.push_back(
            {make("(?<![\\p{L}\\p{N}_])_([^_\\n]+)_(?![\\p{L}\\p{N}_])"), [](InlineStyle& s) { s.italic = true; }});
        return out;
    }();
    return table;
}

// Overwrites bytes [from, to) with inert characters of the same byte lengths, so offsets stay
// those of the original and later rules cannot take the covered characters as marks.
void mask(std::string& text, std::size_t from, std::size_t to) {
    std::size_t i = from;
    while (i < to) {
        std::size_t length = 0;
        Text::scalarAt(text, i, &length);
        if (length == 0) length = 1;
        // Indexed by the byte length of the character being covered. The fillers are neither
        // marks, white space, letters nor digits, so the rules' checks on neighbouring characters
        // do not trip over them.
        static constexpr std::string_view fill[] = {"", "\x1A", "\u0080", "\uFFFC", "\U0001F000"};
        const std::string_view replacement = fill[std::min<std::size_t>(length, 4)];
        if (replacement.size() == length)
            text.replace(i, length, replacement);
        else
            text.replace(i, length, std::string(length, '\x1A'));
        i += length;
    }
}

bool isSpaces(std::string_view character) { return character == " "; }

}  // namespace

namespace detail {

std::optional<std::vector<Run>> parseRuns(std::string_view text) {
    if (text.size() > maxCopiedPayloadBytes) return std::nullopt;
    std::string working(text);
    struct Found {
        std::size_t from, to;
        std::string inner;
        InlineStyle style;
    };
    std::vector<Found> found;
    for (const auto& rule : rules()) {
        auto matches = rule.regex.tryAllMatches(working);
        if (!matches) return std::nullopt;
        std::vector<std::pair<std::size_t, std::size_t>> recorded;
        for (const auto& m : *matches) {
            if (!m.hasGroup(1)) continue;
            // A span holding only white space stays literal text, and since it is not recorded, it
            // is not masked either.
            if (Text::trimmed(m.group(1), Text::CharacterSet::whitespaces).empty()) continue;
            InlineStyle style;
            rule.apply(style);
            const auto inner = m.groups[1]->bytes;
            // The inner text is cut from the original, not from the working copy, where earlier
            // rules may have left filler. The offsets fit both because masking keeps byte lengths.
            found.push_back({m.bytes().location, m.bytes().end(), std::string(inner.of(text)), style});
            recorded.emplace_back(m.bytes().location, m.bytes().end());
        }
        // Masking waits until all matches of the rule have been read, so the text they were found
        // in does not change under them.
        for (auto [from, to] : recorded) mask(working, from, to);
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.from < b.from; });

    std::vector<Run> runs;
    std::size_t cursor = 0;
    for (auto& f : found) {
        // Spans can nest, and the outer one sorts first. In "***a***" bold is found at 1 and
        // italic at 0; the italic run already holds "**a**" as its text, so the bold span is
        // skipped to avoid writing those characters twice.
        if (f.from < cursor) continue;
        if (f.from > cursor) runs.push_back(Run{std::string(text.substr(cursor, f.from - cursor)), {}});
        runs.push_back(Run{std::move(f.inner), f.style});
        cursor = f.to;
    }
    if (cursor < text.size()) runs.push_back(Run{std::string(text.substr(cursor)), {}});
    return runs;
}

// Spaces at the ends are kept outside the marks, because an italic mark next to white space would
// not be read as one: bold " hi " becomes " **hi** ". Text that is empty or only spaces gets no
// marks. Code is applied first and so ends up innermost, as marks inside backticks would show
// literally.
std::string wrap(std::string_view text, const InlineStyle& style) {
    if (style.isPlain()) return std::string(text);
    std::size_t lead = 0;
    while (lead < text.size() && text[lead] == ' ') ++lead;
    if (lead == text.size()) return std::string(text);
    std::size_t trail = 0;
    while (trail < text.size() && text[text.size() - 1 - trail] == ' ') ++trail;
    std::string inner(text.substr(lead, text.size() - lead - trail));
    auto around = [&](std::string_view mark) { inner = std::string(mark) + inner + std::string(mark); };
    if (style.code) around("`");
    if (style.strikethrough) around("~~");
    if (style.underline) around("__");
    if (style.italic) around("*");
    if (style.bold) around("**");
    if (style.spoiler) around("||");
    return std::string(lead, ' ') + inner + std::string(trail, ' ');
}

std::string emitMarkdown(const std::vector<Run>& runs) {
    std::string out;
    for (const auto& run : runs) out += wrap(run.text, run.style);
    return out;
}

// Cuts the runs into alternating tokens of spaces and non-spaces, ignoring run borders, so a word
// split over several runs becomes one token. Only the plain space separates; a line feed or tab
// counts as part of a word.
std::vector<Run> snapToWords(const std::vector<Run>& runs) {
    struct Tok {
        std::string text;
        bool isSpace = false;
        InlineStyle style;
        std::vector<std::pair<std::size_t, std::size_t>> counts;  // (run index of the style, count)
        std::size_t characters = 0;
    };
    std::vector<Tok> tokens;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        for (auto g : Text::graphemes(runs[r].text)) {
            const bool space = isSpaces(g);
            if (tokens.empty() || tokens.back().isSpace != space) tokens.push_back(Tok{"", space, {}, {}, 0});
            Tok& tok = tokens.back();
            tok.text.append(g);
            ++tok.characters;
            // Counts are kept per style, not per run, so two separate bold pieces of one word add
            // up.
            auto it = std::find_if(tok.counts.begin(), tok.counts.end(),
                                   [&](const auto& c) { return runs[c.first].style == runs[r].style; });
            if (it == tok.counts.end())
                tok.counts.emplace_back(r, 1);
            else
                ++it->second;
        }
    }
    for (auto& tok : tokens) {
        if (tok.isSpace) continue;
        auto best = tok.counts.front();
        for (const auto& c : tok.counts)
            if (c.second > best.second) best = c;
        // A style needs more than half of the word's characters, otherwise the word is plain: 3
        // bold of 5 gives 6 > 5 and makes it bold, while 2 of 4 gives 4 > 4 and does not.
        if (2 * best.second > tok.characters) tok.style = runs[best.first].style;
    }
    // Spaces between two words of the same style take that style, so a bold phrase gets one pair
    // of marks instead of one per word. Spaces at either end of the text stay plain.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!tokens[i].isSpace || i == 0 || i + 1 == tokens.size()) continue;
        const auto& before = tokens[i - 1].style;
        const auto& after = tokens[i + 1].style;
        if (before == after && !before.isPlain()) tokens[i].style = before;
    }
    std::vector<Run> out;
    for (auto& tok : tokens) {
        if (!out.empty() && out.back().style == tok.style)
            out.back().text += tok.text;
        else
            out.push_back(Run{std::move(tok.text), tok.style});
    }
    return out;
}

}  // namespace detail

std::string reapplyFormatting(std::string_view original, std::string_view rephrased) {
    if (rephrased.empty()) return std::string(rephrased);
    auto runs = detail::parseRuns(original);
    if (!runs) return std::string(rephrased);
    if (std::all_of(runs->begin(), runs->end(), [](const Run& r) { return r.style.isPlain(); }))
        return std::string(rephrased);
    auto rephrasedRuns = detail::parseRuns(rephrased);
    if (!rephrasedRuns) return std::string(rephrased);
    std::string plain;
    for (const auto& run : *rephrasedRuns) plain += run.text;
    if (plain.empty()) return std::string(rephrased);
    return detail::emitMarkdown(detail::snapToWords(NotionRichText::align(*runs, plain, false)));
}

}  // namespace marlow::richtext::DiscordMarkdown
