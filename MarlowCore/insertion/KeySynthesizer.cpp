/*
 * Turns editing moves into marked key events for the application in front. The named moves only
 * choose a key and its modifiers; they all end in `press`, which makes the event source, marks it
 * and posts the down and up pairs. `postCmd` adds the notices that must come before a paste, and
 * `isOwnSyntheticEvent` later tells these events from the user's typing. A true answer means the
 * events were posted, not that the host acted on them, so callers must check the field themselves.
 */
#include "MarlowCore/insertion/KeySynthesizer.hpp"

#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/TaskRunner.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::insertion {

using namespace detail;

bool isOwnSyntheticEvent(const platform::InputEvent& event) {
    return event.sourceUserData == syntheticEventMarker &&
           event.sourceProcessIdentifier == static_cast<std::int32_t>(platform::Process::currentPid());
}

KeySynthesizer::KeySynthesizer(std::shared_ptr<platform::Desktop> desktop, std::shared_ptr<platform::TaskRunner> mainRunner,
                               std::shared_ptr<context::CodaCaretTracker> caretTracker)
    : desktop_(std::move(desktop)),
      main_(std::move(mainRunner)),
      caretTracker_(requireDependency(std::move(caretTracker), "KeySynthesizer", "caretTracker")) {}

// One source serves the whole run, so either all presses are posted or none: a count of 3 gives
// six events, down and up in turn, or false and no event.
bool KeySynthesizer::press(std::uint16_t keyCode, std::uint64_t flags, std::int64_t count, std::string_view characters) {
    auto& keyboard = desktop_->keyboard();
    auto source = keyboard.makeEventSource(platform::EventSourceState::combinedSession);
    if (!source) {
        // Unmarked events would be taken for the user's typing: post nothing.
        synthLog().error("no event source — %ld key presses not posted", count);
        return false;
    }
    source->userData = syntheticEventMarker;
    for (std::int64_t i = 0; i < count; ++i) {
        for (bool down : {true, false}) {
            // Flags are always set, so a modifier the user holds does not reach the posted keys.
            platform::InputEvent event = source->keyEvent(keyCode, down);
            event.flags = flags;
            // Empty for ordinary keys; `typeText` passes its whole text here, and both the down
            // and the up event carry it.
            event.characters = std::string(characters);
            keyboard.post(event, platform::EventTapLocation::hid);
        }
    }
    return true;
}

bool KeySynthesizer::postChord(std::uint16_t keyCode, std::uint64_t flags) { return press(keyCode, flags, 1); }

// Pastes must come through here: Command+V sent with `postChord` would skip both notices. They run
// before the key is posted, so they are given even if posting then fails.
bool KeySynthesizer::postCmd(std::uint16_t keyCode) {
    if (keyCode == platform::KeyCode::v) {
        if (caretTracker_) caretTracker_->noteExternalEdit();
        if (beforeCommandV) beforeCommandV();
    }
    return postChord(keyCode, platform::EventFlags::command);
}

bool KeySynthesizer::right(std::int64_t count) {
    // Returns before a source is asked for, so an empty run succeeds even when no key could be
    // posted.
    if (count <= 0) return true;
    return press(platform::KeyCode::rightArrow, platform::EventFlags::none, count);
}

bool KeySynthesizer::shiftLeft(std::int64_t count) {
    if (count <= 0) return true;
    return press(platform::KeyCode::leftArrow, platform::EventFlags::shift, count);
}

// The count is in key presses, so take it from `keyPresses` and not from a string's length.
bool KeySynthesizer::backspace(std::int64_t count) {
    if (count <= 0) return true;
    if (!press(platform::KeyCode::deleteBackward, platform::EventFlags::none, count)) return false;
    synthLog().log("backspaced %ld chars via CGEvent", count);
    return true;
}

// Paragraph moves use Control+A and Control+E, visual line moves Command with an arrow. They
// differ once text wraps: in a paragraph shown on three lines, Control+E goes to the end of the
// third, Command+Right to the end of the caret's own line.
bool KeySynthesizer::moveToParagraphStart() { return postChord(platform::KeyCode::a, platform::EventFlags::control); }
bool KeySynthesizer::moveToParagraphEnd() { return postChord(platform::KeyCode::e, platform::EventFlags::control); }
bool KeySynthesizer::selectToParagraphStart() {
    return postChord(platform::KeyCode::a, platform::EventFlags::shift | platform::EventFlags::control);
}
bool KeySynthesizer::moveToVisualLineEnd() { return postChord(platform::KeyCode::rightArrow, platform::EventFlags::command); }
bool KeySynthesizer::selectToVisualLineStart() {
    return postChord(platform::KeyCode::leftArrow, platform::EventFlags::shift | platform::EventFlags::command);
}
bool KeySynthesizer::docsMoveToParagraphStart() { return postChord(platform::KeyCode::upArrow, platform::EventFlags::option); }
bool KeySynthesizer::docsSelectToParagraphEnd() {
    return postChord(platform::KeyCode::downArrow, platform::EventFlags::shift | platform::EventFlags::option);
}

bool KeySynthesizer::typeText(std::string_view text) {
    if (text.empty()) return true;
    // The A key is only a carrier: the text attached to the event is what gets typed. The count
    // stays 1 however long the text is, or it would be typed repeatedly.
    if (!press(platform::KeyCode::a, platform::EventFlags::none, 1, text)) return false;
    synthLog().log("typed %ld chars via CGEvent", keyPresses(text));
    return true;
}

std::int64_t KeySynthesizer::keyPresses(std::string_view text) {
    // An "e" followed by a combining accent is two code points but one grapheme, and so one press.
    return static_cast<std::int64_t>(platform::Text::graphemeCount(text));
}

void KeySynthesizer::uninterruptibleSleep(std::uint64_t nanoseconds, std::function<void()> then) {
    // Nanoseconds become seconds, so 15,000,000 gives 0.015. The handle is detached, not kept, and
    // no `ApplyTask` is involved, so cancelling a task does not shorten this wait.
    main_->postDelayed(platform::Seconds(static_cast<double>(nanoseconds) / 1e9), std::move(then)).detach();
}

}  // namespace marlow::insertion
