#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veilo {

// The rephrase modes, bound to Shift+1 … Shift+5 (ANSI key codes 18, 19, 20, 21 and 23: the 5 key
// is 23, the 6 key 22).
enum class RephraseMode { shorten, improve, formal, friendly, custom };

namespace RephraseModes {

inline constexpr std::array<RephraseMode, 5> allCases = {RephraseMode::shorten, RephraseMode::improve, RephraseMode::formal,
                                                         RephraseMode::friendly, RephraseMode::custom};
// Custom instructions hold at most this many UTF-16 units.
inline constexpr std::size_t customInstructionsLimit = 1000;

std::string_view rawValue(RephraseMode mode);
std::optional<RephraseMode> fromRawValue(std::string_view raw);
// The raw value with its first letter capitalised.
std::string title(RephraseMode mode);
int shortcutNumber(RephraseMode mode);
std::uint16_t keyCode(RephraseMode mode);

// The mode of a key press: Shift held, no other modifier, no text input of the popup focused.
std::optional<RephraseMode> shortcut(std::uint16_t keyCode, bool shift, bool otherModifiers, bool textInputFocused);
std::optional<RephraseMode> shortcut(std::uint16_t keyCode, bool shift, bool otherModifiers);

}  // namespace RephraseModes

}  // namespace veilo
