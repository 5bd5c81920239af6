// A proactive draft belongs to one conversation on one surface: it is saved when the user switches
// away and put back on return to the same, unchanged conversation; the user's own last message is
// never answered; a result whose conversation moved on is dropped.
#include "MarlowCore/controller/ControllerLog.hpp"
#include "MarlowCore/controller/ControllerSupport.hpp"
#include "MarlowCore/controller/ProactiveDetector.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "Veilo/AX.hpp"

namespace marlow::controller {

using engine::SuggestionEngine;

// Copies the pending draft into suspendedProactive_ under its surface key, where
// restoreSuspendedProactive later looks it up by the active surface key. The pending fields are
// copied, not moved, so the draft on screen stays as it is and clearing it is left to the caller.
void WritingAssistantController::cacheShownProactiveForReturn() {
    // The surface key finds the entry again and the context is what a restore compares, so a draft
    // lacking either could not be put back. An empty final text means there is no finished result
    // to keep, for example only a loading placeholder.
    if (!pendingIsProactive || pendingProactiveSurfaceKey.empty() || pendingProactiveContext.empty() || !completionHasContent() ||
        pendingFinalText.empty()) {
        return;
    }
    const platform::WallTime current = now();
    // Expired entries are purged on every save. The comparison is strict, so an entry exactly as
    // old as the lifetime stays, matching the <= test in restoreSuspendedProactive.
    const platform::WallTime cutoff = current - wallSeconds(suspendedProactiveLifetimeSeconds);
    std::erase_if(suspendedProactive_, [&](const auto& entry) { return entry.second.savedAt < cutoff; });

    SuspendedProactive saved;
    saved.savedAt = current;
    saved.userId = deps_.account->userId();
    saved.context = pendingProactiveContext;
    saved.completion = pendingCompletion;
    saved.finalText = pendingFinalText;
    saved.suggestionId = pendingSuggestionId;
    saved.anchorText = pendingAnchorText;
    saved.originalText = pendingOriginalText;
    saved.issues = pendingIssues;
    saved.docsCanvas = pendingDocsCanvas;
    saved.keyboardParagraph = pendingKeyboardParagraph;
    saved.keyboardParagraphCaret = pendingKeyboardParagraphCaret;
    // A replaced entry keeps its place in the insertion order.
    auto existing = suspendedProactive_.find(pendingProactiveSurfaceKey);
    // The counter advances only for a new key. With A saved as 0 and B as 1, saving A again keeps
    // 0 and the next new surface gets 2.
    saved.order = existing != suspendedProactive_.end() ? existing->second.order : suspendedProactiveOrder_++;
    suspendedProactive_[pendingProactiveSurfaceKey] = std::move(saved);

    // One save adds at most one entry, so a single erase is enough to return to the limit. The
    // earliest save time goes first; the insertion order only breaks ties between equal times.
    if (suspendedProactive_.size() > maxSuspendedProactive) {
        auto oldest = suspendedProactive_.begin();
        for (auto it = suspendedProactive_.begin(); it != suspendedProactive_.end(); ++it) {
            if (it->second.savedAt < oldest->second.savedAt ||
                (it->second.savedAt == oldest->second.savedAt && it->second.order < oldest->second.order)) {
                oldest = it;
            }
        }
        suspendedProactive_.erase(oldest);
    }
    controllerLog().log("proactive draft saved for app return");
}

// Takes the saved entry for the active surface out of the map and makes it the pending suggestion
// again if it still fits. The entry is erased before the checks, so a draft that fails them is
// gone and is not tried again on the next return.
void WritingAssistantController::restoreSuspendedProactive(const std::string& context) {
    sequence_.check();
    const std::string surfaceKey = deps_.proactiveDetector->activeSurfaceKey();
    auto it = suspendedProactive_.find(surfaceKey);
    if (it == suspendedProactive_.end()) return;
    SuspendedProactive entry = std::move(it->second);
    suspendedProactive_.erase(it);

    const bool fresh = now() - entry.savedAt <= wallSeconds(suspendedProactiveLifetimeSeconds);
    std::optional<Element> focused;
    // The context must match exactly, and a restore must not overwrite a suggestion already
    // pending or one being generated. The focused element is read last, inside the condition, so
    // the accessibility call happens only when everything else has passed.
    const bool restorable = fresh && entry.userId == deps_.account->userId() && entry.context == context && !completionHasContent() &&
                            !deps_.completionPipeline->inFlight() && (focused = veilo::AX::systemWideFocusedElement()).has_value();
    if (!restorable) {
        controllerLog().log("proactive saved draft expired or no longer matches this conversation");
        return;
    }
    // The draft is tied to the element focused now, not to the one it was first shown in. For
    // ordinary fields renderOverlay then compares the restored anchor with this element's live
    // text and drops the draft if they diverge.
    pendingFocused = focused;
    pendingAnchorText = std::move(entry.anchorText);
    pendingOriginalText = std::move(entry.originalText);
    pendingIssues = std::move(entry.issues);
    pendingCompletion = std::move(entry.completion);
    pendingFinalText = std::move(entry.finalText);
    pendingSuggestionId = std::move(entry.suggestionId);
    pendingIsProactive = true;
    pendingRequestType = "proactive";
    pendingProactiveContext = context;
    // Setting the key again lets cacheShownProactiveForReturn save the same draft on the next
    // switch.
    pendingProactiveSurfaceKey = surfaceKey;
    pendingDocsCanvas = entry.docsCanvas;
    pendingKeyboardParagraph = entry.keyboardParagraph;
    pendingKeyboardParagraphCaret = entry.keyboardParagraphCaret;
    deps_.renderer->setLoadingMode(false);
    renderOverlay();
    controllerLog().log("proactive saved draft restored after app return");
}

void WritingAssistantController::forgetSuspendedProactive(const std::string& surfaceKey) { suspendedProactive_.erase(surfaceKey); }

// Strips the markers from the context, maps the user's own names where possible and asks whether
// the user spoke last. False means the conversation may be answered, or that the text is not
// recognised as a chat.
bool WritingAssistantController::proactiveIsSelfFollowUp(const std::string& context) {
    const CurrentSurface surface = currentSurface();
    context::UserResolver resolver = deps_.account->userResolver();
    // The handle signed in for this app and host joins the known names, so messages sent under it
    // can be recognised as the user's own.
    if (auto handle = deps_.account->signedInHandle(context::SignedInIdentityStore::scope(view(surface.bundleID), view(surface.host)))) {
        resolver = resolver.adding({*handle});
    }
    // Each split works on what the previous one left, so the order public, group, reply target
    // must match the order of the markers in the context.
    const auto publicSplit = SuggestionEngine::splitPublicCommentMarker(context);
    const auto groupSplit = SuggestionEngine::splitGroupMarker(publicSplit.context);
    const auto replySplit = SuggestionEngine::splitReplyTarget(groupSplit.context);
    const std::string& body = replySplit.context;
    if (!SuggestionEngine::isChatApp(surface.appName, view(surface.bundleID)) && !body.starts_with("SENDER|MESSAGE\n")) return false;
    // Answering a specific earlier message is no follow-up to oneself.
    if (replySplit.replyTarget && !publicSplit.publicComment) return false;
    // If the resolver finds nothing to map, the unresolved body is judged instead.
    const auto resolved = resolver.resolve(body);
    return SuggestionEngine::userIsLastSpeaker(resolved ? resolved->context : body);
}

// True tells the caller that the result is gone and a retry has been started; false leaves all
// state untouched. The detector's context is reset before the retry starts, so the retry does not
// begin from the outdated one.
bool WritingAssistantController::discardStaleProactiveResult(const std::string& requestContext, const std::string& liveContext) {
    if (!SuggestionEngine::conversationAdvanced(requestContext, liveContext)) return false;
    controllerLog().log("proactive result dropped — conversation advanced while generating");
    dropPendingCompletion();
    deps_.proactiveDetector->resetContext();
    deps_.proactiveDetector->startContextChangeRetry();
    return true;
}

// Scrolling matters only when the latest message must be visible. With both flags set, a visible
// ghost is to be dropped, while without one the attempt is merely skipped.
WritingAssistantController::ProactiveScrollGate WritingAssistantController::proactiveScrollGate(bool requireLatestVisible,
                                                                                                bool scrolledAwayFromLatest,
                                                                                                bool ghostVisible) {
    if (!(requireLatestVisible && scrolledAwayFromLatest)) return ProactiveScrollGate::proceed;
    return ghostVisible ? ProactiveScrollGate::dropVisibleSuggestion : ProactiveScrollGate::skip;
}

// The cheap tests come first, so the live title is read only for a proactive draft whose element
// is unchanged. Both titles are reduced to conversation keys before the comparison, and a missing
// callback counts as an unknown title.
WritingAssistantController::ProactiveStale WritingAssistantController::proactiveStaleReason(
    bool isPendingProactive, bool elementChanged, const std::string& pendingWindowTitle,
    const std::function<std::optional<std::string>()>& liveWindowTitle) {
    if (!isPendingProactive) return ProactiveStale::no;
    if (elementChanged) return ProactiveStale::elementChanged;
    const std::string live = ProactiveDetector::conversationKey(liveWindowTitle ? liveWindowTitle() : std::nullopt);
    return ProactiveDetector::conversationChanged(ProactiveDetector::conversationKey(pendingWindowTitle), live)
               ? ProactiveStale::windowTitleChanged
               : ProactiveStale::no;
}

}  // namespace marlow::controller
