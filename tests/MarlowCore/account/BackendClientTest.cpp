/*
 * Checks an HTTP client for account endpoints and the environment settings that supply its service
 * URLs. The client tests register canned replies on a loopback server, start an asynchronous
 * request, pump the main queue until its completion has run, then examine the result, the recorded
 * requests or the captured log. Replies have to be registered before the request that consumes
 * them. The configuration tests need neither server nor queue: they set environment variables for
 * a scope and read the parsed URLs back.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "MarlowCore/account/BackendClient.hpp"
#include "MarlowCore/account/BackendConfig.hpp"
#include "platform/foundation/Runners.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestSupport.hpp"

namespace backend_client_test {
using namespace marlow;
using namespace marlow::account;

using testsupport::LoopbackServer;

namespace {

// Complete token reply shared by several tests. The unknown "extra" key shows that additional
// fields don't break decoding, and both token values contain "secret" so that one substring search
// can detect either of them in a log.
constexpr const char* kTokens =
    R"({"userId":"u-1","accessToken":"acc-secret","accessTokenExpiry":"2030-01-01","refreshToken":"ref-secret","refreshTokenExpiry":"2031-01-01","extra":5})";

// The members are built in declaration order, and client comes last because its initialiser uses
// server, http and main. Moving it above them would make it read members that don't exist yet.
class BackendClientTest : public ::testing::Test {
protected:
    // Turns a callback-style request into a returned value. The operation receives a completion to
    // hand to the client, and that completion stores its result in a local. T appears in no
    // parameter type, so callers must name it, as in call<BackendUser>.
    template <class T, class Call>
    BackendResult<T> call(Call&& operation) {
        std::optional<BackendResult<T>> result;
        operation([&](BackendResult<T> r) { result = std::move(r); });
        // The completion arrives through the main queue, so this thread has to pump that queue;
        // merely blocking here would keep the result from arriving.
        EXPECT_TRUE(testsupport::pumpUntil(main, [&] { return result.has_value(); }));
        // If no result came, the expectation above has already failed, and the caller still gets a
        // badResponse error rather than an empty optional. A badResponse next to a failed pump
        // therefore means a timeout, not a decoding problem.
        return result.value_or(std::unexpected(BackendFailure(BackendError::badResponse())));
    }

    LoopbackServer server;
    std::shared_ptr<platform::MainQueue> main = std::make_shared<platform::MainQueue>();
    std::shared_ptr<platform::HttpSession> http = std::make_shared<platform::HttpSession>();
    // A base URL with a path of its own: endpoint paths go below it.
    BackendClient client{*platform::URL::parse(server.url("/api/v1")), http, main};
};

}  // namespace

TEST_F(BackendClientTest, EveryEndpointSendsItsMethodPathHeadersAndBody) {
    using Json = nlohmann::json;
    server.reply("POST", "/api/v1/auth/extension/token", {200, kTokens});
    server.reply("POST", "/api/v1/user/refresh-token", {200, kTokens});
    // Logout succeeds despite this body, which shows that a call yielding Nothing doesn't decode
    // what the server sends back.
    server.reply("POST", "/api/v1/user/logout", {200, "not json at all"});
    server.reply("DELETE", "/api/v1/user", {204, ""});
    server.reply("GET", "/api/v1/user/me", {200, R"({"email":"ada@example.com"})"});
    server.reply("GET", "/api/v1/legal/status", {200, R"({"upToDate":false})"});
    struct Case {
        std::string method;
        std::string path;
        std::optional<std::string> bearer;
        Json body;  // null for none
    };
    // The rows must stand in the same order as the calls below, since recorded requests are
    // compared by index. The token exchange and refresh carry no bearer; the other calls use
    // distinct values, b-1 to b-4, so a mix-up between them would show.
    const Case cases[] = {
        {"POST", "/api/v1/auth/extension/token", std::nullopt, Json{{"code", "the-code"}, {"codeVerifier", "the-verifier"}}},
        {"POST", "/api/v1/user/refresh-token", std::nullopt, Json{{"refreshToken", "r-1"}}},
        {"POST", "/api/v1/user/logout", "b-1", Json{{"refreshToken", "r-2"}}},
        {"DELETE", "/api/v1/user", "b-2", Json{{"confirmEmail", "ada@example.com"}}},
        {"GET", "/api/v1/user/me", "b-3", nullptr},
        {"GET", "/api/v1/legal/status", "b-4", nullptr},
    };

    auto tokens = call<BackendTokens>([&](auto done) { client.exchangeCode("the-code", "the-verifier", done); });
    // An assertion rather than an expectation, because the next line dereferences the result,
    // which is only valid when it holds a value.
    ASSERT_TRUE(tokens);
    EXPECT_EQ(*tokens, (BackendTokens{"u-1", "acc-secret", "2030-01-01", "ref-secret", "2031-01-01"}));
    EXPECT_TRUE(call<BackendTokens>([&](auto done) { client.refresh("r-1", done); }));
    EXPECT_TRUE(call<BackendClient::Nothing>([&](auto done) { client.logout("r-2", "b-1", done); }));
    EXPECT_TRUE(call<BackendClient::Nothing>([&](auto done) { client.deleteAccount("ada@example.com", "b-2", done); }));
    auto user = call<BackendUser>([&](auto done) { client.getMe("b-3", done); });
    ASSERT_TRUE(user);
    EXPECT_EQ(*user, (BackendUser{"ada@example.com", std::nullopt, std::nullopt}));
    auto legal = call<BackendLegalStatus>([&](auto done) { client.getLegalStatus("b-4", done); });
    ASSERT_TRUE(legal);
    EXPECT_FALSE(legal->upToDate);

    auto seen = server.requests();
    // Has to stop the test on a mismatch: the loop runs over the recorded requests, and an extra
    // one would index past the end of cases.
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.path);
        EXPECT_EQ(seen[i].method, c.method);
        EXPECT_EQ(seen[i].path, c.path);
        EXPECT_EQ(seen[i].header("content-type"), "application/json");
        EXPECT_FALSE(seen[i].header("accept").has_value() && seen[i].header("accept") != "*/*");
        // Compares optionals, so a request without a bearer must lack the header altogether; an
        // empty value would not pass.
        EXPECT_EQ(seen[i].header("authorization"), c.bearer ? std::optional("Bearer " + *c.bearer) : std::nullopt);
        if (c.body.is_null()) {
            EXPECT_EQ(seen[i].body, "");
        } else {
            EXPECT_EQ(Json::parse(seen[i].body), c.body);
            EXPECT_EQ(seen[i].body.find('\n'), std::string::npos);  // compact
        }
    }
}

// The reply body is decodable in each case, so the status alone decides the outcome. 200 and 299
// succeed while 300 is already an error, and 401 has its own error value and leaves out the
// "backend HTTP" log line that the other failures write.
TEST_F(BackendClientTest, StatusesMapToErrors) {
    struct Case {
        int status;
        std::optional<BackendError> expected;
        bool errorLine;
    };
    const Case cases[] = {
        {200, std::nullopt, false},
        {299, std::nullopt, false},
        {300, BackendError::http(300), true},
        {401, BackendError::unauthorized(), false},
        {403, BackendError::http(403), true},
        {404, BackendError::http(404), true},
        {500, BackendError::http(500), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.reply("GET", "/api/v1/legal/status", {c.status, R"({"upToDate":true})"});
        testsupport::ScopedLogCapture logs;
        auto result = call<BackendLegalStatus>([&](auto done) { client.getLegalStatus("b", done); });
        if (!c.expected) {
            EXPECT_TRUE(result);
        } else {
            ASSERT_FALSE(result);
            ASSERT_TRUE(std::holds_alternative<BackendError>(result.error()));
            EXPECT_EQ(std::get<BackendError>(result.error()), *c.expected);
        }
        EXPECT_TRUE(logs.contains("→ GET /api/v1/legal/status"));
        EXPECT_TRUE(logs.contains("← " + std::to_string(c.status) + " /api/v1/legal/status"));
        // Comparing with errorLine also checks absence: for 200, 299 and 401 the line must not
        // appear.
        EXPECT_EQ(logs.contains("backend HTTP " + std::to_string(c.status) + " for /api/v1/legal/status"), c.errorLine);
    }
}

TEST_F(BackendClientTest, UndecodableRepliesAreBadResponsesLoggedWithoutTheirBytes) {
    struct Case {
        std::string body;
        bool decodes;
    };
    // Besides the valid reply, the rows cover a missing refreshTokenExpiry, a number where a
    // string belongs, text that isn't JSON, and JSON whose top level is an array.
    const Case tokenCases[] = {
        {kTokens, true},
        {R"({"userId":"u","accessToken":"acc-secret","accessTokenExpiry":"x","refreshToken":"ref-secret"})", false},
        {R"({"userId":"u","accessToken":"acc-secret","accessTokenExpiry":"x","refreshToken":7,"refreshTokenExpiry":"y"})", false},
        {"ref-secret is not JSON", false},
        {R"(["ref-secret"])", false},
    };
    for (const auto& c : tokenCases) {
        SCOPED_TRACE(c.body);
        server.reply("POST", "/api/v1/user/refresh-token", {200, c.body});
        testsupport::ScopedLogCapture logs;
        // The secrecy check below has to hold with the development setting on as well. The flag is
        // global, so it is switched off again right after the call.
        platform::Log::setDevelopmentEnvironment(true);
        auto result = call<BackendTokens>([&](auto done) { client.refresh("r", done); });
        platform::Log::setDevelopmentEnvironment(false);
        EXPECT_EQ(result.has_value(), c.decodes);
        if (!c.decodes) {
            EXPECT_TRUE(isBackendError(result.error(), BackendError::Kind::badResponse));
            EXPECT_TRUE(logs.contains("backend decode failed: The data couldn’t be read"));
        }
        // Runs for the successful reply too, so neither decoding nor failing to decode may put a
        // token into the log.
        for (const auto& message : logs.sink().messages()) {
            EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        }
    }

    // The email is required, and null counts as missing. For the names, null and an absent key
    // both give nullopt: the first row has a null firstName, the second has no lastName.
    const std::pair<std::string, std::optional<BackendUser>> userCases[] = {
        {R"({"email":"a@b.c","firstName":null,"lastName":"L"})", BackendUser{"a@b.c", std::nullopt, "L"}},
        {R"({"email":"a@b.c","firstName":"F"})", BackendUser{"a@b.c", "F", std::nullopt}},
        {R"({"firstName":"F"})", std::nullopt},
        {R"({"email":null})", std::nullopt},
    };
    for (const auto& [body, expected] : userCases) {
        SCOPED_TRACE(body);
        server.reply("GET", "/api/v1/user/me", {200, body});
        auto result = call<BackendUser>([&](auto done) { client.getMe("b", done); });
        if (expected) {
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, *expected);
        } else {
            ASSERT_FALSE(result);
            EXPECT_TRUE(isBackendError(result.error(), BackendError::Kind::badResponse));
        }
    }

    // A string in place of the boolean is refused, not converted.
    server.reply("GET", "/api/v1/legal/status", {200, R"({"upToDate":"yes"})"});
    auto legal = call<BackendLegalStatus>([&](auto done) { client.getLegalStatus("b", done); });
    ASSERT_FALSE(legal);
    EXPECT_TRUE(isBackendError(legal.error(), BackendError::Kind::badResponse));
}

TEST_F(BackendClientTest, TransportFailuresReachTheCallerUnchanged) {
    // Nothing is expected to listen on port 1 of the loopback address, so the connection fails
    // before there is any HTTP status.
    platform::URL nowhere = *platform::URL::parse("http://127.0.0.1:1/api");
    BackendClient unreachable(nowhere, http, main);
    auto result = call<BackendUser>([&](auto done) { unreachable.getMe("b", done); });
    ASSERT_FALSE(result);
    // The error variant must hold the transport's own HttpError, not a BackendError, so callers
    // can tell an unreachable host from a bad reply.
    ASSERT_TRUE(std::holds_alternative<platform::HttpError>(result.error()));
    EXPECT_EQ(std::get<platform::HttpError>(result.error()).kind, platform::HttpError::Kind::cannotConnectToHost);
}

TEST(BackendConfig, ReadsEachKeyAnew) {
    using testsupport::ScopedEnv;
    ScopedEnv web("WEB_APP_BASE_URL", "https://app.example.com/");
    ScopedEnv rest("REST_API_BASE_URL", "");
    ScopedEnv manifest("MACOS_MANIFEST_URL", "https://dist.example.com/macos/manifest.json");
    ScopedEnv id("DEV_DIST_ACCESS_CLIENT_ID", "client-id");
    ScopedEnv secret("DEV_DIST_ACCESS_CLIENT_SECRET", std::nullopt);

    EXPECT_FALSE(BackendConfig::restAPIURL());
    EXPECT_EQ(BackendConfig::webAppURL()->string(), "https://app.example.com/");
    // The trailing slash of the base doesn't get doubled when the path is appended.
    EXPECT_EQ(BackendConfig::feedbackURL()->string(), "https://app.example.com/feedback");
    EXPECT_EQ(BackendConfig::manifestURL()->string(), "https://dist.example.com/macos/manifest.json");
    // Derived from the manifest URL: the last segment, manifest.json, gives way to models/gliner
    // in the same directory.
    EXPECT_EQ(BackendConfig::modelBaseURL()->string(), "https://dist.example.com/macos/models/gliner");
    EXPECT_EQ(BackendConfig::distAccessClientID(), "client-id");
    EXPECT_FALSE(BackendConfig::distAccessClientSecret());

    // Changes the variable after it has been read once; the new value must show up, so the
    // settings can't be cached.
    ScopedEnv later("REST_API_BASE_URL", "https://api.example.com/v1");
    EXPECT_EQ(BackendConfig::restAPIURL()->string(), "https://api.example.com/v1");
}

TEST(BackendConfig, ServiceURLsMustBeHttpsExceptOnLoopback) {
    struct Case {
        const char* value;
        bool accepted;
    };
    const Case cases[] = {
        {"https://api.example.com", true},
        {"http://127.0.0.1:8080/api", true},
        {"http://localhost:3000", true},
        {"http://[::1]:3000", true},
        {"http://api.example.com", false},
        {"ftp://api.example.com", false},
        {"not a url", false},
        {"api.example.com", false},
        {"file:///srv/api", false},
        {"https:///api", false},
        {"marlow:auth", false},
    };
    for (const auto& c : cases) {
        testsupport::ScopedEnv rest("REST_API_BASE_URL", c.value);
        testsupport::ScopedEnv web("WEB_APP_BASE_URL", c.value);
        testsupport::ScopedLogCapture logs;
        EXPECT_EQ(BackendConfig::restAPIURL().has_value(), c.accepted) << c.value;
        EXPECT_EQ(BackendConfig::webAppURL().has_value(), c.accepted) << c.value;
        // The log message is expected only for values that parse as a URL but break the rule.
        if (!c.accepted && platform::URL::parse(c.value)) {
            EXPECT_TRUE(logs.contains("REST_API_BASE_URL is not an https URL")) << c.value;
        }
    }
}

// The distribution manifest may also lie on this machine; every other service stays on https.
TEST(BackendConfig, TheManifestMayBeAFileURL) {
    struct Case {
        const char* value;
        const char* manifest;  // null: not configured
        const char* modelBase;
    };
    // A file URL passes with an empty host, but not with a host name or a backslash in it. Percent
    // escapes such as %20 survive unchanged in both the manifest and the derived model URL.
    const Case cases[] = {
        {"file:///srv/dist/manifest.json", "file:///srv/dist/manifest.json", "file:///srv/dist/models/gliner"},
        {"file:///srv/My%20Dist/manifest.json", "file:///srv/My%20Dist/manifest.json", "file:///srv/My%20Dist/models/gliner"},
        {"https://dist.example.com/m.json", "https://dist.example.com/m.json", "https://dist.example.com/models/gliner"},
        {"http://dist.example.com/m.json", nullptr, nullptr},
        {"file://dist.example.com/m.json", nullptr, nullptr},
        {"file:///srv\\dist/m.json", nullptr, nullptr},
        {"ftp:///srv/m.json", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        testsupport::ScopedEnv manifest("MACOS_MANIFEST_URL", c.value);
        auto url = BackendConfig::manifestURL();
        ASSERT_EQ(url.has_value(), c.manifest != nullptr);
        // A refused manifest has no URL to compare, so the null strings in those rows are never
        // used.
        if (!url) continue;
        EXPECT_EQ(url->string(), c.manifest);
        EXPECT_EQ(BackendConfig::modelBaseURL()->string(), c.modelBase);
    }
}

}  // namespace backend_client_test
