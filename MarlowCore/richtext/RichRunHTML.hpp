#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/richtext/HTMLEscaping.hpp"
#include "MarlowCore/richtext/NotionRichText.hpp"

// Restyling of corrected paragraphs for rich web editors that take HTML (Google Docs, Coda, Yahoo
// Mail's visual-line paste, the WebKit mail composer, Microsoft Teams): the copied HTML read into
// styled runs, the styles carried to the new text, the runs written back as compact HTML, as
// explicit-style spans, or into one paragraph of a whole field. Pure functions; nothing means no
// rich payload, and the caller pastes plain text.
namespace marlow::richtext::RichRunHTML {

using NotionRichText::InlineStyle;
using NotionRichText::Run;

std::vector<Run> parseRuns(std::string_view html, bool includeFontFamily);
std::string buildHTML(const std::vector<Run>& runs);
std::string buildExplicitHTML(const std::vector<Run>& runs);

std::optional<std::string> reformattedHTML(std::string_view originalHTML, std::string_view corrected);
std::optional<std::string> reformattedHTMLExplicit(std::string_view originalHTML, std::string_view corrected,
                                                   const std::optional<std::string>& unhighlightedBackground);
std::optional<std::string> replacedHTML(std::string_view wholeFieldHTML, std::string_view originalParagraph,
                                        std::string_view finalText, bool includeFontFamily);

namespace detail {
InlineStyle styleFor(std::string_view tag, std::string_view attributes, bool includeFontFamily);
using html::attributeValue;
std::optional<std::string> cssValue(std::string_view name, std::string_view css);
bool fontWeightIsBold(std::string_view css);
bool cssDecorationHasUnderline(std::string_view css);
using html::decodeEntities;
std::string normalize(std::string_view text);
}  // namespace detail

}  // namespace marlow::richtext::RichRunHTML
