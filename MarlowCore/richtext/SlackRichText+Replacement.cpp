#include <algorithm>
#include <cmath>

#include "MarlowCore/richtext/CharacterKeys.hpp"
#include "MarlowCore/richtext/InlineEmojiRepair.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::richtext::SlackRichText {

namespace Text = platform::Text;
using NotionRichText::InlineStyle;
using NotionRichText::Run;

namespace {

std::string_view trimmed(std::string_view s) { return Text::trimmed(s, Text::CharacterSet::whitespacesAndNewlines); }

bool same(std::string_view a, std::string_view b) { return a == b || Text::equals(a, b); }

bool isWordCharacter(std::string_view character) {
    for (char32_t c : Text::scalars(character))
        if (Text::isMember(Text::CharacterSet::alphanumerics, c)) return true;
    return false;
}

bool isCustomEmojiText(std::string_view visible) {
    return Text::hasPrefix(visible, ":") && Text::hasSuffix(visible, ":");
}

std::optional<Bytes> slackBlob(std::string plain, std::string delta) {
    return webCustomData({{std::string(plainTextEntryType), std::move(plain)}, {std::string(textyEntryType), std::move(delta)}});
}

// The first position at or after `from` where `needle` occurs in `haystack`.
std::optional<std::size_t> findKeys(const std::vector<std::uint32_t>& haystack, const std::vector<std::uint32_t>& needle,
                                    std::size_t from) {
    if (needle.empty() || needle.size() > haystack.size()) return std::nullopt;
    auto it = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(std::min(from, haystack.size())), haystack.end(),
                          needle.begin(), needle.end());
    if (it == haystack.end()) return std::nullopt;
    return static_cast<std::size_t>(it - haystack.begin());
}

}  // namespace

std::vector<AlignmentToken> alignmentTokens(const std::vector<std::string>& chars) {
    std::vector<AlignmentToken> out;
    std::size_t i = 0;
    while (i < chars.size()) {
        if (Text::isWhitespace(chars[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::string text = chars[i];
        ++i;
        if (isWordCharacter(text)) {
            while (i < chars.size()) {
                if (isWordCharacter(chars[i])) {
                    text += chars[i];
                    ++i;
                } else if (i + 1 < chars.size() && (chars[i] == "'" || chars[i] == "\u2019") &&
                           isWordCharacter(chars[i + 1])) {
                    text += chars[i];
                    text += chars[i + 1];
                    i += 2;
                } else {
                    break;
                }
            }
        }
        out.push_back(AlignmentToken{std::move(text), static_cast<std::int64_t>(start), static_cast<std::int64_t>(i)});
    }
    return out;
}

std::int64_t mappedCharacterOffset(std::int64_t offset, std::string_view source, std::string_view target) {
    const auto sourceChars = characters(source);
    const auto targetChars = characters(target);
    const auto sourceCount = static_cast<std::int64_t>(sourceChars.size());
    const auto targetCount = static_cast<std::int64_t>(targetChars.size());
    offset = std::clamp<std::int64_t>(offset, 0, sourceCount);
    if (same(source, target)) return std::min(offset, targetCount);

    const auto sourceTokens = alignmentTokens(sourceChars);
    const auto targetTokens = alignmentTokens(targetChars);
    if (sourceTokens.empty() || targetTokens.empty()) {
        if (sourceCount == 0) return 0;
        const double scaled = std::round(static_cast<double>(offset) * static_cast<double>(targetCount) /
                                         static_cast<double>(sourceCount));
        return std::min(static_cast<std::int64_t>(scaled), targetCount);
    }

    CharacterKeys keys;
    std::vector<std::uint32_t> a;
    std::vector<std::uint32_t> b;
    for (const auto& t : sourceTokens) a.push_back(keys.key(t.text));
    for (const auto& t : targetTokens) b.push_back(keys.key(t.text));
    // Past the difference's limits no token is paired, and the offset maps proportionally.
    std::vector<std::optional<std::size_t>> pairOf(sourceTokens.size());
    if (auto diff = NotionRichText::difference(a, b)) {
        const auto paired = NotionRichText::pairing(*diff);
        for (std::size_t t = 0; t < paired.size(); ++t)
            if (paired[t]) pairOf[*paired[t]] = t;
    }

    const auto sourceTokenCount = static_cast<std::int64_t>(sourceTokens.size());
    const auto targetTokenCount = static_cast<std::int64_t>(targetTokens.size());
    std::int64_t l = sourceTokenCount;
    for (std::int64_t t = 0; t < sourceTokenCount; ++t) {
        if (sourceTokens[t].end > offset) {
            l = t;
            break;
        }
    }
    std::optional<std::int64_t> previous;
    for (std::int64_t t = l - 1; t >= 0; --t) {
        if (pairOf[t]) {
            previous = t;
            break;
        }
    }
    std::optional<std::int64_t> next;
    for (std::int64_t t = l; t < sourceTokenCount; ++t) {
        if (pairOf[t]) {
            next = t;
            break;
        }
    }
    const std::int64_t targetStart = previous ? static_cast<std::int64_t>(*pairOf[*previous]) + 1 : 0;
    const std::int64_t targetEnd = next ? static_cast<std::int64_t>(*pairOf[*next]) : targetTokenCount;
    const std::int64_t sourceStart = previous ? *previous + 1 : 0;
    const std::int64_t sourceEnd = next ? *next : sourceTokenCount;
    const std::int64_t w = sourceEnd - sourceStart;
    std::int64_t g = 0;
    if (w > 0) {
        const double fraction = static_cast<double>(std::clamp<std::int64_t>(l - sourceStart, 0, w)) / static_cast<double>(w);
        const double span = static_cast<double>(std::max<std::int64_t>(targetEnd - targetStart, 0));
        g = static_cast<std::int64_t>(std::round(fraction * span));
    }
    const std::int64_t index = targetStart + g;
    if (index >= 0 && index < targetTokenCount) return targetTokens[index].start;
    return targetCount;
}

ExtractedEmbeds extractingEmbeds(std::string_view finalText, std::string_view originalText,
                                 const std::vector<Embed>& source) {
    if (source.empty()) return {std::string(finalText), {}};
    CharacterKeys keys;
    auto chars = characters(finalText);
    auto charKeys = keys.keys(chars);
    std::size_t searchStart = 0;
    std::vector<std::optional<Embed>> slots(source.size());
    std::vector<std::size_t> deferred;

    for (std::size_t e = 0; e < source.size(); ++e) {
        const Embed& embed = source[e];
        std::vector<std::string> candidates;
        for (const auto* c : {&embed.visibleText, embed.nativeText ? &*embed.nativeText : nullptr}) {
            if (!c || c->empty()) continue;
            if (std::any_of(candidates.begin(), candidates.end(), [&](const std::string& k) { return same(k, *c); }))
                continue;
            candidates.push_back(*c);
        }
        std::optional<std::size_t> bestAt;
        std::size_t bestLength = 0;
        for (const auto& candidate : candidates) {
            const auto needle = keys.keys(characters(candidate));
            if (auto at = findKeys(charKeys, needle, searchStart); at && (!bestAt || *at < *bestAt)) {
                bestAt = at;
                bestLength = needle.size();
            }
        }
        if (bestAt) {
            const auto from = static_cast<std::ptrdiff_t>(*bestAt);
            const auto to = static_cast<std::ptrdiff_t>(*bestAt + bestLength);
            chars.erase(chars.begin() + from, chars.begin() + to);
            charKeys.erase(charKeys.begin() + from, charKeys.begin() + to);
            Embed moved = embed;
            moved.characterOffset = static_cast<std::int64_t>(*bestAt);
            slots[e] = std::move(moved);
            searchStart = *bestAt;
        } else if (isCustomEmojiText(embed.visibleText)) {
            deferred.push_back(e);
        }
    }

    ExtractedEmbeds out;
    for (const auto& c : chars) out.text += c;
    for (std::size_t e : deferred) {
        Embed moved = source[e];
        moved.characterOffset = mappedCharacterOffset(source[e].characterOffset, originalText, out.text);
        slots[e] = std::move(moved);
    }
    const auto count = static_cast<std::int64_t>(chars.size());
    std::int64_t previous = 0;
    for (auto& slot : slots) {
        if (!slot) continue;
        slot->characterOffset = std::max(std::min(slot->characterOffset, count), previous);
        previous = slot->characterOffset;
        out.embeds.push_back(std::move(*slot));
    }
    return out;
}

std::optional<Bytes> replacedWebCustomData(std::span<const std::uint8_t> blob, std::string_view originalParagraph,
                                           std::string_view finalText,
                                           const std::vector<std::string>& originalImageTexts) {
    auto read = lines(blob);
    if (!read) return std::nullopt;
    auto& lineList = *read;
    const std::string_view target = trimmed(originalParagraph);
    if (target.empty()) return std::nullopt;
    const std::string strippedTarget = strippingListMarker(target);

    std::optional<std::size_t> matched;
    for (std::size_t i = 0; i < lineList.size() && !matched; ++i) {
        const auto& line = lineList[i];
        const std::string visible = line.visibleText();
        const std::string plain = line.plainText();
        const auto v = trimmed(visible);
        const auto p = trimmed(plain);
        if (same(v, target) || same(p, target) ||
            (line.block.isList() && (same(v, strippedTarget) || same(p, strippedTarget))))
            matched = i;
    }
    if (!matched) {
        // Paragraphs the field reported with inline images: compare without them.
        const std::string withoutImages = InlineEmojiRepair::removingInlineImages(target);
        if (same(withoutImages, target)) return std::nullopt;
        const std::string strippedWithoutImages = strippingListMarker(withoutImages);
        std::size_t candidates = 0;
        for (std::size_t i = 0; i < lineList.size(); ++i) {
            const auto& line = lineList[i];
            const std::string plain = line.plainText();
            const std::string p = InlineEmojiRepair::removingInlineImages(trimmed(plain));
            if (same(p, line.block.isList() ? strippedWithoutImages : withoutImages)) {
                ++candidates;
                matched = i;
            }
        }
        if (candidates != 1) return std::nullopt;
    }

    Line& line = lineList[*matched];
    const std::string finalLineText = line.block.isList() ? strippingListMarker(finalText) : std::string(finalText);
    std::vector<Embed> sourceEmbeds = line.embeds;
    if (!originalImageTexts.empty()) {
        if (originalImageTexts.size() != sourceEmbeds.size()) return std::nullopt;
        for (std::size_t i = 0; i < sourceEmbeds.size(); ++i) sourceEmbeds[i].visibleText = originalImageTexts[i];
    }
    auto extracted = extractingEmbeds(finalLineText, line.plainText(), sourceEmbeds);
    line.runs = NotionRichText::align(line.runs, extracted.text, false);
    line.embeds = std::move(extracted.embeds);

    auto delta = deltaJSON(lineList);
    if (!delta) return std::nullopt;
    std::vector<std::string> plainLines;
    for (const auto& l : lineList) plainLines.push_back(insertingEmbeds(l.embeds, l.plainText(), true));
    return slackBlob(Text::joined(plainLines, "\n"), std::move(*delta));
}

std::optional<Bytes> patchedSpanWebCustomData(std::span<const std::uint8_t> blob, std::string_view replacement) {
    if (replacement.empty()) return std::nullopt;
    auto read = lines(blob);
    if (!read) return std::nullopt;
    std::vector<Run> runs;
    for (const auto& line : *read) runs.insert(runs.end(), line.runs.begin(), line.runs.end());
    const std::vector<Run> newRuns = runs.empty() ? std::vector<Run>{Run{std::string(replacement), InlineStyle{}}}
                                                  : NotionRichText::align(runs, replacement, false);
    auto delta = detail::deltaJSON(newRuns);
    if (!delta) return std::nullopt;
    return slackBlob(std::string(replacement), std::move(*delta));
}

}  // namespace marlow::richtext::SlackRichText
