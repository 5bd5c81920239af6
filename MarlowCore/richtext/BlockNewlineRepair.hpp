#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Veilo/AXSourceElement.hpp"

// Puts back the line feeds that some rich editors drop between blocks in a field's flat value,
// using the blocks the field's children still show, and moves a UTF-16 caret along.
namespace marlow::richtext {
using veilo::AXSourceElement;
using veilo::AXSourceElementPtr;
}  // namespace marlow::richtext

namespace marlow::richtext::BlockNewlineRepair {

// Elements below this depth (counted from where a read starts) are not descended into.
inline constexpr int maxDepth = 7;

// The texts of the field's blocks in order; empty when the field is one line of runs.
std::vector<std::string> blockTexts(const AXSourceElement& field);
std::vector<std::string> blockTexts(const AXSourceElementPtr& field);

struct Repaired {
    std::string text;
    std::int64_t caret = 0;  // UTF-16 units
    bool operator==(const Repaired&) const = default;
};

// The value with one line feed between the blocks and the caret moved past the line feeds
// inserted before it; nothing when the blocks do not explain the value.
std::optional<Repaired> repair(std::string_view flatValue, std::int64_t caretUTF16, const std::vector<std::string>& blockTexts);

}  // namespace marlow::richtext::BlockNewlineRepair
