/*
 * Answers HTTP requests on background threads from a table that the test fills, and provides the
 * means to wait for them. Requests of the five registered methods go through `Impl::handle`, which
 * records the request, looks up its route and turns the `Reply` into a response. The table and the
 * record share one mutex, so a test may add routes and read requests while the server runs. `Gate`
 * holds a handler back until the test lets it go, and `pumpUntil` and `waitUntil` poll for results
 * with a bound.
 */
#include "tests/support/LoopbackServer.hpp"

#include <httplib.h>

#include <algorithm>
#include <thread>

namespace testsupport {

namespace {
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}
}  // namespace

std::optional<std::string> LoopbackServer::Request::header(const std::string& name) const {
    // Names are stored in lower case by `handle`, so the lookup has to use the same form.
    auto it = headers.find(lower(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

// httplib calls `handle` from its worker threads, so `mutex` guards `routes` and `requests`.
struct LoopbackServer::Impl {
    httplib::Server server;
    std::thread thread;
    mutable std::mutex mutex;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    std::vector<Request> requests;

    void handle(const httplib::Request& in, httplib::Response& out) {
        Request request{in.method, in.path, {}, in.body};
        for (const auto& [name, value] : in.headers) {
            // httplib adds these itself; they are not what the client sent.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
            request.headers.emplace(lower(name), value);
        }
        // The handler is copied under the lock but called after it is released. It may therefore
        // block on a `Gate` or call back into the server without holding up other requests or
        // locking itself out.
        Handler handler;
        {
            std::lock_guard lock(mutex);
            // Recorded before the reply is made, so a test can see a request whose handler is
            // still waiting, and also one that ends in a 404.
            requests.push_back(request);
            auto it = routes.find({in.method, in.path});
            if (it != routes.end()) handler = it->second;
        }
        Reply reply = handler ? handler(request) : Reply{404, "{}", "application/json", {}};
        out.status = reply.status;
        for (const auto& [name, value] : reply.headers) out.set_header(name, value);
        if (reply.cutAfter) {
            // With a body of 10 bytes and `cutAfter` 4, the header announces 10, the first call
            // writes 4 and the next, at offset 4, returns false. A cut beyond the end is held to
            // the body's size.
            const std::size_t cut = std::min(*reply.cutAfter, reply.body.size());
            // The body is captured by copy because httplib calls the provider after `handle` has
            // returned and `reply` is gone.
            out.set_content_provider(reply.body.size(), reply.contentType.c_str(),
                                     [body = reply.body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         if (offset >= cut) return false;  // drops the connection
                                         sink.write(body.data() + offset, std::min(length, cut - offset));
                                         return true;
                                     });
        } else if (reply.chunked) {
            out.set_chunked_content_provider(reply.contentType.c_str(),
                                             [body = reply.body](std::size_t offset, httplib::DataSink& sink) {
                                                 // A body of 5000 bytes goes out as 4096 and then
                                                 // 904, and `done` follows the second piece. An empty
                                                 // body writes nothing and is done at once.
                                                 const std::size_t piece = std::min<std::size_t>(body.size() - offset, 4096);
                                                 if (piece > 0) sink.write(body.data() + offset, piece);
                                                 if (offset + piece >= body.size()) sink.done();
                                                 return true;
                                             });
        } else {
            out.set_content(reply.body, reply.contentType.c_str());
        }
    }
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
    auto handler = [this](const httplib::Request& in, httplib::Response& out) { impl_->handle(in, out); };
    // The pattern matches whatever path comes in, which leaves the choice to `routes`, where
    // entries can still change while the server runs.
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    impl_->server.Put(".*", handler);
    impl_->server.Delete(".*", handler);
    impl_->server.Patch(".*", handler);
    // Binding comes before the thread starts, so the port is known and `url` works as soon as the
    // constructor returns.
    port_ = impl_->server.bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() only reaches a server whose accept loop runs: wait for it, so that a server stopped
    // at once still ends.
    waitUntil([this] { return impl_->server.is_running(); });
}

LoopbackServer::~LoopbackServer() {
    impl_->server.stop();
    // The thread uses `impl_`, so it must have ended before the members are destroyed; destroying
    // a joinable `std::thread` would also end the process.
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    // A second handler for the same method and path replaces the first.
    impl_->routes[{method, path}] = std::move(handler);
}

void LoopbackServer::reply(const std::string& method, const std::string& path, Reply reply) {
    route(method, path, [reply](const Request&) { return reply; });
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::vector<LoopbackServer::Request> LoopbackServer::requestsTo(const std::string& path) const {
    std::vector<Request> out;
    // Filters a snapshot, so the lock is held only while `requests` copies.
    for (auto& r : requests()) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

void Gate::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    cv_.notify_all();
}

bool Gate::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so that a test can tell a handler has arrived while it is still
    // held.
    ++reached_;
    // The predicate ignores spurious wake-ups and lets a caller through at once if the gate is
    // already open.
    return cv_.wait_for(lock, limit, [this] { return open_; });
}

int Gate::reached() const {
    std::lock_guard lock(mutex_);
    return reached_;
}

bool pumpUntil(platform::MainQueue& queue, const std::function<bool()>& condition, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        // Drained before the check, since the queued work may be what makes the condition true; it
        // runs on the calling thread.
        queue.runUntilIdle();
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Work may have been posted during the last sleep, so the queue gets a final run before the
    // verdict.
    queue.runUntilIdle();
    return condition();
}

bool waitUntil(const std::function<bool()>& condition, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Checks once more after the last sleep, so even with zero rounds the condition is tested.
    return condition();
}

}  // namespace testsupport
