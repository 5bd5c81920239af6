// Rendering the pending suggestion: the gates that check it still belongs to the field, the draw,
// the "shown" report, and the pure visibility decisions the poll shares.
#include <cmath>

#include "MarlowCore/controller/ControllerLog.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/overlay/VisibilityTracker.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::controller {

namespace Text = platform::Text;

namespace {

// Removes only '\n', so "a\nb" becomes "ab". Both sides of a comparison must go through it,
// otherwise the line breaks themselves would look like a difference.
std::string withoutNewlines(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '\n') out += c;
    }
    return out;
}

// Cleans the text and folds each run of newlines into one, so "a\n\n\nb" and "a\nb" compare equal.
std::string foldedClean(std::string_view text) {
    std::string s = WritingAssistantController::cleanup(text);
    std::string out;
    for (char c : s) {
        if (c == '\n' && !out.empty() && out.back() == '\n') continue;
        out += c;
    }
    return out;
}

// Looks past trailing spaces, tabs, U+FEFF and U+FFFC for a line break: "Hi\n  " gives true, "Hi
// " and an empty text give false.
bool endsAtLineBreak(std::string_view text) {
    auto scalars = Text::scalars(text);
    while (!scalars.empty()) {
        const char32_t c = scalars.back();
        if (c == 0xFEFF || c == 0xFFFC || c == U' ' || c == U'\t') {
            scalars.pop_back();
            continue;
        }
        // The range covers line feed, vertical tab, form feed and carriage return; the others are
        // next line and the Unicode line and paragraph separators.
        return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
    }
    return false;
}

}  // namespace

// Live text that is a prefix of the anchor counts as lagging, because the field may not have
// published the latest keys yet. For the anchor "Hello wor", "Hello w" is lagging and "Hello work"
// has diverged. An empty live text is a prefix of everything, so it is lagging unless the anchor
// is empty too.
CompletionAnchorState WritingAssistantController::anchorState(std::string_view liveBeforeCaret, std::string_view anchor) {
    const std::string live = foldedClean(liveBeforeCaret);
    const std::string anchored = foldedClean(anchor);
    if (live == anchored) return CompletionAnchorState::fresh;
    if (anchored.starts_with(live)) return CompletionAnchorState::lagging;
    return CompletionAnchorState::diverged;
}

// Two texts can fold to the same string although only one ends at a line break, which in a
// document puts the caret on a different line. Only a fresh result is tightened here; lagging
// passes through unchanged.
CompletionAnchorState WritingAssistantController::documentAnchorState(std::string_view liveBeforeCaret, std::string_view anchor) {
    const auto state = anchorState(liveBeforeCaret, anchor);
    if (state == CompletionAnchorState::fresh && endsAtLineBreak(liveBeforeCaret) != endsAtLineBreak(anchor)) {
        return CompletionAnchorState::diverged;
    }
    return state;
}

// Only the height counts, and a height equal to the minimum is visible. renderOverlay applies the
// same limit to the live field size.
bool WritingAssistantController::inputFrameVisible(const platform::Rect& frame) { return frame.size.height >= minVisibleInputHeight; }

bool WritingAssistantController::inputFrameMoved(const platform::Rect& a, const platform::Rect& b) {
    return overlay::VisibilityTracker::inputFrameMoved(a, b);
}

// Only a proactive draft depends on the conversation, so either doubt clears it, while other
// suggestions are restored whatever the two flags say.
OverlayRestore WritingAssistantController::overlayRestoreAction(bool pendingIsProactive, bool scrolledAwayFromLatest,
                                                                bool conversationVerifiable) {
    if (pendingIsProactive && (scrolledAwayFromLatest || !conversationVerifiable)) return OverlayRestore::clearProactive;
    return OverlayRestore::restore;
}

// Chooses the text the live field is compared with. The condition must stay the exact opposite of
// visibilityAnchorIsBeforeCaret, or a whole-field text would be compared with the part before the
// caret.
std::string WritingAssistantController::visibilityAnchorText(std::string_view requestType, bool completionIsEmpty,
                                                             const std::string& originalText, const std::string& anchorText) {
    return (requestType == "rephrase" || completionIsEmpty) ? originalText : anchorText;
}

bool WritingAssistantController::visibilityAnchorIsBeforeCaret(std::string_view requestType, bool completionIsEmpty) {
    return requestType != "rephrase" && !completionIsEmpty;
}

// True when the field still starts with the anchor but the text before the caret is no longer the
// anchor. With the anchor "Hello" and the field "Hello there", a caret after "He" gives true and
// one after "Hello" gives false. If the field now reads "Help", the text itself changed and the
// result is false.
bool WritingAssistantController::caretMovedOffAnchor(std::string_view anchorKey, std::string_view liveWholeKey,
                                                     std::string_view liveBeforeCaretKey) {
    return liveWholeKey.starts_with(anchorKey) && liveBeforeCaretKey != anchorKey;
}

bool WritingAssistantController::draftClearedUnderAnchor(std::string_view anchorKey, std::string_view liveKey) {
    return overlay::VisibilityTracker::draftClearedUnderAnchor(anchorKey, liveKey);
}

// Reads the live text before the caret in the way the application's caret profile calls for and
// compares it with the pending anchor. renderOverlay draws on fresh, retries on lagging and drops
// on diverged.
CompletionAnchorState WritingAssistantController::completionAnchorState(const Element& focused) {
    const auto live = veilo::AX::systemWideFocusedElement();
    if (!live || *live != focused) return CompletionAnchorState::diverged;
    auto& reader = *deps_.reader;
    const std::string anchor = pendingAnchorText.empty() ? pendingOriginalText : pendingAnchorText;
    // Placeholder text is not the user's, so the field counts as empty: fresh for an empty anchor,
    // otherwise lagging.
    if (reader.isShowingPlaceholder(focused)) return anchorState("", anchor);

    const auto front = deps_.desktop->workspace().frontmostApplication();
    const std::optional<std::string> bundleID = front ? front->bundleIdentifier : std::nullopt;
    const auto caret = reader.profile(bundleID, focused).caret;
    std::string liveBefore;
    // A tracker without a value yields an empty text, which leads to a retry for a non-empty
    // anchor instead of an immediate drop.
    if (caret.usesDiffTracker) {
        liveBefore = reader.diffTrackedBeforeCaret(focused).value_or("");
    } else if (caret.axOffsetExcludesNewlines || caret.anchorNeedsCaretSplitRead) {
        liveBefore = reader.caretSplit(focused).first;
    } else {
        const auto value = veilo::AX::stringValue(focused);
        const auto selection = veilo::AX::selectedTextRange(focused);
        // Without a selection the caret is taken to be at the end of the value. The length is
        // counted in UTF-16 units, the unit of accessibility ranges; if the range read fails, the
        // whole value stands in.
        const std::int64_t end =
            selection ? selection->location : static_cast<std::int64_t>(value ? Text::utf16Length(*value) : 0);
        auto read = veilo::AX::stringForRange(platform::Range{0, end}, focused);
        liveBefore = read ? *read : value.value_or("");
    }
    const std::optional<std::string> host = deps_.gate->isBrowser(bundleID) ? reader.browserHostForRouting(focused) : std::nullopt;
    // Outside document editors a difference in line breaks alone is ignored, so "Hi\nthere"
    // matches "Hithere". Documents keep their breaks and also get the line-end test.
    if (!reader.isDocumentCompositionApp(bundleID, host)) return anchorState(withoutNewlines(liveBefore), withoutNewlines(anchor));
    return documentAnchorState(liveBefore, anchor);
}

// Runs the gates from cheap to costly and draws only if all pass. It can be run again through
// scheduleRefresh, so every pass starts from the current pending fields. Some exits only hide and
// keep the suggestion for a later pass, others drop it.
void WritingAssistantController::renderOverlay() {
    sequence_.check();
    auto& renderer = *deps_.renderer;
    // Hides the display and clears the interceptor's flag but keeps the pending fields, so a later
    // pass can show the suggestion again.
    auto hideAll = [&] {
        renderer.setLoadingMode(false);
        renderer.hidePopup();
        renderer.hideCoachmark();
        interceptor_->hasPendingSuggestion = false;
    };
    if (!pendingFocused) {
        hideAll();
        return;
    }
    const bool hasContent = completionHasContent();
    if (!hasContent && pendingIssues.empty()) {
        hideAll();
        deps_.visibilityTracker->stop();
        return;
    }
    // A loading placeholder may stay only while a request, a reveal or hold task, or a handoff can
    // still replace it; otherwise it would remain on screen for good.
    if (loadingPlaceholderIsOrphanedAtRender(pendingCompletion.ghost, pendingFinalText.empty(), anyRequestInFlight(),
                                             loadingRevealTask_.has_value(), loadingHoldTask_.has_value(), loadingHandoff_)) {
        controllerLog().log("renderOverlay: orphaned loading placeholder (nothing loading it) — dropping");
        dropPendingCompletion();
        return;
    }
    const bool pendingFlag = !pendingIssues.empty() || hasContent;
    // While the custom rephrase popup owns the keyboard, system focus may be away from the field
    // and the focus test in completionAnchorState would report diverged. The content is therefore
    // refreshed in place, ahead of those gates, and tracking is stopped.
    if (rephraseSession_ && renderer.popupInCustomRephraseMode() && renderer.popupOwnsKeyboard() && renderer.isPopupVisible()) {
        renderer.renderFast(pendingCompletion, pendingIssues, pendingOriginalText, pendingFinalText);
        interceptor_->hasPendingSuggestion = pendingFlag;
        lastPopupShownAt = monotonicNow();
        deps_.visibilityTracker->stop();
        return;
    }
    // During typing a visible popup is only refreshed, which skips the accessibility reads below.
    // A popup not yet visible goes through the full checks.
    const double sinceKey = std::chrono::duration<double>(monotonicNow() - lastKeystrokeAt).count();
    if (sinceKey < profile().timing.typingQuietSeconds && renderer.isPopupVisible()) {
        renderer.renderFast(pendingCompletion, pendingIssues, pendingOriginalText, pendingFinalText);
        interceptor_->hasPendingSuggestion = pendingFlag;
        return;
    }
    const Element focused = *pendingFocused;
    const bool canvas = deps_.reader->isCanvasDocument(focused);
    if (!canvas && !pendingDocsCanvas) {
        const auto position = veilo::AX::position(focused);
        const auto size = veilo::AX::size(focused);
        // A field that is unreadable or too low may come back, so the suggestion is kept and the
        // tracker is started rather than stopped.
        if (!position || !size || size->height < minVisibleInputHeight) {
            hideAll();
            deps_.visibilityTracker->start();
            return;
        }
    }
    // An empty final text means a loading placeholder or issues alone; neither has a result to
    // hold against the anchor.
    const bool realResult = !pendingFinalText.empty();
    if (hasContent && realResult && !canvas && !pendingDocsCanvas && !pendingKeyboardParagraph) {
        switch (completionAnchorState(focused)) {
            case CompletionAnchorState::fresh:
                staleRenderRetries = 0;
                break;
            // Nothing is drawn while the field catches up; another pass is scheduled instead. With
            // a limit of 3, three lagging passes in a row reschedule and the fourth drops the
            // suggestion. A fresh pass sets the count back to zero.
            case CompletionAnchorState::lagging: {
                const std::int64_t maxRetries = profile().timing.maxStaleRenderRetries;
                if (staleRenderRetries < maxRetries) {
                    ++staleRenderRetries;
                    std::weak_ptr<WritingAssistantController> weak = weak_from_this();
                    renderer.scheduleRefresh([weak] {
                        if (auto self = weak.lock()) self->renderOverlay();
                    });
                    return;
                }
                controllerLog().log("completion anchor never settled after %ld retries — dropping", maxRetries);
                staleRenderRetries = 0;
                dropPendingCompletion();
                return;
            }
            case CompletionAnchorState::diverged:
                controllerLog().log("completion anchor diverged from typed text — dropping");
                staleRenderRetries = 0;
                dropPendingCompletion();
                return;
        }
    }
    // A second comparison just before painting, made by the visibility tracker. Proactive drafts
    // and an empty original key are exempt, and it is skipped when focus has moved elsewhere.
    if (realResult && !pendingDocsCanvas && !pendingKeyboardParagraph) {
        const auto live = veilo::AX::systemWideFocusedElement();
        if (live && *live == focused) {
            const auto check = deps_.visibilityTracker->contentCheck(focused);
            if (check.verdict == VisibilityTrackerSeam::Verdict::diverged && hasContent && !pendingIsProactive && !check.origKey.empty()) {
                controllerLog().log("render gate: live text diverged from anchor at paint — dropping stale ghost");
                dropPendingCompletion();
                return;
            }
        }
    }
    // A keyboard paragraph's stored caret takes precedence over the document's caret rectangle. A
    // document suggestion with neither is not drawn but stays pending.
    std::optional<platform::Rect> caretOverride;
    if (pendingDocsCanvas) caretOverride = deps_.reader->googleDocsCaretRect(focused);
    const bool keyboardCaret = pendingKeyboardParagraph && pendingKeyboardParagraphCaret.has_value();
    if (keyboardCaret) caretOverride = pendingKeyboardParagraphCaret;
    if (pendingDocsCanvas && !caretOverride) {
        controllerLog().log("google docs: no caret published — suppressing rather than anchoring on the decoy");
        return;
    }
    // The callbacks hold only a weak reference, so a late refresh neither keeps the controller
    // alive nor touches a destroyed one.
    std::weak_ptr<WritingAssistantController> weak = weak_from_this();
    GhostRendererSeam::RenderRequest request;
    request.focused = focused;
    request.completion = pendingCompletion;
    request.issues = pendingIssues;
    request.originalText = pendingOriginalText;
    request.finalText = pendingFinalText;
    request.caretOverride = caretOverride;
    request.caretOverrideHasNoFieldFrame = keyboardCaret;
    request.onCalibrationDeferred = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->deps_.renderer->scheduleRefresh([weak] {
            if (auto again = weak.lock()) again->renderOverlay();
        });
    };
    request.onIssuesFiltered = [weak](std::vector<WritingIssue> issues) {
        if (auto self = weak.lock()) self->pendingIssues = std::move(issues);
    };
    lastRenderedInputFrame = renderer.render(request);

    // Repaints of the same suggestion are not reported again, and one that never became visible is
    // not reported at all. The id is captured by value because the pending fields may change
    // before the posted task runs.
    if (renderer.isPopupVisible() && pendingSuggestionId && pendingSuggestionId != lastShownSuggestionId) {
        lastShownSuggestionId = pendingSuggestionId;
        post([id = *pendingSuggestionId](WritingAssistantController& c) { c.deps_.engine->recordEvent(id, "shown", std::nullopt); });
    }
    const auto front = deps_.desktop->workspace().frontmostApplication();
    pendingAppName = front ? front->localizedName.value_or("") : "";
    // Cleared first, so a window without a readable title leaves an empty string and not the title
    // from an earlier draw.
    pendingWindowTitle.clear();
    if (auto window = veilo::AX::copyElement(focused, "AXWindow")) {
        pendingWindowTitle = veilo::AX::copyAttribute<std::string>(*window, "AXTitle").value_or("");
    }
    // Computed afresh instead of reusing pendingFlag, because onIssuesFiltered may have replaced
    // pendingIssues during the draw. If nothing is left, tracking stops.
    interceptor_->hasPendingSuggestion = !pendingIssues.empty() || completionHasContent();
    if (!interceptor_->hasPendingSuggestion) {
        deps_.visibilityTracker->stop();
        return;
    }
    lastPopupShownAt = monotonicNow();
    deps_.visibilityTracker->start();
}

}  // namespace marlow::controller
