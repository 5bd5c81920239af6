// A token from the backend goes into header lines ("Authorization: Bearer ...") and into the token
// store. One carrying a line break or another control character is refused as a bad reply: it is
// never adopted, never stored and never sent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/account/BackendClient.hpp"
#include "MarlowCore/account/TokenStore.hpp"
#include "MarlowCore/context/GenericWebsiteAuthorship.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/testing/MockClock.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace token_control_character_tests {

using marlow::account::AuthSession;
using marlow::account::BackendClient;
using marlow::account::BackendError;
using marlow::account::BackendResult;
using marlow::account::BackendTokens;
using marlow::account::TokenRead;
using testsupport::LoopbackServer;
using JsonDoc = nlohmann::json;

std::string tokenReply(const std::string& access, const std::string& refresh) {
    return JsonDoc{{"userId", "user-1"},
                   {"accessToken", access},
                   {"accessTokenExpiry", "2030-01-01T00:00:00Z"},
                   {"refreshToken", refresh},
                   {"refreshTokenExpiry", "2031-01-01T00:00:00Z"}}
        .dump();
}

struct Tainted {
    const char* name;
    std::string access;
    std::string refresh;
};

const Tainted taintedCases[] = {
    {"CrLfInTheAccessToken", "acc\r\nX-Injected: yes", "refresh-1"},
    {"LfInTheAccessToken", "acc\nX-Injected: yes", "refresh-1"},
    {"NulInTheAccessToken", std::string("acc\0tail", 8), "refresh-1"},
    {"TabInTheAccessToken", "acc\tmore", "refresh-1"},
    {"DeleteInTheAccessToken", "acc\x7f", "refresh-1"},
    {"NextLineInTheAccessToken", "acc\xc2\x85X-Injected: yes", "refresh-1"},
    {"CrLfInTheRefreshToken", "access-1", "ref\r\nX-Injected: yes"},
};

class TaintedTokens : public ::testing::TestWithParam<Tainted> {
protected:
    LoopbackServer server;
    std::shared_ptr<platform::MainQueue> main = std::make_shared<platform::MainQueue>();
    std::shared_ptr<platform::HttpSession> http = std::make_shared<platform::HttpSession>();
};

TEST_P(TaintedTokens, AreABadResponseOfTheClient) {
    server.reply("POST", "/api/user/refresh-token", {200, tokenReply(GetParam().access, GetParam().refresh)});
    BackendClient client(*platform::URL::parse(server.url("/api")), http, main);
    std::optional<BackendResult<BackendTokens>> result;
    client.refresh("refresh-0", [&](BackendResult<BackendTokens> r) { result = std::move(r); });
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return result.has_value(); }));
    ASSERT_FALSE(*result);
    EXPECT_TRUE(marlow::account::isBackendError(result->error(), BackendError::Kind::badResponse));
}

class MemoryStore final : public marlow::account::TokenStore {
public:
    std::optional<std::string> token;
    bool save(const std::string& t) override {
        token = t;
        return true;
    }
    TokenRead read() const override { return token ? TokenRead::token(*token) : TokenRead::absent(); }
    void clear() override { token.reset(); }
};

// Through the session: neither restore nor sign-in adopts the tokens, so no request carries them.
TEST_P(TaintedTokens, NeverSignInAndNeverReachTheProfileRequest) {
    const std::string reply = tokenReply(GetParam().access, GetParam().refresh);
    server.reply("POST", "/api/user/refresh-token", {200, reply});
    server.reply("POST", "/api/auth/extension/token", {200, reply});
    server.reply("GET", "/api/user/me", {200, R"({"email":"ada@example.com"})"});
    server.reply("GET", "/api/legal/status", {200, R"({"upToDate":true})"});
    auto store = std::make_shared<MemoryStore>();
    store->token = "refresh-0";
    platform::NotificationCenter center;
    auto defaults = platform::UserDefaults::inMemory();
    AuthSession::Options options;
    options.baseURL = platform::URL::parse(server.url("/api"));
    options.tokenStore = store;
    options.http = http;
    options.webAppURL = platform::URL::parse("https://app.example.com/web");
    options.openURL = [](const platform::URL&) {};
    options.mainRunner = main;
    options.clock = std::make_shared<platform::MockClock>();
    options.fullUserName = [] { return std::string("Ada Lovelace"); };
    options.notifications = &center;
    options.signedInIdentities = std::make_shared<marlow::context::SignedInIdentityStore>(*defaults);
    options.websiteAuthorship = std::make_shared<marlow::context::GenericWebsiteAuthorship>();
    auto session = AuthSession::make(std::move(options));

    bool restored = false;
    session->restore([&] { restored = true; });
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return restored; }));
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_FALSE(session->currentAccessToken());
    EXPECT_EQ(store->token, "refresh-0") << "a bad reply is an outage: the stored token stays, the new one is not stored";

    bool completed = false;
    session->completeSignIn("the-code", "the-verifier", [&] { completed = true; });
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return completed; }));
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_EQ(store->token, "refresh-0");

    EXPECT_EQ(server.count("/api/user/me"), 0u);
    EXPECT_EQ(server.count("/api/legal/status"), 0u);
    for (const auto& request : server.requests()) EXPECT_FALSE(request.header("x-injected")) << request.path;
}

INSTANTIATE_TEST_SUITE_P(Cases, TaintedTokens, ::testing::ValuesIn(taintedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TokenCharacters, PrintableAndNonAsciiTokensAreKept) {
    LoopbackServer server;
    auto main = std::make_shared<platform::MainQueue>();
    auto http = std::make_shared<platform::HttpSession>();
    server.reply("POST", "/api/user/refresh-token", {200, tokenReply("eyJ.a-b_c~d+/= caf\xc3\xa9", "r.e~f")});
    BackendClient client(*platform::URL::parse(server.url("/api")), http, main);
    std::optional<BackendResult<BackendTokens>> result;
    client.refresh("refresh-0", [&](BackendResult<BackendTokens> r) { result = std::move(r); });
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return result.has_value(); }));
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->accessToken, "eyJ.a-b_c~d+/= caf\xc3\xa9");
    EXPECT_EQ((*result)->refreshToken, "r.e~f");
}

}  // namespace token_control_character_tests
