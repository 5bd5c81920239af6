// Header lines are built from names and values that may come from outside (a token from a server
// reply, a configured credential): one with a line break would add headers of its own. Such a
// request fails before anything is sent.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/foundation/Http.hpp"
#include "platform/foundation/Runners.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace http_header_safety_tests {

using platform::HttpError;
using platform::HttpRequest;
using platform::HttpSession;
using platform::HttpSessionConfiguration;
using platform::URL;
using testsupport::LoopbackServer;

// name becomes the suffix of the generated test name, so it must be unique and made of letters,
// digits or underscores. header and value are std::string because a value may contain a NUL byte.
struct BadHeader {
    const char* name;
    std::string header;
    std::string value;
};

class RefusedHeader : public ::testing::TestWithParam<BadHeader> {};

// Runs once for each bad header and tries both ways of sending, the blocking perform and the
// queued start, since both have to refuse it.
TEST_P(RefusedHeader, FailsTheRequestAndNothingReachesTheServer) {
    LoopbackServer server;
    server.reply("GET", "/me", {200, "{}"});
    HttpSession session;
    HttpRequest request(*URL::parse(server.url("/me")));
    // The bad header comes second, after a valid one, so checking only the first entry would not
    // be enough.
    request.headers = {{"Content-Type", "application/json"}, {GetParam().header, GetParam().value}};

    auto blocking = session.perform(request);
    ASSERT_FALSE(blocking);
    EXPECT_EQ(blocking.error().kind, HttpError::Kind::invalidHeader);
    // The detail may name the header, never carry its value (it may be a credential).
    if (GetParam().value.size() > 3) {
        EXPECT_EQ(blocking.error().detail.find(GetParam().value), std::string::npos);
    }
    EXPECT_NE(blocking.error().describe().find("header"), std::string::npos);

    auto main = std::make_shared<platform::MainQueue>();
    std::optional<platform::HttpResult> started;
    // The refusal arrives through the callback on the queue like any other outcome, so a caller of
    // start needs no separate error path.
    session.start(request, main, [&](platform::HttpResult r) { started = std::move(r); });
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return started.has_value(); }));
    ASSERT_FALSE(*started);
    EXPECT_EQ(started->error().kind, HttpError::Kind::invalidHeader);

    // A request that may go arrives, and it is the only one the server ever saw.
    ASSERT_TRUE(session.perform(HttpRequest(*URL::parse(server.url("/me")))));
    // The good request gives the server something to count: a total of one proves that neither
    // refused attempt arrived, and that the session still works after them.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(server.requests().front().header("x-injected"));
}

// The NUL case passes its length, 10 + 1 + 4 = 15, because a plain literal would stop at the NUL
// and become a valid value. The DEL case splits its literal because "\x7fb" would be read as one
// longer hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedHeader,
    ::testing::Values(BadHeader{"CrLfInAValue", "Authorization", "Bearer acc\r\nX-Injected: yes"},
                      BadHeader{"LfInAValue", "Authorization", "Bearer acc\nX-Injected: yes"},
                      BadHeader{"CrInAValue", "Authorization", "Bearer acc\rX-Injected: yes"},
                      BadHeader{"NulInAValue", "Authorization", std::string("Bearer acc\0tail", 15)},
                      BadHeader{"EscapeInAValue", "X-Note", "a\x1b[2Jb"},
                      BadHeader{"DeleteInAValue", "X-Note", "a\x7f" "b"},
                      BadHeader{"LineBreakInAName", "X-Note\r\nX-Injected", "yes"},
                      BadHeader{"ColonInAName", "X-Injected: yes\r\nX-Note", "v"},
                      BadHeader{"SpaceInAName", "X Note", "value"},
                      BadHeader{"EmptyName", "", "value"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpHeaderSafety, TheSessionsOwnHeadersAreCheckedToo) {
    LoopbackServer server;
    server.reply("GET", "/file", {200, "ok"});
    HttpSessionConfiguration configuration;
    // No origin is set, so these headers would go out with a request to any host. The request
    // itself adds no headers, which leaves the configured one as the only cause of the failure.
    configuration.additionalHeaders = {{"CF-Access-Client-Secret", "secret\r\nX-Injected: yes"}};
    HttpSession session(configuration);
    auto result = session.perform(HttpRequest(*URL::parse(server.url("/file"))));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpError::Kind::invalidHeader);
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST(HttpHeaderSafety, TabsAndBytesAboveAsciiAreSentAsGiven) {
    LoopbackServer server;
    server.reply("GET", "/me", {200, "{}"});
    HttpSession session;
    HttpRequest request(*URL::parse(server.url("/me")));
    // Tab is the one control character here that must pass. The bytes c3 a9 are "é" in UTF-8 and
    // travel unchanged. An empty value does not fail the request, unlike an empty name, and the
    // last name holds the punctuation HTTP allows in header names.
    request.headers = {{"X-Note", "one\ttwo caf\xc3\xa9"}, {"X-Empty", ""}, {"X~Mark_1.!#$%&'*+-^`|", "ok"}};
    ASSERT_TRUE(session.perform(request));
    ASSERT_EQ(server.requests().size(), 1u);
    // The lookup uses lower-case names although they were sent in mixed case, while the values
    // must match byte for byte.
    EXPECT_EQ(server.requests().front().header("x-note"), "one\ttwo caf\xc3\xa9");
    EXPECT_EQ(server.requests().front().header("x~mark_1.!#$%&'*+-^`|"), "ok");
}

}  // namespace http_header_safety_tests
