#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/richtext/NotionRichText.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"

// Signal Desktop's clipboard payload: the web-custom-data container (the one reader) and the
// composer HTML of its "text/signal" entry, read into lines of styled runs and written back.
// Every function is pure; a payload that cannot be used gives nothing.
namespace marlow::richtext::SignalRichText {

using Bytes = SlackRichText::Bytes;
using WebCustomDataEntries = SlackRichText::WebCustomDataEntries;

inline constexpr std::string_view signalMime = "text/signal";
inline constexpr std::string_view webCustomDataType = SlackRichText::webCustomDataType;

// ---------------------------------------------------------------------------------------------
// Container reader

// The entries that could be read, in order; never fails. Blobs larger than
// SlackRichText::maxCopiedPayloadBytes give no entries.
WebCustomDataEntries webCustomDataEntries(std::span<const std::uint8_t> blob);
// The little-endian value at `position`, advancing it by four; nothing (position unchanged) when
// fewer than four bytes remain.
std::optional<std::uint32_t> readU32(std::span<const std::uint8_t> bytes, std::size_t& position);
// The String16 at `position`; nothing when its count or units run past the end. Unpaired
// surrogates decode as U+FFFD.
std::optional<std::string> readString16(std::span<const std::uint8_t> bytes, std::size_t& position);

// ---------------------------------------------------------------------------------------------
// Composer HTML

struct Line {
    std::vector<NotionRichText::Run> runs;
    bool isBlank = false;

    std::string plainText() const;
    bool operator==(const Line&) const = default;
};

std::optional<std::string> signalHTML(std::span<const std::uint8_t> webCustomData);
std::optional<Bytes> webCustomData(std::string_view html);
std::vector<Line> lines(std::string_view html);
std::optional<std::vector<Line>> lines(std::span<const std::uint8_t> webCustomData);
std::vector<NotionRichText::Run> parseRuns(std::string_view inner);
std::optional<std::string> openStyleField(std::string_view tag);
NotionRichText::InlineStyle style(const std::vector<std::string>& fields);
std::string decodeEntities(std::string_view text);
std::string inlineHTML(const std::vector<NotionRichText::Run>& runs);
std::string blockHTML(const std::vector<Line>& lines);

std::optional<std::vector<Line>> replacedLines(const std::vector<Line>& lines, std::string_view originalParagraph,
                                               std::string_view finalText);
std::optional<Bytes> replacedWebCustomData(std::span<const std::uint8_t> webCustomData, std::string_view originalParagraph,
                                           std::string_view finalText);
std::optional<Bytes> patchedSpanWebCustomData(std::span<const std::uint8_t> webCustomData, std::string_view replacement);

}  // namespace marlow::richtext::SignalRichText
