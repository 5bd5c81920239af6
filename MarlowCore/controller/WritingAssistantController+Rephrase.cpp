// The rephrase flow: the gesture's gates, the three ways of reading the caret paragraph (the
// field's value, the document canvas and the keyboard selection with a copy), the session and its
// request identifier, the request, and what an answer does once it arrives. Rephrasing ignores the
// per-feature switches, but a denied application, a paused surface, a sign-in page and a secure
// field refuse it before any key is posted or anything is copied.
#include <algorithm>

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/accessibility/InputFieldClassifier.hpp"
#include "MarlowCore/controller/ControllerLog.hpp"
#include "MarlowCore/controller/ControllerSupport.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/engine/ParagraphSuggestionPolicy.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "MarlowCore/overlay/RephrasePresentation.hpp"
#include "MarlowCore/richtext/InlineEmojiRepair.hpp"
#include "Veilo/AX.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::controller {

namespace Text = platform::Text;
namespace Presentations = overlay::RephrasePresentations;
using overlay::RephrasePresentation;
using richtext::InlineEmojiRepair::Run;

namespace {

// The pause between the selecting chord and the copy, 30 ms. The posted arrows are handled by
// another process, and a copy sent straight after them could find the old selection still in
// place.
constexpr double keyboardCopySettleSeconds = 0.03;

// Counts graphemes, so an emoji built from several code points is one character. The minimum
// length and the logged lengths use this measure; caret offsets do not, they are in UTF-16 units.
std::int64_t characters(std::string_view text) { return static_cast<std::int64_t>(Text::graphemeCount(text)); }

// For log lines only. The casts cut fractions off toward zero, so an origin of 10.9,20.2 and a
// size of 300x40 give "(10,20 300x40)".
std::string describe(const platform::Rect& r) {
    return "(" + std::to_string(static_cast<long>(r.origin.x)) + "," + std::to_string(static_cast<long>(r.origin.y)) + " " +
           std::to_string(static_cast<long>(r.size.width)) + "x" + std::to_string(static_cast<long>(r.size.height)) + ")";
}

// A field that reports no subrole does not count as secure here; triggerRephrase still puts such a
// field through isSuggestible.
bool isSecureSubrole(const FieldSignals& signals) {
    return signals.subrole && accessibility::InputFieldClassifier::Rules::standard().secureSubroles.contains(*signals.subrole);
}

// Marks the host's copy as transient as soon as it is on the pasteboard, so that clipboard
// histories leave it out; the mark does not move the change count, so the user's clipboard still
// goes back under the guard. Checked at once (hosts that copy at the key) and then every 5 ms
// until the copy is restored; a write by anyone else is never marked.
constexpr double hostCopyCheckSeconds = 0.005;
// With 5 ms between checks, the one at the start and 130 more cover about 650 ms. The polling ends
// then even if the copy never reports back.
constexpr int hostCopyChecks = 130;

// Waits for the pasteboard to reach the change count that the host's copy should produce. With a
// count of 7 before the copy, hostCopyCount is 9: at 8 only the clear has happened and the wait
// goes on, at 9 the content is marked, and at 10 someone else has written, so nothing is marked.
void concealHostCopy(std::shared_ptr<platform::Desktop> desktop, std::shared_ptr<platform::TaskRunner> runner,
                     std::int64_t hostCopyCount, std::shared_ptr<bool> copying, int checksLeft) {
    // The copy's callback lowers this shared flag. A check still queued at that moment must not
    // touch the pasteboard any more, even if the count happens to match.
    if (!*copying) return;
    platform::Pasteboard& pasteboard = desktop->pasteboard();
    const std::int64_t count = pasteboard.changeCount();
    if (count == hostCopyCount) {
        if (!pasteboard.isConcealed()) pasteboard.markConcealed();
        return;
    }
    // A count past the expected one can't be waited out, because the count only grows. A lower one
    // is worth another look while checks remain.
    if (count > hostCopyCount || checksLeft <= 0) return;
    runner->postDelayed(platform::Seconds(hostCopyCheckSeconds),
                        [desktop, runner, hostCopyCount, copying, checksLeft] {
                            concealHostCopy(desktop, runner, hostCopyCount, copying, checksLeft - 1);
                        })
        .detach();
}

// Both position and size are needed for a search area. When either is missing the keyboard read
// still runs, but it cannot locate the selection on the screen.
std::optional<platform::Rect> elementFrame(const Element& element) {
    const auto position = veilo::AX::position(element);
    const auto size = veilo::AX::size(element);
    if (!position || !size) return std::nullopt;
    return platform::Rect{*position, *size};
}

}  // namespace

// A fresh identifier is also the means of turning away old answers: a callback keeps the one it
// was sent with and gives up when rephraseRequestID_ has moved on.
std::string WritingAssistantController::newRequestID() { return platform::Crypto::randomUUID(); }

// The handle in the slot and the returned pointer share one state. Callbacks keep the pointer and
// test for pending, so they can tell that their work was ended even after the slot holds another
// task.
std::shared_ptr<platform::TaskState> WritingAssistantController::startTask(Slot& slot) {
    auto state = std::make_shared<platform::TaskState>();
    slot = platform::TaskHandle(state);
    return state;
}

std::shared_ptr<insertion::KeySynthesizer> WritingAssistantController::keys() {
    return deps_.keySynthesizer;
}

// Wraps plain text as a ghost with nothing to correct or apply. It puts a space in front, which is
// why the callers that pass rephrasingGhost drop its first character beforehand.
CompletionResult WritingAssistantController::rephraseNoChangeCompletion(const std::string& originalText) {
    CompletionResult result = CompletionResult::empty();
    result.ghost = " " + originalText;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Starting

bool WritingAssistantController::triggerRephrase() {
    sequence_.check();
    refreshCurrentSurface();
    const GateContext gate = gateContext();
    const gating::GatingPolicy policy = deps_.gate->gatingPolicy();
    // An application without a bundle identifier cannot be matched against the list and counts as
    // not denied; the later gates still apply to it.
    const bool denied = gate.bundleID && !gate.bundleID->empty() &&
                        profiles::AppAllowlistConfig::matches(*gate.bundleID, policy.allowlist.deniedBundleIDs);
    if (denied) {
        controllerLog().log("rephrase: skipped — app is on the denylist");
        return false;
    }
    if (policy.pause.isPaused(view(gate.bundleID), view(gate.host), now())) {
        controllerLog().log("rephrase: skipped — paused for this surface");
        return false;
    }
    // This one element serves the whole gesture: the gates, the profile, the paragraph read and
    // pendingFocused. Asking again in between could judge one field and then read another.
    const auto focused = veilo::AX::systemWideFocusedElement();
    if (!focused) {
        controllerLog().log("rephrase: no focused element");
        return false;
    }
    const FieldSignals signals = deps_.classifier->signals(*focused);
    if (isSecureSubrole(signals)) {
        controllerLog().log("rephrase: skipped — secure text field");
        return false;
    }
    if (policy.allowlist.isSignInSurface(view(gate.host)) || !deps_.classifier->isSuggestible(signals)) {
        controllerLog().log("rephrase: skipped — not a surface/field the gesture runs on");
        return false;
    }
    const auto front = frontmost();
    const std::optional<std::string> frontBundle = front ? front->bundleIdentifier : std::nullopt;
    const profiles::AppBehaviorProfile fieldProfile = deps_.reader->profile(frontBundle, *focused);
    // The canvas road leaves before the accessibility read of the paragraph. Its return value
    // means the gesture was taken; whether a usable paragraph was found is known only later, in
    // the read's callback.
    if (fieldProfile.apply.docsParagraphHTMLPaste) return triggerRephraseDocs(*focused);

    const ParagraphDraft draft = deps_.reader->paragraphDraft(*focused, true);
    // The caret offset is the UTF-16 length of the text before it. For "Hi 👍" before the caret
    // that is 5, while characters() would count 4, so the two must not be exchanged.
    const engine::ParagraphDraftSnapshot snapshot(draft.fullText, static_cast<std::int64_t>(Text::utf16Length(draft.beforeCaret)),
                                                  draft.beforeCaret, draft.afterCaret, draft.placeholderShown);
    // handleRephraseAnswer later extracts and trims the paragraph in the same way and compares the
    // strings. A change to the steps here has to be made there too, or unedited paragraphs would
    // look edited.
    const std::string paragraph(Text::trimmed(engine::ParagraphSuggestionPolicy::rephraseParagraph(snapshot, view(frontBundle))));
    if (paragraph.empty()) {
        // An empty accessibility read does not prove an empty field. When the user is known to
        // have entered text here, the keyboard is used to fetch it instead.
        if (userEnteredTextInFocusedField(focused)) return triggerRephraseKeyboardRead(*focused);
        controllerLog().log("rephrase: empty paragraph text (fullText=%{public}ld chars)", characters(draft.fullText));
        return false;
    }
    // This refusal, like those above it, comes before hideAndClear, so a gesture that does not
    // start does not take down a suggestion through that call.
    if (characters(paragraph) < minimumRephraseCharacters) {
        controllerLog().log("rephrase: paragraph too short (%{public}ld chars)", characters(paragraph));
        return false;
    }
    controllerLog().log("rephrase: triggered on %{public}ld chars)", characters(paragraph));
    // The old suggestion is taken down first and the pending fields are written afterwards for the
    // new one. In the reverse order the clearing could wipe what was just stored.
    hideAndClear();
    pendingFocused = *focused;
    pendingAnchorText = snapshot.beforeCaret;
    pendingOriginalText.clear();
    pendingIssues.clear();
    pendingCompletion = rephraseNoChangeCompletion(std::string(rephrasingGhost.substr(1)));
    pendingFinalText.clear();
    pendingIsProactive = false;
    interceptor_->hasPendingSuggestion = true;

    std::vector<Run> runs;
    // The runs are gathered only where the profile says the field's value splits inline emoji.
    // Elsewhere the list stays empty and visibleInput works from the paragraph alone.
    if (fieldProfile.caret.axValueSplitsInlineEmoji) runs = richtext::InlineEmojiRepair::runs(veilo::LiveAXElement(*focused), 0);
    const auto visible = Presentations::visibleInput(paragraph, runs);
    // When no visible form could be built, nullopt is passed and the session shows the paragraph
    // text itself, with no repair of the field requested.
    beginRephraseSession(paragraph, visible ? std::optional<std::string>(visible->text) : std::nullopt,
                         visible ? visible->requiresHostRepair : false);
    return true;
}

// Shows the waiting text while a read or a request runs. The loading mode is set before
// renderOverlay so that the first draw already has it. The start time is taken after the draw and
// only if the popup is really up; otherwise it is cleared, so no wait is measured for something
// nobody saw.
void WritingAssistantController::putUpRephrasingPlaceholder() {
    pendingCompletion = rephraseNoChangeCompletion(std::string(rephrasingGhost.substr(1)));
    interceptor_->hasPendingSuggestion = true;
    deps_.renderer->setLoadingMode(true);
    renderOverlay();
    loadingShownAt_ = isPopupVisible() ? std::optional<platform::WallTime>(now()) : std::nullopt;
}

// Text fetched by keys has no emoji runs to compare with, so the same string serves as source and
// as visible text, and an unchanged answer asks for no repair.
void WritingAssistantController::storeKeyboardSession(const std::string& text) {
    rephraseSession_ = RephraseSession{text, text, false, allowedWindowContext(), profile().llm.markdownSurface};
    pendingRequestType = "rephrase";
    requestRephrase(RephraseMode::improve, std::nullopt);
}

// Here the placeholder goes up before the read. No search area is handed on, so the read takes no
// screen captures and reports no caret position.
bool WritingAssistantController::triggerRephraseDocs(const Element& focused) {
    controllerLog().log("rephrase(docs): triggered");
    hideAndClear();
    // Set after hideAndClear and kept for the life of the suggestion. handleRephraseAnswer uses it
    // to skip the second read of the paragraph, and the visibility tracker uses it to leave out
    // its content check.
    pendingDocsCanvas = true;
    pendingFocused = focused;
    pendingAnchorText.clear();
    pendingOriginalText.clear();
    pendingIssues.clear();
    pendingFinalText.clear();
    pendingIsProactive = false;
    putUpRephrasingPlaceholder();

    readParagraphForRephrase(std::nullopt, KeyboardRephraseRead::docs);
    return true;
}

// Unlike the canvas road, this one shows no placeholder until a long enough paragraph has arrived.
// The interceptor is told at once that a suggestion is pending, although nothing is on the screen
// yet.
bool WritingAssistantController::triggerRephraseKeyboardRead(const Element& focused) {
    controllerLog().log("rephrase(keyboard): AX read empty but text was entered — reading by keyboard");
    hideAndClear();
    pendingKeyboardParagraph = true;
    pendingFocused = focused;
    pendingAnchorText.clear();
    pendingOriginalText.clear();
    pendingIssues.clear();
    pendingFinalText.clear();
    pendingIsProactive = false;
    interceptor_->hasPendingSuggestion = true;

    readParagraphForRephrase(elementFrame(focused), KeyboardRephraseRead::keyboard);
    return true;
}

// Shared end of both keyboard roads: it runs the read, rejects empty or short text, and otherwise
// opens a session and sends the first request.
void WritingAssistantController::readParagraphForRephrase(std::optional<platform::Rect> locateOnScreen, KeyboardRephraseRead road) {
    const bool docs = road == KeyboardRephraseRead::docs;
    auto state = startTask(rephraseTask_);
    // Raised before the read because the read posts arrow keys and a copy of its own, which must
    // not be handled as the user's typing. It must be set before the call, since the read can
    // finish inside it.
    suppressKeystrokeHandlers = true;
    std::weak_ptr<WritingAssistantController> weak = weak_from_this();
    readCaretParagraphByKeyboard(
        locateOnScreen,
        [weak, state, docs](KeyboardParagraph read) {
            auto self = weak.lock();
            if (!self) return;
            // Only the keyboard road puts the reply back where the read left the caret.
            if (!docs) self->pendingKeyboardParagraphCaret = read.caret;
            // Lowered ahead of the checks below, so that a cancelled, empty or too short read also
            // gives the user's keystrokes back to their handlers.
            self->suppressKeystrokeHandlers = false;
            // A read that was ended meanwhile stops here without dropPendingCompletion, because
            // the pending fields may already belong to whatever replaced it.
            if (state->value.load() != platform::TaskState::pending) return;
            // Lost focus, a chord that could not be posted and a copy that brought nothing all
            // arrive as empty text, and all end the gesture in the same way.
            if (read.text.empty()) {
                controllerLog().log(docs ? "rephrase(docs): empty paragraph read"
                                         : "rephrase(keyboard): empty paragraph read — bailing");
                self->dropPendingCompletion();
                return;
            }
            if (characters(read.text) < minimumRephraseCharacters) {
                controllerLog().log(docs ? "rephrase(docs): paragraph too short (%{public}ld chars)"
                                         : "rephrase(keyboard): paragraph too short (%{public}ld chars)",
                                    characters(read.text));
                self->dropPendingCompletion();
                return;
            }
            controllerLog().log(docs ? "rephrase(docs): read %{public}ld chars" : "rephrase(keyboard): read %{public}ld chars",
                                characters(read.text));
            // The docs road put its placeholder up before the read.
            if (!docs) self->putUpRephrasingPlaceholder();
            // requestRephrase clears rephraseTask_, the slot of this very read, and puts its own
            // task there. The state held by this lambda stays valid because it is shared.
            self->storeKeyboardSession(read.text);
        },
        [weak, state] { return weak.lock() && state->value.load() == platform::TaskState::pending; });
}

// ---------------------------------------------------------------------------------------------
// Reading the caret paragraph with the keyboard

void WritingAssistantController::readCaretParagraphByKeyboard(std::optional<platform::Rect> locateOnScreen,
                                                              std::function<void(KeyboardParagraph)> done,
                                                              std::function<bool()> proceed) {
    // The keys go only to the field that was focused when the read began, and only while the
    // read is still wanted; anything else ends it with nothing read.
    const auto target = veilo::AX::systemWideFocusedElement();
    const auto front = frontmost();
    const std::optional<std::int32_t> targetPid = front ? std::optional<std::int32_t>(front->processIdentifier) : std::nullopt;
    auto desktop = deps_.desktop;
    // Asked again before each key and after each wait. It holds only while the caller still wants
    // the read, the same process is in front and the same element has focus. With no focused
    // element at the start it never holds, so such a read ends before posting a key.
    auto targetHolds = [target, targetPid, desktop, proceed] {
        if (proceed && !proceed()) return false;
        const auto nowFront = desktop->workspace().frontmostApplication();
        const std::optional<std::int32_t> pid = nowFront ? std::optional<std::int32_t>(nowFront->processIdentifier) : std::nullopt;
        return target && pid == targetPid && veilo::AX::systemWideFocusedElement() == target;
    };

    // The assistant's own windows are left out of both captures. A popup or coachmark that changed
    // between them would otherwise show up as part of the difference. An identifier of 0 means
    // there is no window to leave out.
    std::vector<std::uint32_t> exclusions;
    if (const auto popup = deps_.renderer->popupWindowID(); popup != 0) exclusions.push_back(popup);
    if (deps_.rephraseOverlay->isCoachmarkVisible()) {
        if (const auto coachmark = deps_.rephraseOverlay->coachmarkWindowID(); coachmark != 0) exclusions.push_back(coachmark);
    }
    std::optional<platform::Image> before;
    if (!locateOnScreen) {
        controllerLog().log("keyboard read: locate skipped — no search rect from the focused element");
    } else {
        // Taken before any key, so that the selection highlight is the difference from the second
        // capture. If it fails the read goes on and still delivers the text, only without a caret
        // position.
        before = deps_.selectionLocator->captureFrame(*locateOnScreen, exclusions);
        if (!before) {
            controllerLog().log("keyboard read: locate skipped — capture failed for %{public}s (screen recording permission?)",
                                describe(*locateOnScreen));
        }
    }
    auto synth = keys();
    // Option+Up takes the caret to the start of the paragraph and Shift+Option+Down extends the
    // selection to its end. The chain stops at the first failure, so the second chord is not sent
    // when the first could not be posted or focus moved after it.
    if (!targetHolds() || !synth->postChord(platform::KeyCode::upArrow, platform::EventFlags::option) || !targetHolds() ||
        !synth->postChord(platform::KeyCode::downArrow, platform::EventFlags::shift | platform::EventFlags::option)) {
        // This calls done before the method itself has returned, so a caller must have its own
        // state ready before starting the read.
        done({});
        return;
    }
    std::weak_ptr<WritingAssistantController> weak = weak_from_this();
    // The callback has to be reachable from the delayed step and from the copy's callback inside
    // it. Sharing one function object spares each nested lambda a copy of its own.
    auto finish = std::make_shared<std::function<void(KeyboardParagraph)>>(std::move(done));
    deps_.mainRunner->postDelayed(platform::Seconds(keyboardCopySettleSeconds), [weak, synth, targetHolds, locateOnScreen, exclusions,
                                                                                 before = std::move(before), finish]() mutable {
        auto self = weak.lock();
        // Focus can change during the 30 ms pause, and a copy sent then would take text from
        // another field.
        if (!self || !targetHolds()) return (*finish)({});
        platform::Pasteboard& pasteboard = self->deps_.desktop->pasteboard();
        // Read before the copy starts, because the count expected for the host's write is worked
        // out from it.
        const std::int64_t countBefore = pasteboard.changeCount();
        auto copying = std::make_shared<bool>(true);
        synth->copySelectionText([weak, synth, targetHolds, locateOnScreen, exclusions, before = std::move(before), finish,
                                  copying](std::optional<insertion::CopiedText> copied) mutable {
            *copying = false;
            // The flag above is lowered even if the controller is gone, so the polling ends in
            // that case too. The caller still hears back, with an empty read.
            auto self = weak.lock();
            if (!self) return (*finish)({});
            KeyboardParagraph read;
            // A copy that failed leaves the text empty, which the caller treats as nothing read.
            if (copied) read.text = std::string(Text::trimmed(copied->plain));
            if (before && locateOnScreen) {
                // Must come before the right arrow below: collapsing the selection removes the
                // highlight that the comparison looks for. When this capture or the comparison
                // fails, only the caret position is lost and the text is still used.
                const auto after = self->deps_.selectionLocator->captureFrame(*locateOnScreen, exclusions);
                if (!after) {
                    controllerLog().log("keyboard read: locate skipped — the after-capture failed");
                } else if (auto region = self->deps_.selectionLocator->changedSelectionRegion(*before, *after, *locateOnScreen, 12, 200,
                                                                                                0.5, 4)) {
                    controllerLog().log("keyboard read: selection located at %{public}s → caret %{public}s", describe(region->bounds),
                                        describe(region->caret));
                    read.caret = region->caret;
                } else {
                    controllerLog().log(
                        "keyboard read: selection NOT located — the diff was outside the accepted range (see the count above)");
                }
            }
            // Collapse the selection at the paragraph's end, in the field the read began in only.
            if (targetHolds()) synth->postChord(platform::KeyCode::rightArrow, platform::EventFlags::none);
            else read = {};
            // If focus moved during the copy, read has just been emptied, so text from a field
            // that is no longer the target reaches neither this log nor the caller. The log line
            // is limited to the last 40 graphemes.
            DebugLog::suggestions([&] { return "keyboard read: last=" + std::string(Text::suffixGraphemes(read.text, 40)); });
            (*finish)(std::move(read));
        });
        // The copy's clear is one write and the host's copy the next.
        concealHostCopy(self->deps_.desktop, self->deps_.mainRunner, countBefore + 2, copying, hostCopyChecks);
    }).detach();
}

// ---------------------------------------------------------------------------------------------
// The session and its requests

void WritingAssistantController::beginRephraseSession(const std::string& text, std::optional<std::string> visibleText,
                                                      bool applyUnchangedVisibleText) {
    // The session keeps two texts: the first is sent and later compared with the field, the second
    // is what the user sees. Window context and markdown setting are fixed now, so switching modes
    // later sends the same surroundings.
    rephraseSession_ = RephraseSession{text, visibleText.value_or(text), applyUnchangedVisibleText, allowedWindowContext(),
                                       profile().llm.markdownSurface};
    pendingRequestType = "rephrase";
    requestRephrase(RephraseMode::improve, std::nullopt);
}

// Sends one request for the open session and replaces any that is running. Without a session or a
// focused element it does nothing. The order matters: end the old work, take a new identifier,
// reset the overlay, show the placeholder, then start the new task.
void WritingAssistantController::requestRephrase(RephraseMode mode, std::optional<std::string> instructions) {
    sequence_.check();
    if (!rephraseSession_ || !pendingFocused) return;
    clear(rephraseTask_);
    cancelLoadingIndicator(true);
    // Renewed before the engine is called, so an answer to the previous request no longer matches,
    // whatever state its task is in.
    rephraseRequestID_ = newRequestID();
    auto& overlay = *deps_.rephraseOverlay;
    overlay.setRephraseMode(mode);
    overlay.setRephraseUnchanged(false);
    // There is nothing to apply while waiting; applyRephraseAnswer turns this on again once a
    // changed text has arrived.
    overlay.setCanApply(false);
    pendingOriginalText.clear();
    pendingIssues.clear();
    pendingFinalText.clear();
    putUpRephrasingPlaceholder();

    auto state = startTask(rephraseTask_);
    // Copied, because the member can be replaced or reset while the engine works. The answer is
    // then judged against exactly the text that was sent.
    const RephraseSession session = *rephraseSession_;
    const std::string requestID = rephraseRequestID_;
    const Element focused = *pendingFocused;
    DebugLog::suggestions([&] { return "rephrase request: preview=" + std::string(Text::prefixGraphemes(session.text, 40)); });
    RephraseRequest request{session.text, session.visibleText, session.context, session.markdownSurface, mode, instructions,
                            session.applyUnchangedVisibleText};
    std::weak_ptr<WritingAssistantController> weak = weak_from_this();
    deps_.rephraseEngine->rephrase(std::move(request), [weak, state, session, requestID, focused](CompletionResult result) {
        auto self = weak.lock();
        // An answer counts only if the controller lives, its task was not ended and no newer
        // request has been made. Anything else is ignored without touching the popup.
        if (!self || state->value.load() != platform::TaskState::pending || self->rephraseRequestID_ != requestID) return;
        self->requestRephraseAnswered(result, requestID, session, focused);
    });
}

void WritingAssistantController::requestRephraseAnswered(const CompletionResult& result, const std::string& requestID,
                                                         const RephraseSession& session, const Element& focused) {
    std::weak_ptr<WritingAssistantController> weak = weak_from_this();
    // The answer may be held back until the loading display can end. The user can pick another
    // mode in that time, so the identifier is compared a second time inside the callback.
    finishLoadingThen([weak, result, requestID, session, focused](bool) {
        auto self = weak.lock();
        if (!self || self->rephraseRequestID_ != requestID) return;
        // Emptying the slot also ends the loading state for the visibility tracker, which during a
        // session takes a filled rephraseTask_ to mean that a request is running.
        if (self->rephraseTask_) {
            // Finished, not cancelled: the slot no longer holds running work.
            auto finished = std::move(*self->rephraseTask_);
            finished.detach();
            self->rephraseTask_.reset();
        }
        self->handleRephraseAnswer(result, session, focused);
    });
}

// Decides what an answer may do by comparing the paragraph as it is now with the text that was
// sent. Same text and a changed result: offer it. Same text and another outcome: show a status.
// Edited text: drop the answer, unless the outcome is unchanged, in which case the session moves
// to the new text.
void WritingAssistantController::handleRephraseAnswer(const CompletionResult& result, const RephraseSession& session,
                                                      const Element& focused) {
    std::optional<std::int32_t> fieldPid;
    if (auto pid = deps_.desktop->accessibility().processIdentifier(focused)) fieldPid = *pid;
    std::optional<std::int32_t> frontPid;
    if (auto front = frontmost()) frontPid = front->processIdentifier;
    // For paragraphs read by keys this is the only focus check made here, and it is by process.
    // The element itself is compared further down, for the other road.
    if (fieldPid != frontPid) {
        controllerLog().log("rephrase answer dropped — focus left the application");
        dropPendingCompletion();
        return;
    }
    // Reading these paragraphs again would mean posting keys and copying once more. They keep the
    // session's text as current, so the branch for edited text is never taken for them.
    const bool readByKeys = pendingDocsCanvas || pendingKeyboardParagraph;
    std::string current = session.text;
    std::vector<Run> runs;
    if (!readByKeys) {
        // While the user types custom instructions the popup owns the keyboard, and focus is
        // rightly not in the field. Without this exception each custom answer given in that state
        // would be dropped.
        const bool editorHasKeyboard = deps_.renderer->popupInCustomRephraseMode() && deps_.renderer->popupOwnsKeyboard();
        if (!editorHasKeyboard && veilo::AX::systemWideFocusedElement() != focused) {
            controllerLog().log("rephrase answer dropped — another element has focus");
            dropPendingCompletion();
            return;
        }
        const auto front = frontmost();
        const std::optional<std::string> frontBundle = front ? front->bundleIdentifier : std::nullopt;
        const engine::ParagraphDraftSnapshot snapshot = snapshotOf(focused, true);
        current = std::string(Text::trimmed(engine::ParagraphSuggestionPolicy::rephraseParagraph(snapshot, view(frontBundle))));
        if (deps_.reader->profile(frontBundle, focused).caret.axValueSplitsInlineEmoji) {
            runs = richtext::InlineEmojiRepair::runs(veilo::LiveAXElement(focused), 0);
        }
    }
    const RephrasePresentation outcome = Presentations::resolve(result, session.text, current, runs);
    // For example, if "see you tomorow" was sent and the field now holds "see you tomorow at", a
    // changed result would overwrite the two added characters of "at", so the branch below drops
    // it.
    if (current == session.text) {
        if (outcome == RephrasePresentation::changed) {
            if (readByKeys) applyRephraseDocsResult(result, focused, session.text);
            else applyRephraseResult(result, focused, session.text);
            return;
        }
    } else if (outcome != RephrasePresentation::unchanged) {
        controllerLog().log("rephrase answer dropped — the paragraph was edited meanwhile");
        dropPendingCompletion();
        return;
    } else {
        const auto visible = Presentations::visibleInput(current, runs);
        // Later mode choices then work on the text that is in the field now. The context and the
        // markdown setting are carried over from the old session.
        rephraseSession_ = RephraseSession{current, visible ? visible->text : current, visible ? visible->requiresHostRepair : false,
                                           session.context, session.markdownSurface};
    }
    showRephraseStatus(Presentations::bodyText(outcome, result, session.text, current, runs),
                       outcome == RephrasePresentation::unchanged);
}

void WritingAssistantController::applyRephraseResult(const CompletionResult& result, const Element& focused,
                                                     const std::string& paragraphText) {
    // The anchor is read afresh, because the caret may have moved inside the paragraph while the
    // engine was working.
    applyRephraseAnswer(result, focused, paragraphText, snapshotOf(focused, true).beforeCaret);
}

void WritingAssistantController::applyRephraseDocsResult(const CompletionResult& result, const Element& focused,
                                                         const std::string& paragraphText) {
    // Serves both keyboard roads, not the canvas alone. Neither has text before the caret from
    // accessibility, so the anchor stays empty.
    applyRephraseAnswer(result, focused, paragraphText, {});
}

void WritingAssistantController::applyRephraseAnswer(const CompletionResult& result, const Element& focused,
                                                     const std::string& paragraphText, std::string anchorText) {
    // Fills in everything that accepting the suggestion needs and only then draws it, so the popup
    // never offers to apply a half-written state.
    pendingSuggestionId = result.suggestionId;
    pendingFocused = focused;
    pendingAnchorText = std::move(anchorText);
    pendingOriginalText = paragraphText;
    pendingIssues = result.corrections;
    // Starting from an empty completion carries over the ghost alone. Corrections and final text
    // go to their own fields.
    pendingCompletion = CompletionResult::empty();
    if (!result.ghost.empty()) pendingCompletion.ghost = result.ghost;
    pendingFinalText = result.finalText;
    pendingIsProactive = false;
    pendingRequestType = "rephrase";
    deps_.rephraseOverlay->setRephraseUnchanged(false);
    deps_.rephraseOverlay->setCanApply(true);
    deps_.renderer->setLoadingMode(false);
    renderOverlay();
}

// Shows text that can be read but not applied: the original, issues and final text are emptied and
// applying is switched off. An answer without a usable change ends here, and so does the custom
// mode before its instructions are typed.
void WritingAssistantController::showRephraseStatus(const std::string& text, bool unchanged) {
    pendingOriginalText.clear();
    pendingIssues.clear();
    pendingCompletion = rephraseNoChangeCompletion(text);
    pendingFinalText.clear();
    pendingIsProactive = false;
    pendingRequestType = "rephrase";
    deps_.rephraseOverlay->setRephraseUnchanged(unchanged);
    deps_.rephraseOverlay->setCanApply(false);
    deps_.renderer->setLoadingMode(false);
    renderOverlay();
}

void WritingAssistantController::selectRephraseMode(RephraseMode mode) {
    sequence_.check();
    // A mode can be chosen only for an open session with its popup on the screen; otherwise the
    // call has no effect.
    if (!rephraseSession_ || !isPopupVisible()) return;
    auto& overlay = *deps_.rephraseOverlay;
    overlay.releaseKeyboard();
    clear(rephraseTask_);
    cancelLoadingIndicator(true);
    // Needed here although requestRephrase does the same, because the custom mode returns before
    // reaching it. A late answer to the earlier mode would otherwise replace the text while the
    // user writes instructions.
    rephraseRequestID_ = newRequestID();
    overlay.setRephraseMode(mode);
    if (mode == RephraseMode::custom) {
        // The user sees the original text and an editor, and nothing is sent yet. The request
        // follows from the popup's onCustomRephrase with the typed instructions.
        showRephraseStatus(rephraseSession_->visibleText, false);
        overlay.focusInstructions();
        return;
    }
    requestRephrase(mode, std::nullopt);
}

void WritingAssistantController::resetRephraseSession() {
    rephraseSession_.reset();
    // The task slot is not cleared here; the new identifier alone makes an answer that is still on
    // its way count as outdated.
    rephraseRequestID_ = newRequestID();
    auto& overlay = *deps_.rephraseOverlay;
    overlay.setRephraseMode(std::nullopt);
    overlay.setRephraseUnchanged(false);
    overlay.setCanApply(false);
}

std::optional<std::int64_t> WritingAssistantController::rephrasableCharacterCount(const Element& focused,
                                                                                  const std::optional<std::string>& bundleID,
                                                                                  const std::optional<std::string>& /*host*/) {
    // Such a paragraph can be read only by posting keys, which a mere count must not do. No value
    // therefore means unknown, while 0 means a paragraph that was read and is empty.
    if (deps_.reader->profile(bundleID, focused).apply.docsParagraphHTMLPaste) return std::nullopt;
    const auto front = frontmost();
    const std::optional<std::string> frontBundle = front ? front->bundleIdentifier : std::nullopt;
    const std::string paragraph = engine::ParagraphSuggestionPolicy::rephraseParagraph(snapshotOf(focused, true), view(frontBundle));
    // Trimmed and counted as in triggerRephrase, so the number can be held against the same
    // minimum.
    return characters(Text::trimmed(paragraph));
}

}  // namespace marlow::controller
