/*
 * Drives the suggestion engine and its proxy handle against a loopback HTTP server and checks what
 * goes over the wire, what reaches the callback and which lines land in the "llm" log category. A
 * test scripts the token answers and the server's reply, starts a call, then pumps the main queue
 * until the callback has fired. Time comes from a mock clock, so the logged durations are exact.
 * Gates hold server handlers open where a test needs a request to be in flight while it cancels or
 * counts. The fixture owns the shared state, and the registry tests build on the same fixture.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <mutex>

#include "MarlowCore/engine/LLMProxy.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/engine/SuggestionRequest.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/testing/LogCapture.hpp"
#include "platform/testing/MockClock.hpp"
#include "tests/support/LoopbackServer.hpp"


using marlow::engine::LLMProxy;
using marlow::engine::ProxyCallEnvironment;
using marlow::engine::ProxySuggestion;
using marlow::engine::SuggestionEngine;
using marlow::engine::SuggestionRequest;
using testsupport::Gate;
using testsupport::LoopbackServer;
using Json = nlohmann::json;

namespace {

// A token provider that answers from a script on the main queue, as the app's does, and records
// the force-refresh flags it was asked with.
struct ScriptedTokens {
    // Guards both containers while the provider runs; the tests themselves read and refill them
    // without it, between calls.
    std::mutex mutex;
    // Grows by one flag per token request, so its length also shows how often a token was asked
    // for. false is the first ask, true the forced refresh after a 401.
    std::vector<bool> asked;
    // Taken from the front, one per request. A nullopt entry means there is no token, and running
    // out of entries gives the same answer.
    std::deque<std::optional<std::string>> answers;

    // The returned function keeps a plain pointer to this object, so a proxy built from it must
    // not ask for tokens after the fixture is gone. The queue is held by shared pointer and has no
    // such limit.
    LLMProxy::TokenProvider provider(std::shared_ptr<platform::MainQueue> main) {
        return [this, main](bool forceRefresh, LLMProxy::TokenCallback done) {
            std::optional<std::string> answer;
            {
                // The flag and the answer are taken under one lock, so the nth flag belongs to the
                // nth answer. The block ends before the callback is posted.
                std::lock_guard lock(mutex);
                asked.push_back(forceRefresh);
                if (!answers.empty()) {
                    answer = answers.front();
                    answers.pop_front();
                }
            }
            // The answer is fixed here but delivered later, when the main queue is pumped. A test
            // that does not pump gets no token and its call goes no further.
            main->post([done = std::move(done), answer] { done(answer); });
        };
    }
};

class ProxyCallTest : public ::testing::Test {
protected:
    // Each call builds a separate handle with its own request registry; copy a handle to share
    // one. The base must be a URL that parses, since the result is dereferenced unchecked.
    LLMProxy proxyAt(const std::string& base) { return LLMProxy(*platform::URL::parse(base), tokens.provider(main)); }

    // Turns the callback interface into a plain call: starts the exchange, then runs the main
    // queue until the callback has stored its result. An empty optional means the exchange failed,
    // while a suggestion with empty text is still a result.
    std::optional<ProxySuggestion> suggest(const LLMProxy& proxy, const SuggestionRequest& request,
                                           std::stop_token stop = {}) {
        bool finished = false;
        std::optional<ProxySuggestion> result;
        SuggestionEngine::suggestionResponseViaProxy(request, proxy, environment, stop,
                                                     [&](std::optional<ProxySuggestion> r) {
                                                         result = std::move(r);
                                                         finished = true;
                                                     });
        // The separate flag is needed because an empty result is a valid outcome and can't tell
        // "finished" from "still waiting".
        EXPECT_TRUE(testsupport::pumpUntil(main, [&] { return finished; }));
        return result;
    }

    // Does for the report calls what suggest() does for suggestions. It hands a completion
    // callback to the given function and waits for it, so a report has to call back even when it
    // sends nothing, or the expectation fails.
    void drain(const std::function<void(std::function<void()>)>& start) {
        bool finished = false;
        start([&] { finished = true; });
        EXPECT_TRUE(testsupport::pumpUntil(main, [&] { return finished; }));
    }

    // Filtering by category lets tests compare the whole list of lines, so an extra or missing
    // "llm" line fails while other categories don't matter. Records pile up until the sink is
    // cleared.
    std::vector<std::string> llmLines() {
        std::vector<std::string> out;
        for (const auto& r : log.sink().records())
            if (r.category == "llm") out.push_back(r.message);
        return out;
    }

    static SuggestionRequest completionRequest() {
        SuggestionRequest r;
        r.type = "completion";
        r.draft = "Thanks for the";
        r.context = "SENDER|MESSAGE\nAnna|Did you get it?";
        return r;
    }

    // The line expected before a suggestion's outcome. It is built from the fixture's own server
    // at its root, so it doesn't match calls made to another server or base path.
    std::string announce(const std::string& type = "completion") const {
        return "suggestion via web proxy → " + server.url("/llm/suggestions") + " [" + type + "]";
    }

    platform::testkit::ScopedLogCapture log;
    // Handlers held open by the tests wait on these; they outlive the server's threads.
    Gate gate, gateA, gateB;
    LoopbackServer server;
    std::shared_ptr<platform::MainQueue> main = std::make_shared<platform::MainQueue>();
    platform::HttpSession http;
    std::shared_ptr<platform::MockClock> clock = std::make_shared<platform::MockClock>();
    // Reads main and clock while the fixture is being built, so both must stay declared above it.
    // It holds the address of http, not a copy.
    ProxyCallEnvironment environment{&http, main, clock};
    ScriptedTokens tokens;
};

}  // namespace

TEST_F(ProxyCallTest, SendsTheRequestWithItsHeadersAndAFreshRequestIdAndReadsTheFirstChoice) {
    server.route("POST", "/llm/suggestions", [&](const LoopbackServer::Request&) {
        // The clock moves while the request is being handled, before the reply leaves, so the
        // caller measures exactly 1250 ms.
        clock->advance(platform::Seconds(1.25));
        return LoopbackServer::Reply(
            200, R"({"suggestionId":"sg-7","choices":[{"message":{"content":"update. 👍🏽"}},{"message":{"content":"two"}},)"
                 R"({"message":{"content":"three"}}],"usage":{"prompt_tokens":120,"completion_tokens":4,"total_tokens":124},"extra":[1]})");
    });
    tokens.answers = {"tok-1", "tok-2"};
    auto request = completionRequest();
    request.requestId = "mine";
    const auto proxy = proxyAt(server.url());

    auto first = suggest(proxy, request);
    // The same request object goes out twice, which shows that the id is made per suggestion and
    // not stored in the caller's request: that one still reads "mine" below.
    auto second = suggest(proxy, request);
    EXPECT_EQ(first, (ProxySuggestion{"update. 👍🏽", "sg-7"}));
    EXPECT_EQ(second, first);
    EXPECT_EQ(request.requestId, "mine");
    EXPECT_EQ(tokens.asked, (std::vector<bool>{false, false}));

    const auto seen = server.requestsTo("/llm/suggestions");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(seen[1].header("authorization"), "Bearer tok-2");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    auto body0 = Json::parse(seen[0].body), body1 = Json::parse(seen[1].body);
    const std::string id0 = body0.at("requestId"), id1 = body1.at("requestId");
    EXPECT_NE(id0, id1);
    // 36 is the length of a UUID in its hyphenated text form: 32 hex digits and 4 hyphens. The
    // next check requires its letters to be upper case.
    EXPECT_EQ(id0.size(), 36u);
    EXPECT_EQ(id0, platform::Text::uppercased(id0));
    // The id differs on each send, so it is removed from both sides. What remains must equal the
    // request's own encoding, compared as JSON, so member order doesn't matter.
    body0.erase("requestId");
    auto expected = Json::parse(request.encodeJSON());
    expected.erase("requestId");
    EXPECT_EQ(body0, expected);

    // The 9 characters are "update." (7), a space and the thumbs-up. The emoji and its skin tone
    // are two code points but count as one character, so a count by code points would log 10.
    EXPECT_EQ(llmLines(), (std::vector<std::string>{
                              announce(), "suggestion via web proxy ← ok (1250ms, 9 chars, usage in=120 out=4)",
                              announce(), "suggestion via web proxy ← ok (1250ms, 9 chars, usage in=120 out=4)"}));
}

TEST_F(ProxyCallTest, RepliesAreReadByTheirShapeAndEveryFailureEndsInOneLine) {
    // One reply and what must come of it. An empty result is a failure, and line is the single
    // outcome line expected after the announcement.
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::optional<ProxySuggestion> result;
        std::string line;
    };
    // A missing or null content, id or usage is accepted and reads as empty or zero, but choices
    // must be an array and each entry needs a message object. Later choices are decoded too, so a
    // broken second one fails the reply although only the first is used. With a status such as 500
    // the body is not used, even if it holds a good suggestion. In the broken-bytes row C3 gives
    // one U+FFFD, EF B7 another, EF B7 90 is a whole U+FDD0 and the last 90 a third U+FFFD, which
    // makes 10 characters.
    const Case cases[] = {
        {"no choices and no id", 200, R"({"choices":[],"usage":null})", ProxySuggestion{"", std::nullopt},
         "suggestion via web proxy ← ok (0ms, 0 chars, usage in=0 out=0)"},
        {"an empty message", 200, R"({"suggestionId":"sg-1","choices":[{"message":{}}]})", ProxySuggestion{"", "sg-1"},
         "suggestion via web proxy ← ok (0ms, 0 chars, usage in=0 out=0)"},
        {"null content and null id", 200, R"({"suggestionId":null,"choices":[{"message":{"content":null}}]})",
         ProxySuggestion{"", std::nullopt}, "suggestion via web proxy ← ok (0ms, 0 chars, usage in=0 out=0)"},
        {"choices missing", 200, R"({"suggestionId":"x"})", std::nullopt, "proxy suggest: decode failed (0ms)"},
        {"choices null", 200, R"({"choices":null})", std::nullopt, "proxy suggest: decode failed (0ms)"},
        {"a choice without message", 200, R"({"choices":[{"text":"hi"}]})", std::nullopt,
         "proxy suggest: decode failed (0ms)"},
        {"a later choice broken", 200, R"({"choices":[{"message":{"content":"a"}},{"message":5}]})", std::nullopt,
         "proxy suggest: decode failed (0ms)"},
        {"usage with a string", 200, R"({"choices":[],"usage":{"prompt_tokens":"12"}})", std::nullopt,
         "proxy suggest: decode failed (0ms)"},
        {"content not a string", 200, R"({"choices":[{"message":{"content":7}}]})", std::nullopt,
         "proxy suggest: decode failed (0ms)"},
        {"not JSON", 200, "<html>oops</html>", std::nullopt, "proxy suggest: decode failed (0ms)"},
        {"an array", 200, "[]", std::nullopt, "proxy suggest: decode failed (0ms)"},
        // Broken bytes in the reply are read as U+FFFD, one per broken sequence, before decoding.
        {"broken bytes in the content", 200, "{\"choices\":[{\"message\":{\"content\":\"caf\xC3 ok\xEF\xB7\xEF\xB7\x90\x90\"}}]}",
         ProxySuggestion{"caf\uFFFD ok\uFFFD\uFDD0\uFFFD", std::nullopt}, "suggestion via web proxy ← ok (0ms, 10 chars, usage in=0 out=0)"},
        {"server error", 500, R"({"choices":[{"message":{"content":"ignored"}}]})", std::nullopt,
         "proxy suggest HTTP 500 (0ms)"},
        {"payment required", 402, "{}", std::nullopt, "proxy suggest HTTP 402 (0ms)"},
        {"redirect status", 304, "", std::nullopt, "proxy suggest HTTP 304 (0ms)"},
    };
    const auto proxy = proxyAt(server.url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the lines of earlier cases would still be in the list compared below.
        log.sink().clear();
        server.reply("POST", "/llm/suggestions", {c.status, c.body});
        tokens.answers = {"t"};
        // The server's count runs on across cases, so each one is checked by its increase. Exactly
        // one more request means that neither a decode failure nor a status such as 500 is
        // retried.
        const auto before = server.count("/llm/suggestions");
        EXPECT_EQ(suggest(proxy, completionRequest()), c.result);
        EXPECT_EQ(server.count("/llm/suggestions"), before + 1);
        EXPECT_EQ(llmLines(), (std::vector<std::string>{announce(), c.line}));
    }
}

TEST_F(ProxyCallTest, A401IsSentOnceMoreWithAFreshTokenAndTheSameBody) {
    int calls = 0;
    server.route("POST", "/llm/suggestions", [&](const LoopbackServer::Request&) {
        // Both attempts advance the clock by half a second. The single outcome line reports 1000
        // ms, so the measured time covers the rejected attempt as well as the retry.
        clock->advance(platform::Seconds(0.5));
        return ++calls == 1 ? LoopbackServer::Reply(401, "{}")
                            : LoopbackServer::Reply(200, R"({"choices":[{"message":{"content":"ok"}}]})");
    });
    tokens.answers = {"stale", "fresh"};
    EXPECT_EQ(suggest(proxyAt(server.url()), completionRequest()), (ProxySuggestion{"ok", std::nullopt}));
    // The first ask accepts a held token; the second, after the 401, forces a refresh.
    EXPECT_EQ(tokens.asked, (std::vector<bool>{false, true}));
    const auto seen = server.requestsTo("/llm/suggestions");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer stale");
    EXPECT_EQ(seen[1].header("authorization"), "Bearer fresh");
    // Equal bodies include the request id, so a retry repeats the id of its first attempt and only
    // the token changes.
    EXPECT_EQ(seen[0].body, seen[1].body);
    EXPECT_EQ(llmLines(),
              (std::vector<std::string>{announce(), "suggestion via web proxy ← ok (1000ms, 2 chars, usage in=0 out=0)"}));
}

TEST_F(ProxyCallTest, A401IsRetriedAtMostOnceAndNotAtAllWithoutAFreshToken) {
    server.reply("POST", "/llm/suggestions", {401, "{}"});
    const auto proxy = proxyAt(server.url());

    // Two tokens are available and both are refused. The call stops after the second 401 and logs
    // that status once.
    tokens.answers = {"a", "b"};
    EXPECT_EQ(suggest(proxy, completionRequest()), std::nullopt);
    EXPECT_EQ(server.count("/llm/suggestions"), 2u);
    EXPECT_EQ(llmLines(), (std::vector<std::string>{announce(), "proxy suggest HTTP 401 (0ms)"}));

    log.sink().clear();
    tokens.asked.clear();
    // The refresh yields no token, so nothing is sent again and the first 401 becomes the outcome.
    // The server's count goes from 2 to 3, where a retry would have made it 4.
    tokens.answers = {"a", std::nullopt};
    EXPECT_EQ(suggest(proxy, completionRequest()), std::nullopt);
    EXPECT_EQ(server.count("/llm/suggestions"), 3u);
    EXPECT_EQ(tokens.asked, (std::vector<bool>{false, true}));
    EXPECT_EQ(llmLines(), (std::vector<std::string>{announce(), "proxy suggest HTTP 401 (0ms)"}));
}

TEST_F(ProxyCallTest, NotSignedInSendsNothing) {
    tokens.answers = {std::nullopt};
    EXPECT_EQ(suggest(proxyAt(server.url()), completionRequest()), std::nullopt);
    EXPECT_TRUE(server.requests().empty());
    // The announcement is logged before the token is known, so it appears even though no request
    // leaves.
    EXPECT_EQ(llmLines(), (std::vector<std::string>{announce(), "proxy suggest: not signed in"}));
}

TEST_F(ProxyCallTest, ADroppedConnectionIsNoResponse) {
    testsupport::DroppingServer dropping;
    tokens.answers = {"t"};
    EXPECT_EQ(suggest(proxyAt(dropping.url()), completionRequest()), std::nullopt);
    const auto lines = llmLines();
    // Only the number of lines and the last one are checked, because announce() names the
    // fixture's server and this call went to another.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "proxy suggest: no response (0ms)");
}

TEST_F(ProxyCallTest, TheEndpointHasOneSlashWhetherOrNotTheBaseEndsInOne) {
    server.reply("POST", "/v1/llm/suggestions", {200, R"({"choices":[]})"});
    for (const char* base : {"/v1", "/v1/"}) {
        tokens.answers = {"t"};
        // The reply has no choices, which still gives a suggestion with empty text, so the
        // optional is set. A wrong path would miss the route and fail here.
        EXPECT_TRUE(suggest(proxyAt(server.url(base)), completionRequest())) << base;
    }
    EXPECT_EQ(server.count("/v1/llm/suggestions"), 2u);
    // The total over all paths is also 2, so no request went to a variant such as one with a
    // double slash.
    EXPECT_EQ(server.requests().size(), 2u);
}

// Calls the engine directly instead of through suggest(), since the stop has to be requested
// between the start of the call and its end.
TEST_F(ProxyCallTest, CancellingTheCallerEndsTheExchangeAsNoResponse) {
    server.route("POST", "/llm/suggestions", [&](const LoopbackServer::Request&) {
        gate.wait();
        return LoopbackServer::Reply(200, R"({"choices":[]})");
    });
    tokens.answers = {"t"};
    const auto proxy = proxyAt(server.url());
    std::stop_source stop;
    bool finished = false;
    // Starts with a value so that the empty result checked below must have come from the callback.
    std::optional<ProxySuggestion> result{ProxySuggestion{"sentinel", std::nullopt}};
    SuggestionEngine::suggestionResponseViaProxy(completionRequest(), proxy, environment, stop.get_token(),
                                                 [&](std::optional<ProxySuggestion> r) {
                                                     result = std::move(r);
                                                     finished = true;
                                                 });
    // Waits until the server's handler is running. Stopping earlier would test a call that had not
    // reached the network.
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return gate.reached() == 1; }));
    EXPECT_EQ(proxy.requests->pendingCount(), 1u);
    stop.request_stop();
    // The handler is still blocked here, so the callback can't owe its result to a reply. The gate
    // is opened afterwards to let the server's thread finish.
    EXPECT_TRUE(testsupport::pumpUntil(main, [&] { return finished; }));
    gate.open();
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(proxy.requests->pendingCount(), 0u);
    EXPECT_EQ(llmLines().back(), "proxy suggest: no response (0ms)");
}

// ---------------------------------------------------------------------------------------------
// The registry

namespace {

// Tests the registry behind a proxy handle without the suggestion engine on top. Requests go
// straight to data() and no token is involved.
class RegistryTest : public ProxyCallTest {
protected:
    // Where one request's result lands. The initial error only fills the field, so done has to be
    // checked before result means anything.
    struct Outcome {
        bool done = false;
        platform::HttpResult result = std::unexpected(platform::HttpError{});
    };
    // Returns at once without pumping, which lets a test have several requests open together. The
    // callback shares ownership of the outcome, so a late result has somewhere to go even if the
    // test has dropped its pointer.
    std::shared_ptr<Outcome> start(const LLMProxy& proxy, const std::string& path, std::stop_token stop = {}) {
        auto outcome = std::make_shared<Outcome>();
        platform::HttpRequest request(*platform::URL::parse(server.url(path)));
        proxy.requests->data(request, http, std::move(stop), main, [outcome](platform::HttpResult r) {
            outcome->result = std::move(r);
            outcome->done = true;
        });
        return outcome;
    }
    // Waits for all the given outcomes, whether they succeeded or failed. Callers check the result
    // themselves.
    bool wait(const std::vector<std::shared_ptr<Outcome>>& outcomes) {
        return testsupport::pumpUntil(main, [&] {
            return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o->done; });
        });
    }
    // The result must be an error before its kind may be read, so the order of the two tests
    // matters.
    static bool cancelled(const Outcome& o) {
        return !o.result && o.result.error().kind == platform::HttpError::Kind::cancelled;
    }
    // Makes a GET on this path block until the gate opens. The handler keeps a reference, so the
    // gate must outlive the server, as the fixture's gates do.
    void holdPath(const std::string& path, Gate& held) {
        server.route("GET", path, [&held](const LoopbackServer::Request&) {
            held.wait();
            return LoopbackServer::Reply(200, "held");
        });
    }
};

}  // namespace

TEST_F(RegistryTest, OverlappingCallsEachRemoveOnlyTheirOwnEntry) {
    holdPath("/a", gateA);
    holdPath("/b", gateB);
    const auto proxy = proxyAt(server.url());
    auto a = start(proxy, "/a"), b = start(proxy, "/b");
    // Both requests must have reached their handlers before entries are counted and one is let go.
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return gateA.reached() == 1 && gateB.reached() == 1; }));
    EXPECT_EQ(proxy.requests->pendingCount(), 2u);
    // The later request finishes first. Its completion must take out its own entry and leave that
    // of /a, so the count goes 2, 1, 0.
    gateB.open();
    ASSERT_TRUE(wait({b}));
    EXPECT_EQ(proxy.requests->pendingCount(), 1u);
    gateA.open();
    ASSERT_TRUE(wait({a}));
    EXPECT_EQ(proxy.requests->pendingCount(), 0u);
    ASSERT_TRUE(a->result && b->result);
    EXPECT_EQ(a->result->body, "held");
}

TEST_F(RegistryTest, CancellingOneCallerCancelsItsRequestAlone) {
    holdPath("/a", gateA);
    holdPath("/b", gateB);
    const auto proxy = proxyAt(server.url());
    std::stop_source stopA;
    auto a = start(proxy, "/a", stopA.get_token()), b = start(proxy, "/b");
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return gateA.reached() == 1 && gateB.reached() == 1; }));
    stopA.request_stop();
    ASSERT_TRUE(wait({a}));  // the handler of /a is still held open
    EXPECT_TRUE(cancelled(*a));
    // b shares the registry with the cancelled request but has its own caller, so it is still
    // running and remains the one pending entry.
    EXPECT_FALSE(b->done);
    EXPECT_EQ(proxy.requests->pendingCount(), 1u);
    gateB.open();
    ASSERT_TRUE(wait({b}));
    ASSERT_TRUE(b->result);
    EXPECT_EQ(b->result->status, 200);
    gateA.open();

    // A caller cancelled before it starts cancels at once.
    std::stop_source already;
    already.request_stop();
    server.reply("GET", "/c", {200, "c"});
    auto c = start(proxy, "/c", already.get_token());
    ASSERT_TRUE(wait({c}));
    EXPECT_TRUE(cancelled(*c));
    // The caller does get its result, a cancellation, but the server has seen nothing.
    EXPECT_EQ(server.count("/c"), 0u);
    EXPECT_EQ(proxy.requests->pendingCount(), 0u);
}

TEST_F(RegistryTest, ACallerAlreadyStoppedSendsNoRequestAtAll) {
    server.reply("GET", "/c", {200, "c"});
    const auto proxy = proxyAt(server.url());
    std::stop_source already;
    already.request_stop();
    // Many calls at once against a server that answers at once: not one may reach it.
    std::vector<std::shared_ptr<Outcome>> calls;
    for (int i = 0; i < 40; ++i) calls.push_back(start(proxy, "/c", already.get_token()));
    EXPECT_EQ(proxy.requests->pendingCount(), 0u);  // nothing started, nothing to remember
    // No entry was made, yet each caller must still be called back, here with a cancellation.
    ASSERT_TRUE(wait(calls));
    for (const auto& call : calls) EXPECT_TRUE(cancelled(*call));
    EXPECT_EQ(server.count("/c"), 0u);

    // The same call for a caller that is not stopped goes through.
    std::stop_source live;
    // Shows that the zero above comes from the stop and not from a bad route: with a token that
    // could be stopped but isn't, the same path answers.
    auto answered = start(proxy, "/c", live.get_token());
    ASSERT_TRUE(wait({answered}));
    ASSERT_TRUE(answered->result);
    EXPECT_EQ(answered->result->body, "c");
    EXPECT_EQ(server.count("/c"), 1u);
    EXPECT_EQ(proxy.requests->pendingCount(), 0u);
}

TEST_F(RegistryTest, CancelStopsEveryRequestInFlightThroughAnyCopyOfTheHandle) {
    holdPath("/a", gateA);
    holdPath("/b", gateB);
    const auto proxy = proxyAt(server.url());
    const LLMProxy copy = proxy;
    const LLMProxy separate = proxyAt(server.url());
    // A copy refers to the same registry object, while a handle built separately has its own even
    // for the same server.
    EXPECT_EQ(copy.requests, proxy.requests);
    EXPECT_NE(separate.requests, proxy.requests);

    separate.requests->cancel();  // nothing pending there: nothing happens
    proxy.requests->cancel();     // nothing pending yet
    auto a = start(proxy, "/a"), b = start(copy, "/b");
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return gateA.reached() == 1 && gateB.reached() == 1; }));
    // Cancelling through the unrelated handle must leave both open requests alone, so the count
    // stays at 2.
    separate.requests->cancel();
    EXPECT_EQ(proxy.requests->pendingCount(), 2u);
    // Each handle started one of the two requests, but cancelling through the copy ends both, as
    // they sit in one registry.
    copy.requests->cancel();
    ASSERT_TRUE(wait({a, b}));
    EXPECT_TRUE(cancelled(*a));
    EXPECT_TRUE(cancelled(*b));
    EXPECT_EQ(proxy.requests->pendingCount(), 0u);
    gateA.open();
    gateB.open();

    // A request started after cancel() runs normally.
    server.reply("GET", "/later", {200, "later"});
    auto later = start(proxy, "/later");
    ASSERT_TRUE(wait({later}));
    ASSERT_TRUE(later->result);
    EXPECT_EQ(later->result->body, "later");
}

TEST_F(RegistryTest, AFailedRequestLeavesNoEntryAndItsErrorReachesTheCaller) {
    testsupport::DroppingServer dropping;
    const auto proxy = proxyAt(server.url());
    auto outcome = std::make_shared<Outcome>();
    // Calls data() directly because start() builds its URL from the fixture's server, and this
    // request has to go to the one that drops connections.
    proxy.requests->data(platform::HttpRequest(*platform::URL::parse(dropping.url("/x"))), http, {}, main,
                         [outcome](platform::HttpResult r) {
                             outcome->result = std::move(r);
                             outcome->done = true;
                         });
    ASSERT_TRUE(wait({outcome}));
    ASSERT_FALSE(outcome->result);
    // A lost connection must stay distinguishable from a cancellation, so the kind is checked as
    // well as the failure.
    EXPECT_NE(outcome->result.error().kind, platform::HttpError::Kind::cancelled);
    EXPECT_EQ(proxy.requests->pendingCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The app's handle

TEST(LLMProxyForApp, ExistsOnlyWithABaseURLAndAsksForTheTokenOnTheMainQueue) {
    std::shared_ptr<platform::MainQueue> main = std::make_shared<platform::MainQueue>();
    // Without a base URL there is no handle at all, so callers have to test the optional before
    // use.
    EXPECT_FALSE(LLMProxy::forApp(std::nullopt, main, [](bool, LLMProxy::TokenCallback done) { done("x"); }));

    std::vector<std::pair<bool, bool>> asked;  // flag, on the main queue
    // The base's own path is kept and the endpoint's added after it: /v2 with llm/applied gives
    // /v2/llm/applied.
    auto proxy = LLMProxy::forApp(platform::URL::parse("https://api.example.com/v2"), main,
                                  [&](bool force, LLMProxy::TokenCallback done) {
                                      asked.emplace_back(force, main->runsTasksInCurrentSequence());
                                      done(force ? "fresh" : "held");
                                  });
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->endpoint("llm/applied").string(), "https://api.example.com/v2/llm/applied");
    std::atomic<int> answered{0};
    std::optional<std::string> got;
    // Asks from another thread. The worker is joined before the queue is pumped, so token() must
    // return without waiting for the provider.
    std::thread worker([&] {
        proxy->token(true, [&](std::optional<std::string> token) {
            got = token;
            ++answered;
        });
    });
    worker.join();
    EXPECT_TRUE(asked.empty());  // not before the main queue runs
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return answered == 1; }));
    EXPECT_EQ(got, "fresh");
    // One ask, with the force flag passed on and made on the main queue although the call came
    // from the worker.
    EXPECT_EQ(asked, (std::vector<std::pair<bool, bool>>{{true, true}}));
}

// ---------------------------------------------------------------------------------------------
// Shown, discarded and accepted reports

TEST_F(ProxyCallTest, EventReportsCarryTheirMembersAndAreNeverRetriedOrLogged) {
    // Answers 401 on purpose, the status that makes other calls refresh and resend. Two reports
    // must still give two requests and two unforced token asks.
    server.reply("POST", "/llm/events", {401, "{}"});
    const std::optional<LLMProxy> proxy = proxyAt(server.url());
    tokens.answers = {"t1", "t2"};
    drain([&](auto done) { SuggestionEngine::recordEvent(proxy, environment, "sg-1", "shown", std::nullopt, done); });
    drain([&](auto done) { SuggestionEngine::recordEvent(proxy, environment, "sg-1", "discarded", "dismissed", done); });
    const auto seen = server.requestsTo("/llm/events");
    ASSERT_EQ(seen.size(), 2u);
    // The whole object is compared, so an absent reason must be left out and not sent as null.
    EXPECT_EQ(Json::parse(seen[0].body), (Json{{"suggestionId", "sg-1"}, {"event", "shown"}}));
    EXPECT_EQ(Json::parse(seen[1].body), (Json{{"suggestionId", "sg-1"}, {"event", "discarded"}, {"reason", "dismissed"}}));
    EXPECT_EQ(seen[0].header("authorization"), "Bearer t1");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(tokens.asked, (std::vector<bool>{false, false}));
    EXPECT_TRUE(llmLines().empty());

    // Not signed in, or no handle: nothing goes out.
    tokens.answers = {std::nullopt};
    drain([&](auto done) { SuggestionEngine::recordEvent(proxy, environment, "sg-2", "shown", std::nullopt, done); });
    // With no handle the report still calls back; drain() would fail otherwise. The count stays at
    // 2 through both of these calls.
    drain([&](auto done) { SuggestionEngine::recordEvent(std::nullopt, environment, "sg-3", "shown", std::nullopt, done); });
    EXPECT_EQ(server.count("/llm/events"), 2u);
}

TEST_F(ProxyCallTest, AcceptedReportsClampTheSavedCharactersAndLogTheStatus) {
    server.reply("POST", "/llm/applied", {200, "{}"});
    const std::optional<LLMProxy> proxy = proxyAt(server.url());
    // Pairs of given and sent values. The sent one is held to 0 through 20000, so -5 becomes 0,
    // 25000 becomes 20000 and the limit itself passes unchanged.
    const std::pair<long, long> clamps[] = {{-5, 0}, {25000, 20000}, {20000, 20000}, {42, 42}};
    for (auto [given, sent] : clamps) {
        tokens.answers = {"t"};
        drain([&](auto done) {
            SuggestionEngine::recordAccepted(proxy, environment, "proactive", given, "sg-9", done);
        });
        EXPECT_EQ(Json::parse(server.requestsTo("/llm/applied").back().body),
                  (Json{{"type", "proactive"}, {"savedCharacters", sent}, {"suggestionId", "sg-9"}}));
        // The log shows the clamped number, the same one that was posted, not the one the caller
        // gave.
        EXPECT_EQ(llmLines().back(),
                  "accept signal sent [proactive] savedChars=" + std::to_string(sent) + " status=200");
    }
    tokens.answers = {"t"};
    drain([&](auto done) { SuggestionEngine::recordAccepted(proxy, environment, "rephrase", 7, std::nullopt, done); });
    EXPECT_EQ(Json::parse(server.requestsTo("/llm/applied").back().body),
              (Json{{"type", "rephrase"}, {"savedCharacters", 7}}));

    // Not signed in: no request and no line.
    log.sink().clear();
    tokens.answers = {std::nullopt};
    drain([&](auto done) { SuggestionEngine::recordAccepted(proxy, environment, "rephrase", 7, std::nullopt, done); });
    // Four clamped reports and the one without an id make 5; the signed-out call adds none.
    EXPECT_EQ(server.count("/llm/applied"), 5u);
    EXPECT_TRUE(llmLines().empty());
}

TEST_F(ProxyCallTest, AnAccepted401IsPostedOnceMoreWithAFreshToken) {
    int calls = 0;
    server.route("POST", "/llm/applied", [&](const LoopbackServer::Request&) {
        // The first call gets 401 and later ones 204, so the retry is what succeeds.
        return LoopbackServer::Reply(++calls == 1 ? 401 : 204, "");
    });
    const std::optional<LLMProxy> proxy = proxyAt(server.url());
    tokens.answers = {"old", "new"};
    drain([&](auto done) { SuggestionEngine::recordAccepted(proxy, environment, "completion", 12, "sg", done); });
    auto seen = server.requestsTo("/llm/applied");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].header("authorization"), "Bearer new");
    EXPECT_EQ(seen[0].body, seen[1].body);
    EXPECT_EQ(tokens.asked, (std::vector<bool>{false, true}));
    // Two requests but one line, carrying the status of the last reply.
    EXPECT_EQ(llmLines(), (std::vector<std::string>{"accept signal sent [completion] savedChars=12 status=204"}));

    // Without a refreshed token no second request goes out.
    log.sink().clear();
    // Makes the next request count as the first again, so it is answered with 401.
    calls = 0;
    tokens.answers = {"old", std::nullopt};
    drain([&](auto done) { SuggestionEngine::recordAccepted(proxy, environment, "completion", 12, "sg", done); });
    // Two requests from the first half and one from this. The refresh gave no token, so the 401
    // already received is the status logged.
    EXPECT_EQ(server.count("/llm/applied"), 3u);
    EXPECT_EQ(llmLines(), (std::vector<std::string>{"accept signal sent [completion] savedChars=12 status=401"}));
}

TEST_F(ProxyCallTest, AnAcceptedReportThatGetsNoResponseLogsMinusOne) {
    testsupport::DroppingServer dropping;
    const std::optional<LLMProxy> proxy = proxyAt(dropping.url());
    tokens.answers = {"t"};
    drain([&](auto done) { SuggestionEngine::recordAccepted(proxy, environment, "completion", 3, std::nullopt, done); });
    // With no HTTP status to report, the line carries -1. It is still written, unlike when the
    // caller isn't signed in.
    EXPECT_EQ(llmLines(), (std::vector<std::string>{"accept signal sent [completion] savedChars=3 status=-1"}));
}
