#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/engine/CompletionResult.hpp"
#include "MarlowCore/richtext/InlineEmojiRepair.hpp"

namespace marlow::overlay {

// What a finished rephrase means for the user (a real change, no change needed, or a failure)
// and what the popup body shows for it. Also matches a paragraph against the field's rich reading,
// where chat applications draw emoji as inline images the plain value does not hold.
enum class RephrasePresentation { changed, unchanged, failed };

namespace RephrasePresentations {

// The paragraph as the user sees it.
struct VisibleInput {
    // The text runs with each inline image replaced by its name (an emoji or ":shortcode:"), and
    // a shortcode the host repeats as text right after its image removed.
    std::string text;
    // The names put in for the images, in reading order.
    std::vector<std::string> imageTexts;
    // A repeated shortcode was removed: the field must be rewritten even if the words are equal.
    bool requiresHostRepair = false;
    bool operator==(const VisibleInput&) const = default;
};

RephrasePresentation resolve(const engine::CompletionResult& result, std::string_view originalText, std::string_view currentInput,
                             const std::vector<richtext::InlineEmojiRepair::Run>& currentInputRuns);
std::string bodyText(RephrasePresentation presentation, const engine::CompletionResult& result, std::string_view originalText,
                     std::string_view currentInput, const std::vector<richtext::InlineEmojiRepair::Run>& currentInputRuns);
std::optional<std::string> message(RephrasePresentation presentation);

std::optional<VisibleInput> visibleInput(std::string_view matching, const std::vector<richtext::InlineEmojiRepair::Run>& runs);
std::optional<std::string> visibleInputParagraph(std::string_view matching, const std::vector<richtext::InlineEmojiRepair::Run>& runs);

// The form every comparison uses: list markers the target cannot render removed, line endings
// made "\n", runs of space separators made one space, trimmed.
std::string comparisonForm(std::string_view text);

}  // namespace RephrasePresentations

}  // namespace marlow::overlay
