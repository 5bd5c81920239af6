#pragma once
#include <memory>
#include <optional>
#include <string>

namespace platform {
class Clock;
class HttpSession;
class TaskRunner;
}  // namespace platform

namespace marlow::engine {

// What a suggestion call gives back: the first choice's text (empty when there is none) and the
// proxy's identifier of the suggestion.
struct ProxySuggestion {
    std::string content;
    std::optional<std::string> suggestionId;
    bool operator==(const ProxySuggestion&) const = default;
};

// Where the engine's calls to the proxy run: its HTTP session, its executor (every step of a call
// continues there and the caller's completion runs there) and its clock (monotonic time for the
// elapsed milliseconds). The session must outlive the calls.
struct ProxyCallEnvironment {
    platform::HttpSession* session = nullptr;
    std::shared_ptr<platform::TaskRunner> runner;
    std::shared_ptr<const platform::Clock> clock;
};

}  // namespace marlow::engine
