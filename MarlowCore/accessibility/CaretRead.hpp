#pragma once
#include <optional>
#include <string>

namespace marlow::accessibility {

// One read of the focused field around its caret.
struct CaretRead {
    std::string before;
    std::string after;
    std::optional<std::string> bundleID;
    std::optional<std::string> host;
    bool operator==(const CaretRead&) const = default;

    static CaretRead empty() { return CaretRead{}; }
};

}  // namespace marlow::accessibility
