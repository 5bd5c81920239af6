/*
 * Repairs the text of a model reply in separate passes: leaked reasoning tags and an invented list
 * marker are taken out, the source's Markdown and closing emoji are put back. The passes do not
 * call one another and share no state. Those that compare the reply with the source return it as
 * it came when their conditions are not met.
 */
#include "MarlowCore/engine/EngineText.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/richtext/MarkdownFormatting.hpp"

namespace marlow::engine {

using namespace detail;
namespace Text = platform::Text;

namespace {

// A flag, a sequence with a selector, skin tone or joiner, or a scalar shown as emoji by default.
bool isEmojiCharacter(std::string_view character) {
    if (character.empty()) return false;
    std::size_t length = 0;
    const char32_t first = Text::scalarAt(character, 0, &length);
    // The bound keeps an ASCII letter with a combining accent from counting as an emoji.
    if (first >= 0x80 && length < character.size()) return true;
    return Text::hasEmojiPresentation(first);
}

}  // namespace

std::string SuggestionEngine::stripReasoningTokens(std::string_view reply) {
    static const auto* tags = regex(R"(<[|/]?[a-zA-Z_][^>]*[|]?>)");
    static const auto* fragments =
        regex(R"(<[|/]?\s*(?:thought|channel|thinking|reasoning)\b\|?|\b(?:thought|channel|thinking|reasoning)\s*\|>?)",
              platform::RegexOptions::caseInsensitive);
    static const auto* bars = regex(R"(<\||\|>)");
    std::string text(reply);
    // The order matters. "<|channel" has no closing bracket, so only the second pattern removes
    // it; had the bars gone first, the bare word "channel" would stay.
    for (const auto* pattern : {tags, fragments, bars})
        if (pattern) text = pattern->replacingAll(text, std::string_view());
    return std::string(trimmedWhitespace(text));
}

std::string SuggestionEngine::withoutInventedListMarker(std::string_view reply, std::string_view source) {
    static const auto* marker =
        regex(R"(^[ \t]*(\[[ xX]?\]|[*+\-\x{2022}\x{25E6}\x{25AA}\x{2023}\x{2043}]|[0-9]+[.)])[ \t]+)");
    if (!marker) return std::string(reply);
    const auto match = marker->firstMatch(reply);
    if (!match || match->bytes().location != 0 || marker->containsMatch(source)) return std::string(reply);
    const std::string_view rest = reply.substr(match->bytes().end());
    // A reply that is nothing but a marker is kept, so the result is not emptied.
    if (rest.empty()) return std::string(reply);
    return std::string(rest);
}

std::string SuggestionEngine::withSourceMarkdown(std::string_view reply, std::string_view source, bool enabled) {
    if (!enabled || reply.empty()) return std::string(reply);
    if (auto carried = richtext::MarkdownFormatting::reapplied(source, reply)) return *carried;
    return std::string(reply);
}

std::optional<std::string> SuggestionEngine::trailingEmojiRun(std::string_view text) {
    std::size_t start = text.size();
    while (start > 0) {
        // start - 1 lies inside the preceding character, so each round steps back one whole
        // grapheme. Trailing whitespace ends the run at once.
        const std::size_t previous = Text::graphemeBoundaryAtOrBefore(text, start - 1);
        if (!isEmojiCharacter(text.substr(previous, start - previous))) break;
        start = previous;
    }
    if (start == text.size()) return std::nullopt;
    return std::string(text.substr(start));
}

std::string SuggestionEngine::restoreTrailingEmoji(std::string_view reply, std::string_view source) {
    const auto run = trailingEmojiRun(source);
    if (!run) return std::string(reply);
    // A reply that closes with an emoji of its own keeps it, even a different one.
    if (Text::hasSuffix(reply, *run) || trailingEmojiRun(reply)) return std::string(reply);
    std::string out(reply);
    if (reply.empty() || !Text::isWhitespace(Text::suffixGraphemes(reply, 1))) out += ' ';
    return out + *run;
}

}  // namespace marlow::engine
