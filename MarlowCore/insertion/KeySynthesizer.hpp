#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "MarlowCore/insertion/ClipboardBackup.hpp"
#include "platform/desktop/KeyEvents.hpp"

namespace platform {
class Desktop;
class Pasteboard;
class TaskRunner;
}  // namespace platform

namespace marlow::insertion {

// The fixed value in the user data of every key event this program posts.
inline constexpr std::int64_t syntheticEventMarker = 0x4D524C5753594E54;

// True for a key event this process posted itself: it carries the marker and the system stamped it
// with this process's identifier. The marker alone proves nothing, since any process can set it.
bool isOwnSyntheticEvent(const platform::InputEvent& event);

// Drives the focused field of another application with synthetic key events and the general
// pasteboard. Every event carries the marker, comes from a source in the combined session state
// and is posted at the HID level, in call order, with no wait between presses. Main thread only.
//
// The user's clipboard is saved before every write of the program and put back only while the
// pasteboard's change count still shows the program's own last write. One backup is pending per
// desktop for the whole process, so pastes in quick succession keep the user's clipboard, not the
// text the program pasted before.
class KeySynthesizer {
public:
    KeySynthesizer(std::shared_ptr<platform::Desktop> desktop, std::shared_ptr<platform::TaskRunner> mainRunner);

    // Called before every Command+V (the owner marks the Coda caret baseline stale there).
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
    // Write and paste, then restore 0.5 s later.
    void pasteRich(std::string_view plain, const std::optional<RichPayload>& rich);
    void pasteText(std::string_view plain) { pasteRich(plain, std::nullopt); }
    // Write and paste, then restore once `didLand` answers true (checked every 50 ms) or after the
    // 40th check; returns at once.
    void pasteAndRestoreWhenLanded(std::string_view plain, const std::optional<RichPayload>& rich,
                                   std::function<bool()> didLand);
    static bool pastedTextLanded(std::string_view pasted, std::string_view fieldText);
    // Copies the selection with Command+C, polling for plain text every 25 ms up to 24 times, and
    // puts the user's clipboard back. Answers on the main runner; absent when no text came.
    void copySelectionText(std::function<void(std::optional<CopiedText>)> completion);

private:
    bool press(std::uint16_t keyCode, std::uint64_t flags, std::int64_t count, std::string_view characters = {});

    std::shared_ptr<platform::Desktop> desktop_;
    std::shared_ptr<platform::TaskRunner> main_;
};

}  // namespace marlow::insertion
