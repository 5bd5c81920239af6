#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Clock.hpp"

// Small helpers the controller's files share (not part of its interface).
namespace marlow::controller {

// An optional text as an optional view of it (the registry and policies take views).
inline std::optional<std::string_view> view(const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// The roles the controller treats as editable text: fields, text areas and web areas.
inline bool isTextRole(const std::optional<std::string>& role) {
    return role && (*role == "AXTextField" || *role == "AXTextArea" || *role == "AXWebArea");
}

inline double secondsBetween(platform::WallTime from, platform::WallTime to) { return std::chrono::duration<double>(to - from).count(); }

inline platform::WallTime::duration wallSeconds(double seconds) {
    return std::chrono::duration_cast<platform::WallTime::duration>(platform::Seconds(seconds));
}

}  // namespace marlow::controller
