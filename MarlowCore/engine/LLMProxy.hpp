#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/foundation/Http.hpp"
#include "platform/foundation/URL.hpp"

namespace platform {
class TaskRunner;
}

namespace marlow::engine {

// The registry of in-flight exchanges with the LLM proxy: each request runs as a task of its own
// HTTP session, is remembered until it ends, is cancelled when its caller's stop token fires, and
// cancel() stops every one in flight. Safe from any thread.
class ProxyRequestTasks : public std::enable_shared_from_this<ProxyRequestTasks> {
public:
    using Done = std::function<void(platform::HttpResult)>;

    static std::shared_ptr<ProxyRequestTasks> make() { return std::make_shared<ProxyRequestTasks>(); }

    // Runs `request` on `session`; `done` gets exactly the session's outcome (the cancellation
    // error when cancelled) on `replyRunner`. When `stop` fires while the request runs, this
    // request alone is cancelled; when it has fired already, nothing is sent and `done` gets the
    // cancellation error. The entry is removed whatever the outcome.
    void data(platform::HttpRequest request, platform::HttpSession& session, std::stop_token stop,
              std::shared_ptr<platform::TaskRunner> replyRunner, Done done);
    // Cancels every request in flight now; later requests run normally.
    void cancel();

    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, platform::HttpTask> pending_;
};

// The handle on the makers' LLM proxy. An immutable value copied freely; every copy shares one
// registry, and each newly built handle has its own.
struct LLMProxy {
    using TokenCallback = std::function<void(std::optional<std::string>)>;
    // Force-refresh flag in; the bearer token (nothing: not signed in) out through the callback,
    // on whatever thread the provider answers.
    using TokenProvider = std::function<void(bool forceRefresh, TokenCallback done)>;

    LLMProxy(platform::URL baseURL, TokenProvider token)
        : requests(ProxyRequestTasks::make()), baseURL(std::move(baseURL)), token(std::move(token)) {}

    std::shared_ptr<ProxyRequestTasks> requests;
    platform::URL baseURL;
    TokenProvider token;

    // The endpoint below the base URL, with one "/" between them.
    platform::URL endpoint(std::string_view path) const { return baseURL.appendingPathComponent(path); }

    // The app's handle: only when the REST base URL is configured; its provider asks for the
    // session's access token on the main queue.
    using AccessToken = std::function<void(bool forceRefresh, TokenCallback done)>;
    static std::optional<LLMProxy> forApp(const std::optional<platform::URL>& restAPIURL,
                                          std::shared_ptr<platform::TaskRunner> mainRunner, AccessToken accessToken);
    // The same from the configuration and the process-wide session.
    static std::optional<LLMProxy> forApp(std::shared_ptr<platform::TaskRunner> mainRunner);
};

}  // namespace marlow::engine
