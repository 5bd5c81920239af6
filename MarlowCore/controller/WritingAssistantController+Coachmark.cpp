// When the rephrase hint shows: after the user has paused for a second at the end of a paragraph
// long enough to rephrase, with nothing else on screen, while the policy still wants to teach the
// gesture. Any key takes it down again.
#include "MarlowCore/controller/ControllerLog.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "Veilo/AX.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::controller {

namespace Text = platform::Text;

namespace {
// Slack for a timer that fires a touch early: with an idle delay of 1 s, a gap of 0.96 s since the
// last key passes and 0.94 s does not.
constexpr double idleToleranceSeconds = 0.05;
// Counted in graphemes after trimming; a paragraph of exactly 12 is long enough.
constexpr std::int64_t minimumParagraphCharacters = 12;
}  // namespace

void WritingAssistantController::noteKeystrokeForCoachmark() {
    clear(coachmarkHideTask_);
    deps_.renderer->hideCoachmark();
    scheduleRephraseCoachmarkIdle();
}

void WritingAssistantController::scheduleRephraseCoachmarkIdle() {
    // Cancelled before the retirement test, so a timer armed earlier cannot outlive it. At most
    // one idle check is pending.
    cancel(coachmarkIdleTask_);
    auto& policy = *deps_.coachmarkPolicy;
    const auto config = policy.config();
    // Retired for good: nothing is armed again.
    if (policy.acceptedCount() >= config.acceptThreshold || policy.impressions() >= config.maxImpressions) return;
    coachmarkIdleTask_ = after(config.idleDelay, [](WritingAssistantController& c) { c.maybeShowRephraseCoachmark(); });
}

// Goes through the conditions and gives up at the first that fails, without arming the timer
// again; the next keystroke does that. The policy and pending-state tests come before the reads of
// the focused field.
void WritingAssistantController::maybeShowRephraseCoachmark() {
    sequence_.check();
    const auto started = now();
    auto& policy = *deps_.coachmarkPolicy;
    if (!policy.shouldShow(started)) {
        controllerLog().log("coachmark skip: gate (accepted=%{public}ld impressions=%{public}ld)", policy.acceptedCount(),
                            policy.impressions());
        return;
    }
    if (completionHasContent() || !pendingIssues.empty() || isPopupVisible()) {
        controllerLog().log("coachmark skip: a suggestion is on screen");
        return;
    }
    // Measures the pause itself instead of relying on the timer having run for the right time.
    if (std::chrono::duration<double>(monotonicNow() - lastKeystrokeAt).count() < policy.config().idleDelay - idleToleranceSeconds) {
        controllerLog().log("coachmark skip: not idle yet");
        return;
    }
    const auto focused = veilo::AX::systemWideFocusedElement();
    if (!focused) {
        controllerLog().log("coachmark skip: no focused element");
        return;
    }
    if (!deps_.classifier->isSuggestible(deps_.classifier->signals(*focused))) {
        controllerLog().log("coachmark skip: field not suggestible");
        return;
    }
    if (deps_.reader->isCanvasDocument(*focused)) {
        controllerLog().log("coachmark skip: canvas document");
        return;
    }
    if (deps_.reader->isShowingPlaceholder(*focused)) {
        controllerLog().log("coachmark skip: field empty (placeholder)");
        return;
    }
    const ParagraphDraft draft = deps_.reader->paragraphDraft(*focused, true);
    // Whitespace after the caret is tolerated, so trailing blank lines do not prevent the hint.
    if (!Text::trimmed(draft.afterCaret).empty()) {
        controllerLog().log("coachmark skip: caret not at end of text");
        return;
    }
    const auto length = static_cast<std::int64_t>(Text::graphemeCount(Text::trimmed(draft.paragraphText)));
    if (length < minimumParagraphCharacters) {
        controllerLog().log("coachmark skip: paragraph too short (%{public}ld chars)", length);
        return;
    }
    auto& overlay = *deps_.rephraseOverlay;
    if (const auto anchor = overlay.coachmarkAnchor(*focused)) {
        // The frame is optional: it is passed only when both position and size could be read, and
        // the hint is tried without it otherwise.
        std::optional<platform::Rect> inputFrame;
        const auto position = veilo::AX::position(*focused);
        const auto size = veilo::AX::size(*focused);
        if (position && size) inputFrame = platform::Rect{*position, *size};
        if (overlay.showCoachmark(*anchor, inputFrame)) {
            controllerLog().log("coachmark shown at end of %{public}ld-char paragraph", length);
            // Recorded only once the hint is really up, so a failed placement does not use up one
            // of the limited impressions. It takes the same time that shouldShow was asked about.
            policy.recordShown(started);
            return;
        }
    }
    controllerLog().log("coachmark skip: no usable anchor to place it");
}

}  // namespace marlow::controller
