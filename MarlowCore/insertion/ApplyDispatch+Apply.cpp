// The accept dispatch's doing: gather what the decision reads, take the row, write at once or
// start the one apply task.
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/engine/FieldReader.hpp"
#include "MarlowCore/engine/ParagraphDraftSnapshot.hpp"
#include "MarlowCore/engine/ParagraphSuggestionPolicy.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "MarlowCore/insertion/ParagraphPaste.hpp"
#include "MarlowCore/profiles/AppAllowlistConfig.hpp"
#include "MarlowCore/richtext/InlineEmojiRepair.hpp"
#include "MarlowCore/richtext/MessagesRichText.hpp"
#include "MarlowCore/richtext/RichRunHTML.hpp"
#include "MarlowCore/richtext/RichRunRTF.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "Veilo/AX.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

#include <span>

namespace marlow::insertion {

using namespace detail;

namespace Text = platform::Text;
namespace AX = veilo::AX;
using platform::Range;
using engine::SuggestionEngine;

namespace {

// The engine's view of a dispatch snapshot (the policies read the text, caret and text before it).
engine::ParagraphDraftSnapshot engineSnapshot(const FieldSnapshot& snapshot) {
    return engine::ParagraphDraftSnapshot(snapshot.fullText, snapshot.caretUTF16, snapshot.beforeCaret);
}

// The field with system-wide focus, as the page readers take it (none when nothing has focus).
veilo::AXSourceElementPtr focusedSource() {
    if (auto focused = AX::systemWideFocusedElement()) return veilo::liveAXElement(*focused);
    return nullptr;
}

// The result points into `s`, so it is good only while that string lives unchanged; a temporary
// passed here would leave it dangling after the statement.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// The snapshot with every word joiner (U+2060) removed and the caret moved back over them.
FieldSnapshot strippingWordJoiners(const FieldSnapshot& in) {
    constexpr std::string_view joiner = "\xE2\x81\xA0";
    std::string before = in.beforeCaret;
    std::int64_t removedBefore = 0;
    // The text before the caret is scanned on its own to learn how far the caret must move. A
    // joiner takes three bytes in UTF-8 but one UTF-16 unit, so a removal moves the caret by one:
    // with two joiners before caret 10 it becomes 8. The search resumes where the erased one
    // stood, so neighbouring joiners are found too.
    for (std::size_t at = before.find(joiner); at != std::string::npos; at = before.find(joiner, at)) {
        before.erase(at, joiner.size());
        ++removedBefore;
    }
    std::string full = in.fullText;
    for (std::size_t at = full.find(joiner); at != std::string::npos; at = full.find(joiner, at)) full.erase(at, joiner.size());
    // The old ranges no longer fit the shortened text, so a new snapshot is made instead of
    // editing the one passed in.
    return fieldSnapshot(full, in.caretUTF16 - removedBefore, false);
}

std::optional<std::string> windowTitle(const platform::AXElement& focused) {
    auto element = veilo::liveAXElement(focused);
    if (!element) return std::nullopt;
    auto window = element->window();
    if (!window) return std::nullopt;
    return window->title();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The keystroke guard

SuppressedKeystrokes::SuppressedKeystrokes(std::weak_ptr<ApplyHost> host) : host_(std::move(host)) {
    // held_ is set only when the host was there to be told, so release undoes just what this
    // object switched on. The weak pointer keeps the guard from prolonging the host's life.
    if (auto h = host_.lock()) {
        h->setSuppressKeystrokeHandlers(true);
        held_ = true;
    }
}

// The own hold is released before host_ is overwritten, as the old host could not be reached
// afterwards. Clearing the other guard's flag leaves one owner of the hold, and so one release.
SuppressedKeystrokes& SuppressedKeystrokes::operator=(SuppressedKeystrokes&& other) noexcept {
    if (this != &other) {
        release();
        host_ = std::move(other.host_);
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

// The flag is cleared before the host is called, so a second call does nothing. That lets
// selectForSelectPaste release early by hand while the guard is still in scope.
void SuppressedKeystrokes::release() {
    if (!std::exchange(held_, false)) return;
    if (auto h = host_.lock()) h->setSuppressKeystrokeHandlers(false);
}

// ---------------------------------------------------------------------------------------------
// Environment

ApplyEnvironment ApplyEnvironment::standard(std::shared_ptr<engine::FieldReader> reader, ImageTexts imageTexts) {
    requireDependency(reader, "ApplyEnvironment", "field reader");
    ApplyEnvironment env;
    env.imageTexts = requireDependency(std::move(imageTexts), "ApplyEnvironment", "image texts");
    // The engine's snapshot, with the profile's caret and text repairs; a shown placeholder reads empty.
    env.snapshot = [reader](const platform::AXElement& element, bool preserveEmojiScope) {
        // The lambda holds its own share of the reader, so the reader lives as long as this
        // function object or a copy of it.
        const auto snapshot = engine::ParagraphDraftSnapshot::focused(veilo::liveAXElement(element), true, preserveEmojiScope, *reader);
        FieldSnapshot out;
        out.fullText = snapshot.fullText;
        out.caretUTF16 = snapshot.caretUTF16;
        out.paragraphRange = snapshot.paragraphRange;
        out.paragraphText = snapshot.paragraphText;
        out.beforeCaret = snapshot.beforeCaret;
        return out;
    };
    env.electronOvershootRange = [](const FieldSnapshot& snapshot, std::optional<std::string_view> bundleID) {
        return engine::ParagraphSuggestionPolicy::replacementRangeForElectronOvershoot(engineSnapshot(snapshot), bundleID);
    };
    env.rangeMatchingAnalyzedParagraph = [](const FieldSnapshot& snapshot, std::string_view analyzed) {
        return engine::ParagraphSuggestionPolicy::replacementRangeMatchingAnalyzedParagraph(engineSnapshot(snapshot), analyzed);
    };
    // The page's reader, chosen by host and window title (browsers only), answers for the focused field.
    env.draftIsAutoMention = [](std::string_view host, std::string_view windowTitle, std::string_view liveValue) {
        // The focused field is looked up at each call, so the answer concerns the field focused at
        // that moment, not the one focused when the environment was made.
        return context::AppContextRegistry::draftIsAutoMention(liveValue, std::nullopt, host, windowTitle, focusedSource());
    };
    env.autoMentionPrefix = [](std::string_view host, std::string_view windowTitle, std::string_view liveValue) {
        return context::AppContextRegistry::autoMentionPrefix(liveValue, std::nullopt, host, windowTitle, focusedSource());
    };
    env.reformattedHTMLExplicit = [](std::string_view originalHTML, std::string_view corrected,
                                     std::optional<std::string_view> background) {
        std::optional<std::string> unhighlighted;
        if (background) unhighlighted = std::string(*background);
        return richtext::RichRunHTML::reformattedHTMLExplicit(originalHTML, corrected, unhighlighted);
    };
    env.reformattedRTF = [](const std::optional<platform::PasteboardBytes>& originalRTF, std::string_view corrected) {
        std::optional<std::span<const std::uint8_t>> bytes;
        // The span borrows the caller's bytes for this call. A missing original stays nullopt,
        // which differs from an original that is empty.
        if (originalRTF) bytes = std::span<const std::uint8_t>(*originalRTF);
        return richtext::RichRunRTF::reformattedRTF(bytes, corrected);
    };
    env.reformattedArchive = [](const std::optional<platform::PasteboardBytes>& originalArchive, std::string_view corrected) {
        std::optional<std::span<const std::uint8_t>> bytes;
        if (originalArchive) bytes = std::span<const std::uint8_t>(*originalArchive);
        return richtext::MessagesRichText::reformattedArchive(bytes, corrected);
    };
    return env;
}

// ---------------------------------------------------------------------------------------------
// Dispatch

ApplyDispatch::ApplyDispatch(std::shared_ptr<platform::TaskRunner> mainRunner, std::shared_ptr<KeySynthesizer> keys,
                             ApplyEnvironment environment)
    : main_(std::move(mainRunner)), keys_(std::move(keys)), environment_(std::move(environment)) {}

// Synthesized keys go to whatever has focus, not to a chosen element, so this is asked before keys
// are posted. Both the front process and the focused element must match; having no front
// application or no focus counts as not held.
bool ApplyDispatch::targetHolds(const ApplyTarget& target) {
    auto front = platform::Desktop::current()->workspace().frontmostApplication();
    if (!front || front->processIdentifier != target.processIdentifier) return false;
    auto focused = AX::systemWideFocusedElement();
    return focused && *focused == target.element;
}

// The member is emptied before cancel runs, so code reached from cancel already finds no current
// task.
void ApplyDispatch::cancelApplyTask() {
    if (auto task = std::exchange(correctionApplyTask_, nullptr)) task->cancel();
}

// At most one task is current: the earlier one is cancelled before its place is taken, so a new
// accept replaces an apply still under way.
std::shared_ptr<ApplyTask> ApplyDispatch::newTask() {
    cancelApplyTask();
    correctionApplyTask_ = std::make_shared<ApplyTask>(main_);
    correctionApplyTask_->setOnFinished(onApplyFinished);
    return correctionApplyTask_;
}

// Reports the outcome of a dispatch that ends without a task; work that has a task ends through
// the overload that takes it.
void ApplyDispatch::finish(ApplyOutcome outcome) {
    if (onApplyFinished) onApplyFinished(outcome);
}

// Finds which alternative the record holds and hands it, with a fresh task, to the runner for it.
// The Signal and Slack records share runChromiumRich, told apart by the first field of
// ChromiumRich. `selectionMade` says that the caller has already selected text in the field; it is
// read only by the fallback at the end, so a new record type needs its own line above that.
void ApplyDispatch::startApplyTask(const ApplyRecord& record, ApplyTarget target, bool selectionMade) {
    if (auto* r = std::get_if<apply::WholeFieldSelectAllPaste>(&record)) return runWholeFieldSelectAllPaste(newTask(), *r, target);
    if (auto* r = std::get_if<apply::TeamsWholeFieldHTML>(&record)) return runTeamsWholeFieldHTML(newTask(), *r, target);
    if (auto* r = std::get_if<apply::WholeFieldHTMLReconstruct>(&record)) return runWholeFieldHTMLReconstruct(newTask(), *r, target);
    if (auto* r = std::get_if<apply::CodaHTML>(&record)) return runCodaHTML(newTask(), *r, target);
    if (auto* r = std::get_if<apply::SignalRich>(&record)) {
        // This record has no list marker and no image texts, so the paragraph text fills both
        // paragraph fields, the marker length is 0 and the image texts are empty.
        return runChromiumRich(newTask(), ChromiumRich{true, r->edit, r->paragraphRange, r->fullText, r->paragraphText, r->paragraphText, 0, {},
                                                       r->finalText, r->appName, false},
                               target);
    }
    if (auto* r = std::get_if<apply::SlackRich>(&record)) {
        return runChromiumRich(newTask(),
                               ChromiumRich{false, r->edit, r->paragraphRange, r->fullText, r->paragraphText, r->paragraphWithoutMarker,
                                            r->listMarkerLength, r->imageTexts, r->finalText, std::string(),
                                            r->profile.apply.spanSelectOffsetExcludesNewlines},
                               target);
    }
    if (auto* r = std::get_if<apply::FacebookMention>(&record)) return runFacebookMention(newTask(), *r, target);
    if (auto* r = std::get_if<apply::ObsidianTransplant>(&record)) return runObsidianTransplant(newTask(), *r, target);
    if (auto* r = std::get_if<apply::SlackSurgical>(&record)) return runSlackSurgical(newTask(), *r, target);
    if (auto* r = std::get_if<apply::DiscordInPlace>(&record)) return runDiscordInPlace(newTask(), *r, target);
    if (auto* r = std::get_if<apply::SelectPaste>(&record)) return runSelectPaste(newTask(), *r, target);
    if (auto* r = std::get_if<apply::EmptyComposer>(&record)) return runEmptyComposer(newTask(), *r, target);
    if (auto* r = std::get_if<apply::MentionAppend>(&record)) return runMentionAppend(newTask(), *r, target);
    if (auto* r = std::get_if<apply::MentionPillReplace>(&record)) return runMentionPillReplace(newTask(), *r, target);
    if (auto* r = std::get_if<apply::YahooCaretAppend>(&record)) return runYahooCaretAppend(newTask(), *r, target);
    if (auto* r = std::get_if<apply::YahooVisualLine>(&record)) return runYahooVisualLine(newTask(), *r, target);
    // Every other record is written by dispatchDecision itself and never comes here: one that does
    // is a programming error. Its task ends without writing, and a selection the dispatch made for
    // it is not left behind in the user's field.
    auto task = newTask();
    // The number is taken now because the closure runs later and the record is passed by
    // reference; the log needs nothing else of it.
    const std::size_t alternative = record.index();
    task->runner()->post([alive = std::weak_ptr<bool>(alive_), this, task, alternative, target, selectionMade] {
        // The closure may run after this object is gone, so alive_ is tested before any member is
        // touched. A cancelled task has been replaced or dropped and reports nothing here.
        if (!alive.lock() || task->isCancelled()) return;
        // A right arrow on a selection collapses it and leaves the text unchanged. Without the
        // target in focus the key would go to another field, so it is left out.
        if (selectionMade && targetHolds(target)) keys_->right(1);
        controllerLog().fault("apply: programming error: record alternative %ld has no apply task — nothing written",
                              static_cast<std::int64_t>(alternative));
        finish(task, ApplyOutcome::notWritten);
    });
}

// Gathers the application, profile and field snapshot into DispatchInputs, lets keyboardRow or
// applyDecision choose a row, and passes that to dispatchDecision. False means that no row was
// taken: no host or field, empty text, a canvas document, lost focus or a drifted paragraph. True
// means that a row was taken, not that text was written: a path may still report notWritten
// through finish, so the outcome must be read there.
bool ApplyDispatch::applyPendingSuggestion(const PendingSuggestion& pending) {
    auto h = host.lock();
    if (!h || !pending.focused || pending.finalText.empty()) return false;
    const platform::AXElement focused = *pending.focused;

    std::string finalText = pending.finalText;
    // An empty result keeps the original text, so a suggestion consisting of a marker alone does
    // not become an empty write. The host is told only of a real change, which keeps its pending
    // text equal to the one dispatched.
    if (std::string stripped = richtext::SlackRichText::withoutUnrenderableListMarker(finalText); !stripped.empty()) {
        if (stripped != finalText) {
            finalText = std::move(stripped);
            h->writeBackPendingFinalText(finalText);
        }
    }
    if (pending.carriesCorrections()) h->recordCorrectionAccepted();
    if (accessibility::AccessibilityReader::isCanvasDocument(focused)) {
        controllerLog().log("apply bail: canvas document has no AX text to replace");
        return false;
    }

    // The keys go only to the application and field the suggestion belongs to.
    auto front = platform::Desktop::current()->workspace().frontmostApplication();
    // The 0 for a missing application just completes the target; the next test refuses that case
    // before the target is used.
    const ApplyTarget target{front ? front->processIdentifier : 0, focused};
    if (!front || !targetHolds(target)) {
        controllerLog().log("apply bail: the suggestion's field is no longer focused");
        return false;
    }

    DispatchInputs in;
    in.pending = pending;
    in.finalText = finalText;
    in.appName = front->localizedName.value_or("");
    in.bundleID = accessibility::AccessibilityReader::activeBundleID();
    in.host = accessibility::AccessibilityReader::browserHostForRouting(veilo::liveAXElement(focused));
    in.strategy = correctionApplyStrategy(in.appName, view(in.bundleID), view(in.host));
    in.profile = context::AppContextRegistry::profile(view(in.bundleID), view(in.host));
    const auto& a = in.profile.apply;

    // This choice needs only the suggestion, the text and the profile, so it comes before the
    // field is read. A row taken here reaches dispatchDecision with no snapshot, paragraph range
    // or live value in `in`, so its branch must not depend on them. This path also sets no
    // correction cooldown.
    if (auto row = keyboardRow(pending, finalText, a)) {
        if (!pending.isPureCorrection()) h->resetSuppressionOnAccept();
        // Cleared after the last use of `pending`, which may be the host's own state; `row`, `in`
        // and `target` are separate objects by now.
        h->hideAndClear();
        return dispatchDecision(std::move(*row), in, target);
    }

    in.snapshot = environment_.snapshot(focused, pending.requestType == "rephrase");
    // Done before the range is taken, because the ranges and slices below count in the text of
    // this snapshot.
    if (a.richReplaceViaHTMLClipboard) in.snapshot = strippingWordJoiners(in.snapshot);
    // The snapshot's paragraph is the starting point, and an overshoot range replaces it when
    // there is one. Only if the length is still 0 is the paragraph searched for by the text that
    // was analyzed, so a range that covers something is not overridden by that search.
    Range range = in.snapshot.paragraphRange;
    if (auto overshoot = environment_.electronOvershootRange(in.snapshot, view(in.bundleID))) range = *overshoot;
    if (range.length == 0) {
        if (auto matched = environment_.rangeMatchingAnalyzedParagraph(in.snapshot, pending.originalText)) range = *matched;
    }
    in.paragraphRange = range;
    in.liveValue = AX::stringValue(focused).value_or("");

    const std::string title = windowTitle(focused).value_or("");
    if (context::AppContextRegistry::appIsBrowser(view(in.bundleID))) {
        in.readerFound = context::AppContextRegistry::hasProviderForHost(in.host.value_or(""));
        // The page-reader functions and imageTexts may be left unset in an environment, hence the
        // test before the call. Without them the inputs keep their defaults.
        if (in.readerFound && environment_.draftIsAutoMention) {
            in.draftIsAutoMention = environment_.draftIsAutoMention(in.host.value_or(""), title, in.liveValue);
        }
        if (in.readerFound && environment_.autoMentionPrefix) {
            in.autoMentionPill = environment_.autoMentionPrefix(in.host.value_or(""), title, in.liveValue);
        }
        in.browserAllowance = profiles::AppAllowlistConfig::defaultConfig().isAllowedInBrowser(
            view(in.bundleID), title, view(in.host), &context::AppContextRegistry::hasProviderForHost);
    }
    // Cut by `range` rather than taken from the snapshot's paragraphText, since the range may have
    // been replaced above.
    const std::string paragraphText(Text::slice16(in.snapshot.fullText, range));
    if (in.strategy == CorrectionApplyStrategy::selectAllRetype && a.protectMentionRunsFromPaste) {
        in.paragraphRunsAreSplit = axParagraphRunsAreSplit(focused, paragraphText);
    }
    // Slack's whole-field rebuild puts the emoji back under the names the field shows for them.
    if (in.strategy == CorrectionApplyStrategy::selectAllRetype && a.richReplaceViaClipboardDelta && environment_.imageTexts) {
        in.imageTexts = environment_.imageTexts(paragraphText, richtext::InlineEmojiRepair::runs(veilo::liveAXElement(focused), 0));
    }

    std::optional<RichPayload> rich;
    if (in.strategy != CorrectionApplyStrategy::ranged && a.pasteFormat != profiles::ParagraphPasteFormat::plain) {
        // The style is read from the text now at `range`, so this must come before anything is
        // written to the field. The ranged strategy skips it.
        rich = ParagraphPaste::richPayload(finalText, AX::runStyle(range, focused), a.pasteFormat);
    }

    auto decided = applyDecision(in, rich);
    // This exit stands before the cooldown, the hiding of popups and hideAndClear, so a drifted
    // paragraph does not clear the suggestion.
    if (std::holds_alternative<DriftBail>(decided)) {
        controllerLog().log("apply bail: live paragraph drifted from the suggestion");
        return false;
    }
    ApplyDecision decision = std::get<ApplyDecision>(std::move(decided));

    // Set before the dispatch, so the cooldown is already running when the write changes the
    // field. The monotonic clock keeps the two seconds from stretching or shrinking when the wall
    // clock is set.
    h->setCorrectionCooldownUntil(main_->clock().monotonicNow() +
                                  std::chrono::duration_cast<platform::MonoTime::duration>(platform::Seconds(2.0)));
    if (!pending.isPureCorrection()) h->resetSuppressionOnAccept();
    h->endLoadingAndHidePopups();
    // Everything the row needs is copied into its record: the pending state can go.
    h->hideAndClear();
    return dispatchDecision(std::move(decision), in, target);
}

// Carries out the chosen row. The row number and the record type must agree, as std::get throws on
// a mismatch, so both have to change together. Rows 20, 22 and 23 can finish on the spot, while
// the others prepare the field at most and leave the writing to a task. Rows without a case go to
// startApplyTask. The result is true on every path, and success is told through the outcome
// instead.
bool ApplyDispatch::dispatchDecision(ApplyDecision decision, const DispatchInputs& in, const ApplyTarget& target) {
    auto h = host.lock();
    const platform::AXElement& focused = target.element;
    auto taskFor = [this] { return newTask(); };

    switch (decision.row) {
        case 1: runKeyboardReselect(taskFor(), std::get<apply::KeyboardReselect>(decision.record), target); return true;
        case 2: runDocsParagraph(taskFor(), std::get<apply::DocsParagraph>(decision.record), target); return true;
        case 9:
        case 13: {
            const bool rebuilt = decision.row == 9 ? !std::get<apply::TeamsWholeFieldHTML>(decision.record).rebuiltField.empty()
                                                   : !std::get<apply::WholeFieldHTMLReconstruct>(decision.record).rebuiltField.empty();
            if (!rebuilt) {
                // The paragraph range lies outside the field: nothing is selected or written.
                controllerLog().log("apply bail: paragraph range outside the field text (no change)");
                finish(ApplyOutcome::notWritten);
                return true;
            }
            // The answer is kept because it serves twice: it allows the select-all, and it tells
            // the task whether a selection was made. The task starts even when the target is not
            // in focus.
            const bool selecting = targetHolds(target);
            if (selecting) keys_->postCmd(platform::KeyCode::a);
            startApplyTask(decision.record, target, selecting);
            return true;
        }
        case 16: {
            const bool selecting = targetHolds(target);
            if (selecting) {
                // Going to the end first and then selecting back to the start covers the paragraph
                // wherever in it the caret stood.
                keys_->moveToParagraphEnd();
                keys_->selectToParagraphStart();
            }
            startApplyTask(decision.record, target, selecting);
            return true;
        }
        case 19: return selectForSelectPaste(std::get<apply::SelectPaste>(decision.record), in, target);
        case 17: {
            auto record = std::get<apply::BackspacePaste>(decision.record);
            // The handlers stay held from the deletion to the paste (the task takes the guard over).
            SuppressedKeystrokes held(host);
            if (!targetHolds(target)) {
                finish(ApplyOutcome::notWritten);
                return true;
            }
            // Backspace removes what stands before the caret, so the caret first goes to the end
            // of the text to delete. In a paragraph of 10 characters with the caret after the
            // seventh, movedRight is 3 and deleted is 10.
            if (record.movedRight >= 1) keys_->right(record.movedRight);
            keys_->backspace(record.deleted);
            runBackspacePaste(taskFor(), std::move(record), target, std::move(held));
            return true;
        }
        case 18:
            // Select-all followed by a paste would replace the whole content of whichever field
            // has focus, so without the target this row ends before posting a key or starting a
            // task.
            if (!targetHolds(target)) {
                finish(ApplyOutcome::notWritten);
                return true;
            }
            keys_->postCmd(platform::KeyCode::a);
            runSelectAllPaste(taskFor(), std::get<apply::SelectAllPaste>(decision.record), target);
            return true;
        case 20: {
            const auto& record = std::get<apply::KeystrokeReplace>(decision.record);
            {
                // The inner block limits the guard to the synthesized keys, so the handlers are
                // back before the idle pass is scheduled below.
                SuppressedKeystrokes held(host);
                if (!targetHolds(target)) {
                    finish(ApplyOutcome::notWritten);
                    return true;
                }
                if (record.movedRight >= 1) keys_->right(record.movedRight);
                keys_->backspace(record.deleted);
                keys_->typeText(record.finalText);
            }
            controllerLog().log("applied paragraph replace via keystrokes (→%ld −%ld/+%ld)%s", record.movedRight, record.deleted,
                                characters(record.finalText), record.carriesCorrections ? " (corrections)" : "");
            // The host is held weakly and may be gone; the text has been typed by then, so the
            // outcome is reported either way.
            if (h) h->scheduleCorrectionIdle(h->correctionHandoffDelay(), false);
            finish(ApplyOutcome::written);
            return true;
        }
        case 21: {
            const auto& record = std::get<apply::NativePaste>(decision.record);
            // The selection is set through accessibility on the element itself, so it does not
            // depend on where the keyboard focus is, as posted keys would.
            AX::setSelectedTextRange(record.selection, focused);
            runNativePaste(taskFor(), record, target);
            return true;
        }
        case 22: {
            // A verified write ends the row. A refused one, or a target no longer in focus, goes
            // on to the ranged write, and so does an unverified one unless the fresh paragraph
            // already matches.
            const auto& chrome = std::get<apply::BlockChrome>(decision.record);
            const BlockChromeWrite wrote = targetHolds(target) ? blockChromePreservingReplace(chrome.finalText, chrome.paragraphRange, chrome.fullText, focused)
                                                               : BlockChromeWrite::notWritten;
            if (wrote == BlockChromeWrite::verified) {
                controllerLog().log("applied paragraph replace via Bear block-chrome ranged AX (+%ld chars)", characters(chrome.finalText));
                finish(ApplyOutcome::written);
                return true;
            }
            // A write the host took may have changed the field: the ranged write works on a fresh
            // read, and a paragraph that already reads as the final text is not written again.
            const FieldSnapshot fresh = environment_.snapshot(focused, false);
            // The byte sequence is U+FFFC, the character that stands for an embedded object in
            // text. It is taken out of both sides so that an object kept in the paragraph does not
            // count as a difference. The match is accepted only after a write the host took.
            if (wrote == BlockChromeWrite::writtenUnverified && removingAll(fresh.paragraphText, "\xEF\xBF\xBC") == removingAll(chrome.finalText, "\xEF\xBF\xBC")) {
                controllerLog().log("applied paragraph replace via Bear block-chrome ranged AX (+%ld chars)", characters(chrome.finalText));
                finish(ApplyOutcome::written);
                return true;
            }
            // Range and caret come from the fresh snapshot because the record's offsets were
            // measured before the attempt; only the final text is carried over.
            return rangedWrite(apply::RangedWrite{fresh.paragraphRange, chrome.finalText, fresh.caretUTF16,
                                                  in.profile.apply.richReplaceViaUIKitAttributedString,
                                                  in.profile.apply.richDocumentPasteReplace},
                               target);
        }
        case 23: return rangedWrite(std::get<apply::RangedWrite>(decision.record), target);
        default: startApplyTask(decision.record, target); return true;
    }
}

// Selects the paragraph's range, sets the selected text through accessibility and reads the value
// back. Success requires the paragraph read back to equal the final text, since a host may report
// success and change nothing. A failure at any of these steps leads to the same select-and-paste
// fallback, which runs as a task. The result is true throughout; the outcome tells whether text
// was written.
bool ApplyDispatch::rangedWrite(apply::RangedWrite record, const ApplyTarget& target) {
    const platform::AXElement& focused = target.element;
    const Range range = record.paragraphRange;
    if (AX::setSelectedTextRange(range, focused)) {
        const auto api = platform::Accessibility::api();
        const auto written = api->setAttributeValue(focused, "AXSelectedText", platform::AXValue(record.finalText));
        if (written == platform::AXError::success) {
            const std::string value = AX::stringValue(focused).value_or("");
            if (SuggestionEngine::currentParagraph(value, range.location).text == record.finalText) {
                // Accessibility ranges count UTF-16 units, so the caret goes to the start plus the
                // length in units: a text of 15 units written at 20 puts it at 35.
                AX::setSelectedTextRange(Range{range.location + u16(record.finalText), 0}, focused);
                controllerLog().log("applied paragraph replace via ranged AX (+%ld chars)", characters(record.finalText));
                finish(ApplyOutcome::written);
                return true;
            }
        }
    }
    controllerLog().log("ranged AX write no-op'd — select+paste fallback");
    // Value and selection are read again because the failed attempt may have changed either.
    const std::string value = AX::stringValue(focused).value_or("");
    const auto selection = AX::selectedTextRange(focused);
    // Without a readable selection the caret of the snapshot is used. It may lie beyond the
    // present text, so it is clamped: a caret of 50 in a field of 30 units becomes 30.
    const std::int64_t caret = std::clamp<std::int64_t>(selection ? selection->location : record.snapshotCaret, 0, u16(value));
    const auto paragraph = SuggestionEngine::currentParagraph(value, caret);
    // When the paragraph is already selected, the keys are left out: a right arrow would only drop
    // that selection.
    if (!selection || *selection != paragraph.range) {
        if (!targetHolds(target)) {
            finish(ApplyOutcome::notWritten);
            return true;
        }
        const std::int64_t end = paragraph.range.end();
        // The key counts come from characters(), not from offsets, because one arrow press passes
        // a whole character even when it takes two UTF-16 units, as many emoji do. The caret goes
        // to the paragraph's end, then the selection grows back over its length. The max keeps the
        // slice length from going negative.
        keys_->right(characters(Text::slice16(value, Range{caret, std::max<std::int64_t>(0, end - caret)})));
        keys_->shiftLeft(characters(paragraph.text));
    }
    runPasteFallback(newTask(), std::move(record), target);
    return true;
}

// Selects the paragraph and starts the paste task. The ways are tried in turn: web-area markers,
// an offset range that is read back, an offset range that is not, then keys. An empty `method`
// with `skip` false means that none has worked so far. With a skew above 0, handled as a list
// item, only the marker select is accepted; otherwise `skip` ends the attempt with nothing
// written.
bool ApplyDispatch::selectForSelectPaste(apply::SelectPaste record, const DispatchInputs& in, const ApplyTarget& target) {
    const platform::AXElement& focused = target.element;
    const auto& a = in.profile.apply;
    const Range range = in.paragraphRange;
    const std::string& full = in.snapshot.fullText;
    const std::int64_t skew = AX::webAreaMarkerSkew(range, focused).value_or(0);
    record.skew = skew;
    if (skew >= 1) {
        if (auto marker = listMarkerMatch(record.textToPaste)) {
            // The match ends at a UTF-16 offset and the rest of the text is kept: if it covers "-
            // " in "- milk", its end is 2 and "milk" is pasted.
            record.textToPaste = std::string(Text::slice16(record.textToPaste, Range{marker->end(), u16(record.textToPaste) - marker->end()}));
            record.droppedListMarker = true;
            controllerLog().log("select-paste: list item — dropped the spliced marker, routing to the HTML round-trip");
        }
    }
    SuppressedKeystrokes held(host);
    std::string expected(Text::slice16(full, range));
    if (skew > 0) {
        // The marker is cut here as well, so that the expected selection and the text to paste
        // both stand without it.
        if (auto marker = listMarkerMatch(expected)) expected = std::string(Text::slice16(expected, Range{marker->end(), u16(expected) - marker->end()}));
    }
    record.expectedSelection = expected;
    if (!targetHolds(target)) {
        finish(ApplyOutcome::notWritten);
        return true;
    }
    std::string method;
    bool skip = false;
    if (AX::setWebAreaSelection(range, focused)) {
        method = "marker-select";
    } else if (a.selectParagraphViaOffsetRange && AX::selectRangeByOffsetVerified(range, focused)) {
        // An unreadable selection proves nothing.
        const auto selected = AX::copyAttribute<std::string>(focused, "AXSelectedText");
        // A range that reads back as set is still not enough: the text the host reports as
        // selected has to fit the expected text. If it does not, `method` stays empty and the next
        // way is tried.
        if (selectPasteAXSelectionLanded(selected, expected)) {
            // With a skew, even an offset selection that landed is not used for the paste.
            if (skew > 0) skip = true;
            else method = "offset-select";
        } else {
            controllerLog().log("select-paste: offset select read back as set but the host reports no such selection — using the keyboard select");
        }
    }
    if (method.empty() && !skip) {
        if (a.selectParagraphViaOffsetRangeAsync) {
            // This selection is not read back, so a successful return is all that is asked. After
            // a failure outside a list item, the keys below take over.
            const bool ok = AX::setSelectedTextRange(range, focused);
            if (skew >= 1) skip = true;
            else if (ok) method = "offset-async-select";
        } else if (skew > 0) {
            skip = true;
        }
    }
    // List items do not get here without a method, because the step above has set `skip` for them.
    // What follows selects by keys, or by a caret position and keys.
    if (method.empty() && !skip) {
        if (a.selectParagraphViaOptionArrows) {
            // The caret is put at the paragraph's start as an empty range, and the keys then
            // extend the selection to its end.
            AX::setSelectedTextRange(Range{range.location, 0}, focused);
            keys_->docsSelectToParagraphEnd();
            method = "option-arrow-select";
        } else if (a.selectParagraphViaLogicalLine) {
            keys_->moveToParagraphEnd();
            keys_->selectToParagraphStart();
            method = "logical-line-select";
        } else {
            method = "keystroke-select";
            const std::int64_t caret = in.snapshot.caretUTF16;
            // An empty paragraph has nothing to select: the caret stays where it is, and no keys
            // are posted.
            if (range.length == 0) {
            } else if (range.location == 0 && caret == u16(full)) {
                // The paragraph begins the field and the caret stands at the end of the text, so
                // the paragraph is taken to be the whole field, and one select-all replaces a long
                // run of shifted arrows.
                keys_->postCmd(platform::KeyCode::a);
            } else {
                // For a paragraph at 10 with 20 plain characters and the caret at 25, this presses
                // right 5 times and then shift-left 20 times. A caret already at the end needs no
                // right arrow.
                if (range.end() > caret) keys_->right(characters(Text::slice16(full, Range{caret, range.end() - caret})));
                keys_->shiftLeft(characters(Text::slice16(full, range)));
            }
        }
    }
    // The selecting keys are done, so the handlers come back before the outcome is reported or the
    // task begins.
    held.release();
    if (skip) {
        controllerLog().log("select-paste: list item — marker select unavailable, skipping (keystroke fallback merges blocks)");
        finish(ApplyOutcome::notWritten);
        return true;
    }
    record.method = method;
    // A skew forces the HTML round trip whatever the profile says, and the next line rules out RTF
    // for it, so a list item does not take both.
    record.htmlRoundTrip = a.richReplaceViaHTMLClipboard || skew > 0;
    record.rtfRoundTrip = skew < 1 && a.richDocumentPasteReplace;
    startApplyTask(record, target, true);
    return true;
}

// Replaces a paragraph's text but keeps the object characters (U+FFFC) at its start, by selecting
// only what follows them. The field is then read back: verified means that the paragraph reads as
// expected, with object characters ignored. notWritten means that setting the range or the text
// failed, and writtenUnverified that both were accepted but the text differs, so the caller has to
// read the field again.
BlockChromeWrite blockChromePreservingReplace(std::string_view finalText, Range paragraphRange, std::string_view fullText,
                                              const platform::AXElement& element) {
    // The ranges count UTF-16 units, so the text is converted once and can then be indexed by them
    // directly.
    const std::u16string units = Text::toUTF16(fullText);
    const std::int64_t total = static_cast<std::int64_t>(units.size());
    const std::int64_t start = std::clamp<std::int64_t>(paragraphRange.location, 0, total);
    // The lower bound is `start`, so the range cannot turn out negative even when the paragraph
    // lies beyond the text.
    const std::int64_t end = std::clamp<std::int64_t>(paragraphRange.end(), start, total);
    // With a paragraph at 5 of length 10 and one object character at 5, chromeEnd becomes 6 and
    // the range to replace is 6 with length 9. Without such a character it stays at `start` and
    // the whole paragraph is replaced.
    std::int64_t chromeEnd = start;
    while (chromeEnd < end && units[static_cast<std::size_t>(chromeEnd)] == 0xFFFC) ++chromeEnd;
    const std::string chrome = Text::toUTF8(units.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(chromeEnd - start)));
    const Range inner{chromeEnd, end - chromeEnd};
    const auto api = platform::Accessibility::api();
    if (api->setAttributeValue(element, "AXSelectedTextRange", platform::AXValue(inner)) != platform::AXError::success) {
        return BlockChromeWrite::notWritten;
    }
    if (api->setAttributeValue(element, "AXSelectedText", platform::AXValue(std::string(finalText))) != platform::AXError::success) {
        return BlockChromeWrite::notWritten;
    }
    const std::u16string back = Text::toUTF16(AX::stringValue(element).value_or(""));
    const std::int64_t n = static_cast<std::int64_t>(back.size());
    // Clamped because the field may be shorter after the write than the old offset.
    const std::int64_t p = std::clamp<std::int64_t>(inner.location, 0, n);
    // Line feed, vertical tab, form feed, carriage return, next line, and the Unicode line and
    // paragraph separators end a paragraph here.
    auto isBreak = [](char16_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; };
    // From the place of the write the search goes back to the break before it and forward to the
    // one after it, which gives the bounds of the paragraph as it now stands. The later caret
    // placement uses `to`.
    std::int64_t from = p;
    while (from > 0 && !isBreak(back[static_cast<std::size_t>(from - 1)])) --from;
    std::int64_t to = p;
    while (to < n && !isBreak(back[static_cast<std::size_t>(to)])) ++to;
    // Object characters are removed from both texts, so a host that adds or drops one while
    // writing does not fail the comparison.
    auto withoutObjects = [](std::u16string s) {
        std::erase(s, u'\uFFFC');
        return s;
    };
    const std::u16string landed = withoutObjects(back.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    // The host took the write but the paragraph does not read as expected: the caller re-reads.
    if (landed != withoutObjects(Text::toUTF16(chrome + std::string(finalText)))) return BlockChromeWrite::writtenUnverified;
    (void)api->setAttributeValue(element, "AXSelectedTextRange", platform::AXValue(Range{to, 0}));
    // The text is confirmed by now, so the result of placing the caret is ignored and cannot turn
    // a finished write into a failure.
    return BlockChromeWrite::verified;
}

}  // namespace marlow::insertion
