#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/richtext/NotionRichText.hpp"

// Discord's inline markdown carried from the user's paragraph onto a rephrased text: the marks
// read into styled runs, the styles aligned to the new text and snapped to whole words, and
// written back as marks. Pure functions.
namespace marlow::richtext::DiscordMarkdown {

using NotionRichText::InlineStyle;
using NotionRichText::Run;

// The rephrased text with the user's inline formatting as Discord markdown; the rephrased text
// unchanged when the paragraph has no formatting Discord would show (or cannot be read in time).
std::string reapplyFormatting(std::string_view original, std::string_view rephrased);

namespace detail {
// The runs of a marked-up text (the marks of every recognised span removed); nothing when a
// search runs past its time limit.
std::optional<std::vector<Run>> parseRuns(std::string_view text);
std::string wrap(std::string_view text, const InlineStyle& style);
std::string emitMarkdown(const std::vector<Run>& runs);
std::vector<Run> snapToWords(const std::vector<Run>& runs);
}  // namespace detail

}  // namespace marlow::richtext::DiscordMarkdown
