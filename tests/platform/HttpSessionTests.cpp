/*
 * Runs an HTTP client session against real sockets on the loopback interface and checks both sides
 * of the exchange: the result the caller gets and the requests the server recorded. Synchronous
 * tests call perform or download and inspect the returned value. Asynchronous ones pass start a
 * reply runner, usually a MainQueue that the test thread must pump before a completion can run.
 * Where a request has to be caught in flight, the handler blocks on a gate: the test waits until
 * the gate has been reached, acts, and opens it afterwards. The last two tests check that a
 * session can be ended from the threads that serve it.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stop_token>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Runners.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestSupport.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"

namespace http_session_tests {

using platform::HttpError;
using platform::HttpRequest;
using platform::HttpResult;
using platform::HttpSession;
using platform::URL;
using testsupport::LoopbackServer;

namespace {

// The parse result is dereferenced unchecked, so the text must be a URL that parses.
URL url(const std::string& text) { return *URL::parse(text); }


// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing the address leaves sin_port at 0, which asks the kernel to pick a free port during
    // bind. The socket is bound but never listens.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // getsockname reads this as the buffer size and writes back the length used, so it must be set
    // before the call.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // sin_port is in network byte order. Port 8080 (0x1F90) read without the swap on a
    // little-endian machine would come out as 0x901F, which is 36895.
    return ntohs(addr.sin_port);
}

}  // namespace

TEST(HttpSession, SendsMethodHeadersAndBodyAndReadsTheWholeReply) {
    LoopbackServer server;
    server.reply("POST", "/things", {201, R"({"ok":true})", "application/json", {{"X-Reply", "yes"}}});
    HttpSession session;
    HttpRequest request(url(server.url("/things")));
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer abc"}};
    request.body = R"({"a":"b"})";

    HttpResult result = session.perform(request);

    // Stops the test on a transport failure, since the lines below dereference the result.
    ASSERT_TRUE(result.has_value()) << result.error().describe();
    EXPECT_EQ(result->status, 201);
    EXPECT_EQ(result->body, R"({"ok":true})");
    // The server sends "X-Reply" and the lookup asks for "x-reply", so this also checks that
    // header names match regardless of case.
    EXPECT_EQ(result->header("x-reply"), "yes");
    EXPECT_EQ(result->url.string(), server.url("/things"));
    auto seen = server.requestsTo("/things");
    // Must be an ASSERT: indexing seen[0] is only valid once the size is known to be one.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, R"({"a":"b"})");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer abc");
}

TEST(HttpSession, MethodsWithAndWithoutBody) {
    struct Case {
        std::string method;
        std::optional<std::string> body;
    };
    LoopbackServer server;
    // DELETE appears with and without a body, and POST without one, because the body must follow
    // the request's own setting and not be inferred from the method.
    for (const auto& c : {Case{"GET", std::nullopt}, Case{"DELETE", R"({"x":1})"}, Case{"DELETE", std::nullopt},
                          Case{"PUT", "payload"}, Case{"POST", std::nullopt}}) {
        server.reply(c.method, "/m", {200, "done"});
        HttpSession session;
        HttpRequest request(url(server.url("/m")));
        request.method = c.method;
        request.body = c.body;
        auto result = session.perform(request);
        ASSERT_TRUE(result) << c.method;
        // The server is shared by all the cases and its record grows, so the newest entry belongs
        // to the request just made.
        auto seen = server.requests().back();
        EXPECT_EQ(seen.method, c.method);
        // A request without a body is compared as an empty string, because the recorded body is
        // plain text with no separate absent state.
        EXPECT_EQ(seen.body, c.body.value_or("")) << c.method;
    }
}

TEST(HttpSession, ErrorStatusesAreRepliesNotTransportFailures) {
    LoopbackServer server;
    server.reply("GET", "/gone", {404, "nope", "text/plain"});
    HttpSession session;
    auto result = session.perform(HttpRequest(url(server.url("/gone"))));
    // A 404 still yields a value: the error side of the result is for exchanges that produced no
    // usable reply, and callers must check the status themselves.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);
    EXPECT_EQ(result->body, "nope");
}

TEST(HttpSession, FollowsRedirectsAndReportsTheFinalURL) {
    LoopbackServer server;
    // The first hop uses a relative Location, which has to be resolved against "/start", and the
    // second an absolute one, so both forms are covered in one chain.
    server.reply("GET", "/start", {302, "", "text/plain", {{"Location", "/middle"}}});
    server.reply("GET", "/middle", {301, "", "text/plain", {{"Location", server.url("/end")}}});
    server.reply("GET", "/end", {200, "arrived"});
    HttpSession session;
    auto result = session.perform(HttpRequest(url(server.url("/start"))));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "arrived");
    // The reported URL is that of the last hop, not the one the caller asked for.
    EXPECT_EQ(result->url.string(), server.url("/end"));
}

TEST(HttpSession, RedirectStatusesDecideWhetherAPostStaysAPost) {
    struct Case {
        int status;
        std::string method;
        std::string body;
    };
    // 301, 302 and 303 turn the POST into a GET and drop its body, while 307 and 308 repeat the
    // method and body unchanged. With 302, "/to" sees a GET with an empty body; with 307 it sees a
    // POST carrying "data".
    for (const auto& c : {Case{301, "GET", ""}, Case{302, "GET", ""}, Case{303, "GET", ""}, Case{307, "POST", "data"},
                          Case{308, "POST", "data"}}) {
        // A new server for each case keeps the record of "/to" down to one request.
        LoopbackServer server;
        server.reply("POST", "/from", {c.status, "", "text/plain", {{"Location", "/to"}}});
        server.reply(c.method, "/to", {200, "ok"});
        HttpSession session;
        HttpRequest request(url(server.url("/from")));
        request.method = "POST";
        request.body = "data";
        auto result = session.perform(request);
        ASSERT_TRUE(result) << c.status;
        EXPECT_EQ(result->status, 200) << c.status;
        auto seen = server.requestsTo("/to");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method) << c.status;
        EXPECT_EQ(seen[0].body, c.body) << c.status;
    }
}

TEST(HttpSession, CredentialsDoNotFollowARedirectToAnotherOrigin) {
    LoopbackServer origin;
    LoopbackServer other;  // another port is another origin
    // A relative Location keeps the host and port, so this hop stays within the origin.
    origin.reply("GET", "/same", {302, "", "text/plain", {{"Location", "/here"}}});
    origin.reply("GET", "/here", {200, "ok"});
    origin.reply("GET", "/away", {302, "", "text/plain", {{"Location", other.url("/there")}}});
    other.reply("GET", "/there", {200, "ok"});
    HttpSession session;
    auto requestTo = [&](const std::string& path) {
        HttpRequest request(url(origin.url(path)));
        // Three kinds of header: Authorization, which is dropped across origins without being
        // listed; a custom secret, which is marked as origin-only just below; and a plain header,
        // which travels everywhere.
        request.headers = {{"Authorization", "Bearer secret"}, {"CF-Access-Client-Secret", "s"}, {"X-Plain", "p"}};
        request.originOnlyHeaders = {"CF-Access-Client-Secret"};
        return session.perform(request);
    };

    ASSERT_TRUE(requestTo("/same"));
    // The same-origin hop is the counterpart to the check below: it shows that the headers are
    // dropped because the origin changed, not because a redirect happened.
    auto kept = origin.requestsTo("/here").at(0);
    EXPECT_EQ(kept.header("authorization"), "Bearer secret");
    EXPECT_EQ(kept.header("cf-access-client-secret"), "s");

    ASSERT_TRUE(requestTo("/away"));
    auto dropped = other.requestsTo("/there").at(0);
    EXPECT_FALSE(dropped.header("authorization"));
    EXPECT_FALSE(dropped.header("cf-access-client-secret"));
    // The plain header arriving shows that the redirect removes selected headers and does not
    // start again with an empty set.
    EXPECT_EQ(dropped.header("x-plain"), "p");
}

TEST(HttpSession, TransportFailuresComeByKind) {
    LoopbackServer server;
    // This path redirects to itself, so only the client's own limit ends the chain. It follows 16
    // redirects and gives up on the reply to the 17th request.
    server.reply("GET", "/loop", {302, "", "text/plain", {{"Location", "/loop"}}});
    // A redirect to a scheme the session does not support must fail with the same kind as asking
    // for that URL directly, which is the last case in the table.
    server.reply("GET", "/elsewhere", {302, "", "text/plain", {{"Location", "ftp://127.0.0.1/file"}}});
    HttpSession session;
    struct Case {
        std::string url;
        HttpError::Kind kind;
    };
    for (const auto& c : {Case{"http://127.0.0.1:" + std::to_string(closedPort()) + "/x", HttpError::Kind::cannotConnectToHost},
                          Case{server.url("/loop"), HttpError::Kind::tooManyRedirects},
                          Case{server.url("/elsewhere"), HttpError::Kind::unsupportedURL},
                          Case{"ftp://127.0.0.1/file", HttpError::Kind::unsupportedURL}}) {
        auto result = session.perform(HttpRequest(url(c.url)));
        ASSERT_FALSE(result) << c.url;
        EXPECT_EQ(result.error().kind, c.kind) << c.url << ": " << result.error().detail;
        EXPECT_FALSE(result.error().describe().empty());
    }
    // Checked after the loop because the server's count covers the whole test; only the "/loop"
    // case adds to it.
    EXPECT_EQ(server.count("/loop"), 17u);  // the first request and 16 redirects
}

TEST(HttpSession, AsyncTaskPostsItsResultToTheReplyRunner) {
    LoopbackServer server;
    server.reply("GET", "/hello", {200, "hi"});
    std::shared_ptr<platform::MainQueue> main = std::make_shared<platform::MainQueue>();
    HttpSession session;
    std::optional<HttpResult> result;
    std::atomic<bool> completedOnWorker{false};
    // The returned handle is discarded and the request still completes, so letting go of a handle
    // does not cancel its task. The lambda holds references to locals, which therefore have to
    // live until the completion has run.
    session.start(HttpRequest(url(server.url("/hello"))), main, [&](HttpResult r) {
        // Written before the result, because the wait below ends as soon as the result is present.
        completedOnWorker = !main->runsTasksInCurrentSequence();
        result = std::move(r);
    });
    // The completion sits in the queue until this thread pumps it. Waiting without pumping would
    // never see a result.
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return result.has_value(); }));
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->body, "hi");
    // The flag starts out false, so this check counts only because the wait above proved that the
    // completion ran.
    EXPECT_FALSE(completedOnWorker);
}

TEST(HttpSession, CancellingATaskEndsItWithCancelled) {
    LoopbackServer server;
    testsupport::Gate gate;
    // The handler holds its reply back until the gate opens, which keeps the request in flight for
    // as long as the test needs.
    server.route("GET", "/slow", [&](const LoopbackServer::Request&) {
        gate.wait();
        return LoopbackServer::Reply{200, "late"};
    });
    std::shared_ptr<platform::MainQueue> main = std::make_shared<platform::MainQueue>();
    HttpSession session;
    std::optional<HttpResult> result;
    auto task = session.start(HttpRequest(url(server.url("/slow"))), main, [&](HttpResult r) { result = std::move(r); });
    // Makes sure the request has reached the server, so the cancel hits a running exchange and not
    // a task that is still waiting to start.
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.reached() == 1; }));
    task.cancel();
    // The gate is still shut here, so the result can only come from the cancellation and not from
    // the late reply.
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return result.has_value(); }));
    // Releases the blocked handler so that the server can finish.
    gate.open();
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind, HttpError::Kind::cancelled);
}

// The caller's stop token goes in with the request: one already stopped never reaches the server,
// whether the task is a request or a download, and a download leaves no file.
TEST(HttpSession, ATaskWhoseCallerIsAlreadyStoppedSendsNothing) {
    LoopbackServer server;
    server.reply("GET", "/once", {200, "body"});
    testsupport::TempDir dir;
    std::shared_ptr<platform::MainQueue> main = std::make_shared<platform::MainQueue>();
    HttpSession session;
    std::stop_source stopped;
    // The stop is requested before any task is started, so every token taken from this source
    // below is already stopped.
    stopped.request_stop();
    const auto destination = dir / "file.bin";
    struct Case {
        const char* name;
        bool download;
    };
    for (const Case& c : {Case{"request", false}, Case{"download", true}}) {
        // Many times over, so that a task that ran before its stop was looked at would show.
        std::vector<std::optional<HttpResult>> results(20);
        for (auto& result : results) {
            // Each completion keeps a reference to its own slot. The vector gets its 20 elements
            // up front and is never resized, so the references stay valid.
            auto done = [&result](HttpResult r) { result = std::move(r); };
            if (c.download)
                session.startDownload(HttpRequest(url(server.url("/once"))), destination, {}, main, done, stopped.get_token());
            else
                session.start(HttpRequest(url(server.url("/once"))), main, done, stopped.get_token());
        }
        // Even a task that sends nothing must deliver its completion, so the wait is for all 20
        // slots to be filled.
        ASSERT_TRUE(testsupport::pumpUntil(main, [&] {
            return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); });
        })) << c.name;
        for (const auto& result : results) {
            ASSERT_FALSE(*result) << c.name;
            EXPECT_EQ(result->error().kind, HttpError::Kind::cancelled) << c.name;
        }
        // The count runs across both cases, so it must still be zero after 20 requests and 20
        // downloads.
        EXPECT_EQ(server.count("/once"), 0u) << c.name;
        EXPECT_FALSE(std::filesystem::exists(destination)) << c.name;
    }

    // The same request with a caller that is not stopped is answered.
    std::optional<HttpResult> answered;
    // Serves as the control: the same path answers a live token, so the zero counts above are due
    // to the stop and not to a route that could not be reached.
    std::stop_source live;
    session.start(HttpRequest(url(server.url("/once"))), main, [&](HttpResult r) { answered = std::move(r); }, live.get_token());
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return answered.has_value(); }));
    ASSERT_TRUE(*answered);
    EXPECT_EQ((*answered)->body, "body");
    // One request in total, which also rules out a stopped task reaching the server late.
    EXPECT_EQ(server.count("/once"), 1u);
}

// A caller stopped while its request runs ends it like the task's own handle.
TEST(HttpSession, StoppingTheCallerEndsItsRunningTaskWithCancelled) {
    LoopbackServer server;
    testsupport::Gate gate;
    server.route("GET", "/slow", [&](const LoopbackServer::Request&) {
        gate.wait();
        return LoopbackServer::Reply{200, "late"};
    });
    std::shared_ptr<platform::MainQueue> main = std::make_shared<platform::MainQueue>();
    HttpSession session;
    std::optional<HttpResult> result;
    std::stop_source caller;
    // The handle is ignored on purpose; the token is the only way this test ends the task.
    session.start(HttpRequest(url(server.url("/slow"))), main, [&](HttpResult r) { result = std::move(r); }, caller.get_token());
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.reached() == 1; }));
    caller.request_stop();
    // As the gate is still closed, the completion must be caused by the stop request.
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return result.has_value(); }));
    gate.open();
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind, HttpError::Kind::cancelled);
}

TEST(HttpSession, IdleRequestTimesOutOnItsClock) {
    LoopbackServer server;
    testsupport::Gate gate;
    server.route("GET", "/stall", [&](const LoopbackServer::Request&) {
        gate.wait();
        return LoopbackServer::Reply{200, "late"};
    });
    std::shared_ptr<platform::MockClock> clock = std::make_shared<platform::MockClock>();
    std::shared_ptr<platform::MainQueue> main = std::make_shared<platform::MainQueue>();
    // The session takes its time from the mock clock, so the timeout depends on the advances below
    // and not on how long the test really runs.
    HttpSession session(clock);
    std::optional<HttpResult> result;
    session.start(HttpRequest(url(server.url("/stall"))), main, [&](HttpResult r) { result = std::move(r); });
    // Time must not move before the request is in flight, or the advances would not measure its
    // idle time.
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.reached() == 1; }));
    // The request sets no timeout, so the default applies. Nothing may happen at 59 seconds, and
    // the later step to 59 + 1.5 = 60.5 must trigger it, which places the limit between the two.
    clock->advance(platform::Seconds(59.0));
    // Runs whatever is already queued, so that a timeout posted too early would show up in the
    // next check.
    main->runUntilIdle();
    EXPECT_FALSE(result.has_value());
    clock->advance(platform::Seconds(1.5));
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return result.has_value(); }));
    gate.open();
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind, HttpError::Kind::timedOut);
}

TEST(HttpSession, DownloadWritesTheFinalBodyToAPrivateFileWithProgress) {
    LoopbackServer server;
    std::string payload(300'000, 'x');
    // A repeating alphabet instead of a single letter makes lost or reordered pieces of the file
    // visible in the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
    // The redirect carries a body of its own, which must not end up in the file: only the final
    // reply's bytes belong there.
    server.reply("GET", "/file", {302, "redirect body", "text/plain", {{"Location", "/real"}}});
    server.reply("GET", "/real", {200, payload, "application/octet-stream"});
    testsupport::TempDir dir;
    HttpSession session;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
    auto destination = dir / "download.bin";

    auto result = session.download(HttpRequest(url(server.url("/file"))), destination,
                                   [&](std::uint64_t got, std::optional<std::uint64_t> total) { progress.emplace_back(got, total); });

    ASSERT_TRUE(result) << result.error().describe();
    EXPECT_EQ(result->status, 200);
    // The bytes went to the file, so the in-memory body stays empty and callers must read the
    // destination.
    EXPECT_TRUE(result->body.empty());
    EXPECT_EQ(platform::Files::read(destination).value_or(""), payload);
    EXPECT_EQ(platform::Files::permissions(destination), 0600u);
    ASSERT_FALSE(progress.empty());
    // The last progress call must report completion: 300000 bytes received out of a total of
    // 300000.
    EXPECT_EQ(progress.back().first, payload.size());
    EXPECT_EQ(progress.back().second, payload.size());
}

TEST(HttpSession, FailedDownloadLeavesNoFile) {
    testsupport::TempDir dir;
    HttpSession session;
    auto destination = dir / "partial.bin";
    // The connection is refused before any byte arrives, so even an empty file at the destination
    // would be a failure.
    auto result = session.download(HttpRequest(url("http://127.0.0.1:" + std::to_string(closedPort()) + "/f")), destination);
    ASSERT_FALSE(result);
    EXPECT_FALSE(std::filesystem::exists(destination));
}

// What a completion owns: the last reference to its session, and a mark that the session has ended
// (members end in reverse order, so the session goes first).
struct SessionOwner {
    // The flag is shared with the test, so it can still be written and read after the owner itself
    // is gone.
    struct Mark {
        std::shared_ptr<std::atomic<bool>> ended;
        ~Mark() { *ended = true; }
    };
    SessionOwner(std::shared_ptr<std::atomic<bool>> ended, std::shared_ptr<HttpSession> session)
        : mark{std::move(ended)}, session(std::move(session)) {}
    // With copies, the first one destroyed would set the flag while another still kept the session
    // alive.
    SessionOwner(const SessionOwner&) = delete;
    SessionOwner& operator=(const SessionOwner&) = delete;
    // Has to stay declared ahead of session. In the other order the flag would be set before the
    // session's destructor ran, and a destructor that hangs would go unnoticed.
    Mark mark;
    std::shared_ptr<HttpSession> session;
};

// A server whose "/late" answers once its gate opens.
struct LateServer {
    testsupport::Gate gate;  // outlives the server, whose handler waits on it
    LoopbackServer server;
    // The handler captures this, so the object must stay at one address while the server runs.
    LateServer() {
        server.route("GET", "/late", [this](const LoopbackServer::Request&) {
            gate.wait();
            return LoopbackServer::Reply{200, "late"};
        });
    }
};

// The request's reply runner holds the last reference to the runner its completion waits in, so
// the worker that ran the request ends the runner, the queued completion and with it the session.
TEST(HttpSession, ASessionEndedOnOneOfItsOwnWorkersEnds) {
    LateServer late;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        auto session = std::make_shared<HttpSession>();
        auto owner = std::make_shared<SessionOwner>(ended, session);
        // Nothing ever runs this runner's tasks, so the completion is only queued and later
        // destroyed. Its captured owner is released by that destruction, not by a call.
        auto runner = std::make_shared<platform::MockTimeTaskRunner>();
        session->start(HttpRequest(url(late.server.url("/late"))), runner, [owner](HttpResult) {});
        // Leaving the block drops the test's own references. The request must be running by then,
        // so that what remains is the chain from worker to runner to completion to session.
        ASSERT_TRUE(testsupport::waitUntil([&] { return late.gate.reached() == 1; }));
    }
    late.gate.open();
    // The session ends on another thread, so the flag is polled. A session that waited for its own
    // worker would never set it, and the wait would fail.
    EXPECT_TRUE(testsupport::waitUntil([&] { return ended->load(); }));
}

// A serial executor whose completion ends the session, while the worker that posted the completion
// lets go of the last reference to that executor (and so waits for the executor's thread).
TEST(HttpSession, ASessionEndedOnItsReplyExecutorWhileTheWorkerLetsGoOfTheExecutor) {
    // Forwards to the executor it holds; at its end, waits until the completion has begun.
    class Holding final : public platform::TaskRunner {
    public:
        Holding(std::shared_ptr<platform::SerialExecutor> executor, std::shared_ptr<testsupport::Gate> begun)
            : executor_(std::move(executor)), begun_(std::move(begun)) {}
        // The destructor body runs before the members are released, so the executor reference is
        // given up only once the completion is running on the executor's thread. That forces the
        // two endings to overlap.
        ~Holding() override { (void)begun_->wait(); }
        void post(platform::Task task) override { executor_->post(std::move(task)); }
        platform::TaskHandle postDelayed(platform::Seconds delay, platform::Task task) override {
            return executor_->postDelayed(delay, std::move(task));
        }
        // Forwarded like the rest, so code that asks which sequence it is on gets the real
        // executor's answer.
        bool runsTasksInCurrentSequence() const override { return executor_->runsTasksInCurrentSequence(); }
        const platform::Clock& clock() const override { return executor_->clock(); }

    private:
        std::shared_ptr<platform::SerialExecutor> executor_;
        std::shared_ptr<testsupport::Gate> begun_;
    };
    LateServer late;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto begun = std::make_shared<testsupport::Gate>();
    // Observes the executor without keeping it alive; a shared_ptr here would hold the last
    // reference and defeat the test.
    std::weak_ptr<platform::SerialExecutor> executor;
    {
        auto session = std::make_shared<HttpSession>();
        auto reply = std::make_shared<platform::SerialExecutor>("http-reply-test");
        executor = reply;
        auto owner = std::make_shared<SessionOwner>(ended, session);
        // The wrapper is created in the call and kept by nobody here, so once the block ends the
        // request's reference is the one that decides its lifetime.
        session->start(HttpRequest(url(late.server.url("/late"))), std::make_shared<Holding>(reply, begun),
                       [owner = std::move(owner), begun](HttpResult) mutable {
                           // Opened before the reset so that the worker can leave the wrapper's
                           // destructor. In the other order the worker would still be held there
                           // while the session is ending.
                           begun->open();
                           owner.reset();  // the session ends here, on the executor
                       });
        ASSERT_TRUE(testsupport::waitUntil([&] { return late.gate.reached() == 1; }));
    }
    late.gate.open();
    // Both halves are needed: the flag shows that the session finished, and the expired pointer
    // that the executor was destroyed as well.
    EXPECT_TRUE(testsupport::waitUntil([&] { return ended->load() && executor.expired(); }));
}

}  // namespace http_session_tests
