// The correction idle timer and the check it runs: when the user pauses, the caret paragraph is
// read, a fixed list of rules drops what must not be analysed (secure fields, non-text roles, the
// middle of a paragraph, the completion's turn after a space, the moments after a write or a line
// break), and the rest goes to the correction pipeline behind the loading placeholder. Also the
// recovery when an application's own edit (autocorrect) leaves a shown completion behind.
#include <algorithm>

#include "MarlowCore/accessibility/InputFieldClassifier.hpp"
#include "MarlowCore/controller/ControllerLog.hpp"
#include "MarlowCore/controller/ControllerSupport.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/engine/ParagraphSuggestionPolicy.hpp"
#include "Veilo/AX.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::controller {

namespace Text = platform::Text;

namespace {

// Text after the caret that the short-tail allowance still lets through, in characters.
constexpr std::size_t midParagraphTailAllowance = 40;

// Typing pauses are measured on the monotonic clock: a wall clock set back would freeze them.
double secondsSince(platform::MonoTime from, platform::MonoTime to) { return std::chrono::duration<double>(to - from).count(); }

}  // namespace

// A pending completion wins over a correction: an analysis result that arrives while one is up is
// ignored, not queued for later.
CorrectionDelivery WritingAssistantController::correctionDelivery(bool hasPendingCompletion) {
    return hasPendingCompletion ? CorrectionDelivery::ignore : CorrectionDelivery::render;
}

bool WritingAssistantController::correctionMayRunOverCompletion(bool hasPendingCompletion) { return !hasPendingCompletion; }

// Expects text that is already trimmed, since just the last grapheme is looked at: "Done." gives
// true, while "Done. " would end in a space and give false. A closing quote or bracket after the
// full stop also gives false. Empty text is never a finished sentence.
bool WritingAssistantController::endsInSentenceEnd(std::string_view trimmedParagraph) {
    if (trimmedParagraph.empty()) return false;
    const std::string_view last = Text::suffixGraphemes(trimmedParagraph, 1);
    if (last == "." || last == "?" || last == "!") return true;
    // Digits, "#" and "*" carry the emoji property too; only scalars above ASCII count.
    const char32_t first = Text::firstScalar(last);
    // "Room 5" ends in a digit whose scalar is 53, so it is turned away here although the digit
    // has the emoji property. An emoji made of several scalars is judged by its first one.
    return first > 127 && Text::hasEmojiProperty(first);
}

// At most one correction timer is kept, because the old task is cancelled before a new one is
// armed. With no delay given, a completion on screen selects correctionPreemptDelay, otherwise
// typingQuietSeconds is used.
void WritingAssistantController::scheduleCorrectionIdle(std::optional<double> delay, bool afterAccept) {
    cancel(correctionIdleTask_);
    const auto timing = profile().timing;
    const double seconds = delay.value_or(completionHasContent() ? timing.correctionPreemptDelay : timing.typingQuietSeconds);
    armCorrectionIdle(std::max(seconds, 0.0), afterAccept);
}

void WritingAssistantController::armCorrectionIdle(double seconds, bool afterAccept) {
    // The timings are read when the timer fires, not when it is armed, so they follow the profile
    // in force at that moment.
    correctionIdleTask_ = after(seconds, [afterAccept](WritingAssistantController& c) {
        const auto timing = c.profile().timing;
        // A running completion goes first while the last key is recent. The timer re-arms itself
        // every correctionHandoffDelay until the completion ends or the pause reaches
        // correctionIdleDelay. After that the check goes ahead and cancels the completion itself.
        if (c.deps_.completionPipeline->inFlight() && secondsSince(c.lastKeystrokeAt, c.monotonicNow()) < timing.correctionIdleDelay) {
            controllerLog().log("correction idle: waiting — completion in flight");
            c.scheduleCorrectionIdle(timing.correctionHandoffDelay, false);
            return;
        }
        // Visible ghost text blocks the check, except during a loading handoff, when the pending
        // content does not count as a completion to protect.
        if (c.completionHasContent() && !c.loadingHandoff_) {
            controllerLog().log("correction idle: skipped — pending completion visible");
            return;
        }
        controllerLog().log("correction idle: running check%{public}s", std::string(afterAccept ? " (post-accept)" : ""));
        c.runCorrectionCheck(afterAccept);
    });
}

void WritingAssistantController::runCorrectionCheck(bool afterAccept) {
    sequence_.check();
    // One wall-clock reading serves both cooldown tests and later becomes pendingFireAt_, so that
    // field holds the start of the check and not the moment the analysis is scheduled.
    const auto current = now();
    if (current < correctionCooldownUntil) {
        controllerLog().log("correction check: skipped — post-apply cooldown");
        return;
    }
    if (current < newlineMovedCaretUntil) {
        controllerLog().log("correction check: skipped — caret just moved to a new line");
        return;
    }
    const GateContext gate = gateContext();
    if (!deps_.gate->isEnabled(AssistFeature::correction, gate.app, gate.bundleID, gate.host, gate.legacyBrowserAllowed)) {
        controllerLog().log("correction check: skipped — correction disabled");
        return;
    }
    // The third accepted correction brings the counter to 3 and stops further checks.
    // commonKeystrokeStart() sets it back to 0, so the next handled key lifts the block.
    if (suppression_.consecutiveCorrectionsAccepted > 2) {
        controllerLog().log("correction check: skipped — 3 corrections accepted in a row");
        return;
    }
    const auto focused = veilo::AX::systemWideFocusedElement();
    if (!focused) {
        controllerLog().log("correction check: no focused element");
        return;
    }
    // A role that cannot be read becomes "unknown", which matches none of the editable roles and
    // ends the check.
    const std::string role = veilo::AX::copyAttribute<std::string>(*focused, "AXRole").value_or("unknown");
    if (role != "AXTextField" && role != "AXTextArea" && role != "AXWebArea") {
        controllerLog().log("correction check: skipped — non-editable role=%{public}s", role);
        return;
    }
    const FieldSignals signals = deps_.classifier->signals(*focused);
    // This test must stay ahead of snapshotOf(), so that the text of a secure field is not read
    // for correction. A field without a subrole passes.
    if (signals.subrole && accessibility::InputFieldClassifier::Rules::standard().secureSubroles.contains(*signals.subrole)) {
        controllerLog().log("correction check: skipped — secure text field");
        return;
    }
    const engine::ParagraphDraftSnapshot snapshot = snapshotOf(*focused, true);
    // The trimmed copy serves the sentence-end test and the logged length. The pipeline is given
    // the untrimmed paragraph.
    const std::string trimmed(Text::trimmed(snapshot.paragraphText));

    if (engine::ParagraphSuggestionPolicy::isMidParagraphEdit(snapshot, view(gate.bundleID), view(gate.host))) {
        const auto front = frontmost();
        const bool diffTracked = deps_.reader->profile(front ? front->bundleIdentifier : std::nullopt, *focused).caret.usesDiffTracker;
        const std::string after = snapshot.afterCaretParagraph();
        const std::string_view tail = Text::trimmed(after);
        // A caret inside a paragraph is accepted just for fields whose profile uses the diff
        // tracker, and with a short tail: 1 to 40 characters pass, 41 do not. A tail of nothing
        // but whitespace is skipped too. The tail is a view into the string above it, which has to
        // stay alive.
        if (!diffTracked || tail.empty() || Text::graphemeCount(tail) > midParagraphTailAllowance) {
            controllerLog().log("correction check: skipped — caret mid-paragraph");
            return;
        }
    }
    // A finished sentence, or text that was just accepted, needs neither the trailing-space rule
    // nor the longer pause.
    if (!afterAccept && !endsInSentenceEnd(trimmed)) {
        if (engine::ParagraphSuggestionPolicy::paragraphBeforeCaretEndsAtCompletionBoundary(snapshot)) {
            controllerLog().log("correction check: skipped — trailing space (completion's turn)");
            return;
        }
        const double idle = profile().timing.correctionIdleDelay;
        const double since = secondsSince(lastKeystrokeAt, monotonicNow());
        if (since < idle) {
            // The timer may have been armed with a shorter delay than this rule asks for, so just
            // the rest is waited out. With an idle delay of 2.0 s and a last key 0.5 s ago, it is
            // re-armed for 1.5 s.
            scheduleCorrectionIdle(idle - since, false);
            return;
        }
    }
    if (deps_.completionPipeline->inFlight()) {
        controllerLog().log("correction check: cancelling stale completion to run correction");
        cancelCompletionTask();
    }
    controllerLog().log("correction check: analyzing %{public}ld chars (caret paragraph)",
                        static_cast<std::int64_t>(Text::graphemeCount(trimmed)));
    const std::string context = allowedWindowContext();

    // The placeholder is set up just when nothing else is pending, so an existing ghost or list of
    // issues is not overwritten. The empty final text also makes recoverFromExternalEdit() leave
    // the placeholder alone.
    if (!completionHasContent() && pendingIssues.empty()) {
        pendingFocused = *focused;
        pendingOriginalText.clear();
        pendingFinalText.clear();
        pendingCompletion = CompletionResult::empty();
        pendingCompletion.ghost = std::string(loadingGhost);
        pendingIsProactive = false;
        // From here tabHoldWarranted() answers yes, even before the placeholder is revealed.
        interceptor_->hasPendingSuggestion = true;
        std::weak_ptr<WritingAssistantController> weak = weak_from_this();
        scheduleLoadingReveal(nullptr, [weak] {
            if (auto self = weak.lock()) {
                self->deps_.renderer->setLoadingMode(true);
                self->renderOverlay();
            }
        });
    }
    pendingFireAt_ = current;
    clear(loadingHandoffWatchdog_);
    deps_.correctionPipeline->scheduleAnalyze(*focused, snapshot.paragraphText, context, profile().llm.markdownSurface);
}

void WritingAssistantController::recoverFromExternalEdit() {
    if (!completionHasContent() || !pendingFocused || pendingFinalText.empty()) return;
    // Canvas documents leave before the anchor comparison, so a divergence is never acted on for
    // them.
    if (deps_.reader->isCanvasDocument(*pendingFocused)) return;
    if (completionAnchorState(*pendingFocused) != CompletionAnchorState::diverged) return;
    controllerLog().log("completion diverged after external edit (e.g. autocorrect) — re-arming");
    // The drop has to come before the timers are armed: the correction timer skips its check while
    // a completion has content.
    dropPendingCompletion();
    const GateContext gate = gateContext();
    if (deps_.gate->isEnabled(AssistFeature::completion, gate.app, gate.bundleID, gate.host, gate.legacyBrowserAllowed)) {
        scheduleCompletionIdle(std::nullopt);
    }
    // This is armed without asking the gate, since runCorrectionCheck() asks it when the timer
    // fires.
    scheduleCorrectionIdle(profile().timing.correctionHandoffDelay, false);
}

engine::ParagraphDraftSnapshot WritingAssistantController::snapshotOf(const Element& focused, bool stripBOM) {
    const ParagraphDraft draft = deps_.reader->paragraphDraft(focused, stripBOM);
    // The caret offset is counted in UTF-16 units, not bytes or graphemes: an "a" followed by one
    // emoji outside the basic plane before the caret gives 3.
    return engine::ParagraphDraftSnapshot(draft.fullText, static_cast<std::int64_t>(Text::utf16Length(draft.beforeCaret)),
                                          draft.beforeCaret, draft.afterCaret, draft.placeholderShown);
}

}  // namespace marlow::controller
