// The caret's paragraph as the comparisons of a pending suggestion against the live field see it.
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/engine/ParagraphDraftSnapshot.hpp"
#include "MarlowCore/engine/ParagraphSuggestionPolicy.hpp"

namespace marlow::controller {

std::string WritingAssistantController::scopedParagraph(std::string_view text, std::int64_t caretUTF16,
                                                        const std::optional<std::string>& bundleID) {
    // The snapshot clamps the caret and cuts the paragraph between the line breaks around it.
    const engine::ParagraphDraftSnapshot snapshot{std::string(text), caretUTF16};
    std::optional<std::string_view> bundle;
    if (bundleID) bundle = *bundleID;
    return engine::ParagraphSuggestionPolicy::rephraseParagraph(snapshot, bundle);
}

}  // namespace marlow::controller
