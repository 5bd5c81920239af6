#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace marlow::context {

// Which conversation a chat window shows, as far as its title tells: what the proactive detector
// and the visibility tracker compare to notice that the user moved to another conversation.
namespace ConversationKey {

// A window title reduced to what stays the same while the conversation does: leading "•", "●" or
// "*" markers and one parenthesised unread count are dropped.
std::string of(const std::optional<std::string>& windowTitle);
// True only for two different non-empty keys.
bool changed(std::string_view from, std::string_view to);

}  // namespace ConversationKey

}  // namespace marlow::context
