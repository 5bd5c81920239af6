#pragma once
#include <string>
#include <string_view>
#include <utility>

namespace marlow {

// Development-only trace of the suggestion road. Every entry checks the environment first and
// returns before its message is built unless the environment is "local", "test" or "dev": the
// messages carry user text and model output.
namespace DebugLog {

enum class Group { context, popup, suggestions, privacy, pipeline, gating };

std::string_view category(Group group);
std::string_view prefix(Group group);
bool isEnabled();

namespace detail {
void write(Group group, const std::string& message);
}

// `message` is any callable returning a string; it runs only when the line is written.
template <class F>
void context(F&& message) {
    if (isEnabled()) detail::write(Group::context, std::forward<F>(message)());
}
template <class F>
void popup(F&& message) {
    if (isEnabled()) detail::write(Group::popup, std::forward<F>(message)());
}
template <class F>
void suggestions(F&& message) {
    if (isEnabled()) detail::write(Group::suggestions, std::forward<F>(message)());
}
template <class F>
void privacy(F&& message) {
    if (isEnabled()) detail::write(Group::privacy, std::forward<F>(message)());
}

// Writes a long text as numbered lines of at most `chunkSize` characters (grapheme clusters).
void chunked(Group group, std::string_view label, std::string_view text, int chunkSize);

}  // namespace DebugLog

}  // namespace marlow
