// A rotated refresh token that the store cannot save (a full disk) stays in memory, is used for
// the next refresh and is saved again once the store takes it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/account/FileTokenStore.hpp"
#include "MarlowCore/context/MailContextProvider.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/Runners.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestSupport.hpp"

namespace token_save_failure_tests {

using namespace marlow;
using namespace marlow::account;
using namespace marlow::context;

using testsupport::LoopbackServer;

namespace {

// A store whose saves fail (as on a full disk) until told otherwise; the old token stays.
class FlakyTokenStore final : public TokenStore {
public:
    std::optional<std::string> token;
    bool failSaves = false;
    int saves = 0;
    bool save(const std::string& t) override {
        ++saves;
        if (failSaves) return false;
        token = t;
        return true;
    }
    TokenRead read() const override { return token ? TokenRead::token(*token) : TokenRead::absent(); }
    void clear() override { token.reset(); }
};

std::string tokensJSON(int n) {
    return nlohmann::json{{"userId", "user-1"},
                          {"accessToken", "access-" + std::to_string(n)},
                          {"accessTokenExpiry", "2030-01-01T00:00:00Z"},
                          {"refreshToken", "refresh-" + std::to_string(n)},
                          {"refreshTokenExpiry", "2031-01-01T00:00:00Z"}}
        .dump();
}

}  // namespace

TEST(TokenSaveFailure, FileStoreReportsAFailedSaveAndKeepsTheOldToken) {
    testsupport::TempDir dir;
    FileTokenStore store(dir / "refresh-token");
    ASSERT_TRUE(store.save("old"));
    // The folder cannot take a new file: the save fails as it would on a full disk.
    FileTokenStore blocked(dir / "refresh-token" / "inside-a-file");
    testsupport::ScopedLogCapture capture;
    EXPECT_FALSE(blocked.save("new"));
    EXPECT_TRUE(capture.contains("token file save failed"));
    EXPECT_FALSE(capture.contains("new"));
    EXPECT_EQ(store.load(), "old");
}

TEST(TokenSaveFailure, TheSessionKeepsTheRotatedTokenAndSavesItLater) {
    LoopbackServer server;
    int issued = 0;
    server.route("POST", "/api/user/refresh-token",
                 [&](const LoopbackServer::Request&) { return LoopbackServer::Reply{200, tokensJSON(++issued)}; });
    server.reply("GET", "/api/user/me", {200, R"({"email":"ada@example.com"})"});
    server.reply("GET", "/api/legal/status", {200, R"({"upToDate":true})"});
    MailContextProvider::setSignedInEmail(std::nullopt);
    auto clock = std::make_shared<platform::MockClock>();
    auto main = std::make_shared<platform::MainQueue>(clock);
    auto http = std::make_shared<platform::HttpSession>();
    platform::NotificationCenter center;
    auto store = std::make_shared<FlakyTokenStore>();
    store->token = "refresh-0";
    store->failSaves = true;

    AuthSession::Options options;
    options.baseURL = platform::URL::parse(server.url("/api"));
    options.tokenStore = store;
    options.http = http;
    options.mainRunner = main;
    options.clock = clock;
    options.notifications = &center;
    options.openURL = [](const platform::URL&) {};
    options.fullUserName = [] { return std::string("Ada"); };
    auto session = AuthSession::make(std::move(options));

    testsupport::ScopedLogCapture capture;
    bool restored = false;
    session->restore([&] { restored = true; });
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return restored; }));
    ASSERT_TRUE(session->isSignedIn());
    EXPECT_EQ(store->token, "refresh-0");  // the save failed
    EXPECT_TRUE(capture.contains("refresh token not saved; keeping it in memory and retrying"));

    // The next refresh uses the token the backend issued last, not the stale stored one.
    std::optional<std::optional<std::string>> bearer;
    session->accessToken(true, [&](std::optional<std::string> t) { bearer = std::move(t); });
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return bearer.has_value(); }));
    EXPECT_EQ(*bearer, "access-2");
    auto refreshes = server.requestsTo("/api/user/refresh-token");
    ASSERT_EQ(refreshes.size(), 2u);
    EXPECT_NE(refreshes[1].body.find("refresh-1"), std::string::npos) << refreshes[1].body;

    // Once the store takes it again, the retry saves the newest token.
    store->failSaves = false;
    const int savesBefore = store->saves;
    clock->advance(platform::Seconds(31));
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return store->saves > savesBefore; }));
    EXPECT_EQ(store->token, "refresh-2");
    EXPECT_TRUE(session->isSignedIn());
}

}  // namespace token_save_failure_tests
