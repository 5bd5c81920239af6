/*
 * Maps each rephrase mode to its stored name, title, shortcut digit and key code, and maps names
 * and key presses back to modes by searching allCases.
 */
#include "Veilo/RephraseMode.hpp"

namespace veilo::RephraseModes {

std::string_view rawValue(RephraseMode mode) {
    switch (mode) {
        case RephraseMode::shorten: return "shorten";
        case RephraseMode::improve: return "improve";
        case RephraseMode::formal: return "formal";
        case RephraseMode::friendly: return "friendly";
        case RephraseMode::custom: return "custom";
    }
    return "improve";
}

std::optional<RephraseMode> fromRawValue(std::string_view raw) {
    for (auto mode : allCases)
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

std::string title(RephraseMode mode) {
    std::string out(rawValue(mode));
    // Works only for names that start with a lowercase ASCII letter: 's' − 'a' + 'A' gives 'S'.
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// The digit is the position in allCases plus one, while keyCode() is a separate table. Reordering
// the modes means changing both, or the digit shown will pick another mode.
int shortcutNumber(RephraseMode mode) {
    for (std::size_t i = 0; i < allCases.size(); ++i)
        if (allCases[i] == mode) return static_cast<int>(i) + 1;
    return 0;
}

std::uint16_t keyCode(RephraseMode mode) {
    switch (mode) {
        case RephraseMode::shorten: return 18;
        case RephraseMode::improve: return 19;
        case RephraseMode::formal: return 20;
        case RephraseMode::friendly: return 21;
        case RephraseMode::custom: return 23;
    }
    return 0;
}

// With a text input focused, Shift and a digit must type a character, so no mode is chosen.
std::optional<RephraseMode> shortcut(std::uint16_t code, bool shift, bool otherModifiers, bool textInputFocused) {
    if (textInputFocused) return std::nullopt;
    return shortcut(code, shift, otherModifiers);
}

std::optional<RephraseMode> shortcut(std::uint16_t code, bool shift, bool otherModifiers) {
    if (!shift || otherModifiers) return std::nullopt;
    for (auto mode : allCases)
        if (keyCode(mode) == code) return mode;
    return std::nullopt;
}

}  // namespace veilo::RephraseModes
