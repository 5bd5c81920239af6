#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/Runners.hpp"

namespace testsupport {

// A real HTTP server on 127.0.0.1 with an ephemeral port, running on its own threads for the life
// of the object. Routes answer by method and path; everything else is 404. Every request is
// recorded.
class LoopbackServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::multimap<std::string, std::string> headers;  // names lower-cased
        std::string body;
        std::optional<std::string> header(const std::string& name) const;
    };
    struct Reply {
        Reply(int status = 200, std::string body = "", std::string contentType = "application/json",
              std::vector<std::pair<std::string, std::string>> headers = {})
            : status(status), body(std::move(body)), contentType(std::move(contentType)), headers(std::move(headers)) {}
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::vector<std::pair<std::string, std::string>> headers;
        // Announces the whole body's length but closes the connection after this many bytes.
        std::optional<std::size_t> cutAfter;
        // Sends the body in chunks, without a length.
        bool chunked = false;
    };
    using Handler = std::function<Reply(const Request&)>;

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "") const;

    void route(const std::string& method, const std::string& path, Handler handler);
    // Shorthand: always the same reply.
    void reply(const std::string& method, const std::string& path, Reply reply);

    std::vector<Request> requests() const;
    std::vector<Request> requestsTo(const std::string& path) const;
    std::size_t count(const std::string& path) const { return requestsTo(path).size(); }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// A host on 127.0.0.1 that accepts every connection and closes it without a word, as a link that
// drops does.
class DroppingServer {
public:
    DroppingServer();
    ~DroppingServer();
    DroppingServer(const DroppingServer&) = delete;
    DroppingServer& operator=(const DroppingServer&) = delete;
    std::string url(const std::string& path = "") const;

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A one-shot gate that server handlers wait on until the test opens it (bounded, so a failing
// test never hangs). `reached` tells how many handlers are waiting or have passed.
class Gate {
public:
    void open();
    // Returns false when the gate stayed closed for `limit`.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    int reached() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    int reached_ = 0;
};

// Runs `queue` until `condition` holds, waiting between rounds for work posted from other threads;
// gives up after a bounded number of rounds (about ten seconds). Returns whether it holds.
bool pumpUntil(platform::MainQueue& queue, const std::function<bool()>& condition, int rounds = 10000);
inline bool pumpUntil(const std::shared_ptr<platform::MainQueue>& queue, const std::function<bool()>& condition,
                      int rounds = 10000) {
    return pumpUntil(*queue, condition, rounds);
}
// Waits (bounded) for a condition that other threads make true.
bool waitUntil(const std::function<bool()>& condition, int rounds = 10000);

}  // namespace testsupport
