// Keys the controller handles, and the members of the correction, rephrase and proactive roads
// that this file answers neutrally until those roads are built: keys stop stale work and re-arm
// the idle timers; typing through a ghost, the correction check, rephrasing and proactive replies
// are not done here.
#include "MarlowCore/controller/ControllerLog.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"

namespace marlow::controller {

void WritingAssistantController::commonKeystrokeStart(bool emptyIssues) {
    lastKeystrokeAt = monotonicNow();
    cancelLoadingIndicator(false);
    appSwitchCooldownUntil = platform::WallTime{};
    noteKeystrokeForCoachmark();
    cancel(correctionIdleTask_);
    cancel(correctionApplyTask_);
    deps_.correctionPipeline->cancel();
    suppression_.consecutiveCorrectionsAccepted = 0;
    if (emptyIssues) pendingIssues.clear();
}

void WritingAssistantController::rearm() {
    const GateContext gate = gateContext();
    if (deps_.gate->isEnabled(AssistFeature::completion, gate.app, gate.bundleID, gate.host, gate.legacyBrowserAllowed)) {
        scheduleCompletionIdle(std::nullopt);
    }
    scheduleCorrectionIdle(std::nullopt, false);
}

void WritingAssistantController::handleKeystroke(const platform::InputEvent& event) {
    sequence_.check();
    if (deps_.renderer->popupOwnsKeyboard() || insertion::isOwnSyntheticEvent(event)) return;
    if (interceptor_->keystrokePreProcessed) {
        interceptor_->keystrokePreProcessed = false;
        return;
    }
    if (suppressKeystrokeHandlers) return;
    commonKeystrokeStart(true);
    if (event.keyCode == 48) return;
    rearm();
}

void WritingAssistantController::handleInterceptedChar(const platform::InputEvent& event) {
    if (suppressKeystrokeHandlers) return;
    commonKeystrokeStart(true);
    if (!event.unicodeString(4).empty()) rearm();
}

void WritingAssistantController::handleInterceptedBackspace() {
    commonKeystrokeStart(false);
    suppression_.consecutiveIgnored = 0;
    suppression_.paragraphSuppressed = false;
    rearm();
}

bool WritingAssistantController::tabHoldWarranted() { return interceptor_->hasPendingSuggestion; }

void WritingAssistantController::scheduleCorrectionIdle(std::optional<double> delay, bool /*afterAccept*/) {
    cancel(correctionIdleTask_);
    const auto timing = profile().timing;
    const double seconds = delay.value_or(completionHasContent() ? timing.correctionPreemptDelay : timing.typingQuietSeconds);
    correctionIdleTask_ = after(seconds, [](WritingAssistantController&) {});
}

void WritingAssistantController::recoverFromExternalEdit() {}
void WritingAssistantController::triggerRephrase() {}
void WritingAssistantController::selectRephraseMode(RephraseMode) {}
void WritingAssistantController::requestRephrase(RephraseMode, std::optional<std::string>) {}
void WritingAssistantController::resetRephraseSession() { rephraseSession_ = false; }
void WritingAssistantController::noteKeystrokeForCoachmark() {}

}  // namespace marlow::controller
