#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Clock.hpp"
#include "platform/foundation/TaskRunner.hpp"
#include "platform/foundation/URL.hpp"

namespace platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name` (compared without regard to ASCII case).
std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
    explicit HttpRequest(URL url) : url(std::move(url)) {}

    std::string method = "GET";
    URL url;
    // Each name a token, each value free of control characters other than the tab; a request with
    // any other header fails with `invalidHeader` before anything is sent.
    HttpHeaders headers;
    std::optional<std::string> body;
    // The longest time without any bytes moving, connecting included.
    Seconds timeout{60.0};
    // Headers that go only to the request's own origin (scheme, host and port). "Authorization"
    // and "Cookie" never follow a redirect to another origin either.
    std::vector<std::string> originOnlyHeaders;
    // The largest reply body kept in memory; a longer one fails the request. Downloads write to
    // their file and are not limited.
    std::uint64_t maxBodyBytes = 64ull << 20;
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;
    std::string body;   // empty for downloads: the body is in the file
    URL url;            // where the reply came from, after redirects
    std::optional<std::string> header(std::string_view name) const { return headerValue(headers, name); }
};

// A transport failure: the request got no complete HTTP reply.
struct HttpError {
    enum class Kind {
        cancelled,
        timedOut,
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,
        secureConnectionFailed,
        tooManyRedirects,
        unsupportedURL,
        badServerResponse,
        cannotWriteToFile,
        // A redirect from https to http, or one that would send a request body to another origin.
        redirectRefused,
        // The reply body is longer than the request's limit.
        dataLengthExceedsMaximum,
        // A header name that is not a token, or a name or value with a line break or another
        // control character: the request is never sent.
        invalidHeader,
        unknown,
    };
    Kind kind = Kind::unknown;
    // The transport library's own words, for debugging; may name the host.
    std::string detail;

    // A fixed human-readable sentence per kind (it never carries request or reply bytes).
    std::string describe() const;
    bool operator==(const HttpError& other) const { return kind == other.kind; }
};

using HttpResult = std::expected<HttpResponse, HttpError>;

// What every request made through one session shares (the platform's session configuration).
// Why a redirect from `from` to `to` (for a request first sent to `origin`) is not followed, or
// nothing when it may be.
std::optional<HttpError> redirectRefusal(long status, const URL& from, const URL& to, const URL& origin,
                                        std::string_view method, bool hasBody);

struct HttpSessionConfiguration {
    // The longest a whole request may take, redirects included; no limit when absent.
    std::optional<Seconds> resourceTimeout;
    // Added to every request that does not set a header of the same name itself. With
    // `additionalHeadersOrigin` set they go only to requests for that origin (scheme, host and
    // port) and are never forwarded on a redirect to another one.
    HttpHeaders additionalHeaders;
    std::optional<URL> additionalHeadersOrigin;
};

// Cancels a task started on an HttpSession. Copies share the task; dropping the handle does not
// cancel it.
class HttpTask {
public:
    HttpTask() = default;
    explicit HttpTask(std::shared_ptr<std::stop_source> stop) : stop_(std::move(stop)) {}
    void cancel() const {
        if (stop_) stop_->request_stop();
    }

private:
    std::shared_ptr<std::stop_source> stop_;
};

// HTTP and HTTPS over libcurl. Redirects are followed (at most 16; 301, 302 and 303 turn a POST
// into a GET without body), never from https to http, and a 307 or 308 that would resend a body
// to another origin fails the request; no cookies are kept; proxies come from the usual environment
// variables but loopback hosts are always reached directly. Asynchronous tasks run on a shared set
// of workers with a limit per host, so stalled requests to one host never hold up another.
class HttpSession {
public:
    using Completion = std::function<void(HttpResult)>;
    // Bytes received so far and the expected total when the server announced it.
    using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> expected)>;

    // `clock` measures the idle time-out (monotonic time); it may be read from worker threads.
    explicit HttpSession(std::shared_ptr<const Clock> clock = Clock::system());
    explicit HttpSession(HttpSessionConfiguration configuration, std::shared_ptr<const Clock> clock = Clock::system());
    // Cancels the tasks in flight and waits for their workers.
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    static HttpSession& shared();

    const HttpSessionConfiguration& configuration() const { return configuration_; }

    // Blocking forms: for worker threads only, never the main queue.
    HttpResult perform(const HttpRequest& request, std::stop_token stop = {}) const;
    // Writes the final reply's body to a new file beside `destination` (created exclusively with
    // mode 0600, links not followed) and renames it over `destination` at the end; on failure
    // nothing is left at `destination`. `progress` runs on the calling thread.
    HttpResult download(const HttpRequest& request, const std::filesystem::path& destination,
                        const Progress& progress = {}, std::stop_token stop = {}) const;

    // Asynchronous forms: the request runs on a worker of this session and `completion` is posted
    // to `replyRunner`, with `cancelled` when the task was cancelled; the task keeps the runner alive
    // until then. Download progress is reported on the worker.
    // `stop` is the caller's own: it is tied to the task before the task is queued, so a caller
    // already stopped never sends the request, and one stopped later cancels it like the handle.
    HttpTask start(HttpRequest request, std::shared_ptr<TaskRunner> replyRunner, Completion completion,
                   std::stop_token stop = {});
    HttpTask startDownload(HttpRequest request, std::filesystem::path destination, Progress progress,
                           std::shared_ptr<TaskRunner> replyRunner, Completion completion, std::stop_token stop = {});

private:
    struct Pool;
    HttpTask enqueue(std::string host, std::function<HttpResult(std::stop_token)> work, std::shared_ptr<TaskRunner> replyRunner,
                     Completion completion, std::stop_token callerStop);

    const std::shared_ptr<const Clock> clock_;
    const HttpSessionConfiguration configuration_;
    std::unique_ptr<Pool> pool_;
};

}  // namespace platform
