/*
 * Checks how a session's configuration shapes its requests: which origins receive its extra
 * headers, and when the overall time limit ends a stalled request. Local servers record what
 * arrived, so header rules are judged by what was received, and a mock clock replaces real
 * waiting. Two separate tests cover swapping folders on disk and the format of random UUIDs.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Runners.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestSupport.hpp"
#include "platform/testing/MockClock.hpp"

namespace http_session_configuration_tests {

using platform::HttpRequest;
using platform::HttpSession;
using platform::HttpSessionConfiguration;
using platform::URL;
using testsupport::LoopbackServer;

namespace {
// Dereferences without a check, so the text must be a valid URL; the tests here pass addresses
// built by the servers.
URL url(const std::string& text) { return *URL::parse(text); }

}  // namespace

// Headers scoped to one origin reach only that origin, never through a redirect elsewhere.
TEST(HttpSessionConfiguration, ScopedHeadersStayWithTheirOrigin) {
    LoopbackServer origin;
    LoopbackServer other;
    origin.reply("GET", "/file", {200, "ok"});
    origin.reply("GET", "/away", {302, "", "text/plain", {{"Location", other.url("/there")}}});
    other.reply("GET", "/there", {200, "ok"});
    other.reply("GET", "/direct", {200, "ok"});

    HttpSessionConfiguration configuration;
    configuration.additionalHeaders = {{"CF-Access-Client-Id", "id"}, {"CF-Access-Client-Secret", "secret"}};
    // Only the origin of this URL matters. No server has a route for "/anything", yet the headers
    // still go to "/file" and "/away".
    configuration.additionalHeadersOrigin = url(origin.url("/anything"));
    HttpSession session(configuration);

    ASSERT_TRUE(session.perform(HttpRequest(url(origin.url("/file")))));
    EXPECT_EQ(origin.requestsTo("/file").at(0).header("cf-access-client-secret"), "secret");

    ASSERT_TRUE(session.perform(HttpRequest(url(origin.url("/away")))));
    EXPECT_EQ(origin.requestsTo("/away").at(0).header("cf-access-client-id"), "id");
    // at(0) throws if no request was recorded, so these checks cannot pass merely because the
    // redirect was never followed.
    EXPECT_FALSE(other.requestsTo("/there").at(0).header("cf-access-client-id"));
    EXPECT_FALSE(other.requestsTo("/there").at(0).header("cf-access-client-secret"));

    ASSERT_TRUE(session.perform(HttpRequest(url(other.url("/direct")))));
    EXPECT_FALSE(other.requestsTo("/direct").at(0).header("cf-access-client-secret"));

    // A request's own header wins; headers without an origin go everywhere.
    HttpSessionConfiguration open;
    open.additionalHeaders = {{"X-Extra", "session"}};
    HttpSession openSession(open);
    HttpRequest own(url(other.url("/direct")));
    // The name differs from the session's "X-Extra" only in case, so the match must ignore case
    // for the request's value to win.
    own.headers = {{"x-extra", "request"}};
    ASSERT_TRUE(openSession.perform(own));
    ASSERT_TRUE(openSession.perform(HttpRequest(url(other.url("/direct")))));
    auto seen = other.requestsTo("/direct");
    // Index 0 is the earlier "/direct" request made by the scoped session, so the two sent here
    // are found at 1 and 2.
    EXPECT_EQ(seen.at(1).header("x-extra"), "request");
    EXPECT_EQ(seen.at(2).header("x-extra"), "session");
}

TEST(HttpSessionConfiguration, ResourceTimeoutEndsALongRequest) {
    LoopbackServer server;
    testsupport::Gate gate;
    server.route("GET", "/stall", [&](const LoopbackServer::Request&) {
        gate.wait();
        return LoopbackServer::Reply{200, "late"};
    });
    std::shared_ptr<platform::MockClock> clock = std::make_shared<platform::MockClock>();
    std::shared_ptr<platform::MainQueue> main = std::make_shared<platform::MainQueue>();
    HttpSessionConfiguration configuration;
    configuration.resourceTimeout = platform::Seconds(30.0);
    HttpSession session(configuration, clock);
    std::optional<platform::HttpResult> result;
    session.start(HttpRequest(url(server.url("/stall"))), main, [&](platform::HttpResult r) { result = std::move(r); });
    // The clock may only move once the handler is waiting at the gate; otherwise the time could
    // pass before the request is under way.
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.reached() == 1; }));
    clock->advance(platform::Seconds(29.0));
    // Runs whatever is queued, so a timeout that fired too early at 29 s would show up in the next
    // check instead of sitting undelivered.
    main->runUntilIdle();
    EXPECT_FALSE(result.has_value());
    // 29 + 1.5 = 30.5 s in total, just past the 30 s resource limit.
    clock->advance(platform::Seconds(1.5));  // well inside the 60 s idle limit
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return result.has_value(); }));
    // Lets the server's handler return once the result is in; until then the reply could not have
    // come first and hidden the timeout.
    gate.open();
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind, platform::HttpError::Kind::timedOut);
}

TEST(FilesExchange, SwapsTwoFoldersAndRefusesAMissingOne) {
    testsupport::TempDir dir;
    dir.write("a/one", "1");
    dir.write("b/two", "2");
    // The two names trade contents: "a" held only "one" and now holds "two", and the reverse for
    // "b". Both items must exist, as the second call shows.
    ASSERT_TRUE(platform::Files::exchangeItems(dir / "a", dir / "b"));
    EXPECT_TRUE(platform::Files::exists(dir / "a/two"));
    EXPECT_TRUE(platform::Files::exists(dir / "b/one"));
    auto missing = platform::Files::exchangeItems(dir / "a", dir / "nothing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(CryptoUUID, CanonicalUpperCaseVersionFour) {
    const std::string a = platform::Crypto::randomUUID();
    ASSERT_EQ(a.size(), 36u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // 32 hex digits and 4 dashes make 36 characters, in groups of 8, 4, 4, 4 and 12, which
        // puts the dashes at these indexes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(a[i], '-');
        } else {
            EXPECT_TRUE((a[i] >= '0' && a[i] <= '9') || (a[i] >= 'A' && a[i] <= 'F')) << a;
        }
    }
    // Index 14 is the first digit of the third group, where a UUID carries its version.
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(a, platform::Crypto::randomUUID());
}

}  // namespace http_session_configuration_tests
