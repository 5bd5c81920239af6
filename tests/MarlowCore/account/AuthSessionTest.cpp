/*
 * Drives AuthSession through restore, refresh, sign-in, sign-out and account deletion over real
 * HTTP to a loopback server. The fixture supplies an in-memory token store, a mock clock, a
 * counting random source and a main queue; completions arrive on that queue, so a test must pump
 * it until the callback has run. Scripted routes issue numbered tokens, which lets a test tell by
 * the number which refresh a bearer came from, and gates hold a reply back so that something else
 * can happen first. Separate tests cover PKCE pairs and the dependencies a session cannot be made
 * without.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/context/GenericWebsiteAuthorship.hpp"
#include "MarlowCore/context/MailContextProvider.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestSupport.hpp"
#include "platform/testing/MockClock.hpp"

namespace auth_session_test {

using namespace marlow;
using namespace marlow::account;
using namespace marlow::context;

using platform::Seconds;
using platform::URL;
using testsupport::Gate;
using testsupport::LoopbackServer;
using Json = nlohmann::json;

namespace {

// The fields are public so that a test can plant a token or look at what the session stored.
// Setting unreadable affects reads alone: the token stays in place, which separates "cannot be
// read now" from "there is none".
class MemoryTokenStore final : public TokenStore {
public:
    std::optional<std::string> token;
    bool unreadable = false;
    bool save(const std::string& t) override {
        token = t;
        return true;
    }
    TokenRead read() const override {
        // The unreadable flag is checked first, so a store that holds a token and one that holds
        // none look the same while it is set.
        if (unreadable) return TokenRead::unavailable();
        return token ? TokenRead::token(*token) : TokenRead::absent();
    }
    void clear() override { token.reset(); }
};

// The number marks the generation: tokensJSON(2) carries "access-2" and "refresh-2". The user and
// both expiry times are the same in each generation.
std::string tokensJSON(int n) {
    return Json{{"userId", "user-1"},
                {"accessToken", "access-" + std::to_string(n)},
                {"accessTokenExpiry", "2030-01-01T00:00:00Z"},
                {"refreshToken", "refresh-" + std::to_string(n)},
                {"refreshTokenExpiry", "2031-01-01T00:00:00Z"}}
        .dump();
}

// Deterministic "random" bytes: 0, 1, 2, ... across draws.
platform::Crypto::RandomSource countingRandom() {
    // The counter sits behind a shared pointer so that copies of the returned function continue
    // one sequence instead of each restarting at 0. A new call to countingRandom() does start
    // again at 0, which is what lets a test recompute the bytes a session drew.
    auto next = std::make_shared<std::uint8_t>(0);
    return [next](std::span<std::uint8_t> out) {
        for (auto& b : out) b = (*next)++;
        return true;
    };
}

// Common ground for the session tests. Sessions made here share the store, clock, queue and
// notification centre, so a second session sees the token the first one left. Replies and stored
// tokens can be changed before session() first builds the session under test.
class AuthSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter is raised before use, so the first refresh of a test answers "access-1" and
        // "refresh-1". The code exchange below draws from the same counter.
        server.route("POST", "/api/user/refresh-token", [this](const LoopbackServer::Request&) {
            return LoopbackServer::Reply{200, tokensJSON(++issued)};
        });
        server.route("POST", "/api/auth/extension/token", [this](const LoopbackServer::Request&) {
            return LoopbackServer::Reply{200, tokensJSON(++issued)};
        });
        server.reply("GET", "/api/user/me", {200, R"({"email":"ada@example.com","firstName":"Ada","lastName":"Lovelace"})"});
        server.reply("GET", "/api/legal/status", {200, R"({"upToDate":true})"});
        server.reply("POST", "/api/user/logout", {200, "{}"});
        server.reply("DELETE", "/api/user", {204, ""});
        observer = center.addObserver(AuthSession::didChangeNotification, [this](const platform::Notification&) { ++notifications; });
        // The email is process-wide, so a value left by an earlier test would otherwise leak into
        // this one.
        MailContextProvider::setSignedInEmail(std::nullopt);
    }

    // Passing no base URL gives a session without a backend client, and no web URL one that cannot
    // open web pages. Each session gets its own counting source, so its first sign-in always draws
    // from byte 0.
    std::shared_ptr<AuthSession> makeSession(std::optional<URL> base, std::optional<URL> web) {
        AuthSession::Options options;
        options.baseURL = std::move(base);
        options.tokenStore = store;
        options.http = http;
        options.webAppURL = std::move(web);
        options.openURL = [this](const URL& url) { opened.push_back(url); };
        options.mainRunner = main;
        options.clock = clock;
        options.random = countingRandom();
        options.fullUserName = [this] { return fullName; };
        options.notifications = &center;
        options.signedInIdentities = identities;
        options.websiteAuthorship = authorship;
        auto s = AuthSession::make(std::move(options));
        // The count goes up before the hook runs, so a hook already sees its own announcement
        // included in changes.
        s->onChange = [this] {
            ++changes;
            if (onChangeHook) onChangeHook();
        };
        return s;
    }
    // Built on first use. After session_.reset() the next call makes a new session over the same
    // store and server, much like a relaunch of the app.
    AuthSession& session() {
        if (!session_) session_ = makeSession(URL::parse(server.url("/api")), URL::parse("https://app.example.com/web"));
        return *session_;
    }

    // Turns an asynchronous operation into a blocking step: it starts the operation, then pumps
    // the main queue until the completion has run. A failed assertion returns from this helper but
    // not from the calling test.
    void run(const std::function<void(AuthSession::Done)>& operation) {
        bool done = false;
        operation([&] { done = true; });
        ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return done; }));
    }
    std::optional<std::string> token(bool force, AuthSession& s) {
        // Two layers of optional: the outer one tells whether the callback has run, the inner one
        // is its answer, which may itself be "no token". Flattening them while waiting would make
        // an answer of no token look like no answer.
        std::optional<std::optional<std::string>> out;
        s.accessToken(force, [&](std::optional<std::string> t) { out = std::move(t); });
        EXPECT_TRUE(testsupport::pumpUntil(main, [&] { return out.has_value(); }));
        return out.value_or(std::nullopt);
    }
    std::optional<std::string> token(bool force) { return token(force, session()); }
    // Signs in without the web login by planting "refresh-0" and letting restore exchange it. This
    // costs one refresh request, so with the counter at 0 the session ends up holding "access-1"
    // and the store "refresh-1".
    void signInByRestore() {
        store->token = "refresh-0";
        run([&](auto done) { session().restore(done); });
        ASSERT_TRUE(session().isSignedIn());
    }
    std::expected<void, BackendFailure> deleteAccount(AuthSession& s) {
        std::optional<std::expected<void, BackendFailure>> out;
        s.deleteAccount("ada@example.com", [&](std::expected<void, BackendFailure> r) { out = std::move(r); });
        EXPECT_TRUE(testsupport::pumpUntil(main, [&] { return out.has_value(); }));
        // The fallback is reached when the callback never came, which the expectation above has by
        // then already reported.
        return out.value_or(std::unexpected(BackendFailure(BackendError::badResponse())));
    }

    LoopbackServer server;
    std::shared_ptr<platform::MainQueue> main = std::make_shared<platform::MainQueue>();
    std::shared_ptr<platform::HttpSession> http = std::make_shared<platform::HttpSession>();
    std::shared_ptr<platform::MockClock> clock = std::make_shared<platform::MockClock>();
    platform::NotificationCenter center;
    std::shared_ptr<MemoryTokenStore> store = std::make_shared<MemoryTokenStore>();
    std::shared_ptr<platform::UserDefaults> identityDefaults = platform::UserDefaults::inMemory();
    std::shared_ptr<SignedInIdentityStore> identities = std::make_shared<SignedInIdentityStore>(*identityDefaults);
    std::shared_ptr<GenericWebsiteAuthorship> authorship = std::make_shared<GenericWebsiteAuthorship>();
    std::vector<URL> opened;
    std::string fullName = "Grace Brewster Hopper";
    int changes = 0;
    int notifications = 0;
    std::function<void()> onChangeHook;
    platform::NotificationCenter::Token observer;
    // Raised inside server handlers, which run off the test's own thread: a handler can sit
    // blocked in a gate while the test goes on. Hence the atomic.
    std::atomic<int> issued{0};
    testsupport::ScopedLogCapture logs;
    // Declared last, so this reference is dropped first on teardown, while the notification centre
    // that the session was given by plain address still exists.
    std::shared_ptr<AuthSession> session_;
};

}  // namespace

TEST_F(AuthSessionTest, RestoreRefreshesAdoptsLoadsTheProfileAndChecksConsent) {
    store->token = "refresh-0";
    run([&](auto done) { session().restore(done); });

    EXPECT_TRUE(session().isSignedIn());
    EXPECT_TRUE(session().hasStoredSession());
    EXPECT_FALSE(session().sessionExpired());
    EXPECT_EQ(session().userId(), "user-1");
    EXPECT_EQ(session().currentAccessToken(), "access-1");
    // The refresh answer replaces the stored token as well as the bearer. Had "refresh-0" been
    // kept, the next launch would present a token that has already been exchanged.
    EXPECT_EQ(store->token, "refresh-1");
    EXPECT_EQ(session().email(), "ada@example.com");
    EXPECT_EQ(MailContextProvider::signedInEmail(), "ada@example.com");
    EXPECT_EQ(session().firstName(), "Ada");
    EXPECT_FALSE(session().needsLegalConsent());
    auto requests = server.requests();
    // The order matters as much as the count: the profile request carries the new bearer, so it
    // cannot go out before the refresh has been answered.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/api/user/refresh-token");
    EXPECT_EQ(Json::parse(requests[0].body), (Json{{"refreshToken", "refresh-0"}}));
    EXPECT_EQ(requests[1].path, "/api/user/me");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer access-1");
    EXPECT_EQ(requests[2].path, "/api/legal/status");
    EXPECT_EQ(changes, 2);  // the profile, then the consent check
    EXPECT_EQ(notifications, changes);
    EXPECT_TRUE(logs.contains("session restored"));
    // No captured line may carry a bearer or the token that was sent. The second search names
    // "refresh-0" in full because a bare "refresh-" would also match the endpoint name
    // "refresh-token".
    for (const auto& m : logs.sink().messages()) {
        EXPECT_EQ(m.find("access-"), std::string::npos) << m;
        EXPECT_EQ(m.find("refresh-0"), std::string::npos) << m;
    }
}

// An empty store is an ordinary signed-out launch: nothing is sent, and since nothing changed,
// nothing is announced.
TEST_F(AuthSessionTest, RestoreWithoutStoredTokenIsSignedOutQuietly) {
    run([&](auto done) { session().restore(done); });
    EXPECT_FALSE(session().isSignedIn());
    EXPECT_FALSE(session().hasStoredSession());
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(logs.contains("restore: no stored session"));
}

// A store that cannot be read says nothing about whether a token exists. The session therefore
// reports a stored session while not signed in, announces that once, and leaves the token alone
// for a later retry.
TEST_F(AuthSessionTest, UnreadableStoreAtLaunchIsAWaitingSessionNotASignedOutOne) {
    store->token = "refresh-0";
    store->unreadable = true;
    run([&](auto done) { session().restore(done); });
    EXPECT_FALSE(session().isSignedIn());
    EXPECT_TRUE(session().hasStoredSession());
    EXPECT_FALSE(session().sessionExpired());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(store->token, "refresh-0");

    // Still unreadable: nothing happens; once readable, the retry brings the session back.
    run([&](auto done) { session().retryRestoreIfSignedOut(done); });
    EXPECT_TRUE(server.requests().empty());
    store->unreadable = false;
    // The clock has not moved since the previous retry, yet this one goes through: a retry that
    // could not read the store does not start the waiting interval between attempts.
    run([&](auto done) { session().retryRestoreIfSignedOut(done); });
    EXPECT_TRUE(session().isSignedIn());

    // Readable but empty after all: the session says so.
    auto other = makeSession(URL::parse(server.url("/api")), std::nullopt);
    // The other session shares this store, so removing the token here sets up the case where the
    // first read fails and the next one finds nothing.
    store->token.reset();
    store->unreadable = true;
    run([&](auto done) { other->restore(done); });
    EXPECT_TRUE(other->hasStoredSession());
    store->unreadable = false;
    run([&](auto done) { other->retryRestoreIfSignedOut(done); });
    // The earlier "stored session" was an assumption, and a successful read that finds nothing
    // withdraws it.
    EXPECT_FALSE(other->hasStoredSession());
}

TEST_F(AuthSessionTest, RefreshIfStaleRefreshesOnlyASessionOlderThanTheAge) {
    signInByRestore();
    ASSERT_EQ(server.count("/api/user/refresh-token"), 1u);
    // The session was refreshed at this very clock reading, so its age is 0 s against a limit of
    // 60 s and no request goes out.
    run([&](auto done) { session().refreshIfStale(platform::Seconds(60), done); });
    EXPECT_EQ(server.count("/api/user/refresh-token"), 1u);
    // At 61 s the age is over the limit, so the count goes from 1 to 2. That refresh also restarts
    // the age, which the next step relies on.
    clock->advance(platform::Seconds(61));
    run([&](auto done) { session().refreshIfStale(platform::Seconds(60), done); });
    EXPECT_EQ(server.count("/api/user/refresh-token"), 2u);
    // Absent means the session's own age: 60 s.
    clock->advance(platform::Seconds(59));
    // The age is 59 s when measured from the second refresh. Measured from the restore it would be
    // 120 s and would trigger a third request.
    run([&](auto done) { session().refreshIfStale(std::nullopt, done); });
    EXPECT_EQ(server.count("/api/user/refresh-token"), 2u);
    EXPECT_TRUE(session().canKeepAssistantSession());
}

// The limit of 0 s and the token in the store leave just one thing to hold the request back: the
// session has not been restored.
TEST_F(AuthSessionTest, RefreshIfStaleSendsNothingWhileSignedOut) {
    store->token = "refresh-0";
    run([&](auto done) { session().refreshIfStale(platform::Seconds(0), done); });
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(session().canKeepAssistantSession());
}

// Three forced calls made while one refresh is in flight must join it. Were each to send its own
// request, they would all present the same stored token, although the first answer replaces it.
TEST_F(AuthSessionTest, ConcurrentForcedRefreshesShareOneRequest) {
    signInByRestore();
    Gate gate;
    server.route("POST", "/api/user/refresh-token", [&](const LoopbackServer::Request&) {
        gate.wait();
        return LoopbackServer::Reply{200, tokensJSON(++issued)};
    });
    std::vector<std::optional<std::string>> results;
    for (int i = 0; i < 3; ++i) session().accessToken(true, [&](std::optional<std::string> t) { results.push_back(t); });
    // One handler has now reached the gate and is held there, so the shared refresh is certainly
    // in flight and unanswered.
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.reached() == 1; }));
    // Running everything that is queued shows that no caller is answered early, for instance with
    // the old bearer "access-1".
    main->runUntilIdle();
    EXPECT_TRUE(results.empty());
    gate.open();
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return results.size() == 3; }));
    for (const auto& r : results) EXPECT_EQ(r, "access-2");
    EXPECT_EQ(server.count("/api/user/refresh-token"), 2u);  // the restore and one shared refresh
    EXPECT_EQ(token(false), "access-2");
}

// A 401 or 403 to the refresh ends the session. Server errors, other statuses and an answer that
// lacks tokens count as passing trouble: the session survives, and even a forced call gets the old
// bearer back.
TEST_F(AuthSessionTest, OnlyARefusalOfTheStoredTokenEndsTheSession) {
    struct Case {
        int status;
        std::string body;
        bool expires;
        std::string line;
    };
    const Case cases[] = {
        {401, "{}", true, "refresh token rejected; marking session expired"},
        {403, "{}", true, "refresh refused for this account; marking session expired"},
        {500, "{}", false, "session refresh failed (transient); keeping session: backend error: HTTP 500"},
        {404, "{}", false, "session refresh failed (transient); keeping session: backend error: HTTP 404"},
        {200, R"({"userId":"u"})", false, "session refresh failed (transient); keeping session: backend error: bad response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        session_.reset();
        signInByRestore();
        // Replaced after the restore, which needs a working refresh; from here on the refresh gets
        // this case's answer.
        server.reply("POST", "/api/user/refresh-token", {c.status, c.body});
        const int before = changes;
        auto bearer = token(true);
        // Captured lines pile up across the cases, but each expected line is distinct, so an
        // earlier case cannot satisfy a later one.
        EXPECT_TRUE(logs.contains(c.line));
        if (c.expires) {
            // Expiry wipes the stored token, the profile and the process-wide email together, with
            // a single announcement. sessionExpired() is what tells this state from an ordinary
            // sign-out.
            EXPECT_EQ(bearer, std::nullopt);
            EXPECT_FALSE(session().isSignedIn());
            EXPECT_TRUE(session().sessionExpired());
            EXPECT_FALSE(session().hasStoredSession());
            EXPECT_FALSE(store->token);
            EXPECT_FALSE(session().email());
            EXPECT_FALSE(MailContextProvider::signedInEmail());
            EXPECT_EQ(changes, before + 1);
        } else {
            // The caller receives the bearer it already had, and the stored token is still the one
            // from the restore, so a later refresh can try again.
            EXPECT_EQ(bearer, "access-1");
            EXPECT_TRUE(session().isSignedIn());
            EXPECT_EQ(store->token, "refresh-1");
            EXPECT_EQ(changes, before);
        }
        // The next case begins with a restore, which needs a refresh that succeeds.
        server.route("POST", "/api/user/refresh-token", [this](const LoopbackServer::Request&) {
            return LoopbackServer::Reply{200, tokensJSON(++issued)};
        });
        // Setting the counter back makes the next restore yield "access-1" and "refresh-1" again,
        // the values the expectations name.
        issued = 0;
    }
}

// With no backend reachable there is no bearer, but the stored token has not been refused either.
// The session must stay restorable instead of sending the user back to the login page.
TEST_F(AuthSessionTest, NetworkOutageAtLaunchKeepsTheStoredSession) {
    auto offline = makeSession(URL::parse("http://127.0.0.1:1/api"), std::nullopt);
    store->token = "refresh-0";
    run([&](auto done) { offline->restore(done); });
    EXPECT_FALSE(offline->isSignedIn());
    EXPECT_TRUE(offline->hasStoredSession());
    EXPECT_FALSE(offline->sessionExpired());
    EXPECT_EQ(store->token, "refresh-0");
    EXPECT_TRUE(logs.contains("session refresh failed (transient); keeping session: Could not connect to the server."));
}

// An answer is judged against the state at the time it arrives, not at the time of the request.
// Each half holds the refresh reply at a gate, changes the state underneath, then lets the reply
// through.
TEST_F(AuthSessionTest, StaleRefreshOutcomesAreDropped) {
    Gate gate;
    std::atomic<int> status{200};
    server.route("POST", "/api/user/refresh-token", [&](const LoopbackServer::Request&) {
        gate.wait();
        return LoopbackServer::Reply{status.load(), status == 200 ? tokensJSON(++issued) : "{}"};
    });

    // A refresh that succeeds after a sign-out leaves the user signed out.
    store->token = "refresh-0";
    bool restored = false;
    session().restore([&] { restored = true; });
    // Signing out before the request has reached the server would not test a late answer, so the
    // test first waits for the handler to arrive.
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.reached() == 1; }));
    run([&](auto done) { session().signOut(done); });
    gate.open();
    // The completion of restore still runs although its result is discarded, so a caller waiting
    // for it is not left hanging.
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return restored; }));
    EXPECT_FALSE(session().isSignedIn());
    // Adopting the late answer would have written "refresh-1" back into the store and undone the
    // sign-out.
    EXPECT_FALSE(store->token);
    EXPECT_FALSE(session().currentAccessToken());

    // A 401 for a token that a new sign-in has replaced changes nothing.
    Gate second;
    server.route("POST", "/api/user/refresh-token", [&](const LoopbackServer::Request&) {
        second.wait();
        return LoopbackServer::Reply{401, "{}"};
    });
    store->token = "refresh-old";
    restored = false;
    session().restore([&] { restored = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return second.reached() == 1; }));
    // Stands for a new sign-in that stores its own token while the check of "refresh-old" is still
    // out.
    store->token = "refresh-new";
    second.open();
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return restored; }));
    // The refusal concerned "refresh-old". Applying it to whatever the store holds now would have
    // deleted the newer token.
    EXPECT_EQ(store->token, "refresh-new");
    EXPECT_FALSE(session().sessionExpired());
    EXPECT_FALSE(logs.contains("refresh token rejected"));
}

TEST_F(AuthSessionTest, RestoreRetriesAreSpacedByTheOutageInterval) {
    // A 503 counts as transient, so the stored token stays and there remains something to retry.
    server.reply("POST", "/api/user/refresh-token", {503, "{}"});
    store->token = "refresh-0";
    run([&](auto done) { session().restore(done); });
    ASSERT_EQ(server.count("/api/user/refresh-token"), 1u);

    auto retry = [&] { run([&](auto done) { session().retryRestoreIfSignedOut(done); }); };
    retry();  // the first retry always qualifies
    EXPECT_EQ(server.count("/api/user/refresh-token"), 2u);
    clock->advance(Seconds(10));
    retry();
    EXPECT_EQ(server.count("/api/user/refresh-token"), 2u);
    clock->advance(Seconds(20));  // exactly 30 s since the last start
    retry();
    EXPECT_EQ(server.count("/api/user/refresh-token"), 2u);
    // At 30.001 s the retry goes out, while at exactly 30 s it did not: the time since the last
    // attempt must be greater than the interval, not equal to it.
    clock->advance(Seconds(0.001));
    retry();
    EXPECT_EQ(server.count("/api/user/refresh-token"), 3u);

    server.route("POST", "/api/user/refresh-token", [this](const LoopbackServer::Request&) {
        return LoopbackServer::Reply{200, tokensJSON(++issued)};
    });
    // More than the interval has passed and the refresh now succeeds, so this fourth request signs
    // the session in.
    clock->advance(Seconds(31));
    retry();
    ASSERT_TRUE(session().isSignedIn());
    clock->advance(Seconds(31));
    retry();  // signed in: nothing to retry
    EXPECT_EQ(server.count("/api/user/refresh-token"), 4u);
}

// A forced call needs a stored token to exchange. Whether the store is empty or cannot be read,
// the caller gets the bearer in memory and the session goes on.
TEST_F(AuthSessionTest, AccessTokenWithoutStoredTokenSendsNothing) {
    signInByRestore();
    store->token.reset();
    const auto before = server.requests().size();
    EXPECT_EQ(token(true), "access-1");
    store->unreadable = true;
    EXPECT_EQ(token(true), "access-1");
    EXPECT_EQ(server.requests().size(), before);
}

// The restore has already fetched the profile, so loadEmailIfNeeded() sends nothing more. Signing
// out forgets the profile, and the next sign-in on the same session object has to fetch it anew.
TEST_F(AuthSessionTest, ProfileLoadsOncePerSession) {
    signInByRestore();
    ASSERT_EQ(server.count("/api/user/me"), 1u);
    run([&](auto done) { session().loadEmailIfNeeded(done); });
    EXPECT_EQ(server.count("/api/user/me"), 1u);
    run([&](auto done) { session().signOut(done); });
    EXPECT_FALSE(session().email());
    signInByRestore();
    EXPECT_EQ(server.count("/api/user/me"), 2u);
    EXPECT_EQ(session().email(), "ada@example.com");
}

TEST_F(AuthSessionTest, ProfileOfAnEndedSessionIsNotAdopted) {
    signInByRestore();
    run([&](auto done) { session().signOut(done); });
    // A sign-in whose profile request is still out when the user signs out again.
    Gate gate;
    server.route("GET", "/api/user/me", [&](const LoopbackServer::Request&) {
        gate.wait();
        return LoopbackServer::Reply{200, R"({"email":"old@example.com"})"};
    });
    store->token = "refresh-x";
    bool restored = false;
    session().restore([&] { restored = true; });
    // The queue has to be pumped here, not just waited on: the profile request follows from the
    // refresh answer, which is handled on the main queue.
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return gate.reached() == 1; }));
    run([&](auto done) { session().signOut(done); });
    gate.open();
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return restored; }));
    EXPECT_FALSE(session().email());
    EXPECT_FALSE(MailContextProvider::signedInEmail());
}

TEST_F(AuthSessionTest, OutstandingConsentAndFailedConsentCheck) {
    server.reply("GET", "/api/legal/status", {200, R"({"upToDate":false})"});
    signInByRestore();
    EXPECT_TRUE(session().needsLegalConsent());
    EXPECT_TRUE(logs.contains("legal consent outstanding; assistant gated off"));

    // Starts over with a new session, so that the consent flag seen below comes from the failed
    // check and not from the first half.
    session_.reset();
    server.reply("GET", "/api/legal/status", {500, "{}"});
    const int before = changes;
    signInByRestore();
    // A failed check is logged and does not count as outstanding consent, so trouble on that
    // endpoint does not gate the assistant off.
    EXPECT_FALSE(session().needsLegalConsent());
    EXPECT_TRUE(logs.contains("legal status fetch failed: backend error: HTTP 500"));
    EXPECT_EQ(changes, before + 2);  // the profile and the failed check both announce
}

TEST_F(AuthSessionTest, SignOutEndsTheSessionLocallyBeforeTellingTheBackend) {
    signInByRestore();
    // Both collections are filled first; otherwise finding them empty after the sign-out would
    // prove nothing.
    authorship->setAccounts({{"example.com", {"ada", clock->now()}}});
    authorship->setOwnTexts({{"example.com", {{"hello", clock->now()}}}});
    std::vector<std::pair<bool, std::size_t>> atAnnouncement;
    // Records, at the moment of the announcement, whether the session still counts as signed in
    // and how many logout requests the server has seen.
    onChangeHook = [&] { atAnnouncement.emplace_back(session().isSignedIn(), server.count("/api/user/logout")); };

    run([&](auto done) { session().signOut(done); });

    ASSERT_EQ(atAnnouncement.size(), 1u);
    // The pair (false, 0) fixes the order: observers learn of the sign-out before the backend has
    // been told.
    EXPECT_EQ(atAnnouncement[0], std::make_pair(false, std::size_t{0}));
    auto logout = server.requestsTo("/api/user/logout");
    ASSERT_EQ(logout.size(), 1u);
    // The request still carries the bearer and refresh token of the ended session, so both have to
    // be picked up before the local state is wiped.
    EXPECT_EQ(logout[0].header("authorization"), "Bearer access-1");
    EXPECT_EQ(Json::parse(logout[0].body), (Json{{"refreshToken", "refresh-1"}}));
    EXPECT_FALSE(session().isSignedIn());
    EXPECT_FALSE(session().hasStoredSession());
    EXPECT_FALSE(session().sessionExpired());
    EXPECT_FALSE(session().currentAccessToken());
    EXPECT_FALSE(session().userId());
    EXPECT_FALSE(store->token);
    EXPECT_FALSE(MailContextProvider::signedInEmail());
    EXPECT_TRUE(authorship->accounts().empty());
    EXPECT_TRUE(authorship->ownTexts().empty());
    EXPECT_TRUE(identities->entries().empty());
    // The identity map is stored empty rather than removed, so the key is still present after the
    // sign-out.
    EXPECT_TRUE(identityDefaults->dataForKey(SignedInIdentityStore::defaultsKey).has_value());
    EXPECT_TRUE(logs.contains("signed out"));
}

// Signing out must not depend on the backend. The first session never obtained a bearer because
// its server cannot be reached; the second has one, but its logout request is answered with a 500.
TEST_F(AuthSessionTest, SignOutWithoutBearerOrWithAFailingBackendStillSignsOut) {
    store->token = "refresh-0";
    auto offline = makeSession(URL::parse("http://127.0.0.1:1/api"), std::nullopt);
    run([&](auto done) { offline->restore(done); });
    run([&](auto done) { offline->signOut(done); });
    EXPECT_FALSE(offline->hasStoredSession());
    EXPECT_FALSE(store->token);

    signInByRestore();
    server.reply("POST", "/api/user/logout", {500, "{}"});
    run([&](auto done) { session().signOut(done); });
    EXPECT_FALSE(session().isSignedIn());
    // The failed logout is not repeated. The offline session had another address, so it adds
    // nothing to this count.
    EXPECT_EQ(server.count("/api/user/logout"), 1u);
}

// A 401 to the deletion leads to one refresh and one more try. With answers 401 then 204 the first
// request carries "access-1" and the second "access-2"; a second 401, a refused refresh or any
// other error status ends it.
TEST_F(AuthSessionTest, AccountDeletionRetriesOnceAfterARefusedBearer) {
    struct Case {
        std::vector<int> deleteStatuses;
        int refreshStatus;
        bool succeeds;
        std::size_t deletes;
        std::optional<BackendError> error;
    };
    const Case cases[] = {
        {{204}, 200, true, 1, std::nullopt},
        {{401, 204}, 200, true, 2, std::nullopt},
        {{401, 401}, 200, false, 2, BackendError::unauthorized()},
        {{401}, 401, false, 1, BackendError::unauthorized()},
        {{500}, 200, false, 1, BackendError::http(500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deleteStatuses.size() * 1000 + c.refreshStatus);
        session_.reset();
        signInByRestore();
        // The handler stays registered after this pass of the loop ends, so the answers and the
        // position in them are shared with it instead of borrowed from the stack.
        auto answers = std::make_shared<std::vector<int>>(c.deleteStatuses);
        auto used = std::make_shared<std::atomic<std::size_t>>(0);
        server.route("DELETE", "/api/user", [answers, used](const LoopbackServer::Request&) {
            std::size_t i = (*used)++;
            // The index stops at the last answer, so an unexpected extra request repeats that
            // answer and shows up in the count below instead of running off the list.
            return LoopbackServer::Reply{answers->at(std::min(i, answers->size() - 1)), ""};
        });
        server.route("POST", "/api/user/refresh-token", [this, c](const LoopbackServer::Request&) {
            return c.refreshStatus == 200 ? LoopbackServer::Reply{200, tokensJSON(++issued)} : LoopbackServer::Reply{c.refreshStatus, "{}"};
        });
        // The server remembers the requests of earlier cases, so this case's deletions are counted
        // and indexed from here.
        const auto deletesBefore = server.count("/api/user");
        auto result = deleteAccount(session());
        EXPECT_EQ(result.has_value(), c.succeeds);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_TRUE(std::holds_alternative<BackendError>(result.error()));
            if (std::holds_alternative<BackendError>(result.error())) {
                EXPECT_EQ(std::get<BackendError>(result.error()), *c.error);
            }
        }
        auto deletes = server.requestsTo("/api/user");
        ASSERT_EQ(deletes.size() - deletesBefore, c.deletes);
        EXPECT_EQ(Json::parse(deletes[deletesBefore].body), (Json{{"confirmEmail", "ada@example.com"}}));
        EXPECT_EQ(deletes[deletesBefore].header("authorization"), "Bearer access-1");
        if (c.deletes == 2) {
            EXPECT_EQ(deletes.back().header("authorization"), "Bearer access-2");
        }
        EXPECT_EQ(logs.contains("account deleted"), c.succeeds);
        server.route("POST", "/api/user/refresh-token", [this](const LoopbackServer::Request&) {
            return LoopbackServer::Reply{200, tokensJSON(++issued)};
        });
        // Puts the numbering back so that the next case starts with "access-1" again.
        issued = 0;
        // Without clearing, the "account deleted" line of a successful case would still be found
        // in the failing cases after it.
        logs.sink().clear();
    }
}

TEST_F(AuthSessionTest, AccountDeletionNeedsAClientAndABearer) {
    auto noClient = makeSession(std::nullopt, std::nullopt);
    auto result = deleteAccount(*noClient);
    ASSERT_FALSE(result);
    // Without a base URL the call fails before a bearer is looked for; the next part has a client
    // but no bearer and reports unauthorized instead.
    EXPECT_TRUE(isBackendError(result.error(), BackendError::Kind::badResponse));

    result = deleteAccount(session());  // never signed in, nothing stored
    ASSERT_FALSE(result);
    EXPECT_TRUE(isBackendError(result.error(), BackendError::Kind::unauthorized));
    EXPECT_EQ(server.count("/api/user"), 0u);
}

// Until a profile is loaded the names come from the system's full name, split after the first
// word: the rest, even several words, becomes the last name. Once signed in, the profile's names
// take over.
TEST_F(AuthSessionTest, UserResolverFallsBackToTheSystemFullName) {
    auto resolver = session().userResolver();
    EXPECT_EQ(resolver.firstName(), "Grace");
    EXPECT_EQ(resolver.lastName(), "Brewster Hopper");
    // The name is asked for on each userResolver() call, so the change shows at once. Surrounding
    // blanks are dropped, and a single word leaves the last name empty.
    fullName = "  Prince ";
    EXPECT_EQ(session().userResolver().lastName(), "");
    signInByRestore();
    EXPECT_EQ(session().userResolver().firstName(), "Ada");
    EXPECT_EQ(session().userResolver().lastName(), "Lovelace");
    EXPECT_TRUE(session().userResolver().handles().empty());
}

TEST_F(AuthSessionTest, WebPagesOpenOnlyWithAWebAppURL) {
    // The page name is added after the existing path, so the "/web" part of the base address is
    // kept.
    EXPECT_EQ(session().accountSettingsURL()->string(), "https://app.example.com/web/account");
    session().openDashboard();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].string(), "https://app.example.com/web/dashboard");
    auto noWeb = makeSession(URL::parse(server.url("/api")), std::nullopt);
    EXPECT_FALSE(noWeb->dashboardURL());
    noWeb->openAccountSettings();
    // Without a web address the request to open a page is dropped, and the count stays at the one
    // page opened before.
    EXPECT_EQ(opened.size(), 1u);
}

TEST(PKCE, ChallengeIsTheS256OfTheVerifier) {
    // The example of RFC 7636, appendix B.
    const std::vector<std::uint8_t> octets = {116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186,
                                              22, 212, 37, 77, 105, 214, 191, 240, 91, 88, 5, 88, 83, 132, 141, 121};
    auto draws = std::make_shared<int>(0);
    platform::Crypto::RandomSource rfc = [&, draws](std::span<std::uint8_t> out) {
        // The first draw supplies the 32 verifier bytes and the second the state. A change in the
        // order of draws would put the 0xAB bytes into the verifier and break the comparisons
        // below.
        if ((*draws)++ == 0) std::copy(octets.begin(), octets.end(), out.begin());
        else std::fill(out.begin(), out.end(), 0xAB);
        return true;
    };
    auto pair = PKCE::make(rfc);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(pair->challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Three bytes of 0xAB encode as "q6ur", so this is the second draw and nothing else.
    EXPECT_EQ(pair->state, "q6urq6urq6urq6urq6urqw");

    auto fresh = PKCE::make();
    ASSERT_TRUE(fresh);
    // Unpadded base64 carries six bits per character: 32 bytes are 256 bits and need 43
    // characters, while the 16 bytes of the state are 128 bits and need 22.
    EXPECT_EQ(fresh->verifier.size(), 43u);
    EXPECT_EQ(fresh->challenge.size(), 43u);
    EXPECT_EQ(fresh->state.size(), 22u);
    EXPECT_EQ(fresh->challenge, PKCE::challenge(fresh->verifier));
    for (const auto& text : {fresh->verifier, fresh->challenge, fresh->state}) {
        // These three characters would need escaping in a URL query; the URL form of base64 uses
        // "-" and "_" and leaves out the padding.
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
    }
    EXPECT_NE(PKCE::make()->verifier, fresh->verifier);

    platform::Crypto::RandomSource failing = [](std::span<std::uint8_t>) { return false; };
    // When random bytes cannot be had there is no pair at all, rather than one built from whatever
    // the buffer held.
    EXPECT_FALSE(PKCE::make(failing));
}

namespace {
// Adds the web login to the fixture. Because the random source is predictable, a test can work out
// the verifier and state of any attempt itself and play the browser's part by building the
// callback address.
class SignInTest : public AuthSessionTest {
protected:
    // The pair the session draws for its n-th sign-in (0-based), from the same counting source.
    PKCE::Pair expectedPair(int n) {
        auto random = countingRandom();
        std::optional<PKCE::Pair> pair;
        // Earlier pairs are drawn and thrown away to advance the source. A pair takes 32 + 16 = 48
        // bytes, so pair 2 starts at byte 96.
        for (int i = 0; i <= n; ++i) pair = PKCE::make(random);
        return *pair;
    }
    void callback(const std::string& url) {
        run([&](auto done) { session().handleCallbackURL(*URL::parse(url), done); });
    }
    std::string callbackFor(const PKCE::Pair& pair, const std::string& code = "code-1") {
        return "marlow://auth?code=" + code + "&state=" + pair.state;
    }
};
}  // namespace

TEST_F(SignInTest, OpensTheLoginPageAndCompletesWithTheMatchingVerifier) {
    session().signIn();
    ASSERT_EQ(opened.size(), 1u);
    const auto pair = expectedPair(0);
    const URL& login = opened[0];
    EXPECT_EQ(login.string().substr(0, login.string().find('?')), "https://app.example.com/web/login");
    // The login page is given the challenge but not the verifier, which leaves the session only in
    // the later exchange. The comparison also fixes the order of the items.
    EXPECT_EQ(login.queryItems(), (std::vector<URL::QueryItem>{{"client", "extension"},
                                                               {"code_challenge", pair.challenge},
                                                               {"redirect_uri", "marlow://auth"},
                                                               {"state", pair.state}}));
    EXPECT_EQ(pair.challenge, PKCE::challenge(pair.verifier));
    EXPECT_TRUE(session().isAwaitingSignInCallback());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(logs.contains("sign-in started"));

    callback(callbackFor(pair, "the-code"));

    auto exchange = server.requestsTo("/api/auth/extension/token");
    ASSERT_EQ(exchange.size(), 1u);
    // The verifier sent has to be the one behind the challenge on the login page; the backend can
    // then tie the code to this attempt.
    EXPECT_EQ(Json::parse(exchange[0].body), (Json{{"code", "the-code"}, {"codeVerifier", pair.verifier}}));
    EXPECT_TRUE(session().isSignedIn());
    EXPECT_EQ(store->token, "refresh-1");
    EXPECT_EQ(session().email(), "ada@example.com");
    EXPECT_FALSE(session().isAwaitingSignInCallback());
    EXPECT_FALSE(session().signInFailure());
    EXPECT_TRUE(logs.contains("signed in through the web login"));
    // Neither the code nor the verifier may show up in the log, since together they are what the
    // exchange asks for.
    for (const auto& m : logs.sink().messages()) {
        EXPECT_EQ(m.find(pair.verifier), std::string::npos) << m;
        EXPECT_EQ(m.find("the-code"), std::string::npos) << m;
    }
}

TEST_F(SignInTest, KeepsTheThreeNewestAttemptsAndMatchesAnyOfThem) {
    // Four attempts are started and three are kept, so pair 0 is forgotten while pairs 1, 2 and 3
    // can still be matched.
    for (int i = 0; i < 4; ++i) session().signIn();
    callback(callbackFor(expectedPair(0)));
    EXPECT_EQ(session().signInFailure(), SignInFailure::noMatchingAttempt);
    EXPECT_EQ(server.count("/api/auth/extension/token"), 0u);
    EXPECT_TRUE(logs.contains("auth callback ignored: no live sign-in matches it"));

    // Pair 2 is not the newest attempt, so the callback is matched by its state and not simply
    // given to the last one. Success also clears the failure reported just before.
    callback(callbackFor(expectedPair(2)));
    auto exchange = server.requestsTo("/api/auth/extension/token");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(Json::parse(exchange[0].body)["codeVerifier"], expectedPair(2).verifier);
    EXPECT_TRUE(session().isSignedIn());
    EXPECT_FALSE(session().signInFailure());
}

TEST_F(SignInTest, AttemptsExpireAfterTheirLifetime) {
    struct Case {
        double age;
        bool reportsFailure;
    };
    // An attempt works at 899.999 s and no longer at 900 s. A callback at exactly 900 s is still
    // reported as a failure; at 901 s it is ignored without a report.
    for (const auto& c : {Case{899.999, false}, Case{900.0, true}, Case{901.0, false}}) {
        SCOPED_TRACE(c.age);
        // Each age needs a new session: it is not signed in, and its random source starts at byte
        // 0 again, so pair 0 is the right one each time.
        session_.reset();
        session().signIn();
        clock->advance(Seconds(c.age));
        callback(callbackFor(expectedPair(0)));
        if (c.age < 900.0) {
            EXPECT_TRUE(session().isSignedIn());
        } else {
            EXPECT_FALSE(session().isSignedIn());
            EXPECT_FALSE(session().isAwaitingSignInCallback());
            EXPECT_EQ(session().signInFailure().has_value(), c.reportsFailure);
        }
    }
}

TEST_F(SignInTest, CallbacksWithoutCodeOrStateMatchNothing) {
    session().signIn();
    const auto pair = expectedPair(0);
    // In turn: neither item, no state, no code, a code without a value, and two states of which
    // the first is wrong.
    const std::vector<std::string> urls = {"marlow://auth", "marlow://auth?code=c", "marlow://auth?state=" + pair.state,
                                           "marlow://auth?code&state=" + pair.state,
                                           "marlow://auth?code=c&state=other&state=" + pair.state};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        callback(url);
        EXPECT_EQ(session().signInFailure(), SignInFailure::noMatchingAttempt);
        EXPECT_EQ(message(*session().signInFailure()), "That sign-in link has expired. Please sign in again.");
    }
    // None of these callbacks reached the backend, and none used up the attempt, which the
    // matching callback below still needs.
    EXPECT_EQ(server.count("/api/auth/extension/token"), 0u);
    // Only the first "state" counts: here it matches.
    callback("marlow://auth?code=c&state=" + pair.state + "&state=other");
    EXPECT_TRUE(session().isSignedIn());
}

TEST_F(SignInTest, FailedExchangeIsReportedUntilTheNextSignIn) {
    server.reply("POST", "/api/auth/extension/token", {400, "{}"});
    session().signIn();
    callback(callbackFor(expectedPair(0)));
    EXPECT_EQ(session().signInFailure(), SignInFailure::exchangeFailed);
    EXPECT_EQ(message(SignInFailure::exchangeFailed), "Could not finish signing in. Please try again.");
    EXPECT_TRUE(logs.contains("code exchange failed: backend error: HTTP 400"));
    EXPECT_TRUE(session().isAwaitingSignInCallback());  // the attempt can be matched again

    std::optional<SignInFailure> failureWhenOpened = SignInFailure::exchangeFailed;
    // Starting another attempt takes back the old failure, so the user does not see it beside the
    // new login page.
    session().signIn();
    failureWhenOpened = session().signInFailure();
    EXPECT_FALSE(failureWhenOpened);
}

// Signing in needs a web page to open, a backend for the exchange and random bytes for the pair.
// When one is lacking, nothing is opened and the reason is logged.
TEST_F(SignInTest, NothingStartsWithoutConfigurationOrSecureRandomness) {
    auto noWeb = makeSession(URL::parse(server.url("/api")), std::nullopt);
    noWeb->signIn();
    auto noREST = makeSession(std::nullopt, URL::parse("https://app.example.com"));
    noREST->signIn();
    EXPECT_TRUE(opened.empty());
    // The two sessions made by the fixture do announce through this counter, so 0 shows that the
    // refused attempts were not presented as a change.
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(logs.contains("signIn unavailable: web-server config missing"));

    // Filled in by hand because makeSession() always installs the counting random source.
    AuthSession::Options options;
    options.baseURL = URL::parse(server.url("/api"));
    options.tokenStore = store;
    options.http = http;
    options.webAppURL = URL::parse("https://app.example.com");
    options.openURL = [this](const URL& url) { opened.push_back(url); };
    options.mainRunner = main;
    options.clock = clock;
    options.random = [](std::span<std::uint8_t>) { return false; };
    options.notifications = &center;
    auto broken = AuthSession::make(std::move(options));
    broken->signIn();
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(broken->isAwaitingSignInCallback());
    EXPECT_TRUE(logs.contains("signIn unavailable: secure random generator failed"));
}

TEST_F(SignInTest, ARepeatedCallbackDoesNotReportAFailureOverASuccessfulSignIn) {
    // The second exchange of the same code is refused by the backend.
    Gate second;
    std::atomic<int> calls{0};
    server.route("POST", "/api/auth/extension/token", [&](const LoopbackServer::Request&) {
        // The first request to arrive gets tokens. Any later one waits at the gate, which makes
        // sure that the refusal comes after the sign-in has been completed.
        if (calls++ == 0) return LoopbackServer::Reply{200, tokensJSON(++issued)};
        second.wait();
        return LoopbackServer::Reply{400, "{}"};
    });
    session().signIn();
    const auto url = *URL::parse(callbackFor(expectedPair(0)));
    int done = 0;
    session().handleCallbackURL(url, [&] { ++done; });
    // Both calls are made before the queue is pumped, so neither exchange has finished and the
    // attempt is still there for the second call to match.
    session().handleCallbackURL(url, [&] { ++done; });
    // Whichever exchange reaches the backend first succeeds; the other is held, then refused.
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return done == 1 && second.reached() == 1; }));
    ASSERT_TRUE(session().isSignedIn());
    second.open();
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return done == 2; }));
    EXPECT_TRUE(session().isSignedIn());
    EXPECT_FALSE(session().signInFailure());

    // A third copy, after the attempt is gone, is no expired link either.
    callback(url.string());
    EXPECT_FALSE(session().signInFailure());
    // Still two: the third copy found no attempt to match and sent no exchange.
    EXPECT_EQ(calls.load(), 2);
}

// The session reaches nothing process-wide on its own: a dependency the app forgot to hand in is a
// wiring fault that stops the program naming it, not a quiet fallback to another runner or clock.
TEST(AuthSessionDeathTest, AMissingDependencyStopsTheProgramNamingIt) {
    platform::NotificationCenter center;
    // Builds a full set of dependencies anew on each call, so every case starts whole and lacks
    // just the one it drops. The two web addresses are left out because a session can be made
    // without them.
    auto complete = [&] {
        AuthSession::Options options;
        options.tokenStore = std::make_shared<MemoryTokenStore>();
        options.http = std::make_shared<platform::HttpSession>();
        options.mainRunner = std::make_shared<platform::MainQueue>();
        options.clock = platform::Clock::system();
        options.notifications = &center;
        options.openURL = [](const URL&) {};
        return options;
    };
    // Shows that the full set is accepted, so each stop below is down to the dropped dependency.
    ASSERT_TRUE(AuthSession::make(complete()));
    const std::vector<std::pair<std::function<void(AuthSession::Options&)>, std::string>> cases = {
        {[](auto& o) { o.http = nullptr; }, "HTTP session"},
        {[](auto& o) { o.mainRunner = nullptr; }, "main runner"},
        {[](auto& o) { o.clock = nullptr; }, "clock"},
        {[](auto& o) { o.notifications = nullptr; }, "notification centre"},
        {[](auto& o) { o.openURL = nullptr; }, "link opener"},
    };
    for (const auto& [drop, name] : cases) {
        auto options = complete();
        drop(options);
        // The statement runs in a child process, so the test itself goes on to the next case. The
        // second argument is matched against what the child wrote to its error output, which must
        // name the dependency.
        EXPECT_DEATH(AuthSession::make(std::move(options)), "AuthSession made without its " + name) << name;
    }
}

}  // namespace auth_session_test
