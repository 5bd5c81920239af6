// The completion road: the idle timer, firing a request, the window context that goes with it,
// the loading indicator and the pipelines' result callbacks.
#include <cmath>

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/controller/ControllerLog.hpp"
#include "MarlowCore/controller/ControllerSupport.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "Veilo/AX.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::controller {

// ---------------------------------------------------------------------------------------------
// Idle timer and firing

IdleFireDecision WritingAssistantController::idleFireDecision(bool ghostShown, bool inFlight) {
    // A shown ghost wins even while a request is in flight, so no retry timer keeps running behind
    // a visible suggestion.
    if (ghostShown) return IdleFireDecision::skipGhostShown;
    if (inFlight) return IdleFireDecision::retryInFlight;
    return IdleFireDecision::fire;
}

// Restarts the single idle timer, with the profile's quiet time unless a delay is given. What to
// do is decided when the timer fires, not when it is set, because a ghost or a request may have
// appeared meanwhile.
void WritingAssistantController::scheduleCompletionIdle(std::optional<double> delay) {
    cancel(completionIdleTask_);
    const double seconds = delay.value_or(profile().timing.typingQuietSeconds);
    completionIdleTask_ = after(seconds, [](WritingAssistantController& c) {
        switch (idleFireDecision(c.completionHasContent(), c.deps_.completionPipeline->inFlight())) {
            case IdleFireDecision::skipGhostShown:
                return;
            case IdleFireDecision::retryInFlight:
                // Tries again after the handoff delay, and keeps doing so until the request ends
                // or a ghost is showing.
                c.scheduleCompletionIdle(c.profile().timing.correctionHandoffDelay);
                return;
            case IdleFireDecision::fire: {
                const GateContext gate = c.gateContext();
                // Asked at firing time, since the app or the browser host may have changed during
                // the wait.
                if (!c.deps_.gate->isEnabled(AssistFeature::completion, gate.app, gate.bundleID, gate.host, gate.legacyBrowserAllowed)) {
                    return;
                }
                controllerLog().log("completion idle: pause fire");
                // The typing-speed test is bypassed because this path has already waited out its
                // pause.
                c.fireCompletion(false, true, std::nullopt);
                return;
            }
        }
    });
}

// The placeholder is later recognised by comparing its ghost with loadingGhost, so the text must
// be stored unchanged.
CompletionResult WritingAssistantController::loadingPlaceholder() {
    CompletionResult placeholder = CompletionResult::empty();
    placeholder.ghost = std::string(loadingGhost);
    placeholder.modelQueried = true;
    return placeholder;
}

// Checks the cooldowns, makes the loading placeholder the pending completion, plans its reveal and
// then hands the request to the pipeline. The answer comes back through handleCompletionResult. A
// manual request ignores the cooldown after an accept, and a proactive one the cooldown after an
// app switch.
void WritingAssistantController::fireCompletion(bool isProactive, bool bypassTypingFast, std::optional<std::string> manualContext) {
    sequence_.check();
    const auto current = now();
    if (!isProactive && current < appSwitchCooldownUntil) {
        controllerLog().log("fireCompletion skipped — within app-switch cooldown");
        return;
    }
    // A fixed 1.5 s, whatever the policy's own cooldown is set to.
    if (!manualContext && secondsBetween(suppression_.lastAcceptedAt, suppression_.now()) < acceptCooldownSeconds) {
        controllerLog().log("fireCompletion skipped — within accept cooldown");
        return;
    }
    // The placeholder is pending at once but is drawn only when the reveal timer fires. Everything
    // pending before is overwritten here, so a previous suggestion does not survive a new request.
    if (auto focused = veilo::AX::systemWideFocusedElement()) {
        pendingFocused = *focused;
        pendingOriginalText.clear();
        pendingIssues.clear();
        pendingCompletion = loadingPlaceholder();
        pendingFinalText.clear();
        pendingIsProactive = isProactive;
        interceptor_->hasPendingSuggestion = true;
        // The two callbacks sit in a timer, so they hold the controller weakly and do nothing once
        // it is gone.
        std::weak_ptr<WritingAssistantController> weak = weak_from_this();
        scheduleLoadingReveal(
            [weak] {
                auto self = weak.lock();
                return self && self->deps_.completionPipeline->inFlight();
            },
            [weak] {
                if (auto self = weak.lock()) {
                    self->deps_.renderer->setLoadingMode(true);
                    self->renderOverlay();
                }
            });
    }
    pendingFireAt_ = current;
    // A manual request leaves here, before paragraph suppression, typing speed and window context
    // are looked at.
    if (manualContext && pendingFocused) {
        deps_.completionPipeline->fireManualProactive(*pendingFocused, *manualContext);
        return;
    }
    const bool isSuppressed = suppression_.paragraphSuppressed;
    const bool isTypingFast = bypassTypingFast ? false : suppression_.isTypingFast();
    deps_.completionPipeline->fire(isSuppressed, isTypingFast, allowedWindowContext(), false, isProactive);
}

// Returns the cached window text only if the gate allows it and it was captured on the surface now
// in front. An empty string means the request goes out without context.
std::string WritingAssistantController::allowedWindowContext() {
    const GateContext gate = gateContext();
    if (!deps_.gate->windowContextNeeded(gate.app, gate.bundleID, gate.host, gate.legacyBrowserAllowed)) {
        controllerLog().log("window context withheld — not allowed for this surface");
        return {};
    }
    const GateContext fresh = gateContext();
    if (lastWindowContextSurface && *lastWindowContextSurface == surfaceKey(fresh.bundleID, fresh.host)) return lastWindowContext;
    controllerLog().log("window context withheld — cached from another surface");
    // Text and surface are dropped together, so the old window's text cannot come back when the
    // user returns to it; only cacheWindowContext fills the cache again.
    lastWindowContext.clear();
    lastWindowContextSurface.reset();
    return {};
}

void WritingAssistantController::cacheWindowContext(const std::string& text, const std::optional<std::string>& bundleID,
                                                    const std::optional<std::string>& host) {
    // The text must be stored along with its surface, because allowedWindowContext refuses text
    // whose surface does not match.
    lastWindowContext = text;
    lastWindowContextSurface = surfaceKey(bundleID, host);
}

// ---------------------------------------------------------------------------------------------
// Loading indicator

void WritingAssistantController::scheduleLoadingReveal(std::function<bool()> stillInFlight, std::function<void()> reveal) {
    // A new request starts the indicator's life over: an old reveal, a running hold and the time
    // it was shown are all discarded.
    cancel(loadingRevealTask_);
    clear(loadingHoldTask_);
    loadingShownAt_.reset();
    // Without a test of its own the request counts as still running, so the reveal takes place.
    if (!stillInFlight) stillInFlight = [] { return true; };
    loadingRevealTask_ = after(loadingRevealSeconds, [stillInFlight = std::move(stillInFlight),
                                                      reveal = std::move(reveal)](WritingAssistantController& c) {
        // The delay spares quick requests the indicator. If the request is over by now and the
        // placeholder is still pending, no result replaced it, so it is dropped.
        if (stillInFlight()) {
            if (reveal) reveal();
            c.loadingShownAt_ = c.now();
        } else if (c.isLoadingPlaceholderPending()) {
            c.dropPendingCompletion();
        }
    });
}

// Runs the body once the loading indicator may go. If it was never shown, or its popup has gone,
// the body runs at once with false; if it was, the body gets true, after a wait when needed. A
// held body is lost when another result arrives or the indicator is cancelled, so callers must not
// count on it running.
void WritingAssistantController::finishLoadingThen(std::function<void(bool)> body) {
    clear(loadingRevealTask_);
    clear(loadingHoldTask_);
    if (!loadingShownAt_ || !loadingHoldApplies(true, isPopupVisible())) {
        loadingShownAt_.reset();
        body(false);
        return;
    }
    // Keeps the indicator from flashing: with a minimum of 0.5 s and 0.2 s already shown, the body
    // waits another 0.3 s.
    const double rest = loadingMinimumSeconds - secondsBetween(*loadingShownAt_, now());
    if (rest <= 0) {
        loadingShownAt_.reset();
        body(true);
        return;
    }
    loadingHoldTask_ = after(rest, [body = std::move(body)](WritingAssistantController& c) {
        c.loadingShownAt_.reset();
        body(true);
    });
}

// Keeps the indicator up after an empty completion while a correction request follows. The flag
// tells the cleanup rules below that a placeholder without a running request is intended for now.
void WritingAssistantController::beginLoadingHandoff() {
    loadingHandoff_ = true;
    deps_.renderer->setLoadingMode(true);
    renderOverlay();
    cancel(loadingHandoffWatchdog_);
    loadingHandoffWatchdog_ = after(loadingHandoffSeconds, [](WritingAssistantController& c) {
        // A correction that has reported back clears the flag, and then the watchdog has nothing
        // to do.
        if (!c.loadingHandoff_) return;
        controllerLog().log("loading handoff: correction never ran — dropping held indicator");
        c.dropPendingCompletion();
    });
}

// The notice is carried as a ghost, so the ordinary overlay path can show it.
CompletionResult WritingAssistantController::noSuggestionCompletion(bool forCorrection) {
    CompletionResult notice = CompletionResult::empty();
    notice.ghost = forCorrection ? " Nothing to correct." : " Nothing to complete.";
    notice.modelQueried = true;
    return notice;
}

void WritingAssistantController::showNoSuggestionThenDrop(bool forCorrection, std::optional<std::string> message) {
    pendingOriginalText.clear();
    pendingIssues.clear();
    pendingCompletion = noSuggestionCompletion(forCorrection);
    if (message) pendingCompletion.ghost = *message;
    pendingFinalText.clear();
    pendingIsProactive = false;
    deps_.renderer->setLoadingMode(true);
    renderOverlay();
    // The notice uses the same timer slot as the minimum hold. The orphan tests therefore see a
    // hold and leave it alone, and a new result or request cancels it.
    cancel(loadingHoldTask_);
    loadingHoldTask_ = after(noticeSeconds, [](WritingAssistantController& c) { c.dropPendingCompletion(); });
}

void WritingAssistantController::cancelLoadingIndicator(bool preservingRephraseDialog) {
    // This goes by shape and not by the placeholder's text: a pending completion that has content
    // but no final text qualifies.
    const bool placeholderShowing = keystrokeDropsPendingPlaceholder(!completionHasContent(), pendingFinalText.empty());
    if (!loadingRevealTask_ && !loadingHoldTask_ && !loadingShownAt_ && !placeholderShowing && !loadingHandoff_) return;
    clear(loadingRevealTask_);
    clear(loadingHoldTask_);
    clear(loadingHandoffWatchdog_);
    loadingShownAt_.reset();
    loadingHandoff_ = false;
    deps_.renderer->setLoadingMode(false);
    // With the rephrase dialog preserved, the timers and the loading mode end but the popup and
    // the pending completion stay.
    if (placeholderShowing && !preservingRephraseDialog) {
        pendingCompletion = CompletionResult::empty();
        pendingIsProactive = false;
        deps_.renderer->hidePopup();
        deps_.renderer->hideCoachmark();
        // The interceptor, the tracker and the pipeline must learn that the popup is gone, or they
        // would go on acting as if a suggestion were there.
        interceptor_->hasPendingSuggestion = false;
        deps_.visibilityTracker->stop();
        deps_.completionPipeline->setGhostActive(false);
    }
}

// True when the placeholder is still pending and the result has nothing to put in its place.
bool WritingAssistantController::loadingPlaceholderShouldDrop(std::string_view pendingGhost, bool pendingFinalTextEmpty,
                                                              bool resultIsEmpty) {
    return pendingGhost == loadingGhost && pendingFinalTextEmpty && resultIsEmpty;
}

// The counterpart for a result that had content but was refused, for example because the draft
// diverged. No correction follows in that case, so nothing else would take the indicator down. A
// handoff is excluded because it holds the indicator on purpose.
bool WritingAssistantController::unappliedCompletionOrphansLoadingIndicator(bool didShowCompletion, bool resultIsEmpty,
                                                                            bool isProactive, bool handoff,
                                                                            std::string_view pendingGhost, bool pendingFinalTextEmpty) {
    return !didShowCompletion && !resultIsEmpty && !isProactive && !handoff && pendingGhost == loadingGhost && pendingFinalTextEmpty;
}

// Only a completion that came back empty leads on to a correction. One that had content but did
// not apply does not, nor does a proactive one.
bool WritingAssistantController::correctionHandoffAfterEmptyCompletion(bool didShowCompletion, bool resultIsEmpty, bool isProactive) {
    return !didShowCompletion && resultIsEmpty && !isProactive;
}

// The handoff waits for a correction, so it is pointless once no request is running.
bool WritingAssistantController::handoffRetiresOnNoResult(bool anyInFlight, bool handoff) { return handoff && !anyInFlight; }

// A placeholder is orphaned when nothing is left that could replace or remove it: no request, no
// hold and no handoff.
bool WritingAssistantController::orphanedLoadingIndicatorShouldDrop(std::string_view pendingGhost, bool pendingFinalTextEmpty,
                                                                    bool anyInFlight, bool holdActive, bool handoff) {
    return pendingGhost == loadingGhost && pendingFinalTextEmpty && !anyInFlight && !holdActive && !handoff;
}

bool WritingAssistantController::loadingPlaceholderIsOrphanedAtRender(std::string_view pendingGhost, bool pendingFinalTextEmpty,
                                                                      bool anyInFlight, bool revealScheduled, bool holdActive,
                                                                      bool handoff) {
    // At render time a scheduled reveal also counts as a reason to keep it, since fireCompletion
    // sets the placeholder before the request starts and before it may be shown.
    return orphanedLoadingIndicatorShouldDrop(pendingGhost, pendingFinalTextEmpty, anyInFlight, holdActive, handoff) &&
           !revealScheduled;
}

bool WritingAssistantController::keystrokeDropsPendingPlaceholder(bool pendingCompletionEmpty, bool pendingFinalTextEmpty) {
    return !pendingCompletionEmpty && pendingFinalTextEmpty;
}

// An indicator that the user can no longer see needs no minimum time.
bool WritingAssistantController::loadingHoldApplies(bool wasShown, bool indicatorVisible) { return wasShown && indicatorVisible; }

// ---------------------------------------------------------------------------------------------
// Result callbacks

void WritingAssistantController::placeholderCheck() {
    // Cleans up on paths that end without a suggestion; anything other than the placeholder is
    // left as it is.
    if (isLoadingPlaceholderPending()) dropPendingCompletion();
}

// Takes a finished completion from the pipeline. After any hold it removes or hands off the
// placeholder, repeats the checks that may have changed during the request, and calls
// applyCompletion. Whatever did not apply is then cleared, and an empty typed completion passes
// the turn to a correction.
void WritingAssistantController::handleCompletionResult(const Element& focused, const std::string& text,
                                                        const CompletionResult& result, bool isProactive,
                                                        const std::string& requestContext, bool manual) {
    sequence_.check();
    const char* kind = isProactive ? "proactive" : "completion";
    if (pendingFireAt_) {
        const auto ms = static_cast<std::int64_t>(std::chrono::duration<double, std::milli>(now() - *pendingFireAt_).count());
        controllerLog().log("%{public}s fire→ready %{public}ldms", kind, ms);
        pendingFireAt_.reset();
    }
    // The arguments are captured by value because the body may run from the hold timer, long after
    // this call has returned.
    finishLoadingThen([this, focused, text, result, isProactive, requestContext, manual, kind](bool wasShown) {
        pendingSuggestionId = result.suggestionId;
        deps_.renderer->setLoadingMode(false);
        if (loadingPlaceholderShouldDrop(pendingCompletion.ghost, pendingFinalText.empty(), result.isEmpty())) {
            // The indicator is held for the correction only if the user has seen it; a placeholder
            // that was never drawn can go quietly.
            if (wasShown && !isProactive) beginLoadingHandoff();
            else dropPendingCompletion();
        }
        const GateContext gate = gateContext();
        bool allowed;
        // A manual request is checked against focus, draft and pause instead of the feature
        // switches.
        if (manual) {
            allowed = canRequestManualProactive(focused);
            if (!allowed) controllerLog().log("manual proactive result dropped — focus, draft or pause changed");
        } else {
            allowed = deps_.gate->isEnabled(isProactive ? AssistFeature::proactive : AssistFeature::completion, gate.app, gate.bundleID,
                                            gate.host, gate.legacyBrowserAllowed);
            if (!allowed) {
                controllerLog().log("%{public}s result dropped — feature disabled for current app %{public}s", kind,
                                    gate.bundleID.value_or("?"));
            }
        }
        if (!allowed) {
            dropPendingCompletion();
            if (isProactive) placeholderCheck();
            return;
        }
        // Tested again on delivery, because the user may have accepted something while this
        // request was running.
        if (isProactive && !manual &&
            secondsBetween(suppression_.lastAcceptedAt, suppression_.now()) < acceptCooldownSeconds) {
            controllerLog().log("proactive result dropped — within accept cooldown");
            placeholderCheck();
            return;
        }
        if (isProactive && !result.isEmpty()) {
            // The context is compared with a fresh read from its own source: the detector for a
            // website observation, the visible window text for the rest.
            const std::string live = requestContext.starts_with("WEBSITE_OBSERVATION\n") ? deps_.proactiveDetector->currentContext()
                                                                                          : deps_.reader->visibleWindowText();
            if (!manual && discardStaleProactiveResult(requestContext, live)) {
                placeholderCheck();
                return;
            }
            // A manual result is dropped when the conversation has moved on since the request, as
            // it would answer an older message.
            if (manual && engine::SuggestionEngine::conversationAdvanced(requestContext, live)) {
                dropPendingCompletion();
                placeholderCheck();
                return;
            }
        }
        // The user asked for this one, so an empty result gets a visible notice instead of
        // silence.
        if (manual && result.isEmpty()) {
            showNoSuggestionThenDrop(false, std::string(" No reply suggestion."));
            placeholderCheck();
            return;
        }
        const CompletionApplyOutcome outcome = applyCompletion(focused, text, result, isProactive);
        const char* label = result.modelQueried ? "after LLM returned" : "after local skip";
        if (outcome.applied) {
            pendingIsProactive = isProactive;
            pendingRequestType = kind;
            if (isProactive) pendingProactiveContext = requestContext;
            DebugLog::suggestions([&] { return std::string(std::string(kind) + " applied " + label +
                                  ": ghost=" + std::to_string(platform::Text::graphemeCount(pendingCompletion.ghost)) +
                                  " fixes=" + std::to_string(result.corrections.size()) +
                                  " final=" + std::to_string(platform::Text::graphemeCount(result.finalText))); });
        } else {
            DebugLog::suggestions([&] { return std::string(std::string(kind) + " not applied " + label + " — " +
                                  (outcome.reason.empty() ? std::string("unknown reason") : outcome.reason)); });
        }
        if (!isProactive && !outcome.applied && !loadingHandoff_) {
            // The model was asked and had nothing, so what is still showing belongs to an earlier
            // draft. A local skip has modelQueried false and leaves the current suggestion alone.
            if (result.isEmpty() && result.modelQueried && completionHasContent()) {
                controllerLog().log("popup: model returned nothing — dropping stale suggestion");
                dropPendingCompletion();
            } else if (unappliedCompletionOrphansLoadingIndicator(false, result.isEmpty(), false, loadingHandoff_,
                                                                  pendingCompletion.ghost, pendingFinalText.empty())) {
                controllerLog().log("popup: non-empty completion did not apply — dropping orphaned loading indicator");
                dropPendingCompletion();
            }
        }
        if (!isProactive) {
            if (correctionHandoffAfterEmptyCompletion(outcome.applied, result.isEmpty(), false)) {
                // Waits at least the handoff delay, and until a second has passed since the last
                // key. With a delay of 0.2 s and a key 0.3 s ago this gives 0.7 s; with a key 5 s
                // ago the second term is negative and 0.2 s remains.
                const double delay = std::max(profile().timing.correctionHandoffDelay, 1.0 - std::chrono::duration<double>(monotonicNow() - lastKeystrokeAt).count());
                controllerLog().log("completion empty — scheduling correction handoff (%{public}ss)",
                                    platform::Log::format("%.1f", {platform::Log::Arg(delay)}, true));
                scheduleCorrectionIdle(delay, false);
            }
            return;
        }
        // The detector is told how its own request ended; a manual request was not its doing.
        if (!manual) deps_.proactiveDetector->markRetryResult(result.isEmpty(), result.retryableLocalFailure);
        placeholderCheck();
    });
}

// Delivers a correction once the indicator's hold is over. It ends any handoff, gives way to a
// visible completion, and otherwise shows the corrections or, if there are none, a short notice.
void WritingAssistantController::handleCorrectionResult(const Element& focused, const std::string& text,
                                                        const CompletionResult& result) {
    if (pendingFireAt_) {
        const auto ms = static_cast<std::int64_t>(std::chrono::duration<double, std::milli>(now() - *pendingFireAt_).count());
        controllerLog().log("correction fire→ready %{public}ldms", ms);
        pendingFireAt_.reset();
    }
    finishLoadingThen([this, focused, text, result](bool wasShown) {
        deps_.renderer->setLoadingMode(false);
        // Remembered before the flag is cleared, because the choice between a notice and a silent
        // drop still depends on it.
        const bool handoffWas = loadingHandoff_;
        loadingHandoff_ = false;
        clear(loadingHandoffWatchdog_);
        bool placeholderCleared = false;
        // The placeholder has to go before completionHasContent is asked, so that the correction
        // is not refused because of its own loading indicator.
        if (isLoadingPlaceholderPending()) {
            pendingCompletion = CompletionResult::empty();
            placeholderCleared = true;
        }
        if (correctionDelivery(completionHasContent()) == CorrectionDelivery::ignore) {
            controllerLog().log("correction result ignored — pending completion visible");
            DebugLog::suggestions([&] { return std::string("correction not applied after LLM returned — pending completion visible"); });
            return;
        }
        if (!result.corrections.empty()) {
            DebugLog::suggestions([&] { return std::string("correction applied after LLM returned: fixes=" + std::to_string(result.corrections.size()) +
                                  " final=" + std::to_string(platform::Text::graphemeCount(result.finalText))); });
            pendingSuggestionId = result.suggestionId;
            pendingFocused = focused;
            pendingAnchorText = text;
            // Anchor and original are both the text that was sent, the one the corrections were
            // computed for.
            pendingOriginalText = text;
            pendingIssues = result.corrections;
            pendingCompletion = CompletionResult::empty();
            pendingFinalText = result.finalText;
            pendingIsProactive = false;
            pendingRequestType = "correction";
            renderOverlay();
            return;
        }
        if (placeholderCleared) {
            // The notice appears only if an indicator was on screen; without one the user was not
            // waiting for an answer.
            if (wasShown || handoffWas) showNoSuggestionThenDrop(true);
            else dropPendingCompletion();
        }
        DebugLog::suggestions([&] { return std::string("correction not applied after LLM returned — no corrections in result"); });
    });
}

// The handoff is retired before the orphan test, as that test spares a placeholder while the flag
// is set. In the other order the indicator would stay until the watchdog fired.
void WritingAssistantController::handleCorrectionNoResult() {
    const bool inFlight = anyRequestInFlight();
    if (handoffRetiresOnNoResult(inFlight, loadingHandoff_)) {
        loadingHandoff_ = false;
        clear(loadingHandoffWatchdog_);
    }
    if (orphanedLoadingIndicatorShouldDrop(pendingCompletion.ghost, pendingFinalText.empty(), inFlight, loadingHoldTask_.has_value(),
                                           loadingHandoff_)) {
        controllerLog().log("correction ended without result — dropping orphaned loading indicator");
        dropPendingCompletion();
    }
}

}  // namespace marlow::controller
