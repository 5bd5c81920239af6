/*
 * Starts DevBackend on the loopback interface and talks to it as the app's client, as a browser
 * and as the suggestion proxy's caller. Signing in runs in a fixed order: the login page redirects
 * with a code, the code and its verifier are exchanged for tokens, and the access token opens the
 * other endpoints. The client answers through callbacks, which `call` turns into return values by
 * pumping the main queue. The continuation tests at the end call static functions and need no
 * server.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "MarlowCore/account/BackendClient.hpp"
#include "MarlowCore/account/PKCE.hpp"
#include "devtools/devbackend/DevBackend.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/URL.hpp"
#include "tests/support/LoopbackServer.hpp"

using marlow::devtools::DevBackend;
namespace dev_backend_tests {
using namespace marlow::account;

namespace devbackend_tests {

// GoogleTest creates a new fixture object for each test, so codes, tokens and the list of
// suggestion requests start fresh every time.
struct DevBackendTest : ::testing::Test {
    DevBackend backend{{}};
    std::shared_ptr<platform::MainQueue> main = std::make_shared<platform::MainQueue>();
    std::shared_ptr<platform::HttpSession> http = std::make_shared<platform::HttpSession>();
    // Empty until SetUp, because the client is built from the base URL, which is read after the
    // server has started.
    std::optional<BackendClient> client;

    void SetUp() override {
        // A failed assertion here makes GoogleTest skip the test body, so no test goes on to use
        // the empty `client`.
        ASSERT_TRUE(backend.start());
        client.emplace(*platform::URL::parse(backend.restAPIBaseURL()), http, main);
    }

    // T has to be named by the caller, since it cannot be deduced from the operation; `operation`
    // receives the completion callback to pass on.
    template <class T, class Call>
    BackendResult<T> call(Call&& operation) {
        std::optional<BackendResult<T>> result;
        operation([&](BackendResult<T> r) { result = std::move(r); });
        // An EXPECT, as ASSERT macros cannot be used in a function that returns a value. If no
        // answer comes in time, the test is marked failed and the caller gets a badResponse
        // failure, not an empty optional.
        EXPECT_TRUE(testsupport::pumpUntil(main, [&] { return result.has_value(); }));
        return result.value_or(std::unexpected(BackendFailure(BackendError::badResponse())));
    }

    // The browser's visit to the login page: where it is sent back to.
    httplib::Result visitLogin(const std::string& redirect, const std::string& state, const std::string& challenge) {
        // httplib does not follow redirects unless told to, so the test sees the 302 itself along
        // with its Location header.
        httplib::Client browser("127.0.0.1", backend.port());
        auto url = platform::URL::parse(backend.webAppBaseURL() + "login")
                       ->replacingQueryItems({{"client", "macos"}, {"code_challenge", challenge}, {"redirect_uri", redirect}, {"state", state}});
        // The client already holds host and port, so only path and query are passed.
        return browser.Get(url.path() + "?" + url.query().value_or(""));
    }
};

TEST_F(DevBackendTest, SignsInThroughTheLoginPageAndAnswersTheAppsClient) {
    auto pkce = PKCE::make();
    ASSERT_TRUE(pkce);
    auto page = visitLogin("marlow://auth", pkce->state, pkce->challenge);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 302);
    auto back = platform::URL::parse(page->get_header_value("Location"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->scheme(), "marlow");
    EXPECT_EQ(back->host(), "auth");
    std::string code, state;
    for (const auto& item : back->queryItems()) {
        if (item.name == "code") code = item.value.value_or("");
        if (item.name == "state") state = item.value.value_or("");
    }
    // The state must come back unchanged, since it is what ties the redirect to the sign-in that
    // asked for it.
    EXPECT_EQ(state, pkce->state);

    // A wrong verifier is refused; the right one gets tokens the other endpoints accept.
    EXPECT_FALSE((call<BackendTokens>([&](auto done) { client->exchangeCode(code, "not-the-verifier", done); })));
    // The same code succeeds right after the wrong verifier, so a refused attempt does not use it
    // up. The successful exchange does, as the last check shows.
    auto tokens = call<BackendTokens>([&](auto done) { client->exchangeCode(code, pkce->verifier, done); });
    ASSERT_TRUE(tokens);
    auto me = call<BackendUser>([&](auto done) { client->getMe(tokens->accessToken, done); });
    ASSERT_TRUE(me);
    EXPECT_EQ(me->email, "dev@marlow.test");
    EXPECT_FALSE((call<BackendUser>([&](auto done) { client->getMe("someone-else", done); })));
    auto refreshed = call<BackendTokens>([&](auto done) { client->refresh(tokens->refreshToken, done); });
    ASSERT_TRUE(refreshed);
    // Refreshing has to issue a new access token, not hand back the old one.
    EXPECT_NE(refreshed->accessToken, tokens->accessToken);
    // A code works once.
    EXPECT_FALSE((call<BackendTokens>([&](auto done) { client->exchangeCode(code, pkce->verifier, done); })));
}

TEST_F(DevBackendTest, LoginPageSendsCodesOnlyBackIntoTheApp) {
    // A foreign web address, the app's scheme with a host other than "auth", and text that is no
    // URL at all. State and challenge are the same each time, so the redirect is the only thing
    // that varies.
    for (const char* redirect : {"https://attacker.example/auth", "marlow://elsewhere", "not a url"}) {
        auto page = visitLogin(redirect, "state", "challenge");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 400) << redirect;
        // Without a Location header the browser has nowhere to carry a code to.
        EXPECT_FALSE(page->has_header("Location")) << redirect;
    }
}

TEST_F(DevBackendTest, ProxyAnswersInTheShapeTheEngineReadsAndEchoesThePlaceholder) {
    auto pkce = PKCE::make();
    auto page = visitLogin("marlow://auth", pkce->state, pkce->challenge);
    std::string code;
    for (const auto& item : platform::URL::parse(page->get_header_value("Location"))->queryItems())
        if (item.name == "code") code = item.value.value_or("");
    auto tokens = call<BackendTokens>([&](auto done) { client->exchangeCode(code, pkce->verifier, done); });
    ASSERT_TRUE(tokens);

    httplib::Client proxy("127.0.0.1", backend.port());
    // The draft ends in "the", which selects "update on the project"; the placeholder is found in
    // the context and added after a comma.
    const nlohmann::json request = {{"type", "completion"}, {"draft", "Thanks for the"}, {"context", "[PERSON_1]: see you"}};
    // The same body without an Authorization header. It is refused with 401 and leaves no trace in
    // suggestionRequests(), which counts 1 after both posts.
    auto refused = proxy.Post("/api/llm/suggestions", request.dump(), "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    auto reply = proxy.Post("/api/llm/suggestions", {{"Authorization", "Bearer " + tokens->accessToken}}, request.dump(),
                            "application/json");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    // Not const on purpose of the lookups below: operator[] then gives null for an absent key, and
    // the check fails normally.
    auto body = nlohmann::json::parse(reply->body);
    EXPECT_TRUE(body["suggestionId"].is_string());
    EXPECT_EQ(body["choices"][0]["message"]["content"], "update on the project, [PERSON_1]");
    EXPECT_TRUE(body["usage"].contains("total_tokens"));
    EXPECT_EQ(backend.suggestionRequests().size(), 1u);
}

TEST(DevBackendContinuations, PickByLastWordAndWeaveInThePlaceholder) {
    struct Case {
        const char* draft;
        std::optional<std::string> placeholder;
        const char* expected;
    };
    // The last word decides, whatever its case: "THANKS" is followed by "for the quick reply". A
    // closing ".", "!" or "?" starts a new capitalised sentence instead, even with blanks after
    // it, while a comma does not. A draft ending in "and" gets the general answer without a second
    // "and". The placeholder goes to the end, before a full stop, except with greetings: it comes
    // first after "Hi" and follows the "Hi" that an empty draft is given.
    const Case cases[] = {
        {"Thanks for the", std::nullopt, "update on the project"},
        {"Thanks for the", "[PERSON_1]", "update on the project, [PERSON_1]"},
        {"THANKS", std::nullopt, "for the quick reply"},
        {"Hi", "[PERSON_2]", "[PERSON_2], hope you are well"},
        {"Hi", std::nullopt, "hope you are well"},
        {"Something else entirely", "[EMAIL_ADDRESS_1]", "and let me know what you think, [EMAIL_ADDRESS_1]"},
        // Each reads on from the draft it answers.
        {"I will", std::nullopt, "get back to you by Friday"},
        {"I will", "[PERSON_1]", "get back to you by Friday, [PERSON_1]"},
        {"Sure, I\u2019ll", std::nullopt, "get back to you by Friday"},
        {"We could", std::nullopt, "get back to you by Friday"},
        {"I wanted to", std::nullopt, "get back to you by Friday"},
        {"Tomorrow I", std::nullopt, "will get back to you by Friday"},
        {"I am", std::nullopt, "happy to help"},
        {"Read the notes and", std::nullopt, "let me know what you think"},
        {"Please review the draft", std::nullopt, "and let me know what you think"},
        {"THANKS!", std::nullopt, "Let me know what you think."},
        {"The report is attached.  ", "[PERSON_3]", "Let me know what you think, [PERSON_3]."},
        {"Is it ready?", std::nullopt, "Let me know what you think."},
        {"Thanks,", std::nullopt, "and let me know what you think"},
        {"", std::nullopt, "Hi, hope you are well"},
        {"", "[PERSON_1]", "Hi [PERSON_1], hope you are well"},
    };
    for (const auto& c : cases) EXPECT_EQ(DevBackend::continuationFor(c.draft, c.placeholder), c.expected) << c.draft;
}

TEST(DevBackendContinuations, FindsTheFirstWellFormedPlaceholder) {
    // "[x]" is passed over because it lacks the underscore and number; of the two well-formed
    // ones, the earlier wins.
    EXPECT_EQ(DevBackend::firstPlaceholder("see [x] and [PERSON_12] then [EMAIL_ADDRESS_1]"), "[PERSON_12]");
    // Near misses: no name before the underscore, no number after it, and a blank in place of the
    // underscore.
    EXPECT_EQ(DevBackend::firstPlaceholder("[_1] [PERSON_] [PERSON 1]"), std::nullopt);
    EXPECT_EQ(DevBackend::firstPlaceholder("no brackets"), std::nullopt);
}

}  // namespace devbackend_tests

}  // namespace dev_backend_tests
