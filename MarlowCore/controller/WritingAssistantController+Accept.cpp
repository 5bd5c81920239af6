// Accepting, choosing the alternate variant, the "discarded" report and the three levels of
// clearing the pending suggestion.
#include <algorithm>

#include "MarlowCore/controller/ControllerLog.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/insertion/EditPlanning.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::controller {

namespace Text = platform::Text;

namespace {
constexpr std::int64_t maxSavedCharacters = 20000;
}  // namespace

// Estimates the typing a suggestion spares, in UTF-16 units for proactive and completion text. It
// reads the pending fields, so it has to run while they still describe the suggestion being
// accepted.
std::int64_t WritingAssistantController::pendingSavedCharacters(std::string_view type) const {
    std::string finalText = richtext::SlackRichText::withoutUnrenderableListMarker(pendingFinalText);
    // If removing the list marker leaves nothing, the unstripped text is measured instead.
    if (finalText.empty()) finalText = pendingFinalText;
    std::int64_t saved = 0;
    if (type == "proactive") {
        saved = static_cast<std::int64_t>(Text::utf16Length(finalText));
    } else if (type == "completion") {
        // A replaced suffix counts by the longer of its old and new text: a ghost of 12, a suffix
        // of 4 and a replacement of 6 give 12 + 6 = 18.
        saved = static_cast<std::int64_t>(Text::utf16Length(pendingCompletion.ghost)) +
                std::max<std::int64_t>(pendingCompletion.replaceSuffixLen,
                                       static_cast<std::int64_t>(Text::utf16Length(pendingCompletion.replacement)));
        // With neither ghost nor replacement to count, the saving comes from comparing the caret's
        // paragraph with the final text.
        if (saved < 1) saved = insertion::savedEditCharacters(insertion::caretParagraph(pendingOriginalText), finalText);
    } else {
        saved = insertion::savedEditCharacters(pendingOriginalText, finalText);
    }
    return std::clamp<std::int64_t>(saved, 0, maxSavedCharacters);
}

// Hands the pending suggestion to text insertion. The acceptance (and, for a proactive reply, the
// text as the user's own) is reported only once insertion says the text really reached the field.
bool WritingAssistantController::applyPendingAndReportWhenWritten(const std::optional<std::string>& id) {
    // Everything the report needs is copied before dispatch, because the pending fields may be
    // cleared or belong to another suggestion by the time the outcome arrives. The weak pointer
    // lets the controller be destroyed in the meantime, in which case nothing is reported.
    const std::string type = pendingRequestType;
    const std::string finalText = pendingFinalText;
    const std::optional<std::string> host = type == "proactive" ? gateContext().host : std::nullopt;
    const std::int64_t saved = pendingSavedCharacters(type);
    std::weak_ptr<WritingAssistantController> weak = weak_from_this();
    return deps_.acceptDispatch->applyPendingSuggestion([weak, id, type, finalText, host, saved](ApplyOutcome outcome) {
        auto self = weak.lock();
        // Any outcome other than written, or a suggestion without a request type, leaves no
        // acceptance on record.
        if (!self || outcome != ApplyOutcome::written || type.empty()) return;
        if (type == "proactive") self->deps_.proactiveDetector->rememberOwnText(finalText, host);
        self->post([type, saved, id](WritingAssistantController& c) { c.deps_.engine->recordAccepted(type, saved, id); });
    });
}

bool WritingAssistantController::acceptPendingSuggestionFromTab() {
    sequence_.check();
    const auto id = pendingSuggestionId;
    // A rephrase popup that has no final text yet returns true without dispatching anything, so
    // the popup and its session stay as they are.
    if (rephraseSession_ && isPopupVisible() && pendingFinalText.empty()) return true;
    // Copied before applying, so the checks after it still see the type this suggestion had even
    // if the pending state changes.
    const std::string type = pendingRequestType;
    const bool started = applyPendingAndReportWhenWritten(id);
    if (!started) return false;
    // Without a request type the accept still succeeds, but the coachmark is left alone.
    if (type.empty()) return true;
    cancel(coachmarkIdleTask_);
    deps_.renderer->hideCoachmark();
    if (type == "rephrase") deps_.coachmarkPolicy->recordAccepted();
    return true;
}

bool WritingAssistantController::applyAlternateVariant() {
    if (pendingCompletion.alternateGhost.empty()) return false;
    const auto id = pendingSuggestionId;
    // The swap is made on a copy: when nothing is written, the popup keeps both variants as they were.
    const CompletionResult savedCompletion = pendingCompletion;
    const std::string savedFinal = pendingFinalText;
    // The swap comes before the dispatch because both the saved-character count and the text
    // captured for the report are read from these fields. Emptying the alternate makes a second
    // call stop at the first check.
    pendingCompletion.ghost = pendingCompletion.alternateGhost;
    pendingFinalText = pendingCompletion.alternateFinalText;
    pendingCompletion.alternateGhost.clear();
    pendingCompletion.alternateFinalText.clear();

    const bool started = applyPendingAndReportWhenWritten(id);
    if (!started) {
        pendingCompletion = savedCompletion;
        pendingFinalText = savedFinal;
        return false;
    }
    return true;
}

// Reports a discard once per remembered id; a missing id or a repeat is ignored.
void WritingAssistantController::recordDiscard(const std::optional<std::string>& id, const std::string& reason) {
    if (!id) return;
    if (!discardedSuggestionIds_.insert(*id).second) return;
    // Bounds the memory by starting over with just the newest id, so earlier ids are no longer
    // recognised as repeats.
    if (discardedSuggestionIds_.size() > maxDiscardedIds) discardedSuggestionIds_ = {*id};
    post([id = *id, reason](WritingAssistantController& c) { c.deps_.engine->recordEvent(id, "discarded", reason); });
}

// The middle level of clearing: it takes the suggestion off the screen and stops its rephrase task
// and visibility tracking, but keeps the suggestion id, focused element, issues, request type,
// application name and window title. The completion and correction pipelines keep running.
void WritingAssistantController::dropPendingCompletion() {
    resetRephraseSession();
    cancelLoadingIndicator(false);
    pendingCompletion = CompletionResult::empty();
    pendingIsProactive = false;
    pendingProactiveContext.clear();
    pendingProactiveSurfaceKey.clear();
    pendingDocsCanvas = false;
    pendingKeyboardParagraph = false;
    pendingKeyboardParagraphCaret.reset();
    pendingAnchorText.clear();
    pendingOriginalText.clear();
    pendingFinalText.clear();
    cancel(rephraseTask_);
    hideOverlay();
    interceptor_->hasPendingSuggestion = false;
    deps_.visibilityTracker->stop();
}

// Resets the pending fields only. It hides no overlay and cancels no pipeline or idle task, so a
// caller that needs those stopped uses hideAndClear.
void WritingAssistantController::clearPending() {
    pendingSuggestionId.reset();
    resetRephraseSession();
    pendingFocused.reset();
    pendingAnchorText.clear();
    pendingOriginalText.clear();
    pendingIssues.clear();
    pendingCompletion = CompletionResult::empty();
    pendingFinalText.clear();
    pendingIsProactive = false;
    pendingProactiveContext.clear();
    pendingProactiveSurfaceKey.clear();
    pendingDocsCanvas = false;
    pendingKeyboardParagraph = false;
    pendingKeyboardParagraphCaret.reset();
    pendingRequestType.clear();
    pendingAppName.clear();
    pendingWindowTitle.clear();
    staleRenderRetries = 0;
    interceptor_->hasPendingSuggestion = false;
}

// The full level: besides clearing the fields it resets both pipelines and cancels the idle, apply
// and rephrase tasks, so work already scheduled does not go on for a suggestion that is gone.
void WritingAssistantController::hideAndClear() {
    sequence_.check();
    cancelLoadingIndicator(false);
    deps_.renderer->cancelScheduledRefresh();
    hideOverlay();
    interceptor_->hasPendingSuggestion = false;
    clearPending();
    deps_.completionPipeline->fullReset();
    deps_.correctionPipeline->cancel();
    cancel(correctionIdleTask_);
    cancel(completionIdleTask_);
    cancel(correctionApplyTask_);
    cancel(rephraseTask_);
    deps_.visibilityTracker->stop();
}

void WritingAssistantController::cancelCompletionTask() {
    cancel(completionIdleTask_);
    // Read before stop(), since stopping may change the answer. Only an interrupted request makes
    // the detector forget its active surface, which lets that conversation be acted on again; with
    // nothing in flight its memory stays.
    const bool wasInFlight = deps_.completionPipeline->inFlight();
    deps_.completionPipeline->stop();
    if (wasInFlight) deps_.proactiveDetector->resetContext();
}

}  // namespace marlow::controller
