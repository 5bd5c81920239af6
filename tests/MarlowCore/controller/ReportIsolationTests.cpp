// Reports to the proxy ("llm/events", "llm/applied") whose endpoint stalls or trickles its reply
// while suggestions run: the reports fill only their own places, the completion still goes out and
// its reply is used, and every report ends at the report limit on the clock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MarlowCore/controller/ComponentAdapters.hpp"
#include "MarlowCore/engine/ProxyCall.hpp"
#include "tests/MarlowCore/engine/EngineHarness.hpp"

namespace report_isolation_tests {

using marlow::engine::CompletionQuery;
using marlow::engine::LLMProxy;
using marlow::engine::testing::EngineHarness;

constexpr const char* reportReplyText = "with the slides attached";

enum class ReportEndpoint { stalls, trickles };

// A proxy on 127.0.0.1: "llm/suggestions" answers at once; every other path gets its headers and
// then nothing (stalls) or one byte after another without end (trickles), until the client goes.
// Counts the report connections opened and those the client closed.
class SlowReportProxy {
public:
    explicit SlowReportProxy(ReportEndpoint mode) : mode_(mode) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(listener_, 64);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~SlowReportProxy() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (auto& t : connections_) t.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::atomic<int> reportsOpened{0};
    std::atomic<int> reportsClosed{0};
    std::atomic<int> suggestions{0};

private:
    void acceptLoop() {
        while (!stop_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard lock(mutex_);
            connections_.emplace_back([this, client] { serve(client); });
        }
    }

    // Waits (bounded rounds) for the client to send or go; false when the test is ending.
    bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        while (!stop_) {
            if (::poll(&p, 1, 10) > 0) return true;
        }
        return false;
    }

    void serve(int fd) {
        std::string request;
        char buffer[4096];
        std::size_t headerEnd = std::string::npos;
        while (headerEnd == std::string::npos) {
            if (!readable(fd)) return finish(fd);
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return finish(fd);
            request.append(buffer, static_cast<std::size_t>(n));
            headerEnd = request.find("\r\n\r\n");
        }
        const bool suggestion = request.starts_with("POST /llm/suggestions ");
        if (suggestion) {
            // Reads the body, then answers in full.
            std::size_t length = 0;
            if (auto at = request.find("Content-Length: "); at != std::string::npos) length = std::stoul(request.substr(at + 16));
            while (request.size() < headerEnd + 4 + length) {
                if (!readable(fd)) return finish(fd);
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) return finish(fd);
                request.append(buffer, static_cast<std::size_t>(n));
            }
            ++suggestions;
            const std::string body =
                nlohmann::json{{"choices", {{{"message", {{"content", reportReplyText}}}}}}, {"suggestionId", "sg-1"}}.dump();
            send(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
            return finish(fd);
        }
        ++reportsOpened;
        if (!send(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n")) return closed(fd);
        pollfd p{fd, POLLIN, 0};
        while (!stop_) {
            // A client that closes makes its socket readable with nothing to read.
            if (::poll(&p, 1, mode_ == ReportEndpoint::trickles ? 2 : 10) > 0 && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                return closed(fd);
            }
            if (mode_ == ReportEndpoint::trickles && !send(fd, " ")) return closed(fd);
        }
        finish(fd);
    }

    bool send(int fd, const std::string& bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    void closed(int fd) {
        ++reportsClosed;
        finish(fd);
    }
    void finish(int fd) { ::close(fd); }

    const ReportEndpoint mode_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
};

class SlowReports : public ::testing::TestWithParam<ReportEndpoint> {};

TEST_P(SlowReports, LeaveTheSuggestionsTheirPlacesAndEndAtTheReportLimit) {
    SlowReportProxy proxyHost(GetParam());
    EngineHarness h;
    auto main = h.main;
    const LLMProxy proxy(*platform::URL::parse(proxyHost.url()), [main](bool, LLMProxy::TokenCallback done) {
        main->post([done = std::move(done)] { done(std::string("tok")); });
    });
    h.engine = marlow::engine::SuggestionEngine::make(h.http, proxy, h.dependencies());
    main->runUntilIdle();
    // The reports as the assembly wires them: on a session of their own, timed on the test's clock.
    auto reports = marlow::engine::makeReportSession(h.clock);
    ASSERT_EQ(reports->configuration().resourceTimeout, platform::Seconds(marlow::engine::reportTimeLimitSeconds));
    EXPECT_EQ(marlow::engine::reportTimeLimitSeconds, 60.0);
    marlow::controller::EngineEventsAdapter adapter(h.engine, proxy, reports);

    // Seven reports to the same host as the suggestions: six take every place a host has, the
    // seventh waits for one.
    for (int i = 0; i < 4; ++i) adapter.recordEvent("sg-" + std::to_string(i), "shown", std::nullopt);
    for (int i = 0; i < 3; ++i) adapter.recordAccepted("completion", 12, "sg-" + std::to_string(i));
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return proxyHost.reportsOpened == 6; }));

    // A completion meanwhile: its request goes out and its reply is used.
    auto result = h.complete(CompletionQuery{"Thanks for sending ", "", "Notes", std::nullopt, std::nullopt, std::nullopt, false});
    EXPECT_EQ(proxyHost.suggestions, 1);
    EXPECT_EQ(result.ghost, reportReplyText);
    EXPECT_EQ(result.suggestionId, "sg-1");

    // Short of the limit every report is still open, trickling or not; at the limit the six end
    // and the seventh goes out, to end a limit later.
    h.clock->advance(platform::Seconds(59.0));
    main->runUntilIdle();
    EXPECT_EQ(proxyHost.reportsClosed, 0);
    EXPECT_EQ(proxyHost.reportsOpened, 6);
    h.clock->advance(platform::Seconds(1.5));
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return proxyHost.reportsClosed == 6 && proxyHost.reportsOpened == 7; }));
    h.clock->advance(platform::Seconds(60.5));
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return proxyHost.reportsClosed == 7; }));
    // The accepted reports each end with no status.
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] {
        int ended = 0;
        for (const auto& r : h.log.sink().records())
            if (r.message == "accept signal sent [completion] savedChars=12 status=-1") ++ended;
        return ended == 3;
    }));
}

INSTANTIATE_TEST_SUITE_P(Endpoints, SlowReports, ::testing::Values(ReportEndpoint::stalls, ReportEndpoint::trickles),
                         [](const auto& info) { return info.param == ReportEndpoint::stalls ? "Stalls" : "Trickles"; });

// The assistant going ends the reports it still runs: their session cancels them.
TEST(ReportSession, EndsWithTheAdapter) {
    SlowReportProxy proxyHost(ReportEndpoint::stalls);
    EngineHarness h;
    auto main = h.main;
    const LLMProxy proxy(*platform::URL::parse(proxyHost.url()), [main](bool, LLMProxy::TokenCallback done) {
        main->post([done = std::move(done)] { done(std::string("tok")); });
    });
    h.engine = marlow::engine::SuggestionEngine::make(h.http, proxy, h.dependencies());
    auto adapter = std::make_unique<marlow::controller::EngineEventsAdapter>(h.engine, proxy, marlow::engine::makeReportSession(h.clock));
    adapter->recordEvent("sg-1", "shown", std::nullopt);
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return proxyHost.reportsOpened == 1; }));
    // One more, still waiting for its token when the adapter goes: it sends nothing.
    adapter->recordEvent("sg-2", "shown", std::nullopt);
    adapter.reset();
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return proxyHost.reportsClosed == 1; }));
    main->runUntilIdle();
    EXPECT_EQ(proxyHost.reportsOpened, 1);
}

}  // namespace report_isolation_tests
