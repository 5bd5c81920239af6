#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/desktop/Geometry.hpp"

namespace platform {

// Virtual key codes of the Mac keyboard (ANSI layout), as input events carry them.
namespace KeyCode {
inline constexpr std::uint16_t a = 0;
inline constexpr std::uint16_t s = 1;
inline constexpr std::uint16_t d = 2;
inline constexpr std::uint16_t f = 3;
inline constexpr std::uint16_t h = 4;
inline constexpr std::uint16_t g = 5;
inline constexpr std::uint16_t z = 6;
inline constexpr std::uint16_t x = 7;
inline constexpr std::uint16_t c = 8;
inline constexpr std::uint16_t v = 9;
inline constexpr std::uint16_t b = 11;
inline constexpr std::uint16_t q = 12;
inline constexpr std::uint16_t w = 13;
inline constexpr std::uint16_t e = 14;
inline constexpr std::uint16_t r = 15;
inline constexpr std::uint16_t y = 16;
inline constexpr std::uint16_t t = 17;
inline constexpr std::uint16_t one = 18;
inline constexpr std::uint16_t two = 19;
inline constexpr std::uint16_t three = 20;
inline constexpr std::uint16_t four = 21;
inline constexpr std::uint16_t six = 22;
inline constexpr std::uint16_t five = 23;
inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t tab = 48;
inline constexpr std::uint16_t space = 49;
inline constexpr std::uint16_t deleteBackward = 51;
inline constexpr std::uint16_t escape = 53;
inline constexpr std::uint16_t home = 115;
inline constexpr std::uint16_t pageUp = 116;
inline constexpr std::uint16_t deleteForward = 117;
inline constexpr std::uint16_t end = 119;
inline constexpr std::uint16_t pageDown = 121;
inline constexpr std::uint16_t leftArrow = 123;
inline constexpr std::uint16_t rightArrow = 124;
inline constexpr std::uint16_t downArrow = 125;
inline constexpr std::uint16_t upArrow = 126;
// The modifier keys themselves.
inline constexpr std::uint16_t rightCommand = 54;
inline constexpr std::uint16_t command = 55;
inline constexpr std::uint16_t shift = 56;
inline constexpr std::uint16_t capsLock = 57;
inline constexpr std::uint16_t option = 58;
inline constexpr std::uint16_t control = 59;
inline constexpr std::uint16_t rightShift = 60;
inline constexpr std::uint16_t rightOption = 61;
inline constexpr std::uint16_t rightControl = 62;
inline constexpr std::uint16_t function = 63;
// A key that only changes the modifier flags (it types nothing and is no key of a chord).
constexpr bool isModifierKey(std::uint16_t keyCode) { return keyCode >= rightCommand && keyCode <= function; }
}  // namespace KeyCode

// Modifier masks of the event flags.
namespace EventFlags {
inline constexpr std::uint64_t none = 0;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
// The four modifiers above together.
inline constexpr std::uint64_t modifiers = shift | control | option | command;
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t numericPad = 0x200000;
inline constexpr std::uint64_t help = 0x400000;
inline constexpr std::uint64_t function = 0x800000;
// Every device-independent flag (the low 16 bits are device-dependent).
inline constexpr std::uint64_t deviceIndependent = 0xFFFF0000;
}  // namespace EventFlags

enum class InputEventType {
    keyDown,
    keyUp,
    scrollWheel,
    leftMouseDown,
    rightMouseDown,
    leftMouseDragged,
    rightMouseDragged,
    // The pointer moved; its location is in screen coordinates (origin bottom left, y up).
    mouseMoved,
    // Delivered to an event tap (never posted) when the system turned the tap off.
    tapDisabledByTimeout,
    tapDisabledByUserInput,
};

// Which events a tap or a monitor wants: a mask of bits (1 << InputEventType).
using InputEventMask = std::uint32_t;
constexpr InputEventMask maskOf(InputEventType type) { return InputEventMask{1} << static_cast<unsigned>(type); }
namespace InputEventMasks {
inline constexpr InputEventMask keyDown = maskOf(InputEventType::keyDown);
inline constexpr InputEventMask scroll = maskOf(InputEventType::scrollWheel);
inline constexpr InputEventMask mouseDown = maskOf(InputEventType::leftMouseDown) | maskOf(InputEventType::rightMouseDown);
inline constexpr InputEventMask mouseMoved = maskOf(InputEventType::mouseMoved);
inline constexpr InputEventMask mouseDragged =
    maskOf(InputEventType::leftMouseDragged) | maskOf(InputEventType::rightMouseDragged);
}  // namespace InputEventMasks

// One input event as taps, monitors and applications see it.
struct InputEvent {
    InputEventType type = InputEventType::keyDown;
    // Keyboard events.
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;
    // The characters the key produces, as text (one event may carry a whole string).
    std::string characters;
    bool isRepeat = false;
    // The user data of the event's source (the platform's event field 42); 0 without a source.
    std::int64_t sourceUserData = 0;
    // The process that posted the event, stamped by the system (0 for hardware input). Posters
    // cannot choose it, unlike the user data.
    std::int32_t sourceProcessIdentifier = 0;
    // Scroll and mouse events.
    double scrollDeltaX = 0;
    double scrollDeltaY = 0;
    Point location;

    bool isKey() const { return type == InputEventType::keyDown || type == InputEventType::keyUp; }
    bool has(std::uint64_t flag) const { return (flags & flag) == flag; }
    // The characters cut to at most `maxUnits` UTF-16 units, never inside a character.
    std::string unicodeString(std::size_t maxUnits = 4) const;

    static InputEvent key(std::uint16_t keyCode, bool down, std::uint64_t flags = 0, std::string characters = {});
    static InputEvent scroll(double deltaX, double deltaY);
    static InputEvent mouse(InputEventType type, Point location = {});

    bool operator==(const InputEvent&) const = default;
};

// A key-down whose device-independent flags are exactly Command (not with Caps Lock, Function or
// any other held) and whose characters, lower-cased, are `key`: the key equivalents a window
// takes for itself, such as Command-Q closing it.
bool isExactlyCommandKey(const InputEvent& event, std::string_view key);
// Inline: the Linux viewer makes these, and the Linux library links nothing of the desktop's.
inline InputEvent InputEvent::mouse(InputEventType type, Point location) {
    InputEvent event;
    event.type = type;
    event.location = location;
    return event;
}

}  // namespace platform
