#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/richtext/HTMLEscaping.hpp"

// The shared model of every rich format: styled runs, and the alignment that carries styles (or
// any per-character token) from an original text onto its corrected version. Characters are
// grapheme clusters compared by canonical equivalence. Everything here is pure.
namespace marlow::richtext::NotionRichText {

struct InlineStyle {
    bool bold = false;
    bool italic = false;
    bool code = false;
    bool strikethrough = false;
    bool superscript = false;
    bool underline = false;
    bool spoiler = false;
    // Carried opaquely as found in the source; a present empty text differs from an absent one.
    std::optional<std::string> link = std::nullopt;
    std::optional<std::string> color = std::nullopt;
    std::optional<std::string> background = std::nullopt;
    std::optional<std::string> fontSize = std::nullopt;
    std::optional<std::string> fontFamily = std::nullopt;

    bool isPlain() const;
    // Field by field; texts compare by canonical equivalence.
    bool operator==(const InlineStyle& other) const;
    // Consistent with ==: texts are hashed in their composed form.
    std::size_t hash() const;
};

struct Run {
    std::string text;
    InlineStyle style;
    bool operator==(const Run& other) const;
};

// The runs of `corrected`: concatenated they give exactly `corrected`, none is empty and no two
// neighbours share a style.
std::vector<Run> align(const std::vector<Run>& originalRuns, std::string_view corrected, bool snapWordBoundaries);

// Empty runs removed, neighbours of equal style merged.
std::vector<Run> coalesce(const std::vector<Run>& runs);

// ---------------------------------------------------------------------------------------------
// The character difference behind the alignments, usable on any sequence of comparable elements
// (give equal elements equal keys).

// A copied paragraph comes from another application, so the difference is bounded: past either
// limit it gives up, and callers then treat no element as kept (a plain result the caller can
// fall back from). Within the limits the time is O((N + M) * D) and the memory O(D^2).
inline constexpr std::size_t maxDifferenceElements = 40'000;  // N + M
inline constexpr std::size_t maxEditDistance = 2'000;         // D

struct Difference {
    std::vector<bool> removed;   // per original element
    std::vector<bool> inserted;  // per corrected element
};

// The shortest edit script (Myers, forward greedy search; equally short scripts are decided by
// taking an insertion on diagonal k when k == -d, or when k != d and the furthest point on k-1
// lies before the one on k+1). Nothing when beyond the limits above.
std::optional<Difference> difference(std::span<const std::uint32_t> original,
                                     std::span<const std::uint32_t> corrected);

// For each corrected element, the original element it is paired with (kept elements pair up in
// order), or nothing for an inserted one.
std::vector<std::optional<std::size_t>> pairing(const Difference& difference);

// Pairing, then inserted elements take the value of the nearest kept element before them (or,
// at the very start, after them). Without a difference (nothing kept) every slot is empty.
std::vector<std::optional<std::size_t>> carriedOrigins(const std::optional<Difference>& difference,
                                                       std::size_t correctedCount);

// carriedOrigins of two character lists, compared by canonical equivalence.
std::vector<std::optional<std::size_t>> carriedCharacterOrigins(const std::vector<std::string>& origChars,
                                                                const std::vector<std::string>& corrected);

// One token per corrected character; never an empty slot (`plain` fills them).
template <class Token>
std::vector<Token> alignTokens(const std::vector<std::string>& origChars, const std::vector<Token>& origTokens,
                               const std::vector<std::string>& corrected, const Token& plain) {
    std::vector<Token> out;
    if (corrected.empty()) return out;
    out.reserve(corrected.size());
    if (origChars.empty()) {
        out.assign(corrected.size(), plain);
        return out;
    }
    for (const auto& origin : carriedCharacterOrigins(origChars, corrected))
        out.push_back(origin && *origin < origTokens.size() ? origTokens[*origin] : plain);
    return out;
}

// ---------------------------------------------------------------------------------------------
// HTML fragments of web editors (inline formatting only; block elements start no new line).

// The runs of a copied fragment. With `includeExtended` off only bold, italic, code,
// strikethrough, superscript, spoiler and link are read; on, also underline, colour, font family
// and font size. A fragment beyond the payload cap, or one whose comment search runs past its
// time limit, gives no runs.
std::vector<Run> parseRuns(std::string_view html, bool includeExtended);
// A small fragment: each run on its own, anchor outermost, then spoiler and style spans, strong,
// em, u, sup, s and code next to the text.
std::string buildHTML(const std::vector<Run>& runs);
// The text of a fragment, with line breaks for "<br>" and the ends of paragraph-like blocks,
// trimmed of line breaks at both ends.
std::string plainText(std::string_view html);
// The corrected paragraph styled like the copied fragment; nothing when there is no formatting
// to keep.
std::optional<std::string> reformattedHTML(std::string_view originalHTML, std::string_view corrected,
                                           bool snapWordBoundaries, bool includeExtendedStyles);

namespace detail {
InlineStyle styleFor(std::string_view tag, std::string_view attributes, bool includeExtended);
using html::attributeValue;
std::optional<std::string> cssValue(std::string_view name, std::string_view css);
std::optional<std::string> cssColor(std::string_view css);
bool fontWeightIsBold(std::string_view css);
bool fontWeightIsExplicitlyNonBold(std::string_view css);
using html::decodeEntities;
std::vector<Run> decodeEntities(const std::vector<Run>& runs);
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Notion's own clipboard entry ("text/_notion-text-production" in the web-custom-data container).

inline constexpr std::string_view notionTextType = "text/_notion-text-production";

struct NativeRun {
    std::string text;
    std::vector<std::string> codes;  // the first string of each annotation entry, in order
    bool operator==(const NativeRun&) const = default;
};

std::optional<std::vector<NativeRun>> nativeRuns(std::string_view notionTextJSON);
std::optional<std::vector<NativeRun>> nativeRuns(std::span<const std::uint8_t> webCustomData);
// The entry rewritten for the final text, annotations carried by the character alignment.
std::optional<std::string> patchedNotionText(std::string_view json, std::string_view finalText);
// The container with only its Notion entry rewritten.
std::optional<std::vector<std::uint8_t>> patchedWebCustomData(std::span<const std::uint8_t> webCustomData,
                                                              std::string_view finalText);

}  // namespace marlow::richtext::NotionRichText

template <>
struct std::hash<marlow::richtext::NotionRichText::InlineStyle> {
    std::size_t operator()(const marlow::richtext::NotionRichText::InlineStyle& style) const { return style.hash(); }
};
