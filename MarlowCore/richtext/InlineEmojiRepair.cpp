/*
 * Puts emoji into a flat field value in place of the line feeds that stand for images. The element
 * tree is first flattened into text, image and break runs. The repair then finds each text run in
 * the flat value in order, and the gap before it must belong to the images seen since the previous
 * text. A gap is rewritten only with the same number of UTF-16 units, using emoji looked up from
 * the image descriptions. The form functions go the other way and replace emoji with a
 * placeholder.
 */
#include "MarlowCore/richtext/InlineEmojiRepair.hpp"

#include <algorithm>

#include "MarlowCore/richtext/EmojiTable.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::richtext::InlineEmojiRepair {

namespace Text = platform::Text;

namespace {

std::string_view trimmedSpacesAndTabs(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// The longest key of the table: a joined prefix longer than it cannot be a key, so long hostile
// descriptions are not joined over and over.
std::size_t longestShortcode() {
    // Built once from the fixed table, on first use; sizes are in bytes, as are the joined lengths
    // compared with it in emoji().
    static const std::size_t longest = [] {
        std::size_t n = 0;
        for (const auto& [key, value] : EmojiTable::shortcodeToEmoji()) n = std::max(n, key.size());
        return n;
    }();
    return longest;
}

std::string formed(std::string_view text, std::string_view replacement) {
    // The two-scalar placeholder is replaced as a unit before the text is split into characters.
    std::string s = Text::replacingOccurrences(text, unresolvedImagePlaceholder, replacement);
    const auto chars = Text::graphemes(s);
    if (std::none_of(chars.begin(), chars.end(), isEmojiCharacter)) return s;
    std::string out;
    out.reserve(s.size());
    // Works per character, so an emoji made of several scalars gives one replacement, not several.
    for (auto c : chars) out.append(isEmojiCharacter(c) ? replacement : c);
    return out;
}

// Has three outcomes: nothing abandons the whole repair, the gap returned unchanged leaves the
// line feeds, and a joined text of equal length replaces them.
std::optional<std::u16string> resolveGap(const std::u16string& gap, const std::vector<std::string>& pending,
                                         int pendingBreaks, bool preserveUnresolvedScope) {
    if (pending.empty()) return gap;
    // Images without any units in the gap, or with something other than line feeds there, mean
    // that runs and flat value disagree.
    if (gap.empty()) return std::nullopt;
    if (std::any_of(gap.begin(), gap.end(), [](char16_t u) { return u != u'\n'; })) return std::nullopt;
    // With a block break in the gap, some line feeds may separate paragraphs, so none can be
    // assigned to the images.
    if (pendingBreaks > 0) return gap;
    const std::u16string placeholderUnits = Text::toUTF16(placeholder);
    std::u16string joined;
    for (const auto& description : pending) {
        std::u16string replacement;
        if (auto e = emoji(description)) {
            const auto units = Text::toUTF16(*e);
            // The placeholder has two units. U+1F494 has two and fits; U+2764 has one and is
            // filled up with U+FE0F; longer emoji do not fit and count as unresolved.
            if (units.size() == placeholderUnits.size())
                replacement = units;
            else if (units.size() == 1)
                replacement = units + u'\uFE0F';
        }
        if (replacement.empty() && preserveUnresolvedScope) replacement = Text::toUTF16(unresolvedImagePlaceholder);
        // One unresolved image leaves the whole gap alone, including images in it that could be
        // resolved.
        if (replacement.empty()) return gap;
        joined += replacement;
    }
    // Two images need exactly four units. A gap of five holds a line feed that cannot be told from
    // the others, so it stays.
    return joined.size() == gap.size() ? joined : gap;
}

// For "Hi", image "Broken heart emoji", "!" and the flat value "Hi" + two line feeds + "!", the
// text runs match at 0 and 4, and units 2 and 3 become the emoji.
std::optional<std::string> repairing(std::string_view flatValue, const std::vector<Run>& runs,
                                     bool preserveUnresolvedScope) {
    if (std::none_of(runs.begin(), runs.end(), [](const Run& r) { return r.kind == Run::Kind::image; }))
        return std::nullopt;
    const std::u16string flat = Text::toUTF16(flatValue);
    std::size_t cursor = 0;
    std::u16string out;
    std::vector<std::string> pending;
    int pendingBreaks = 0;
    for (const auto& run : runs) {
        switch (run.kind) {
        case Run::Kind::image:
            pending.push_back(run.string);
            break;
        case Run::Kind::blockBreak:
            ++pendingBreaks;
            break;
        case Run::Kind::text: {
            // An empty text would match right at the cursor and leave pending images with an empty
            // gap, which abandons the repair.
            if (run.string.empty()) break;
            const std::u16string needle = Text::toUTF16(run.string);
            // Searching from the cursor keeps the runs in order and takes repeated text at its
            // next occurrence.
            const auto at = flat.find(needle, cursor);
            if (at == std::u16string::npos) return std::nullopt;
            auto gap = resolveGap(flat.substr(cursor, at - cursor), pending, pendingBreaks, preserveUnresolvedScope);
            if (!gap) return std::nullopt;
            out += *gap;
            out += needle;
            cursor = at + needle.size();
            pending.clear();
            pendingBreaks = 0;
            break;
        }
        }
    }
    // Images after the last text run are matched with what remains of the flat value.
    auto tail = resolveGap(flat.substr(cursor), pending, pendingBreaks, preserveUnresolvedScope);
    if (!tail) return std::nullopt;
    out += *tail;
    // A result equal to the input is no repair, and one of another length would shift offsets.
    if (out.size() != flat.size() || out == flat) return std::nullopt;
    return Text::toUTF8(out);
}

}  // namespace

// Walks the tree depth first. Images give their description, elements without children their
// value, and a parent's own value is not read.
std::vector<Run> runs(const AXSourceElement& element, int depth) {
    if (depth > maxDepth) return {};
    if (element.role() == "AXImage") {
        const std::string description = element.axDescription().value_or("");
        const auto trimmed = trimmedSpacesAndTabs(description);
        // An image without a description leaves no run, so its line feeds are not expected by the
        // repair.
        if (trimmed.empty()) return {};
        return {Run::image(std::string(trimmed))};
    }
    const auto children = element.children();
    if (children.empty()) {
        auto value = element.stringValue();
        if (!value || value->empty()) return {};
        return {Run::text(std::move(*value))};
    }
    std::vector<Run> out;
    for (std::size_t i = 0; i < children.size(); ++i) {
        // The break is added before the null check, so a missing top-level child still separates
        // its neighbours.
        if (depth == 0 && i > 0) out.push_back(Run::blockBreak());
        if (!children[i]) continue;
        auto childRuns = runs(*children[i], depth + 1);
        out.insert(out.end(), std::make_move_iterator(childRuns.begin()), std::make_move_iterator(childRuns.end()));
    }
    return out;
}

std::vector<Run> runs(const AXSourceElementPtr& element, int depth) {
    if (!element) return {};
    return runs(*element, depth);
}

// Tries the longest run of leading words first. "Broken heart emoji" is looked up as
// "broken_heart_emoji", "broken-heart-emoji" and then "broken_heart". Later words are not tried on
// their own.
std::optional<std::string> emoji(std::string_view descriptor) {
    const std::string lower = Text::lowercased(descriptor);
    std::vector<std::string_view> words;
    // The words are views into the lower-cased string, which must outlive them.
    for (auto w : Text::components(std::string_view(lower), std::string_view(" "), Text::EmptyPieces::omit))
        words.push_back(w);
    if (words.empty()) return std::nullopt;
    const auto& table = EmojiTable::shortcodeToEmoji();
    const std::size_t longest = longestShortcode();
    std::vector<std::size_t> lengths(words.size() + 1, 0);  // joined length of the first n words
    // One byte is added per joiner: "broken heart emoji" gives 6, 12 and 18.
    for (std::size_t n = 1; n <= words.size(); ++n) lengths[n] = lengths[n - 1] + words[n - 1].size() + (n > 1 ? 1 : 0);
    for (std::size_t n = words.size(); n >= 1; --n) {
        if (lengths[n] > longest) continue;
        for (const char* joiner : {"_", "-"}) {
            std::string key;
            key.reserve(lengths[n]);
            for (std::size_t i = 0; i < n; ++i) {
                if (i > 0) key += joiner;
                key += words[i];
            }
            if (auto it = table.find(key); it != table.end()) return it->second;
        }
    }
    return std::nullopt;
}

// If no leading words are a key, a description such as "Party hat emoji" turns into ":party_hat:".
std::optional<std::string> visibleText(std::string_view descriptor) {
    if (auto e = emoji(descriptor)) return e;
    const std::string lower = Text::lowercased(descriptor);
    std::string_view s = Text::trimmed(lower);
    constexpr std::string_view suffix = " emoji";
    if (Text::hasSuffix(s, suffix)) s.remove_suffix(suffix.size());
    static const platform::Regex nonWord = *platform::Regex::make(R"([^\p{L}\p{N}]+)");
    // A run of other characters becomes one underscore; those at the ends are cut off below, and a
    // description of symbols alone gives nothing.
    std::string words = nonWord.replacingAll(s, std::string_view("_"));
    const auto first = words.find_first_not_of('_');
    if (first == std::string::npos) return std::nullopt;
    const auto last = words.find_last_not_of('_');
    return ":" + words.substr(first, last - first + 1) + ":";
}

std::optional<std::string> repair(std::string_view flatValue, const std::vector<Run>& runs) {
    return repairing(flatValue, runs, false);
}

std::optional<std::string> repairPreservingParagraphScope(std::string_view flatValue, const std::vector<Run>& runs) {
    return repairing(flatValue, runs, true);
}

bool isEmojiCharacter(std::string_view character) {
    const auto scalars = Text::scalars(character);
    if (scalars.empty()) return false;
    // A lone scalar must be shown as emoji by default, because digits and "#" also carry the emoji
    // property. In a cluster one scalar with the property is enough, so U+2764 counts only with
    // something like U+FE0F after it.
    if (scalars.size() == 1) return Text::hasEmojiPresentation(scalars.front());
    return std::any_of(scalars.begin(), scalars.end(), [](char32_t c) { return Text::hasEmojiProperty(c); });
}

// Each emoji becomes two line feeds whatever its own length, so offsets into the result can differ
// from those in the original text.
std::string placeholderForm(std::string_view text) { return formed(text, placeholder); }
std::string selectionForm(std::string_view text) { return formed(text, selectionPlaceholder); }
std::string removingInlineImages(std::string_view text) { return formed(text, ""); }
std::string removingEmoji(std::string_view text) { return formed(text, ""); }

}  // namespace marlow::richtext::InlineEmojiRepair
