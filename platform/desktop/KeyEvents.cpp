/*
 * Builds key and scroll events field by field, leaving the rest at their defaults, and answers
 * questions about the text and modifiers an event carries.
 */
#include "platform/desktop/KeyEvents.hpp"

#include "platform/foundation/Text.hpp"

namespace platform {

std::string InputEvent::unicodeString(std::size_t maxUnits) const {
    return std::string(Text::prefixFittingUTF16(characters, maxUnits));
}

bool isExactlyCommandKey(const InputEvent& event, std::string_view key) {
    if (event.type != InputEventType::keyDown) return false;
    // Equality after masking: Command with Caps Lock (0x110000) fails, while device-dependent low
    // bits do not matter.
    if ((event.flags & EventFlags::deviceIndependent) != EventFlags::command) return false;
    // Only the event's side is lower-cased, so `key` has to be given in lower case.
    return Text::lowercased(event.characters) == key;
}

InputEvent InputEvent::key(std::uint16_t keyCode, bool down, std::uint64_t flags, std::string characters) {
    InputEvent event;
    event.type = down ? InputEventType::keyDown : InputEventType::keyUp;
    event.keyCode = keyCode;
    event.flags = flags;
    event.characters = std::move(characters);
    return event;
}

InputEvent InputEvent::scroll(double deltaX, double deltaY) {
    InputEvent event;
    event.type = InputEventType::scrollWheel;
    event.scrollDeltaX = deltaX;
    event.scrollDeltaY = deltaY;
    return event;
}

}  // namespace platform
