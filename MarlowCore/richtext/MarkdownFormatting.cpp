/*
 * Replays a correction made on plain text inside the marked-up text it came from. reapplied
 * reduces both source and correction to bare text; if those differ, graft maps the bare source
 * back onto the marked source and applies the edits there. strippingInline uses the same stripping
 * but returns its input where reapplied gives up.
 */
#include "MarlowCore/richtext/MarkdownFormatting.hpp"

#include <utility>
#include <vector>

#include "MarlowCore/richtext/RichTextLimits.hpp"
#include "MarlowCore/richtext/TextEdits.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::richtext::MarkdownFormatting {

namespace Text = platform::Text;
using platform::Regex;

namespace {

struct InlineMark {
    Regex regex;
    std::string replacement;
};

// Built once, on first use. Order matters, as each rule runs over the result of the one before:
// [[page|name]] gives name through the first rule, while the second, if run first, would leave
// page|name. Likewise the longer runs of stars and underscores precede the shorter.
const std::vector<InlineMark>& inlineMarks() {
    static const std::vector<InlineMark> table = [] {
        const std::pair<const char*, const char*> rows[] = {
            {R"(!?\[\[[^\]|]*\|([^\]]*)\]\])", "$1"},
            {R"(!?\[\[([^\]]*)\]\])", "$1"},
            {R"(!?\[([^\]]*)\]\([^)]*\))", "$1"},
            {R"((`+)([^`]*)\1)", "$2"},
            {R"(\*\*\*([^*]+)\*\*\*)", "$1"},
            {R"(\*\*([^*]+)\*\*)", "$1"},
            {R"(___([^_]+)___)", "$1"},
            {R"(__([^_]+)__)", "$1"},
            {R"(\*([^*]+)\*)", "$1"},
            {R"((?<![\p{L}\p{N}_])_([^_]+)_(?![\p{L}\p{N}_]))", "$1"},
            {R"(==([^=]+)==)", "$1"},
            {R"(~~([^~]+)~~)", "$1"},
        };
        std::vector<InlineMark> out;
        for (const auto& [pattern, replacement] : rows) {
            if (auto regex = Regex::make(pattern)) out.push_back({regex->withTimeLimit(regexTimeLimit), replacement});
        }
        return out;
    }();
    return table;
}

}  // namespace

namespace detail {

std::optional<std::string> strippedInline(std::string_view text) {
    // Text over the payload cap gives nothing, like a search that runs out of time.
    if (text.size() > maxCopiedPayloadBytes) return std::nullopt;
    std::string out(text);
    for (const auto& mark : inlineMarks()) {
        auto replaced = mark.regex.tryReplacingAllWithTemplate(out, mark.replacement);
        // One failed rule drops the whole result, so half-stripped text never reaches graft.
        if (!replaced) return std::nullopt;
        out = std::move(*replaced);
    }
    return out;
}

std::optional<std::string> withoutBlockPrefix(std::string_view text) {
    static const Regex prefix =
        Regex::make(R"(^\s*(#{1,6}\s+|[-*+]\s+(\[[ xX]\]\s+)?|\d+\.\s+|>\s+))")->withTimeLimit(regexTimeLimit);
    // Two layers of result: an empty outer one means the search failed, an empty inner one that
    // there is no prefix. "- [x] buy" gives "buy".
    auto match = prefix.tryFirstMatch(text);
    if (!match) return std::nullopt;
    if (!*match) return std::string(text);
    return std::string(text.substr((*match)->bytes().end()));
}

std::optional<std::string> bareText(std::string_view text) {
    auto stripped = strippedInline(text);
    if (!stripped) return std::nullopt;
    return withoutBlockPrefix(*stripped);
}

std::optional<std::string> graft(std::string_view source, std::string_view bare, std::string_view bareCorrected) {
    const std::u16string source16 = Text::toUTF16(source);
    const std::u16string bare16 = Text::toUTF16(bare);
    // Entry i is the index in source16 of bare unit i. Source "a **b**" with bare "a b" gives 0,
    // 1, 4.
    std::vector<std::size_t> places;
    places.reserve(bare16.size() + 1);
    std::size_t position = 0;
    for (char16_t unit : bare16) {
        while (position < source16.size() && source16[position] != unit) ++position;
        if (position >= source16.size()) return std::nullopt;
        places.push_back(position++);
    }
    // One extra entry lets an insertion at the end of the bare text land right after the last
    // mapped unit, inside any closing marks: 5 in the example.
    places.push_back(position);

    const auto edits = minimalEdits(bare, bareCorrected, 3);
    if (edits.empty()) return std::string(source);
    std::u16string result = source16;
    // Applied back to front, so a change of length does not shift the places that earlier edits
    // still use.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        const auto location = it->range.location;
        const auto length = it->range.length;
        if (location < 0 || length < 0 || static_cast<std::size_t>(location) >= places.size()) return std::nullopt;
        const auto start = static_cast<std::int64_t>(places[static_cast<std::size_t>(location)]);
        std::int64_t end = start;
        if (length > 0) {
            const auto last = static_cast<std::size_t>(location + length - 1);
            if (last >= bare16.size()) return std::nullopt;
            // Measured from the last edited unit, not from the start of the next one, which would
            // swallow closing marks. Replacing b in the example covers 4 to 5 and leaves both
            // stars after it.
            end = static_cast<std::int64_t>(places[last]) + 1;
        }
        if (start < 0 || end < start || end > static_cast<std::int64_t>(result.size())) return std::nullopt;
        result.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start),
                       Text::toUTF16(it->replacement));
    }
    return Text::toUTF8(result);
}

}  // namespace detail

std::string strippingInline(std::string_view text) {
    auto stripped = detail::strippedInline(text);
    return stripped ? std::move(*stripped) : std::string(text);
}

std::optional<std::string> reapplied(std::string_view source, std::string_view corrected) {
    auto bare = detail::bareText(source);
    if (!bare || Text::equals(*bare, source)) return std::nullopt;
    auto bareCorrected = detail::bareText(corrected);
    if (!bareCorrected) return std::nullopt;
    // A correction that differs in its marks alone has no words to graft.
    if (Text::equals(corrected, source) || Text::equals(*bareCorrected, *bare)) return std::nullopt;
    return detail::graft(source, *bare, *bareCorrected);
}

}  // namespace marlow::richtext::MarkdownFormatting
