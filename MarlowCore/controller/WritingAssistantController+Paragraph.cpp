// The caret's paragraph as the comparisons of a pending suggestion against the live field see it.
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/overlay/VisibilityTracker.hpp"

namespace marlow::controller {

std::string WritingAssistantController::scopedParagraph(std::string_view text, std::int64_t caretUTF16,
                                                        const std::optional<std::string>& bundleID) {
    return overlay::VisibilityTracker::scopedParagraph(text, caretUTF16, bundleID);
}

}  // namespace marlow::controller
