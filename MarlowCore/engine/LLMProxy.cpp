#include "MarlowCore/engine/LLMProxy.hpp"

#include <vector>

#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/account/BackendConfig.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace marlow::engine {

void ProxyRequestTasks::data(platform::HttpRequest request, platform::HttpSession& session, std::stop_token stop,
                             std::shared_ptr<platform::TaskRunner> replyRunner, Done done) {
    // A caller already stopped starts nothing: it gets the session's cancellation error, and the
    // server never hears of it.
    if (stop.stop_requested()) {
        replyRunner->post([done = std::move(done)] {
            if (done) done(std::unexpected(platform::HttpError{platform::HttpError::Kind::cancelled, "cancelled before start"}));
        });
        return;
    }
    const std::string key = platform::Crypto::randomUUID();
    std::weak_ptr<ProxyRequestTasks> weak = weak_from_this();
    auto completion = [weak, key, done = std::move(done)](platform::HttpResult result) {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->pending_.erase(key);
        }
        if (done) done(std::move(result));
    };
    // The caller's stop goes in with the request rather than being hooked on afterwards: the
    // session ties it to the task before the task can run, so a stop that lands after the check
    // above still ends the task before it connects. Held while starting so the completion (posted
    // to the reply runner) cannot remove the entry before it is stored.
    std::lock_guard lock(mutex_);
    pending_.emplace(key, session.start(std::move(request), std::move(replyRunner), std::move(completion), std::move(stop)));
}

void ProxyRequestTasks::cancel() {
    std::vector<platform::HttpTask> tasks;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, task] : pending_) tasks.push_back(task);
    }
    for (const auto& task : tasks) task.cancel();
}

std::size_t ProxyRequestTasks::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::optional<LLMProxy> LLMProxy::forApp(const std::optional<platform::URL>& restAPIURL,
                                         std::shared_ptr<platform::TaskRunner> mainRunner, AccessToken accessToken) {
    if (!restAPIURL) return std::nullopt;
    TokenProvider provider = [mainRunner = std::move(mainRunner), accessToken = std::move(accessToken)](bool forceRefresh, TokenCallback done) {
        mainRunner->post([accessToken, forceRefresh, done = std::move(done)]() mutable {
            if (!accessToken) {
                done(std::nullopt);
                return;
            }
            accessToken(forceRefresh, std::move(done));
        });
    };
    return LLMProxy(*restAPIURL, std::move(provider));
}

std::optional<LLMProxy> LLMProxy::forApp(std::shared_ptr<platform::TaskRunner> mainRunner) {
    return forApp(account::BackendConfig::restAPIURL(), std::move(mainRunner), [](bool forceRefresh, TokenCallback done) {
        account::AuthSession::shared().accessToken(forceRefresh, std::move(done));
    });
}

}  // namespace marlow::engine
