#include "MarlowCore/engine/LLMProxy.hpp"

#include <vector>

#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/account/BackendConfig.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace marlow::engine {

namespace {

// What one call keeps until its task ends: the hook on the caller's stop token.
struct Call {
    using OnStop = std::stop_callback<std::function<void()>>;
    std::mutex mutex;
    bool ended = false;
    std::optional<OnStop> onStop;
};

}  // namespace

void ProxyRequestTasks::data(platform::HttpRequest request, platform::HttpSession& session, std::stop_token stop,
                             std::shared_ptr<platform::TaskRunner> replyRunner, Done done) {
    const std::string key = platform::Crypto::randomUUID();
    auto call = std::make_shared<Call>();
    std::weak_ptr<ProxyRequestTasks> weak = weak_from_this();
    auto completion = [weak, key, call, done = std::move(done)](platform::HttpResult result) {
        {
            std::lock_guard lock(call->mutex);
            call->ended = true;
            call->onStop.reset();
        }
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->pending_.erase(key);
        }
        if (done) done(std::move(result));
    };
    platform::HttpTask task;
    {
        // Held while starting so the completion (posted to the reply runner) cannot remove the
        // entry before it is stored.
        std::lock_guard lock(mutex_);
        task = session.start(std::move(request), std::move(replyRunner), std::move(completion));
        pending_.emplace(key, task);
    }
    std::lock_guard lock(call->mutex);
    // Fires at once for a caller that is already cancelled.
    if (!call->ended) call->onStop.emplace(std::move(stop), std::function<void()>([task] { task.cancel(); }));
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
