#pragma once
#include <optional>
#include <string>
#include <string_view>

// Markdown of a markdown surface's source paragraph put back around the model's plain reply: the
// word-level edits between the two bare texts grafted into the marked-up source, so the marks
// outside the edited stretches survive. Pure functions.
namespace marlow::richtext::MarkdownFormatting {

// The text with its inline marks (wiki links, links, images, code spans, emphasis, highlight,
// strike-through) reduced to their content; the text unchanged when a search runs past its limit.
std::string strippingInline(std::string_view text);

// The corrected plain text with the markdown markup of the user's source paragraph carried over
// onto it; nothing when there is no markup to carry (the caller then keeps the corrected text).
std::optional<std::string> reapplied(std::string_view source, std::string_view corrected);

namespace detail {
// strippingInline, or nothing when a search runs past its limit.
std::optional<std::string> strippedInline(std::string_view text);
// The text without its block prefix (heading, bullet with optional task box, number, quote).
std::optional<std::string> withoutBlockPrefix(std::string_view text);
// Inline marks stripped, then the block prefix removed.
std::optional<std::string> bareText(std::string_view text);
// The edits between `bare` and `bareCorrected` applied to `source` at the places the bare units
// map to (greedily, in UTF-16 units); nothing when `bare` does not map into `source`.
std::optional<std::string> graft(std::string_view source, std::string_view bare, std::string_view bareCorrected);
}  // namespace detail

}  // namespace marlow::richtext::MarkdownFormatting
