#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace marlow::controller {

// The proactive detector's conversation keys: a name for the conversation a window shows that
// stays the same while the conversation does, and the change test over two such names. The
// visibility poll uses them too, to notice that a proactive reply's conversation was left.
namespace ProactiveDetectorKeys {

// The window title trimmed, without leading unread or status markers ("•", "●", "*") and one
// leading parenthesised count; "" for an absent or blank title.
std::string conversationKey(std::optional<std::string_view> windowTitle);
// True only when both keys are non-empty and differ.
bool conversationChanged(std::string_view from, std::string_view to);

}  // namespace ProactiveDetectorKeys

}  // namespace marlow::controller
