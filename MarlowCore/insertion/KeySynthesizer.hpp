#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <string>

#include "MarlowCore/insertion/ApplyTask.hpp"
#include "MarlowCore/insertion/ClipboardBackup.hpp"
#include "platform/desktop/AXValue.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/foundation/Clock.hpp"

namespace platform {
class Desktop;
class Pasteboard;
class TaskRunner;
}  // namespace platform

namespace marlow::context {
class CodaCaretTracker;
}  // namespace marlow::context

namespace marlow::insertion {

// Answers whether the keys may still go to the field the program means (the frontmost application
// and its focused element are the target's and the task is not cancelled). Asked before every key
// post and paste of the routines below.
using TargetCheck = std::function<bool()>;

// A copy round-trip over the selection, keeping the copy's inline formatting (HTML flavour).
struct HTMLRoundTrip {
    std::string plain;
    bool clearSelectionBeforePaste = false;
    bool collapseSelectionOnBail = false;
    bool preserveSourceMarkers = false;
    bool copiedPlainIsHTML = false;
    // Turns HTML put in the plain flavour into its text (used with copiedPlainIsHTML).
    std::function<std::string(std::string_view)> plainFromHTML;
    std::function<bool(std::string_view)> verifyCopiedPlain;
    std::function<void()> reselectOnMismatch;
    int maxReselects = 0;
    std::function<std::optional<std::string>(std::string_view)> transformPaste;
    std::function<std::optional<RichPayload>(const std::optional<std::string>& copiedHTML, std::string_view text)> makePayload;
    // Absent: the field is not read, and only another writer's change count ends the landing wait.
    std::function<std::string()> readField;
};

// The same over one caller-chosen flavour (RTF or an archived attributed string).
struct RTFRoundTrip {
    std::string plain;
    std::string copyType;
    bool collapseSelectionOnBail = false;
    std::function<bool(std::string_view)> verifyCopiedPlain;
    std::function<std::optional<RichPayload>(const std::optional<platform::PasteboardBytes>& copied)> makePayload;
    std::function<std::string()> readField;
};

// How a whole-field replace ended: pasted; gave up with the field as it was (also after putting
// the text back); or gave up with the field changed (Backspaces took effect, nothing could put
// the text back).
enum class ReplaceResult { pasted, unchanged, changed };

// The fixed value in the user data of every key event this program posts.
inline constexpr std::int64_t syntheticEventMarker = 0x4D524C5753594E54;

// True for a key event this process posted itself: it carries the marker and the system stamped it
// with this process's identifier. The marker alone proves nothing, since any process can set it.
bool isOwnSyntheticEvent(const platform::InputEvent& event);

// Tells the host's answer to a Command+C the program posted from a copy the user makes meanwhile.
// The host answers the program's key; the user can only copy through input of their own that can
// copy: a key-down with Command or a click (never the pointer moving, a scroll, a modifier alone, a
// key-up or a plain key, and never the program's own keys). So every write seen before such input
// after the Command+C is the host's, however many times it moved the change count and whatever
// types it wrote; a write seen only after it may be the user's copy, which is neither taken for
// the selection nor written over. Main thread.
class HostCopyWatch {
public:
    // Started right after the Command+C was posted; `countBefore` is the change count just before it.
    HostCopyWatch(std::shared_ptr<platform::Desktop> desktop, std::shared_ptr<platform::TaskRunner> runner, std::int64_t countBefore);

    // Looks at the pasteboard now. False from the first look that finds a write made after outside
    // input; until then every write is the host's.
    bool hostOwns();
    // The change count of the host's last write seen (the count before the Command+C when none).
    std::int64_t hostCount() const { return hostCount_; }

    enum class End { answered, nothing, userCopy };
    using Wait = std::function<void(platform::Seconds, std::function<void()>)>;
    // Looks after each of up to `polls` waits of `interval` until `answered` accepts the pasteboard
    // the host wrote; `then` hears how the copy ended.
    static void poll(std::shared_ptr<HostCopyWatch> watch, Wait wait, platform::Seconds interval, int polls,
                     std::function<bool(platform::Pasteboard&)> answered, std::function<void(End)> then);
    // The waits of an apply task: ordinary ones (a cancelled task runs the remaining looks back to
    // back) or, with `whole`, waits that always run their whole interval.
    static Wait taskWait(std::shared_ptr<ApplyTask> task, bool whole = false);

private:
    bool inputSinceCopy() const;

    std::shared_ptr<platform::Desktop> desktop_;
    std::shared_ptr<platform::TaskRunner> runner_;
    platform::MonoTime postedAt_;
    std::int64_t hostCount_;
    bool userCopied_ = false;
};

// Drives the focused field of another application with synthetic key events and the general
// pasteboard. Every event carries the marker, comes from a source in the combined session state
// and is posted at the HID level, in call order, with no wait between presses. Main thread only.
//
// The user's clipboard is saved before every write of the program and put back only while the
// pasteboard's change count still shows the program's own last write. One backup is pending per
// desktop for the whole process, so pastes in quick succession keep the user's clipboard, not the
// text the program pasted before.
class KeySynthesizer : public std::enable_shared_from_this<KeySynthesizer> {
public:
    // Every Command+V marks the caret tracker's baseline stale first, whatever application is in
    // front: the paste changes the field from outside the user's typing.
    KeySynthesizer(std::shared_ptr<platform::Desktop> desktop, std::shared_ptr<platform::TaskRunner> mainRunner,
                   std::shared_ptr<context::CodaCaretTracker> caretTracker);

    // Called before every Command+V, after the caret tracker was told.
    std::function<void()> beforeCommandV;

    // --- Keys. Each answers false when nothing could be posted (no marked event source). ---
    bool postChord(std::uint16_t keyCode, std::uint64_t flags);
    bool postCmd(std::uint16_t keyCode);
    // Runs of presses; a count of 0 or less posts nothing and answers true.
    bool right(std::int64_t count);
    bool shiftLeft(std::int64_t count);
    bool backspace(std::int64_t count);
    bool moveToParagraphStart();
    bool moveToParagraphEnd();
    bool selectToParagraphStart();
    bool moveToVisualLineEnd();
    bool selectToVisualLineStart();
    bool docsMoveToParagraphStart();
    bool docsSelectToParagraphEnd();
    // The whole text in one key-down and key-up pair.
    bool typeText(std::string_view text);
    // How many presses of a character key a text takes: its grapheme clusters, never UTF-16 units.
    static std::int64_t keyPresses(std::string_view text);
    // Runs `then` on the main runner after the full interval; nothing cancels it.
    void uninterruptibleSleep(std::uint64_t nanoseconds, std::function<void()> then);

    // --- Clipboard. ---
    static ClipboardItems captureClipboardItems(platform::Pasteboard& pasteboard);
    // Puts saved items back, unless the change count moved since the backup's write.
    static void restoreClipboard(const ClipboardBackup& backup, platform::Pasteboard& pasteboard);
    static ClipboardRestoreDecision clipboardRestoreDecision(std::int64_t currentChangeCount, std::int64_t expectedChangeCount,
                                                             bool fieldChanged, bool timedOut);
    // Saves the user's clipboard, writes the text (after the rich payload) and posts Command+V.
    // Absent for an empty text or when nothing could be posted (the clipboard is then back).
    std::optional<ClipboardBackup> writeAndPaste(std::string_view plain, const std::optional<RichPayload>& rich);
    // Write and paste, then restore as `pasteAndRestoreWhenLanded` does. `done` tells whether the
    // text was written: true once `didLand` answered true, false when nothing could be pasted
    // (at once) or the paste never showed in the field within the 40 checks.
    void pasteRich(std::string_view plain, const std::optional<RichPayload>& rich, std::function<bool()> didLand,
                   std::function<void(bool)> done);
    void pasteText(std::string_view plain, std::function<bool()> didLand, std::function<void(bool)> done) {
        pasteRich(plain, std::nullopt, std::move(didLand), std::move(done));
    }
    // Write and paste, then restore once `didLand` answers true (checked every 50 ms) or after the
    // 40th check; returns at once.
    void pasteAndRestoreWhenLanded(std::string_view plain, const std::optional<RichPayload>& rich,
                                   std::function<bool()> didLand);
    // The restore half of the above, for a paste already written by `writeAndPaste`. `settled`, when
    // given, hears at the end of the wait whether the paste was seen landed.
    void restoreWhenLanded(ClipboardBackup backup, std::function<bool()> didLand, std::function<void(bool)> settled = {});
    static bool pastedTextLanded(std::string_view pasted, std::string_view fieldText);
    // The landed test of a paste about to be posted: the field, read now and at every check, has
    // changed and holds the pasted text (a text the field held before is no proof of the paste).
    static std::function<bool()> pasteLandedTest(std::function<std::string()> readField, std::string pasted);
    // Copies the selection with Command+C, polling for plain text every 25 ms up to 24 times, and
    // puts the user's clipboard back over whatever the host wrote. Answers on the main runner;
    // absent when no text came. What is written after outside input (the user's own copy) is never
    // taken for the selection nor written over (`HostCopyWatch`).
    void copySelectionText(std::function<void(std::optional<CopiedText>)> completion);

    // The user's clipboard as it is now (a pending backup's items while the program's write still
    // owns the pasteboard). Drops the pending backup.
    ClipboardItems saveUserClipboard();
    // Makes a write the caller did itself (after `saveUserClipboard`) the pending one, so that
    // `restoreWhenLanded` puts the saved items back and a later paste keeps them.
    void adoptClipboardWrite(const ClipboardBackup& backup);

    // --- Copy round-trips. Each answers once through `done` on the main runner: false when the
    // text was empty, the copy failed verification or the target was lost before the paste. ---
    void reformatSelectionViaClipboard(std::shared_ptr<ApplyTask> task, HTMLRoundTrip request, TargetCheck targetHolds,
                                       std::function<void(bool)> done);
    void reformatSelectionViaRTFClipboard(std::shared_ptr<ApplyTask> task, RTFRoundTrip request, TargetCheck targetHolds,
                                          std::function<void(bool)> done);

    // The web-custom-data flavour: `makePayload` rewrites the copied container (absent: plain paste);
    // `didLand` tells the landing. Answers once the clipboard is settled (true when pasted).
    void reformatSelectionViaWebCustomData(
        std::shared_ptr<ApplyTask> task, std::string plain,
        std::function<std::optional<platform::PasteboardBytes>(const std::optional<platform::PasteboardBytes>&)> makePayload,
        std::function<bool()> didLand, TargetCheck targetHolds, std::function<void(bool)> done);

    // --- Whole-field replace routines (Command+A, clear or verify, paste). ---
    void selectAllClearAndPaste(std::shared_ptr<ApplyTask> task, std::string finalText, std::function<std::string()> fieldText,
                                std::function<bool()> isEmpty, std::function<bool(const std::optional<std::string>&)> verifySelection,
                                TargetCheck targetHolds, std::function<void(ReplaceResult)> done);
    // `selectionCheck`, when given, must accept the selection before the first Backspace.
    void selectAllDeleteAndPaste(std::shared_ptr<ApplyTask> task, std::string finalText, std::function<std::string()> fieldText,
                                 std::function<bool()> isEmpty, std::function<void(std::function<void()>)> restoreCaret,
                                 TargetCheck targetHolds, std::function<void(ReplaceResult)> done,
                                 std::function<bool()> selectionCheck = {});
    void selectAllSettledPaste(std::shared_ptr<ApplyTask> task, std::string finalText, std::string wholeField,
                               std::function<std::string()> selectedText, std::function<void(std::function<void()>)> restoreCaret,
                               std::function<bool()> didLand, TargetCheck targetHolds, std::function<void(ReplaceResult)> done);
    static bool selectionCoversWholeField(std::string_view selected, std::string_view wholeField);
    // The check budget of the fallback Backspaces for a field of n characters.
    static int clearCheckBudget(std::int64_t characters);

    // --- Verified span selection and in-place plain replace (hosts whose selection offsets drift
    // from the program's text). Offsets are UTF-16 units of the program's field text. ---

    // How the caret is brought back to the end of a replaced paragraph: walk left from the field
    // end by `charsFromFieldEnd` characters, or (absent) place it inside the paragraph and send
    // Control+E.
    struct CaretRestoreSnap {
        std::optional<std::int64_t> charsFromFieldEnd;
        static CaretRestoreSnap leftWalk(std::int64_t chars) { return CaretRestoreSnap{chars}; }
        static CaretRestoreSnap ctrlE() { return CaretRestoreSnap{}; }
    };
    struct SpanSelection {
        std::int64_t spanStart = 0;
        std::int64_t spanLength = 0;
        std::string expected;  // without U+FEFF
        std::int64_t guessedDrift = 0;
        // How far the selection missed, given the text read back; absent when it cannot tell.
        std::function<std::optional<std::int64_t>(std::string_view)> driftProbe;
        std::function<void(std::int64_t location, std::int64_t length)> setRange;
        std::function<std::string()> selectedText;
    };
    static std::int64_t spanSelectDrift(std::int64_t newlinesBeforeSpan, bool offsetExcludesNewlines);
    // The drift to the occurrence of `read` in `fieldText` nearest to `spanStart` (the left one of
    // two equally near); absent when there is none.
    static std::optional<std::int64_t> nearestOccurrenceDrift(std::string_view fieldText, std::int64_t spanStart,
                                                              std::string_view read);
    // Selects the span (corrected once by the probe) and answers the text read back last.
    void selectVerifiedSpan(std::shared_ptr<ApplyTask> task, SpanSelection span, std::function<void(std::string)> done);
    // Pastes `replacement` over the span once its selection reads back as `expected`; answers
    // whether it pasted. `targetHolds` is asked before the paste and before every caret key.
    void inPlaceSpanPlainReplace(std::shared_ptr<ApplyTask> task, SpanSelection span, std::string replacement,
                                 bool paragraphEndAfterPaste, bool trailingNewline, std::function<bool()> didLand,
                                 TargetCheck targetHolds, std::function<void(bool)> done);
    void restoreCaretToParagraphEnd(std::shared_ptr<ApplyTask> task, std::int64_t paragraphLocation, std::int64_t finalTextLength,
                                    platform::AXElement element, CaretRestoreSnap snap, TargetCheck targetHolds,
                                    std::function<void()> done);
    // --- Chromium composers (Slack, Signal): rich content in the web-custom-data flavour. ---

    // What a rich replace writes: the web-custom-data container, else HTML.
    struct WebPayload {
        std::optional<platform::PasteboardBytes> webCustomData;
        std::optional<std::string> html;
    };
    struct RichReplaceRequest {
        std::string plainFallback;
        std::function<void()> beginCover;
        std::function<void()> endCover;
        // Puts the caret back after the paste landed; calls its argument when done.
        std::function<void(std::function<void()>)> restoreCaret;
        std::function<std::optional<WebPayload>(const std::optional<platform::PasteboardBytes>& copied)> makePayload;
        std::function<bool()> didLand;
    };
    // Selects the whole field, copies it, pastes the payload rebuilt from the copy; answers whether
    // it pasted.
    void slackRichReplace(std::shared_ptr<ApplyTask> task, RichReplaceRequest request, TargetCheck targetHolds,
                          std::function<void(bool)> done);
    // How a span patch ended: pasted; not pasted (another way may still be tried); or stopped at a
    // copy the user made meanwhile (nothing more may copy or paste over it).
    enum class PatchEnd { pasted, notPasted, usersCopy };
    // Proves the span, copies it, pastes the copy patched to hold `replacement`.
    void slackRichPatchReplace(std::shared_ptr<ApplyTask> task, SpanSelection span, std::string replacement,
                               std::function<std::optional<platform::PasteboardBytes>(const std::optional<platform::PasteboardBytes>&)> patch,
                               bool paragraphEndAfterPaste, std::function<bool()> didLand, TargetCheck targetHolds,
                               std::function<void(PatchEnd)> done);

    // Asks `didLand` every 50 ms, at most 40 times, then runs `then` (landed or not).
    static void awaitLanding(std::shared_ptr<ApplyTask> task, std::function<bool()> didLand, std::function<void()> then);

    const std::shared_ptr<platform::Desktop>& desktop() const { return desktop_; }
    const std::shared_ptr<platform::TaskRunner>& mainRunner() const { return main_; }

private:
    bool press(std::uint16_t keyCode, std::uint64_t flags, std::int64_t count, std::string_view characters = {});

    std::shared_ptr<platform::Desktop> desktop_;
    std::shared_ptr<platform::TaskRunner> main_;
    std::shared_ptr<context::CodaCaretTracker> caretTracker_;
};

}  // namespace marlow::insertion
