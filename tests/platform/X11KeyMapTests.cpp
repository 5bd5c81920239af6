/*
 * Feeds made-up X key presses and releases to `x11::keyEvent` and checks the input event that
 * comes back, or that none does. One test runs a table of presses through the same checks. The
 * other covers releases and key codes that must yield no event. The arguments are plain numbers
 * and text, so the tests open no display of their own.
 */
#include <gtest/gtest.h>

#include "platform/linux/X11KeyMap.hpp"

namespace x11_key_map_tests {
using namespace platform;
namespace mask = platform::x11::StateMask;

namespace x11_keymap_tests {

// X key codes are evdev codes plus 8.
constexpr unsigned x(unsigned evdev) { return evdev + 8; }

// A row pairs what X reports with the event it must become. "Super-q" passes key code 16 + 8 = 24
// with the mod4 bit and expects `KeyCode::q` with the command flag.
TEST(X11KeyMap, KeysByPhysicalPositionWithFlagsAndCharacters) {
    struct Case {
        const char* what;
        unsigned keyCode;
        unsigned state;
        std::string typed;  // what the input method gave
        bool repeat;
        std::uint16_t macCode;
        std::uint64_t flags;
        std::string characters;
    };
    // The expected characters are not always the typed text: BackSpace comes in as "\b" and must
    // leave as 0x7F, and the arrows come in empty and must carry U+F700 to U+F703.
    const Case cases[] = {
        {"a", x(30), 0, "a", false, KeyCode::a, 0, "a"},
        {"Shift-a", x(30), mask::shift, "A", false, KeyCode::a, EventFlags::shift, "A"},
        {"Return", x(28), 0, "\r", false, KeyCode::returnKey, 0, "\r"},
        {"Tab", x(15), 0, "\t", false, KeyCode::tab, 0, "\t"},
        {"Shift-Tab", x(15), mask::shift, "", false, KeyCode::tab, EventFlags::shift, ""},
        {"Space", x(57), 0, " ", false, KeyCode::space, 0, " "},
        {"BackSpace types DEL", x(14), 0, "\b", false, KeyCode::deleteBackward, 0, "\x7f"},
        {"Escape", x(1), 0, "\x1b", false, KeyCode::escape, 0, "\x1b"},
        {"Left", x(105), 0, "", false, KeyCode::leftArrow, 0, "\uF702"},
        {"Right", x(106), 0, "", false, KeyCode::rightArrow, 0, "\uF703"},
        {"Down", x(108), 0, "", false, KeyCode::downArrow, 0, "\uF701"},
        {"Up", x(103), 0, "", false, KeyCode::upArrow, 0, "\uF700"},
        {"Super-q is Command-q", x(16), mask::mod4, "q", false, KeyCode::q, EventFlags::command, "q"},
        {"Alt-Control", x(32), mask::mod1 | mask::control, "\x04", false, KeyCode::d, EventFlags::option | EventFlags::control, "\x04"},
        {"AltGr character", x(18), mask::mod5, "\u20AC", false, KeyCode::e, EventFlags::option, "\u20AC"},
        {"dead key gives nothing", x(40), mask::shift, "", false, 39, EventFlags::shift, ""},
        {"composed after the dead key", x(18), 0, "\u00EB", false, KeyCode::e, 0, "\u00EB"},
        {"Caps Lock adds no flag", x(30), mask::lock, "A", false, KeyCode::a, 0, "A"},
        {"repeat", x(30), 0, "a", true, KeyCode::a, 0, "a"},
        {"6 and 5 by position", x(7), 0, "6", false, KeyCode::six, 0, "6"},
    };
    for (const auto& c : cases) {
        auto event = x11::keyEvent(c.keyCode, true, c.state, c.typed, c.repeat);
        // The lines below dereference the event, so a row without one has to end the test here.
        ASSERT_TRUE(event) << c.what;
        EXPECT_EQ(event->type, InputEventType::keyDown) << c.what;
        EXPECT_EQ(event->keyCode, c.macCode) << c.what;
        EXPECT_EQ(event->flags, c.flags) << c.what;
        EXPECT_EQ(event->characters, c.characters) << c.what;
        EXPECT_EQ(event->isRepeat, c.repeat) << c.what;
        EXPECT_EQ(event->sourceProcessIdentifier, 0) << c.what;
        EXPECT_EQ(event->sourceUserData, 0) << c.what;
    }
}

TEST(X11KeyMap, ReleasesAreNeverRepeatsAndUnknownKeysAreDropped) {
    // The repeat argument is true on purpose: the result must still say false, because this is a
    // release.
    auto up = x11::keyEvent(x(30), false, 0, "", true);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->type, InputEventType::keyUp);
    EXPECT_FALSE(up->isRepeat);
    EXPECT_FALSE(x11::keyEvent(x(55), true, 0, "*", false));  // keypad * has no place here
    // 3 is less than the offset of 8, and an unsigned 3 - 8 would wrap round to a huge number.
    EXPECT_FALSE(x11::keyEvent(3, true, 0, "", false));       // below X's first key code
    EXPECT_FALSE(x11::keyEvent(x(500), true, 0, "", false));
}

}  // namespace x11_keymap_tests

}  // namespace x11_key_map_tests
