// Keys the controller handles: every key stops the work it makes stale; a character typed through
// a shown ghost shrinks it, a deletion puts the character back in front of it, anything else drops
// it; then the idle timers are re-armed. Also the Tab-hold decision the event tap asks for and the
// probe of whether accessibility reads the field the user types into.
#include "MarlowCore/accessibility/InputFieldClassifier.hpp"
#include "MarlowCore/controller/ControllerLog.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::controller {

namespace Text = platform::Text;

namespace {

constexpr std::uint16_t tabKey = 48;
constexpr std::uint16_t backspaceKey = 51;
constexpr std::uint16_t forwardDeleteKey = 117;
// The live-read probe's waits before each of its attempts.
constexpr double probeWaits[] = {0.0, 0.1, 0.2};
// Added to the correction idle delay after a line break: with a delay of 1.0 s, checks stay
// blocked for 1.6 s.
constexpr double newlineCaretGraceSeconds = 0.6;

// Whitespace counts as text, because typedCharacterRule() needs it for word boundaries and for
// ghosts that begin with a space.
bool isTextCharacter(std::string_view character) {
    return Text::isLetter(character) || Text::isNumber(character) || Text::isWhitespace(character) ||
           Text::isPunctuation(character) || Text::isSymbol(character);
}

// Covers line feed, vertical tab, form feed and carriage return as one range, then next line and
// the Unicode line and paragraph separators.
bool isLineBreakScalar(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::string firstGrapheme(std::string_view text) { return std::string(Text::prefixGraphemes(text, 1)); }

// The fallback for callers of shouldHold() that pass no isSuggestible. The values are matched by
// position, so their order has to follow the classifier's struct.
bool standardSuggestible(const FieldSignals& s) {
    accessibility::InputFieldClassifier::FieldSignals signals{s.role,  s.subrole,          s.placeholder,     s.title,
                                                              s.axDescription, s.inCredentialForm, s.inSearchLandmark};
    return accessibility::InputFieldClassifier::isSuggestible(signals, accessibility::InputFieldClassifier::Rules::standard());
}

platform::WallTime plusSeconds(platform::WallTime t, double seconds) {
    return t + std::chrono::duration_cast<platform::WallTime::duration>(platform::Seconds(seconds));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tab hold

bool TabHoldPolicy::shouldHold(bool hasPendingSuggestion, const std::optional<std::string>& bundleID,
                               const std::optional<std::string>& host, const profiles::AppAllowlistConfig& allowlist,
                               const gating::PauseState& pause, platform::WallTime now, const std::optional<FieldSignals>& field,
                               const std::function<std::optional<std::int64_t>()>& rephrasableCharacters, bool userEnteredText,
                               const std::function<bool()>& canRequestEmptyDraft,
                               const std::function<bool(const FieldSignals&)>& isSuggestible) {
    // A pending suggestion or a possible empty-draft request outranks the denials below: Tab is
    // held even in a denied or paused application.
    if (hasPendingSuggestion || (canRequestEmptyDraft && canRequestEmptyDraft())) return true;
    if (bundleID && !bundleID->empty() && profiles::AppAllowlistConfig::matches(*bundleID, allowlist.deniedBundleIDs)) return false;
    const std::optional<std::string_view> hostView = host ? std::optional<std::string_view>(*host) : std::nullopt;
    if (allowlist.isSignInSurface(hostView)) return false;
    const std::optional<std::string_view> bundleView = bundleID ? std::optional<std::string_view>(*bundleID) : std::nullopt;
    if (pause.isPaused(bundleView, hostView, now)) return false;
    if (!field) return false;
    if (!(isSuggestible ? isSuggestible(*field) : standardSuggestible(*field))) return false;
    const std::optional<std::int64_t> count = rephrasableCharacters ? rephrasableCharacters() : std::nullopt;
    // No count means the text could not be measured, and Tab is still held for a field that passed
    // the tests above.
    if (!count) return true;
    if (*count >= minimumRephraseCharacters) return true;
    // Zero characters from accessibility may just mean that it reads nothing, so the user's own
    // typing decides. A count above zero but under the minimum releases Tab whether or not the
    // user typed.
    return *count == 0 && userEnteredText;
}

bool WritingAssistantController::tabHoldWarranted() {
    const auto focused = veilo::AX::systemWideFocusedElement();
    // Asked first and always: it forgets an entry made in another field.
    const bool userEntered = userEnteredTextInFocusedField(focused);
    const bool pending = interceptor_->hasPendingSuggestion;
    const GateContext gate = gateContext();
    auto canRequestEmptyDraft = [this, &focused] { return focused && canRequestManualProactive(focused); };
    // Both answers are settled here, before the policy and the field signals are fetched, which is
    // why shouldHold() below receives false and a null function in their place.
    if (pending || canRequestEmptyDraft()) return true;
    const gating::GatingPolicy policy = deps_.gate->gatingPolicy();
    std::optional<FieldSignals> signals;
    if (focused) signals = deps_.classifier->signals(*focused);
    // Passed as a function so that the characters are counted just when the deny list, sign-in,
    // pause and field tests have let the request through.
    auto count = [this, &focused, &gate]() -> std::optional<std::int64_t> {
        return focused ? rephrasableCharacterCount(*focused, gate.bundleID, gate.host) : std::nullopt;
    };
    auto classifier = deps_.classifier;
    return TabHoldPolicy::shouldHold(false, gate.bundleID, gate.host, policy.allowlist, policy.pause, now(), signals, count,
                                     userEntered, nullptr, [classifier](const FieldSignals& s) { return classifier->isSuggestible(s); });
}

// ---------------------------------------------------------------------------------------------
// The keys

void WritingAssistantController::commonKeystrokeStart(bool emptyIssues) {
    // The correction timer and check measure the typing pause from this monotonic time, so it has
    // to be set before any timer is re-armed.
    lastKeystrokeAt = monotonicNow();
    cancelLoadingIndicator(false);
    appSwitchCooldownUntil = platform::WallTime{};
    noteKeystrokeForCoachmark();
    cancel(correctionIdleTask_);
    cancel(correctionApplyTask_);
    // The analysis and any scheduled apply refer to the paragraph as it was before this key, so
    // their results would no longer fit the text.
    deps_.correctionPipeline->cancel();
    suppression_.consecutiveCorrectionsAccepted = 0;
    // An intercepted backspace passes false and keeps the issues; the two other key handlers clear
    // them.
    if (emptyIssues) pendingIssues.clear();
}

void WritingAssistantController::rearm() {
    // One look at the frontmost application and one composition of its profile for both timers:
    // they are most of a keystroke's work.
    const auto front = frontmost();
    const GateContext gate = gateContext(front);
    const auto timing = profile(front).timing;
    // Just the completion timer depends on the gate here. The correction timer is armed
    // regardless, and its check asks the gate later.
    if (deps_.gate->isEnabled(AssistFeature::completion, gate.app, gate.bundleID, gate.host, gate.legacyBrowserAllowed)) {
        scheduleCompletionIdle(timing.typingQuietSeconds);
    }
    scheduleCorrectionIdle(completionHasContent() ? timing.correctionPreemptDelay : timing.typingQuietSeconds, false);
}

void WritingAssistantController::handleKeystroke(const platform::InputEvent& event) {
    sequence_.check();
    // These returns come before the one-shot flag below, so an event the controller ignores does
    // not use up a flag meant for a real key.
    if (deps_.renderer->popupOwnsKeyboard() || insertion::isOwnSyntheticEvent(event)) return;
    if (interceptor_->keystrokePreProcessed) {
        // The flag covers a single event. Clearing it here keeps a key from being applied to the
        // ghost twice and lets the next key through.
        interceptor_->keystrokePreProcessed = false;
        return;
    }
    if (suppressKeystrokeHandlers) return;
    commonKeystrokeStart(true);
    // Tab has stopped the stale work by now, but it neither changes the ghost nor re-arms the
    // timers.
    if (event.keyCode == tabKey) return;
    if (event.keyCode == backspaceKey || event.keyCode == forwardDeleteKey) {
        backspaceRule();
        return;
    }
    // The character must be exactly one grapheme. An event that carries no characters counts zero
    // and goes on to drop the ghost.
    if (Text::graphemeCount(event.characters) == 1 && isTextCharacter(event.characters)) {
        typedCharacterRule(event.characters, event.characters);
        return;
    }
    dropShownGhostForKey();
}

void WritingAssistantController::handleInterceptedChar(const platform::InputEvent& event) {
    sequence_.check();
    if (suppressKeystrokeHandlers) return;
    commonKeystrokeStart(true);
    // The event may carry more than one character. The first grapheme is matched against the
    // ghost, while the whole string is added to the anchor text. Without text, the key stops here
    // with the timers left cancelled.
    const std::string typed = event.unicodeString(4);
    if (typed.empty()) return;
    const std::string first = firstGrapheme(typed);
    if (isTextCharacter(first)) typedCharacterRule(first, typed);
}

void WritingAssistantController::handleInterceptedBackspace() {
    sequence_.check();
    commonKeystrokeStart(false);
    backspaceRule();
}

// A key that is not text (arrows, function keys) leaves the ghost behind the caret it moved.
void WritingAssistantController::dropShownGhostForKey() {
    // Neither idle timer is re-armed on this path; a later text key or deletion does that.
    if (!completionHasContent()) return;
    suppression_.markIgnored();
    pendingCompletion = CompletionResult::empty();
    std::weak_ptr<WritingAssistantController> weak = weak_from_this();
    deps_.renderer->scheduleRefresh([weak] {
        if (auto self = weak.lock()) self->renderOverlay();
    });
}

void WritingAssistantController::typedCharacterRule(std::string_view character, const std::string& typed) {
    const bool isSpace = Text::isWhitespace(character);
    if (isSpace) suppression_.recordWordBoundary();
    suppression_.checkParagraphReset(character);
    // This runs before the ghost is changed, so its test for a pending completion sees the state
    // from before the key.
    noteNewlineMovedCaret(character);

    bool consumed = false;
    if (completionHasContent()) {
        // The replacement was worked out without the new character before the caret, so it no
        // longer fits. Just the ghost is carried on.
        pendingCompletion.replaceSuffixLen = 0;
        pendingCompletion.replacement.clear();
        std::string& ghost = pendingCompletion.ghost;
        const std::string head = firstGrapheme(ghost);
        auto dropAsIgnored = [this] {
            suppression_.markIgnored();
            pendingCompletion = CompletionResult::empty();
            pendingIsProactive = false;
        };
        if (isSpace) {
            // Whitespace of one kind matches another, so a typed space also uses up a leading line
            // break in the ghost. A space typed against "world" drops the ghost as ignored.
            if (!head.empty() && Text::isWhitespace(head)) {
                ghost.erase(0, head.size());
                consumed = true;
            } else {
                dropAsIgnored();
            }
        } else if (ghost.empty()) {
            // With the replacement cleared above, nothing remains to offer. This is not counted as
            // an ignored suggestion.
            pendingCompletion = CompletionResult::empty();
        } else if (Text::equals(character, head, Text::CompareOptions::caseInsensitive | Text::CompareOptions::diacriticInsensitive)) {
            // Case and accents do not matter: "e" uses up a leading "É". The length erased is that
            // of the ghost's own grapheme in bytes, not that of the typed character, so no partial
            // character is left behind.
            ghost.erase(0, head.size());
            consumed = true;
        } else {
            dropAsIgnored();
        }
    }
    pendingAnchorText += typed;
    // Both texts grow with each key so that backspaceRule() can later take characters back from
    // their ends.
    pendingOriginalText += typed;

    if (completionHasContent() && consumed) {
        std::weak_ptr<WritingAssistantController> weak = weak_from_this();
        deps_.renderer->scheduleRefresh([weak] {
            if (auto self = weak.lock()) self->renderOverlay();
        });
        deps_.completionPipeline->setGhostActive(true);
    } else if (!completionHasContent()) {
        // With no content left, the overlay, the interceptor flag, the visibility tracker and the
        // ghost state are cleared together; a flag left set would keep Tab held for nothing.
        hideOverlay();
        interceptor_->hasPendingSuggestion = false;
        deps_.visibilityTracker->stop();
        deps_.completionPipeline->setGhostActive(false);
    }
    // Typing "l" into the ghost "llo" leaves "lo" and ends here. Typing its last character leaves
    // it empty, so the code goes on to re-arm both timers.
    if (consumed && !pendingCompletion.ghost.empty()) {
        // Typing through the ghost: only the correction timer runs on.
        cancelCompletionTask();
        scheduleCorrectionIdle(std::nullopt, false);
        return;
    }
    if (consumed) {
        // A ghost typed to its end counts as welcome, so the ignored streak and the paragraph's
        // suppression are lifted.
        suppression_.consecutiveIgnored = 0;
        suppression_.paragraphSuppressed = false;
        deps_.completionPipeline->setGhostActive(false);
    }
    rearm();
}

void WritingAssistantController::backspaceRule() {
    suppression_.consecutiveIgnored = 0;
    suppression_.paragraphSuppressed = false;
    // With "hel" before the caret and the ghost "lo", a deletion leaves "he" and makes the ghost
    // "llo", so typing the "l" again uses it up as before.
    if (completionHasContent() && !pendingOriginalText.empty()) {
        const std::string deleted(Text::suffixGraphemes(pendingOriginalText, 1));
        // The anchor text can run out before the original text does, so it is guarded on its own.
        // Both lose a whole grapheme, never part of a multi-byte character.
        if (!pendingAnchorText.empty()) pendingAnchorText.resize(Text::dropLastGraphemes(pendingAnchorText, 1).size());
        pendingOriginalText.resize(pendingOriginalText.size() - deleted.size());
        // The deleted character may have been there before the suggestion appeared, so the ghost
        // can grow longer than it was at first.
        pendingCompletion.ghost = deleted + pendingCompletion.ghost;
        pendingCompletion.replaceSuffixLen = 0;
        pendingCompletion.replacement.clear();
        cancelCompletionTask();
        std::weak_ptr<WritingAssistantController> weak = weak_from_this();
        deps_.renderer->scheduleRefresh([weak] {
            if (auto self = weak.lock()) self->renderOverlay();
        });
        scheduleCorrectionIdle(std::nullopt, false);
        return;
    }
    // There is a completion but no known text before it, so no character can be put back and the
    // suggestion is dropped.
    if (completionHasContent()) {
        pendingCompletion = CompletionResult::empty();
        pendingAnchorText.clear();
        pendingOriginalText.clear();
        hideOverlay();
        interceptor_->hasPendingSuggestion = false;
        deps_.visibilityTracker->stop();
    }
    rearm();
}

void WritingAssistantController::noteNewlineMovedCaret(std::string_view character) {
    if (character.empty() || !isLineBreakScalar(Text::firstScalar(character))) return;
    // Until this time runCorrectionCheck() returns early, which gives the caret time to settle on
    // its new line.
    newlineMovedCaretUntil = plusSeconds(now(), profile().timing.correctionIdleDelay + newlineCaretGraceSeconds);
    if (!completionHasContent() && deps_.renderer->isPopupVisible()) {
        // A correction popup does not follow the caret to a new line.
        hideOverlay();
        interceptor_->hasPendingSuggestion = false;
        deps_.visibilityTracker->stop();
    }
}

// ---------------------------------------------------------------------------------------------
// Text the user entered where accessibility may read nothing

bool WritingAssistantController::userEnteredTextInFocusedField(const std::optional<Element>& focused) {
    // Once accessibility has been seen to read the field, its own character count is used and the
    // typed-text flag no longer matters.
    if (!interceptor_->userEnteredText || !focused || axReadProvenLive) return false;
    if (!userEntryOwner) return false;
    if (*userEntryOwner == *focused) return true;
    // Focus is now in another field. The entry is forgotten for good, so going back to the first
    // field does not revive it.
    interceptor_->userEnteredText = false;
    userEntryOwner.reset();
    return false;
}

void WritingAssistantController::startLiveReadProbe() {
    const auto focused = veilo::AX::systemWideFocusedElement();
    if (!focused) return;
    // The probe is tied to this element. A later probe for another field changes the owner, and
    // the remaining attempts of this one then stop at their first checks.
    userEntryOwner = *focused;
    axReadProvenLive = false;
    std::weak_ptr<WritingAssistantController> weak = weak_from_this();
    const Element element = *focused;
    // Nothing keeps the waits' handles: the probe runs its attempts to the end once started.
    deps_.mainRunner->postDelayed(platform::Seconds(probeWaits[0]), [weak, element] {
        if (auto self = weak.lock()) self->liveReadProbeAttempt(element, 0);
    }).detach();
}

void WritingAssistantController::liveReadProbeAttempt(Element element, int attempt) {
    // Each attempt repeats the checks, since monitoring, the owner or the focus may have changed
    // during the wait.
    if (!isMonitoring_ || axReadProvenLive) return;
    if (!userEntryOwner || *userEntryOwner != element) return;
    const auto focused = veilo::AX::systemWideFocusedElement();
    if (!focused || *focused != element) return;
    const std::string role = veilo::AX::copyAttribute<std::string>(element, "AXRole").value_or("");
    if (role != "AXTextField" && role != "AXTextArea" && role != "AXWebArea") return;
    // A web area can be a page that is merely read, so its value must be settable before it counts
    // as an input field.
    if (role == "AXWebArea" && !veilo::AX::isValueSettable(element)) return;
    const auto front = frontmost();
    const std::optional<std::string> bundleID = front ? front->bundleIdentifier : std::nullopt;
    const std::optional<std::string> host = monitor_ ? monitor_->currentBrowserHost : std::nullopt;
    const gating::GatingPolicy policy = deps_.gate->gatingPolicy();
    if (policy.pause.isPaused(bundleID ? std::optional<std::string_view>(*bundleID) : std::nullopt,
                              host ? std::optional<std::string_view>(*host) : std::nullopt, now())) {
        return;
    }
    if (!deps_.classifier->permitsWebsiteAssessment(deps_.classifier->signals(element))) return;
    const ParagraphDraft draft = deps_.reader->paragraphDraft(element, true);
    // Text counts as proof just if it is not blank and not the field's placeholder, which would
    // otherwise pass for something the user typed.
    if (!Text::trimmed(draft.fullText).empty() && !deps_.reader->isShowingPlaceholder(element)) {
        axReadProvenLive = true;
        return;
    }
    const int next = attempt + 1;
    // Three attempts run, at about 0, 0.1 and 0.3 s after the start, as each wait begins when the
    // previous attempt ends. This test also keeps the index inside probeWaits.
    if (next >= static_cast<int>(std::size(probeWaits))) return;
    std::weak_ptr<WritingAssistantController> weak = weak_from_this();
    deps_.mainRunner->postDelayed(platform::Seconds(probeWaits[next]), [weak, element, next] {
        if (auto self = weak.lock()) self->liveReadProbeAttempt(element, next);
    }).detach();
}

}  // namespace marlow::controller
