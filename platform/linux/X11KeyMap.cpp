#include "platform/linux/X11KeyMap.hpp"

#include <array>

namespace platform::x11 {

namespace {

constexpr std::uint16_t none = 0xFFFF;

// evdev code → Mac ANSI key code, by position.
constexpr std::array<std::uint16_t, 128> byEvdevCode = [] {
    std::array<std::uint16_t, 128> t{};
    t.fill(none);
    const std::pair<unsigned, std::uint16_t> rows[] = {
        {1, 53},   {2, 18},   {3, 19},   {4, 20},   {5, 21},   {6, 23},   {7, 22},   {8, 26},   {9, 28},   {10, 25},
        {11, 29},  {12, 27},  {13, 24},  {14, 51},  {15, 48},  {16, 12},  {17, 13},  {18, 14},  {19, 15},  {20, 17},
        {21, 16},  {22, 32},  {23, 34},  {24, 31},  {25, 35},  {26, 33},  {27, 30},  {28, 36},  {29, 59},  {30, 0},
        {31, 1},   {32, 2},   {33, 3},   {34, 5},   {35, 4},   {36, 38},  {37, 40},  {38, 37},  {39, 41},  {40, 39},
        {41, 50},  {42, 56},  {43, 42},  {44, 6},   {45, 7},   {46, 8},   {47, 9},   {48, 11},  {49, 45},  {50, 46},
        {51, 43},  {52, 47},  {53, 44},  {54, 60},  {56, 58},  {57, 49},  {58, 57},  {59, 122}, {60, 120}, {61, 99},
        {62, 118}, {63, 96},  {64, 97},  {65, 98},  {66, 100}, {67, 101}, {68, 109}, {86, 10},  {87, 103}, {88, 111},
        {96, 76},  {97, 62},  {100, 61}, {102, 115}, {103, 126}, {104, 116}, {105, 123}, {106, 124}, {107, 119},
        {108, 125}, {109, 121}, {111, 117}, {125, 55}, {126, 54},
    };
    for (auto [evdev, mac] : rows) t[evdev] = mac;
    return t;
}();

// The characters the Mac gives keys that type no text (function-key characters of the private
// use area; Delete is DEL).
std::optional<std::string> macCharacters(std::uint16_t keyCode) {
    switch (keyCode) {
        case KeyCode::deleteBackward: return "\x7f";
        case KeyCode::deleteForward: return "\uF728";
        case KeyCode::upArrow: return "\uF700";
        case KeyCode::downArrow: return "\uF701";
        case KeyCode::leftArrow: return "\uF702";
        case KeyCode::rightArrow: return "\uF703";
        case KeyCode::home: return "\uF729";
        case KeyCode::end: return "\uF72B";
        case KeyCode::pageUp: return "\uF72C";
        case KeyCode::pageDown: return "\uF72D";
        case KeyCode::returnKey: return "\r";
        case 76: return "\x03";  // keypad Enter
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<std::uint16_t> macKeyCode(unsigned evdevCode) {
    if (evdevCode >= byEvdevCode.size() || byEvdevCode[evdevCode] == none) return std::nullopt;
    return byEvdevCode[evdevCode];
}

std::uint64_t eventFlags(unsigned state) {
    std::uint64_t flags = 0;
    if (state & StateMask::shift) flags |= EventFlags::shift;
    if (state & StateMask::control) flags |= EventFlags::control;
    if (state & (StateMask::mod1 | StateMask::mod5)) flags |= EventFlags::option;
    if (state & StateMask::mod4) flags |= EventFlags::command;
    return flags;
}

std::optional<InputEvent> keyEvent(unsigned x11KeyCode, bool down, unsigned state, std::string characters, bool isRepeat) {
    if (x11KeyCode < 8) return std::nullopt;
    auto code = macKeyCode(x11KeyCode - 8);
    if (!code) return std::nullopt;
    if (auto own = macCharacters(*code)) characters = *own;
    InputEvent event;
    event.type = down ? InputEventType::keyDown : InputEventType::keyUp;
    event.keyCode = *code;
    event.flags = eventFlags(state);
    event.characters = std::move(characters);
    event.isRepeat = isRepeat && down;
    return event;
}

}  // namespace platform::x11
