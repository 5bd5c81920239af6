// Sign-in races against a loopback backend: the user's latest action (a sign-out, a new sign-in, a
// later callback) wins over a code exchange that answers late.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>

#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/context/MailContextProvider.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/testing/MockClock.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestSupport.hpp"

namespace sign_in_race_test {

using namespace marlow::account;
using platform::URL;
using testsupport::Gate;
using testsupport::LoopbackServer;
using Json = nlohmann::json;

namespace {

class RaceTokenStore final : public TokenStore {
public:
    std::optional<std::string> token;
    bool save(const std::string& t) override {
        token = t;
        return true;
    }
    TokenRead read() const override { return token ? TokenRead::token(*token) : TokenRead::absent(); }
    void clear() override { token.reset(); }
};

// The same deterministic bytes the session draws, so a test knows each attempt's state.
platform::Crypto::RandomSource raceRandom() {
    auto next = std::make_shared<std::uint8_t>(0);
    return [next](std::span<std::uint8_t> out) {
        for (auto& b : out) b = (*next)++;
        return true;
    };
}

PKCE::Pair racePair(int n) {
    auto random = raceRandom();
    std::optional<PKCE::Pair> pair;
    for (int i = 0; i <= n; ++i) pair = PKCE::make(random);
    return *pair;
}

// What the user does, and when each attempt's exchange answers. Attempts are named by the order of
// their sign-in: 'A' is the first, 'B' the second.
enum class Act { signIn, callbackA, callbackB, signOut, answerA, answerB };

struct RaceCase {
    const char* name;
    std::vector<Act> acts;
    int statusA = 200;
    int statusB = 200;
    bool signedIn = false;
    std::optional<std::string> storedToken;
    std::optional<std::string> accessToken;
    std::optional<SignInFailure> shown;
};

struct SignInRace : ::testing::Test {
    LoopbackServer server;
    std::shared_ptr<platform::MainQueue> main = std::make_shared<platform::MainQueue>();
    std::shared_ptr<platform::HttpSession> http = std::make_shared<platform::HttpSession>();
    std::shared_ptr<platform::MockClock> clock = std::make_shared<platform::MockClock>();
    platform::NotificationCenter center;
    testsupport::ScopedLogCapture logs;

    void SetUp() override {
        server.reply("GET", "/api/user/me", {200, R"({"email":"ada@example.com","firstName":"Ada","lastName":"Lovelace"})"});
        server.reply("GET", "/api/legal/status", {200, R"({"upToDate":true})"});
        server.reply("POST", "/api/user/logout", {200, "{}"});
        marlow::context::MailContextProvider::setSignedInEmail(std::nullopt);
    }

    std::shared_ptr<AuthSession> makeSession(std::shared_ptr<RaceTokenStore> store) {
        AuthSession::Options options;
        options.baseURL = URL::parse(server.url("/api"));
        options.tokenStore = std::move(store);
        options.http = http;
        options.webAppURL = URL::parse("https://app.example.com/web");
        options.openURL = [](const URL&) {};
        options.mainRunner = main;
        options.clock = clock;
        options.random = raceRandom();
        options.fullUserName = [] { return std::string("Ada Lovelace"); };
        options.notifications = &center;
        return AuthSession::make(std::move(options));
    }
};

std::string raceTokens(char attempt) {
    const std::string n(1, attempt);
    return Json{{"userId", "user-" + n},
                {"accessToken", "access-" + n},
                {"accessTokenExpiry", "2030-01-01T00:00:00Z"},
                {"refreshToken", "refresh-" + n},
                {"refreshTokenExpiry", "2031-01-01T00:00:00Z"}}
        .dump();
}

}  // namespace

TEST_F(SignInRace, TheLatestUserActionWins) {
    using enum Act;
    const auto failed = SignInFailure::exchangeFailed;
    const std::vector<RaceCase> cases = {
        {"sign-out during the exchange", {signIn, callbackA, signOut, answerA}, 200, 200, false, std::nullopt, std::nullopt, std::nullopt},
        {"sign-out during a refused exchange", {signIn, callbackA, signOut, answerA}, 400, 200, false, std::nullopt, std::nullopt, std::nullopt},
        {"a new sign-in during the exchange", {signIn, callbackA, signIn, answerA}, 200, 200, false, std::nullopt, std::nullopt, std::nullopt},
        {"newer attempt answers first", {signIn, signIn, callbackA, callbackB, answerB, answerA}, 200, 200, true, "refresh-B", "access-B", std::nullopt},
        {"older attempt answers first", {signIn, signIn, callbackA, callbackB, answerA, answerB}, 200, 200, true, "refresh-B", "access-B", std::nullopt},
        {"late refusal over a signed-in session", {signIn, signIn, callbackA, callbackB, answerB, answerA}, 400, 200, true, "refresh-B", "access-B", std::nullopt},
        {"late success after the latest refusal", {signIn, signIn, callbackA, callbackB, answerB, answerA}, 200, 400, false, std::nullopt, std::nullopt, failed},
        {"the only exchange answers", {signIn, callbackA, answerA}, 200, 200, true, "refresh-A", "access-A", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each exchange is held until the case lets it answer.
        struct Held {
            Gate gate;
            int status = 200;
        };
        std::map<char, std::shared_ptr<Held>> held{{'A', std::make_shared<Held>()}, {'B', std::make_shared<Held>()}};
        held['A']->status = c.statusA;
        held['B']->status = c.statusB;
        server.route("POST", "/api/auth/extension/token", [held](const LoopbackServer::Request& request) {
            const std::string code = Json::parse(request.body).value("code", "");
            const char attempt = code == "code-B" ? 'B' : 'A';
            auto& h = *held.at(attempt);
            h.gate.wait();
            return LoopbackServer::Reply{h.status, h.status == 200 ? raceTokens(attempt) : "{}"};
        });
        marlow::context::MailContextProvider::setSignedInEmail(std::nullopt);
        auto store = std::make_shared<RaceTokenStore>();
        auto session = makeSession(store);
        std::map<char, bool> answered{{'A', false}, {'B', false}};
        auto callback = [&](char attempt) {
            const int n = attempt == 'B' ? 1 : 0;
            const auto url = URL::parse("marlow://auth?code=code-" + std::string(1, attempt) + "&state=" + racePair(n).state);
            session->handleCallbackURL(*url, [&answered, attempt] { answered[attempt] = true; });
            // The exchange has reached the backend before the user's next action.
            ASSERT_TRUE(testsupport::waitUntil([&] { return held[attempt]->gate.reached() == 1; }));
        };
        auto answer = [&](char attempt) {
            held[attempt]->gate.open();
            ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return answered[attempt]; }));
        };
        for (Act act : c.acts) {
            switch (act) {
                case signIn:
                    session->signIn();
                    break;
                case callbackA: callback('A'); break;
                case callbackB: callback('B'); break;
                case signOut: {
                    bool out = false;
                    session->signOut([&] { out = true; });
                    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return out; }));
                    break;
                }
                case answerA: answer('A'); break;
                case answerB: answer('B'); break;
            }
        }
        EXPECT_EQ(session->isSignedIn(), c.signedIn);
        EXPECT_EQ(store->token, c.storedToken);
        EXPECT_EQ(session->currentAccessToken(), c.accessToken);
        EXPECT_EQ(session->hasStoredSession(), c.storedToken.has_value());
        EXPECT_EQ(session->signInFailure(), c.shown);
        EXPECT_FALSE(session->sessionExpired());
        if (!c.signedIn) {
            EXPECT_FALSE(session->email());
            EXPECT_FALSE(marlow::context::MailContextProvider::signedInEmail());
        }
        // Open gates left by a failed case never hold the next one.
        for (auto& [_, h] : held) h->gate.open();
    }
}

}  // namespace sign_in_race_test
