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

// Where a report to the proxy runs: an HTTP session and the executor its steps continue on (its
// completion runs there). Made from a call environment, the session must outlive the report; made
// from a shared session, the report holds it only weakly, so one that finds its session gone (its
// owner ended while the token was fetched) sends nothing, and the session's end cancels the reports
// it still runs.
struct ReportEnvironment {
    ReportEnvironment(const ProxyCallEnvironment& call) : session(call.session), runner(call.runner) {}
    ReportEnvironment(const std::shared_ptr<platform::HttpSession>& shared, std::shared_ptr<platform::TaskRunner> runner)
        : owner(shared), runner(std::move(runner)) {}

    platform::HttpSession* session = nullptr;
    std::optional<std::weak_ptr<platform::HttpSession>> owner;
    std::shared_ptr<platform::TaskRunner> runner;
};

// The longest a report to the proxy ("llm/events", "llm/applied") takes in all, connecting and a
// reply however slow included.
inline constexpr double reportTimeLimitSeconds = 60.0;

// The HTTP session of the reports, apart from the suggestions' own: a report endpoint that stalls
// or trickles fills only this session's places for its host, never a suggestion's, and each of its
// requests ends within `reportTimeLimitSeconds` on `clock`.
std::shared_ptr<platform::HttpSession> makeReportSession(std::shared_ptr<const platform::Clock> clock);

}  // namespace marlow::engine
