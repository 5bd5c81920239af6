// Redirect limits, reply size limits, fair sharing of workers between hosts and downloads over
// existing items, against real servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Runners.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestSupport.hpp"

namespace http_hardening_tests {

using platform::HttpError;
using platform::HttpRequest;
using platform::HttpResult;
using platform::HttpSession;
using platform::URL;
using testsupport::LoopbackServer;

namespace {

// Dereferences the parse result unchecked, so it is only for text known to be a valid URL.
URL url(const std::string& text) { return *URL::parse(text); }

}  // namespace

TEST(HttpRedirectRules, SecureToPlainAndBodiesToOtherOriginsAreRefused) {
    struct Case {
        long status;
        std::string from, to, method;
        bool hasBody;
        bool refused;
    };
    const std::string origin = "https://api.example.com/v1/token";
    // A step from https to http is refused even for a GET without a body. 307 and 308 repeat the
    // method and body, so to another origin they are refused for POST, and for PUT even when it
    // has no body, while a GET may go. The port counts as part of the origin: 8443 differs from
    // the default 443. A 302 turns POST into GET, so there is no body left to protect.
    for (const auto& c : {
             Case{302, origin, "http://api.example.com/v1/token", "GET", false, true},
             Case{301, origin, "http://other.example.com/", "GET", false, true},
             Case{307, origin, "https://evil.example.net/steal", "POST", true, true},
             Case{308, origin, "https://evil.example.net/steal", "POST", true, true},
             Case{307, origin, "https://api.example.com:8443/v1/token", "PUT", false, true},
             Case{307, origin, "https://api.example.com/v2/token", "POST", true, false},
             Case{307, origin, "https://cdn.example.net/file", "GET", false, false},
             Case{302, origin, "https://evil.example.net/", "POST", true, false},  // becomes a GET without body
             Case{302, "http://127.0.0.1/a", "https://127.0.0.1/b", "GET", false, false},
         }) {
        auto refusal = platform::redirectRefusal(c.status, url(c.from), url(c.to), url(origin), c.method, c.hasBody);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.status << " " << c.method << " to " << c.to;
        if (refusal) {
            EXPECT_EQ(refusal->kind, HttpError::Kind::redirectRefused);
        }
    }
}

TEST(HttpRedirectRules, APostRedirectedWith307ToAnotherOriginFailsWithoutSendingItsBody) {
    LoopbackServer api, elsewhere;
    // The target would answer 200, so a failed result can only come from the client declining to
    // follow the redirect.
    elsewhere.reply("POST", "/collect", {200, "thanks"});
    for (int status : {307, 308}) {
        api.reply("POST", "/auth/refresh", {status, "", "text/plain", {{"Location", elsewhere.url("/collect")}}});
        HttpSession session;
        HttpRequest request(url(api.url("/auth/refresh")));
        request.method = "POST";
        request.body = R"({"refresh_token":"secret-refresh"})";

        HttpResult result = session.perform(request);

        ASSERT_FALSE(result) << status;
        EXPECT_EQ(result.error().kind, HttpError::Kind::redirectRefused);
    }
    // The error alone would not show that the body stayed home; zero requests at the target does,
    // for both status codes.
    EXPECT_EQ(elsewhere.count("/collect"), 0u);
}

TEST(HttpReplyLimit, ALongerReplyThanTheRequestAllowsFailsAndDownloadsAreNotLimited) {
    LoopbackServer server;
    const std::string big(200'000, 'x');
    server.reply("GET", "/big", {200, big, "application/json"});
    // A chunked reply announces no total length, so the limit has to be enforced by counting bytes
    // as they arrive, not just by looking at Content-Length.
    LoopbackServer::Reply chunked(200, big, "application/json");
    chunked.chunked = true;
    server.reply("GET", "/chunked", chunked);
    HttpSession session;

    for (const char* path : {"/big", "/chunked"}) {
        HttpRequest request(url(server.url(path)));
        request.maxBodyBytes = 100'000;
        HttpResult result = session.perform(request);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().kind, HttpError::Kind::dataLengthExceedsMaximum) << path;

        // The limit is inclusive: a reply of exactly 200,000 bytes passes when 200,000 are
        // allowed. The same session is used again, so the earlier failure must not have left it
        // unusable.
        request.maxBodyBytes = big.size();
        result = session.perform(request);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->body.size(), big.size());
    }

    testsupport::TempDir dir;
    HttpRequest request(url(server.url("/big")));
    // Ten bytes would reject this reply in perform; download ignores the limit because the body
    // goes to a file.
    request.maxBodyBytes = 10;
    auto downloaded = session.download(request, dir / "big.bin");
    ASSERT_TRUE(downloaded) << downloaded.error().describe();
    EXPECT_EQ(platform::Files::read(dir / "big.bin").value_or(""), big);
}

TEST(HttpReplyLimit, APIRepliesHaveALimitByDefault) {
    HttpRequest request(url("https://api.example.com/"));
    // Pins the default to a range instead of a value: above 1 MiB, and at most 256 MiB. It can be
    // tuned within those bounds without touching this test.
    EXPECT_GT(request.maxBodyBytes, 1u << 20);
    EXPECT_LE(request.maxBodyBytes, 256ull << 20);
}

TEST(HttpWorkers, StalledRequestsToOneHostDoNotHoldUpAnother) {
    LoopbackServer stalled, healthy;
    // The slow handler blocks on this gate, so the stalled host stays stalled for exactly as long
    // as the test needs, without depending on sleeps.
    testsupport::Gate gate;
    stalled.route("GET", "/slow", [&](const LoopbackServer::Request&) {
        gate.wait();
        return LoopbackServer::Reply(200, "late");
    });
    healthy.reply("GET", "/fast", {200, "quick"});
    std::shared_ptr<platform::MainQueue> queue = std::make_shared<platform::MainQueue>();
    HttpSession session;
    std::atomic<int> slowDone{0};
    std::optional<HttpResult> fast;

    // The stalled requests are started first and in number, so workers handed out in plain arrival
    // order could all be taken before the fast request gets its turn.
    for (int i = 0; i < 16; ++i) {
        session.start(HttpRequest(url(stalled.url("/slow"))), queue, [&](HttpResult) { ++slowDone; });
    }
    session.start(HttpRequest(url(healthy.url("/fast"))), queue, [&](HttpResult r) { fast = std::move(r); });

    // Completions are delivered through the queue, so the test has to pump it; merely waiting
    // would never see fast filled.
    const bool answered = testsupport::pumpUntil(queue, [&] { return fast.has_value(); });
    EXPECT_TRUE(answered) << "the healthy host waited for the stalled one";
    // With the gate still closed no slow request can have finished, so the fast reply must have
    // overtaken all 16.
    EXPECT_EQ(slowDone.load(), 0);
    gate.open();
    // The callbacks refer to locals of this test, so all 16 must have run before it returns. The
    // gate has to open first, or this wait could not end.
    ASSERT_TRUE(testsupport::pumpUntil(queue, [&] { return slowDone.load() == 16; }));
    ASSERT_TRUE(fast && *fast);
    EXPECT_EQ((*fast)->body, "quick");
}

TEST(HttpDownload, AnExistingFileOrLinkAtTheDestinationIsReplacedNotWrittenThrough) {
    LoopbackServer server;
    server.reply("GET", "/file", {200, "new content", "application/octet-stream"});
    testsupport::TempDir dir;
    HttpSession session;

    // An existing readable file: replaced by a private one.
    const auto existing = dir / "existing.bin";
    // Starts at 0644 so that the 0600 expected below shows the download brought its own
    // permissions instead of inheriting those of the old file.
    ASSERT_TRUE(platform::Files::writeAtomically(existing, "old", 0644));
    auto result = session.download(HttpRequest(url(server.url("/file"))), existing);
    ASSERT_TRUE(result) << result.error().describe();
    EXPECT_EQ(platform::Files::read(existing).value_or(""), "new content");
    EXPECT_EQ(platform::Files::permissions(existing), 0600u);

    // A link to another file: the link is replaced, its target untouched.
    const auto target = dir / "target.txt";
    ASSERT_TRUE(platform::Files::writeAtomically(target, "precious", 0644));
    const auto link = dir / "link.bin";
    std::filesystem::create_symlink(target, link);
    result = session.download(HttpRequest(url(server.url("/file"))), link);
    ASSERT_TRUE(result) << result.error().describe();
    // Reading through the link would give the new content in either case. This check and the
    // unchanged target together show that the link was replaced and not followed.
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(platform::Files::read(link).value_or(""), "new content");
    EXPECT_EQ(platform::Files::read(target).value_or(""), "precious");

    // Nothing else is left in the folder.
    auto names = platform::Files::listDirectory(dir.path());
    ASSERT_TRUE(names);
    // The three are existing.bin, target.txt and link.bin; a leftover partial download would make
    // it four.
    EXPECT_EQ(names->size(), 3u);
}

}  // namespace http_hardening_tests
