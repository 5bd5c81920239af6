#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/desktop/KeyEvents.hpp"

namespace platform::x11 {

// X modifier state bits (X.h), as key events carry them.
namespace StateMask {
inline constexpr unsigned shift = 1u << 0;
inline constexpr unsigned lock = 1u << 1;
inline constexpr unsigned control = 1u << 2;
inline constexpr unsigned mod1 = 1u << 3;  // Alt
inline constexpr unsigned mod4 = 1u << 6;  // Super
inline constexpr unsigned mod5 = 1u << 7;  // AltGr (ISO level 3)
}  // namespace StateMask

// The Mac virtual key code of the key at a physical position (a Linux evdev code; X key codes
// are evdev codes plus 8), or nothing for keys the Mac keyboard has no place for.
std::optional<std::uint16_t> macKeyCode(unsigned evdevCode);

// The event flags of an X modifier state: Shift, Control, Option for Alt and AltGr, Command for
// Super.
std::uint64_t eventFlags(unsigned state);

// One X key press or release as hardware input of the simulated desktop. `characters` is what the
// input method gave (Xutf8LookupString: nothing for a dead key, the composed character after it);
// keys the Mac gives characters of its own (Delete, arrows, Home…) get those.
std::optional<InputEvent> keyEvent(unsigned x11KeyCode, bool down, unsigned state, std::string characters, bool isRepeat);

}  // namespace platform::x11
