#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MarlowCore/richtext/NotionRichText.hpp"
#include "MarlowCore/richtext/RichTextLimits.hpp"

// Slack's clipboard payloads: the web-custom-data container (the one writer), the Quill Delta
// document of its "slack/texty" entry read into lines of styled runs with emoji embeds and
// written back, the rich paragraph and span replacements, and the same lines as HTML. Every
// function is pure; a payload that cannot be used gives nothing and the caller falls back.
namespace marlow::richtext::SlackRichText {

using Bytes = std::vector<std::uint8_t>;
// Ordered (type, data) pairs; a type may occur more than once.
using WebCustomDataEntries = std::vector<std::pair<std::string, std::string>>;

// The pasteboard type of the container.
inline constexpr std::string_view webCustomDataType = "org.chromium.web-custom-data";
inline constexpr std::string_view plainTextEntryType = "public.utf8-plain-text";
inline constexpr std::string_view textyEntryType = "slack/texty";

// Payloads copied from another application are refused beyond this size, and JSON nested deeper
// than maxJSONDepth gives nothing.
inline constexpr std::size_t maxCopiedPayloadBytes = richtext::maxCopiedPayloadBytes;
inline constexpr int maxJSONDepth = richtext::maxJSONDepth;

// ---------------------------------------------------------------------------------------------
// Container writer

// The container for the entries; nothing when a count or the payload size would not fit its
// 32-bit fields.
std::optional<Bytes> webCustomData(const WebCustomDataEntries& entries);
// Appends one String16 (UTF-16 unit count, little-endian units, padding to four bytes); false,
// and nothing appended, when the unit count does not fit 32 bits.
bool appendString16(std::string_view string, Bytes& buffer);

// ---------------------------------------------------------------------------------------------
// Delta lines

struct Block {
    enum class Kind { header, paragraph, blockquote, codeBlock, orderedList, bulletList };
    Kind kind = Kind::paragraph;
    int level = 0;  // 1 ... 6, for headers only

    static Block header(int level) { return Block{Kind::header, level}; }
    static Block paragraph() { return Block{Kind::paragraph, 0}; }
    static Block blockquote() { return Block{Kind::blockquote, 0}; }
    static Block codeBlock() { return Block{Kind::codeBlock, 0}; }
    static Block orderedList() { return Block{Kind::orderedList, 0}; }
    static Block bulletList() { return Block{Kind::bulletList, 0}; }
    bool isList() const { return kind == Kind::orderedList || kind == Kind::bulletList; }
    bool operator==(const Block& other) const {
        return kind == other.kind && (kind != Kind::header || level == other.level);
    }
};

struct Embed {
    std::int64_t characterOffset = 0;  // characters of the line's plain text before the emoji
    std::string visibleText;           // the emoji, or ":name:" when its character is unknown
    std::optional<std::string> nativeText;  // ":name:"
    std::string opJSON;                // the whole operation, JSON with sorted keys
    bool operator==(const Embed&) const = default;
};

struct Line {
    std::vector<NotionRichText::Run> runs;
    Block block;
    std::vector<Embed> embeds;

    std::string plainText() const;
    std::string visibleText() const;
    bool operator==(const Line&) const = default;
};

std::optional<std::string> deltaJSON(std::span<const std::uint8_t> webCustomData);
std::optional<std::string> braceMatchedObject(std::string_view text, std::string_view marker);
std::optional<std::vector<Line>> lines(std::string_view deltaJSON);
std::optional<std::vector<Line>> lines(std::span<const std::uint8_t> webCustomData);

// Attribute objects are handed in and out as JSON object text; text that is not an object reads
// as no attributes.
NotionRichText::InlineStyle inlineStyle(std::string_view attributesJSON);
Block blockType(std::string_view attributesJSON);
std::optional<Embed> emojiEmbed(std::string_view operationJSON, std::int64_t characterOffset);
std::string insertingEmbeds(const std::vector<Embed>& embeds, std::string_view text, bool nativeCustomNames);
std::optional<std::string> deltaJSON(const std::vector<Line>& lines);
std::string inlineAttrs(const NotionRichText::InlineStyle& style);
std::string blockAttrs(const Block& block);

bool firstLineIsBlockquote(std::span<const std::uint8_t> webCustomData);
// One line without its leading list marker ("• ", "12) ", an icon-font bullet).
std::string strippingListMarker(std::string_view line);
// The text without icon-font (private-use) bullets at the start of its lines.
std::string withoutUnrenderableListMarker(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Rich replacement

struct RichClipboard {
    std::optional<Bytes> webCustomData;
    std::optional<std::string> html;
    bool operator==(const RichClipboard&) const = default;
};

struct AlignmentToken {
    std::string text;
    std::int64_t start = 0;  // character offsets
    std::int64_t end = 0;
    bool operator==(const AlignmentToken&) const = default;
};

std::optional<Bytes> replacedWebCustomData(std::span<const std::uint8_t> webCustomData, std::string_view originalParagraph,
                                           std::string_view finalText,
                                           const std::vector<std::string>& originalImageTexts);
std::optional<Bytes> patchedSpanWebCustomData(std::span<const std::uint8_t> webCustomData, std::string_view replacement);

struct ExtractedEmbeds {
    std::string text;
    std::vector<Embed> embeds;
    bool operator==(const ExtractedEmbeds&) const = default;
};
ExtractedEmbeds extractingEmbeds(std::string_view finalText, std::string_view originalText,
                                 const std::vector<Embed>& source);
std::int64_t mappedCharacterOffset(std::int64_t offset, std::string_view source, std::string_view target);
std::vector<AlignmentToken> alignmentTokens(const std::vector<std::string>& characters);

// ---------------------------------------------------------------------------------------------
// HTML

std::string inlineHTML(const std::vector<NotionRichText::Run>& runs);
std::string blockHTML(const std::vector<Line>& lines);
std::optional<std::string> replacedHTML(const std::vector<Line>& lines, std::string_view originalParagraph,
                                        std::string_view finalText);
std::optional<std::string> replacedHTML(std::span<const std::uint8_t> webCustomData, std::string_view originalParagraph,
                                        std::string_view finalText);

namespace detail {
// The Delta document of bare text operations for the runs (no line ends); nothing without one.
std::optional<std::string> deltaJSON(const std::vector<NotionRichText::Run>& runs);
// True when no array or object in the JSON text nests deeper than `limit`.
bool jsonDepthWithin(std::string_view json, int limit);
}  // namespace detail

}  // namespace marlow::richtext::SlackRichText
