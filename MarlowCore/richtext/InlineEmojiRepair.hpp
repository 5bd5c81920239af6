#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Veilo/AXSourceElement.hpp"

// Joins the two pictures a field gives of inline images (emoji drawn as images): its flat value,
// which holds two line feeds per image, and its children, which name each image. Lengths and
// offsets are UTF-16 units, as accessibility reports them; a repair never moves an offset.
namespace marlow::richtext {
using veilo::AXSourceElement;
using veilo::AXSourceElementPtr;
}  // namespace marlow::richtext

namespace marlow::richtext::InlineEmojiRepair {

// One piece of a field read from its children.
struct Run {
    enum class Kind { text, image, blockBreak };
    Kind kind = Kind::text;
    std::string string;  // the text as reported, or the image's trimmed description

    static Run text(std::string value) { return Run{Kind::text, std::move(value)}; }
    static Run image(std::string description) { return Run{Kind::image, std::move(description)}; }
    static Run blockBreak() { return Run{Kind::blockBreak, {}}; }
    bool operator==(const Run&) const = default;
};

// How a field's flat value reports one inline image.
inline constexpr std::string_view placeholder = "\n\n";
// How a copied selection reports one inline image.
inline constexpr std::string_view selectionPlaceholder = "\xEF\xBF\xBC";  // U+FFFC
// An image whose emoji is unknown, when the caller keeps the paragraph whole (U+FFFC U+2060).
inline constexpr std::string_view unresolvedImagePlaceholder = "\xEF\xBF\xBC\xE2\x81\xA0";

// Elements below this depth (counted from the starting element) are not read.
inline constexpr int maxDepth = 7;

// The element's runs (callers pass depth 0); top-level children are separated by block breaks.
std::vector<Run> runs(const AXSourceElement& element, int depth = 0);
std::vector<Run> runs(const AXSourceElementPtr& element, int depth = 0);

// The emoji an image description names ("Broken heart emoji"), looked up by its longest leading
// words in the shortcode table.
std::optional<std::string> emoji(std::string_view descriptor);
// The emoji, or else ":words:" built from the description, or nothing.
std::optional<std::string> visibleText(std::string_view descriptor);

// The flat value with each resolvable image's line feeds replaced by its emoji; nothing when no
// repair applies. Unresolved images stay as line feeds.
std::optional<std::string> repair(std::string_view flatValue, const std::vector<Run>& runs);
// The same, with each unresolved image written as unresolvedImagePlaceholder.
std::optional<std::string> repairPreservingParagraphScope(std::string_view flatValue, const std::vector<Run>& runs);

// True for a character (grapheme cluster) the forms below treat as an inline image.
bool isEmojiCharacter(std::string_view character);

// The text as a field's flat value reports it (each emoji as two line feeds).
std::string placeholderForm(std::string_view text);
// The text as a copied selection reports it (each emoji as U+FFFC).
std::string selectionForm(std::string_view text);
// The text without emoji and unresolved-image placeholders (two names of one operation).
std::string removingInlineImages(std::string_view text);
std::string removingEmoji(std::string_view text);

}  // namespace marlow::richtext::InlineEmojiRepair
