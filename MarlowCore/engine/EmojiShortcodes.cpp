/*
 * Replaces emoji written as words or as colon shortcodes with the emoji themselves, using the
 * names in the rich-text table. Both passes do a cheap text test, scan with a pattern, and copy
 * the input up to each known name while a cursor marks what is already consumed. foldToEmoji()
 * feeds the result of the description pass into the shortcode pass. If a pattern cannot be built,
 * its pass returns the text unchanged.
 */
#include "MarlowCore/engine/EmojiShortcodes.hpp"

#include <vector>

#include "MarlowCore/engine/EngineText.hpp"
#include "MarlowCore/richtext/EmojiTable.hpp"
#include "platform/foundation/Regex.hpp"

namespace marlow::engine::EmojiShortcodes {

using detail::regex;

namespace {

// Group 1 holds the words before "emoji"; a count at the start of the match stays outside it, so
// "3 fire emojis" captures "fire".
const platform::Regex* descriptorToken() {
    static const auto* pattern =
        regex(R"((?:\d+ )?((?:[a-z0-9_+-]+ )*[a-z0-9_+-]+) emojis?\b)", platform::RegexOptions::caseInsensitive);
    return pattern;
}

const platform::Regex* colonToken() {
    static const auto* pattern = regex(R"(:([a-z0-9_+-]+):)");
    return pattern;
}

}  // namespace

std::string_view tableText() { return richtext::EmojiTable::text(); }

const std::unordered_map<std::string, std::string>& shortcodeToEmoji() { return richtext::EmojiTable::shortcodeToEmoji(); }

std::string foldToEmoji(std::string_view text) { return restore(foldEmojiDescriptors(text)); }

std::string foldEmojiDescriptors(std::string_view text) {
    if (!detail::containsASCIIIgnoringCase(text, "emoji")) return std::string(text);
    const auto* pattern = descriptorToken();
    if (!pattern) return std::string(text);
    const auto& map = shortcodeToEmoji();
    std::string out;
    std::size_t cursor = 0;
    for (const auto& match : pattern->allMatches(text)) {
        if (!match.hasGroup(1)) continue;
        const auto& phrase = *match.groups[1];
        // The words as written and lower-cased; the longest name that ends the phrase wins.
        const auto written = platform::Text::components(std::string_view(phrase.text), std::string_view(" "));
        const std::string lowered = detail::lowerForm(phrase.text);
        const auto words = platform::Text::components(std::string_view(lowered), std::string_view(" "));
        // The two lists are used by the same index below, so they must pair up.
        if (words.size() != written.size()) continue;
        // Drops words from the left: "big thumbs up" tries big_thumbs_up, thumbs_up, then up.
        for (std::size_t i = 0; i < words.size(); ++i) {
            std::string key;
            for (std::size_t k = i; k < words.size(); ++k) {
                if (k > i) key += '_';
                key += words[k];
            }
            auto hit = map.find(key);
            if (hit == map.end()) continue;
            // The offset is taken from the words as written, because lower-casing can change byte
            // lengths.
            const std::size_t start =
                phrase.bytes.location + static_cast<std::size_t>(written[i].data() - phrase.text.data());
            // With "fire" in the table, "2 fire emojis!" copies "2 ", adds the emoji and moves the
            // cursor to byte 13, leaving "!".
            out.append(text.substr(cursor, start - cursor));
            out += hit->second;
            cursor = match.bytes().end();
            break;
        }
    }
    if (cursor == 0) return std::string(text);
    out.append(text.substr(cursor));
    return out;
}

std::string restore(std::string_view text) {
    if (text.find(':') == std::string_view::npos) return std::string(text);
    const auto* pattern = colonToken();
    if (!pattern) return std::string(text);
    const auto& map = shortcodeToEmoji();
    std::string out;
    std::size_t cursor = 0;
    for (const auto& match : pattern->allMatches(text)) {
        auto hit = map.find(std::string(match.group(1)));
        // The cursor stays put, so the unknown shortcode is copied along with the text around it.
        if (hit == map.end()) continue;
        out.append(text.substr(cursor, match.bytes().location - cursor));
        out += hit->second;
        cursor = match.bytes().end();
    }
    if (cursor == 0) return std::string(text);
    out.append(text.substr(cursor));
    return out;
}

}  // namespace marlow::engine::EmojiShortcodes
