// The engine's exchanges with the LLM proxy: the suggestion call and the two reports.
#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/engine/EngineLog.hpp"
#include "MarlowCore/engine/LLMProxy.hpp"
#include "MarlowCore/engine/RequestGuard.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/engine/SuggestionRequest.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/JsonCoding.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/TaskRunner.hpp"
#include "platform/foundation/Text.hpp"

namespace Json = platform::Json;

namespace marlow::engine {

namespace {

// Shared by the suggestion call and both reports. Each send builds a new request, so a retry after
// a 401 starts with the full 60 seconds again.
constexpr platform::Seconds requestTimeout{60.0};
constexpr long maxSavedCharacters = 20000;

// The token is written into the headers here, so a retry with a fresh token needs a newly built
// request; the body must already be serialized JSON.
platform::HttpRequest jsonPost(const platform::URL& url, const std::string& token, const std::string& body) {
    platform::HttpRequest request(url);
    request.method = "POST";
    request.timeout = requestTimeout;
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
    request.body = body;
    return request;
}

// Asks the provider and continues on the environment's runner, whatever thread answered.
void fetchToken(const LLMProxy& proxy, const ProxyCallEnvironment& env, bool forceRefresh,
                std::function<void(std::optional<std::string>)> next) {
    // A proxy without a token provider counts as signed out. The answer still goes through the
    // runner, so next is run the same way in both cases.
    if (!proxy.token) {
        env.runner->post([next = std::move(next)] { next(std::nullopt); });
        return;
    }
    // proxy and env are references, so the callback carries its own copy of the runner instead of
    // reading env later. next is moved out by the first answer, so the provider has to answer
    // once.
    proxy.token(forceRefresh, [runner = env.runner, next = std::move(next)](std::optional<std::string> token) mutable {
        runner->post([next = std::move(next), token = std::move(token)]() mutable { next(std::move(token)); });
    });
}

// The reply of "llm/suggestions". Every present member must have its type; "choices" is required
// and each choice needs a "message" object.
struct Reply {
    // Absent and null both leave this empty; a value of another type fails the whole decode.
    std::optional<std::string> suggestionId;
    // Comes from the first choice alone. It stays empty when that choice has no content or a null
    // one, and that is still a valid reply.
    std::string content;
    // Both counts serve only the log line in conclude, and stay 0 when the reply has no usage.
    std::int64_t promptTokens = 0;
    std::int64_t completionTokens = 0;
};

// Returns nullopt when a member has the wrong shape. {"choices":[{"message":{"content":"Hi"}}]}
// gives content "Hi", no id and zero counts, and an empty "choices" array gives an empty content
// rather than a failure.
std::optional<Reply> decodeReply(std::string_view body) {
    // The reply enters here: a broken byte becomes U+FFFD before anything reads it, rather than
    // losing the whole reply or reaching the screen.
    auto parsed = Json::parse(platform::Text::repairedUTF8(body));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& j = *parsed;
    Reply reply;
    if (auto it = j.find("suggestionId"); it != j.end() && !it->is_null()) {
        auto id = Json::asString(*it);
        if (!id) return std::nullopt;
        reply.suggestionId = std::move(*id);
    }
    auto choices = j.find("choices");
    if (choices == j.end() || !choices->is_array()) return std::nullopt;
    // Later choices are still checked, so a number as the second choice's content fails the reply,
    // but their text is dropped. The flag falls after the first choice even if that one had no
    // content, so a later choice never fills the gap.
    bool first = true;
    for (const auto& choice : *choices) {
        if (!choice.is_object()) return std::nullopt;
        auto message = choice.find("message");
        if (message == choice.end() || !message->is_object()) return std::nullopt;
        if (auto content = message->find("content"); content != message->end() && !content->is_null()) {
            auto text = Json::asString(*content);
            if (!text) return std::nullopt;
            if (first) reply.content = std::move(*text);
        }
        first = false;
    }
    if (auto usage = j.find("usage"); usage != j.end() && !usage->is_null()) {
        if (!usage->is_object()) return std::nullopt;
        // "total_tokens" is checked for its type like the others, but its value is not kept.
        for (const char* key : {"prompt_tokens", "completion_tokens", "total_tokens"}) {
            auto it = usage->find(key);
            if (it == usage->end() || it->is_null()) continue;
            auto n = Json::asInt64(*it);
            if (!n) return std::nullopt;
            // key is a plain char pointer, so the comparison goes through string_view to compare
            // the characters and not the addresses.
            if (std::string_view(key) == "prompt_tokens") reply.promptTokens = *n;
            if (std::string_view(key) == "completion_tokens") reply.completionTokens = *n;
        }
    }
    return reply;
}

// One suggestion call in flight.
struct SuggestionCall : std::enable_shared_from_this<SuggestionCall> {
    LLMProxy proxy;
    // A copy, but the session and clock it points to must live as long as the call: send and ms
    // dereference them without a check.
    ProxyCallEnvironment env;
    std::stop_token stop;
    std::function<void(std::optional<ProxySuggestion>)> done;
    platform::URL url;
    // Set after construction and before begin. Both sends use it unchanged, so a retry carries the
    // same requestId as the first attempt.
    std::string body;
    // Set once the first token has arrived and not reset by a retry. Logged times therefore leave
    // out the first wait for a token but include a refresh and the second send.
    platform::MonoTime start{};

    SuggestionCall(LLMProxy proxy, ProxyCallEnvironment env, std::stop_token stop,
                   std::function<void(std::optional<ProxySuggestion>)> done, platform::URL url)
        : proxy(std::move(proxy)), env(env), stop(std::move(stop)), done(std::move(done)), url(std::move(url)) {}

    long ms() const {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(env.clock->monotonicNow() - start).count());
    }

    // Each path through the call ends here. done is not cleared after use, so a new branch must
    // return right after finishing or the caller is answered twice.
    void finish(std::optional<ProxySuggestion> result) {
        if (done) done(std::move(result));
    }

    void send(const std::string& token, std::function<void(platform::HttpResult)> next) {
        proxy.requests->data(jsonPost(url, token, body), *env.session, stop, env.runner, std::move(next));
    }

    // Must be called on an instance owned by a shared_ptr. The caller lets go of its pointer after
    // this, and the self captured by each callback keeps the call alive from one step to the next.
    void begin() {
        fetchToken(proxy, env, false, [self = shared_from_this()](std::optional<std::string> token) {
            if (!token) {
                llmLog().error("proxy suggest: not signed in");
                self->finish(std::nullopt);
                return;
            }
            self->start = self->env.clock->monotonicNow();
            self->send(*token, [self](platform::HttpResult result) { self->firstReply(std::move(result)); });
        });
    }

    void firstReply(platform::HttpResult result) {
        if (!result) return noResponse();
        // Only a 401 earns a second attempt; a 403 or a 500 goes straight to conclude and ends the
        // call.
        if (result->status != 401) return conclude(std::move(*result));
        fetchToken(proxy, env, true,
                   [self = shared_from_this(), first = std::move(*result)](std::optional<std::string> token) mutable {
                       // Without a fresh token the kept first response is concluded, so the log
                       // shows HTTP 401 and the caller gets nullopt.
                       if (!token) return self->conclude(std::move(first));
                       self->send(*token, [self](platform::HttpResult again) {
                           if (!again) return self->noResponse();
                           // The second response goes to conclude and not back to firstReply, so a
                           // second 401 ends the call instead of starting another refresh.
                           self->conclude(std::move(*again));
                       });
                   });
    }

    void noResponse() {
        llmLog().error("proxy suggest: no response (%{public}ldms)", ms());
        finish(std::nullopt);
    }

    // The checks run from cheap to costly: status, shape, then length. An error response is never
    // decoded, and each failure logs its own message but reaches the caller as the same nullopt.
    void conclude(platform::HttpResponse response) {
        if (response.status < 200 || response.status > 299) {
            llmLog().error("proxy suggest HTTP %{public}ld (%{public}ldms)", response.status, ms());
            return finish(std::nullopt);
        }
        auto reply = decodeReply(response.body);
        if (!reply) {
            llmLog().error("proxy suggest: decode failed (%{public}ldms)", ms());
            return finish(std::nullopt);
        }
        // Longer than any ghost can show: nothing of it is restored, compared or laid out.
        if (!SuggestionEngine::replyWithinBound(reply->content)) {
            llmLog().error("proxy suggest: reply too long (%{public}ldms)", ms());
            return finish(std::nullopt);
        }
        llmLog().log("suggestion via web proxy ← ok (%{public}ldms, %{public}ld chars, usage in=%ld out=%ld)", ms(),
                  static_cast<long>(platform::Text::graphemeCount(reply->content)), reply->promptTokens,
                  reply->completionTokens);
        // The content is moved out here, so the log line that counts its characters has to come
        // first.
        finish(ProxySuggestion{std::move(reply->content), std::move(reply->suggestionId)});
    }
};

// Lets the reports reuse the token exchange. Session and clock can be null because fetchToken
// reads nothing but the runner.
void fetchToken(const LLMProxy& proxy, const ReportEnvironment& env, bool forceRefresh,
                std::function<void(std::optional<std::string>)> next) {
    fetchToken(proxy, ProxyCallEnvironment{nullptr, env.runner, nullptr}, forceRefresh, std::move(next));
}

// next gets whatever HTTP status came back, or nullopt when there was no session or no response.
// Judging the status is left to the caller.
void postReport(const ReportEnvironment& env, const platform::URL& url, const std::string& token,
                const std::string& body, std::function<void(std::optional<long>)> next) {
    // A shared session is held only while the request is handed over: one whose owner went
    // meanwhile is not brought back, and its end cancels what it still runs.
    std::shared_ptr<platform::HttpSession> held;
    platform::HttpSession* session = env.session;
    // Once an owner is given, the plain session pointer is ignored. If the owner has expired,
    // session becomes null and the report is given up below.
    if (env.owner) {
        held = env.owner->lock();
        session = held.get();
    }
    if (!session) {
        env.runner->post([next = std::move(next)] { next(std::nullopt); });
        return;
    }
    session->start(jsonPost(url, token, body), env.runner, [next = std::move(next)](platform::HttpResult result) {
        next(result ? std::optional<long>(result->status) : std::nullopt);
    });
}

}  // namespace

std::shared_ptr<platform::HttpSession> makeReportSession(std::shared_ptr<const platform::Clock> clock) {
    platform::HttpSessionConfiguration configuration;
    // This limit belongs to the session and comes on top of the timeout that jsonPost puts on each
    // request.
    configuration.resourceTimeout = platform::Seconds(reportTimeLimitSeconds);
    return std::make_shared<platform::HttpSession>(std::move(configuration), std::move(clock));
}

void SuggestionEngine::suggestionResponseViaProxy(const SuggestionRequest& request, const LLMProxy& proxy,
                                                  const ProxyCallEnvironment& environment, std::stop_token stop,
                                                  std::function<void(std::optional<ProxySuggestion>)> done) {
    // The last step before the request leaves: only decided speakers, nothing invisible.
    SuggestionRequest stamped = RequestGuard::guarded(request);
    // The id goes on the guarded copy, so the caller's request stays untouched, and it must be set
    // before encoding to be part of the body.
    stamped.requestId = platform::Crypto::randomUUID();
    std::string body;
    // An encoding error becomes nullopt for done instead of an exception in the caller. This is
    // the one outcome delivered before the function returns.
    try {
        body = stamped.encodeJSON();
    } catch (const std::exception&) {
        llmLog().error("proxy suggest: encode failed");
        if (done) done(std::nullopt);
        return;
    }
    const platform::URL url = proxy.endpoint("llm/suggestions");
    llmLog().log("suggestion via web proxy → %{public}s [%{public}s]", url.string(), stamped.type);
    DebugLog::chunked(DebugLog::Group::context, "final LLM context [" + stamped.type + "]",
                      stamped.context.value_or(""), 800);
    auto call = std::make_shared<SuggestionCall>(proxy, environment, std::move(stop), std::move(done), url);
    // The constructor does not take the body, so it has to be in place before begin can lead to a
    // send.
    call->body = std::move(body);
    call->begin();
}

// A single attempt: unlike recordAccepted it does not retry a 401. done, if given, runs on every
// path and only says that the attempt is over, not that it succeeded.
void SuggestionEngine::recordEvent(const std::optional<LLMProxy>& proxy, const ReportEnvironment& environment,
                                   std::string id, std::string event, std::optional<std::string> reason,
                                   std::function<void()> done) {
    if (!proxy) {
        if (done) done();
        return;
    }
    nlohmann::json j = nlohmann::json::object();
    j["suggestionId"] = std::move(id);
    j["event"] = std::move(event);
    // Without a reason the member is left out rather than sent as null.
    if (reason) j["reason"] = std::move(*reason);
    const std::string body = Json::dump(j);
    const platform::URL url = proxy->endpoint("llm/events");
    fetchToken(*proxy, environment, false,
               [environment, url, body, done = std::move(done)](std::optional<std::string> token) mutable {
                   if (!token) {
                       if (done) done();
                       return;
                   }
                   postReport(environment, url, *token, body, [done = std::move(done)](std::optional<long>) {
                       if (done) done();
                   });
               });
}

void SuggestionEngine::recordAccepted(const std::optional<LLMProxy>& proxy, const ReportEnvironment& environment,
                                      std::string type, long savedCharacters, std::optional<std::string> suggestionId,
                                      std::function<void()> done) {
    if (!proxy) {
        if (done) done();
        return;
    }
    const platform::URL url = proxy->endpoint("llm/applied");
    // Brings the count into 0 to 20000 before it is sent and logged: -5 becomes 0 and 25000
    // becomes 20000.
    const long saved = std::clamp(savedCharacters, 0L, maxSavedCharacters);
    nlohmann::json j = nlohmann::json::object();
    j["type"] = type;
    j["savedCharacters"] = saved;
    if (suggestionId) j["suggestionId"] = std::move(*suggestionId);
    const std::string body = Json::dump(j);

    // Common end of the first post and the retry, which is why it is copied into each callback. A
    // missing response is logged as status -1.
    auto report = [type, saved, done](std::optional<long> status) {
        llmLog().log("accept signal sent [%{public}s] savedChars=%{public}ld status=%{public}ld", type, saved,
                  status.value_or(-1L));
        if (done) done();
    };
    fetchToken(*proxy, environment, false,
               [proxy = *proxy, environment, url, body, report, done](std::optional<std::string> token) {
                   if (!token) {
                       if (done) done();
                       return;
                   }
                   postReport(environment, url, *token, body,
                              [proxy, environment, url, body, report](std::optional<long> status) {
                                  // An empty status also differs from 401, so a post without a
                                  // response is reported at once and only a real 401 asks for a
                                  // new token.
                                  if (status != 401L) return report(status);
                                  fetchToken(proxy, environment, true,
                                             [environment, url, body, report](std::optional<std::string> fresh) {
                                                 if (!fresh) return report(401L);
                                                 // The second status goes directly to report, so
                                                 // there are at most two posts.
                                                 postReport(environment, url, *fresh, body, report);
                                             });
                              });
               });
}

}  // namespace marlow::engine
