#include "platform/foundation/Http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace platform {

namespace {

constexpr int kMaxRedirects = 16;
constexpr std::size_t kMaxWorkers = 16;
// At most this many asynchronous requests to one host run at once; the others wait their turn
// without holding a worker, so a host that stalls cannot take every worker.
constexpr std::size_t kMaxPerHost = 6;

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Loopback hosts never go through a proxy, whatever the environment says.
std::string noProxyList() {
    std::string list;
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* v = std::getenv(name); v && *v) {
            list = v;
            break;
        }
    }
    if (list == "*") return list;
    if (!list.empty()) list += ",";
    return list + "localhost,127.0.0.1,::1";
}

// One request/response exchange (one hop of a redirect chain).
struct Exchange {
    Exchange(const Clock& clock, Seconds timeout, const std::vector<std::stop_token>& stops,
             const HttpSession::Progress* progress, const std::filesystem::path* destination, int* fd)
        : clock(clock), timeout(timeout), stops(stops), progress(progress), destination(destination), fd(fd),
          lastActivity(clock.monotonicNow()) {}

    const Clock& clock;
    Seconds timeout;
    const std::vector<std::stop_token>& stops;
    const HttpSession::Progress* progress = nullptr;
    const std::filesystem::path* destination = nullptr;
    int* fd = nullptr;
    std::optional<MonoTime> deadline;  // the session's limit on the whole request

    MonoTime lastActivity;
    curl_off_t lastMoved = -1;
    bool timedOut = false;
    bool cancelled = false;
    bool writeFailed = false;
    std::uint64_t maxBody = UINT64_MAX;
    bool tooLarge = false;

    long status = 0;
    HttpHeaders headers;
    std::string body;
    std::uint64_t received = 0;

    bool discardsBody() const {
        return isRedirectStatus(status) && headerValue(headers, "Location").has_value();
    }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim reply (100 Continue) or the real one.
        ex->headers.clear();
        auto space = line.find(' ');
        if (space != std::string_view::npos) ex->status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        ex->headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (ex->discardsBody()) return n;
    if (ex->destination) {
        if (*ex->fd < 0) {
            *ex->fd = ::open(ex->destination->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (*ex->fd < 0) {
                ex->writeFailed = true;
                return 0;
            }
        }
        size_t written = 0;
        while (written < n) {
            ssize_t w = ::write(*ex->fd, data + written, n - written);
            if (w < 0) {
                if (errno == EINTR) continue;
                ex->writeFailed = true;
                return 0;
            }
            written += static_cast<size_t>(w);
        }
    } else {
        if (n > ex->maxBody - ex->body.size()) {
            ex->tooLarge = true;
            return 0;
        }
        ex->body.append(data, n);
    }
    ex->received += n;
    return n;
}

int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t, curl_off_t ulNow) {
    auto* ex = static_cast<Exchange*>(user);
    for (const auto& stop : ex->stops) {
        if (stop.stop_requested()) {
            ex->cancelled = true;
            return 1;
        }
    }
    const MonoTime now = ex->clock.monotonicNow();
    if (ex->deadline && now >= *ex->deadline) {
        ex->timedOut = true;
        return 1;
    }
    const curl_off_t moved = dlNow + ulNow;
    if (moved != ex->lastMoved) {
        ex->lastMoved = moved;
        ex->lastActivity = now;
        if (ex->progress && *ex->progress && !ex->discardsBody() && dlNow > 0) {
            std::optional<std::uint64_t> expected;
            if (dlTotal > 0) expected = static_cast<std::uint64_t>(dlTotal);
            (*ex->progress)(static_cast<std::uint64_t>(dlNow), expected);
        }
    } else if (now - ex->lastActivity >= toSteady(ex->timeout)) {
        ex->timedOut = true;
        return 1;
    }
    return 0;
}

HttpError errorFor(CURLcode code, const Exchange& ex, const char* detail) {
    using K = HttpError::Kind;
    K kind = K::unknown;
    switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
        kind = ex.timedOut ? K::timedOut : K::cancelled;
        break;
    case CURLE_OPERATION_TIMEDOUT: kind = K::timedOut; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: kind = K::cannotFindHost; break;
    case CURLE_COULDNT_CONNECT: kind = K::cannotConnectToHost; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: kind = K::secureConnectionFailed; break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: kind = K::networkConnectionLost; break;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: kind = K::unsupportedURL; break;
    case CURLE_WEIRD_SERVER_REPLY: kind = K::badServerResponse; break;
    case CURLE_WRITE_ERROR:
        kind = ex.writeFailed ? K::cannotWriteToFile : ex.tooLarge ? K::dataLengthExceedsMaximum : K::unknown;
        break;
    default: break;
    }
    return HttpError{kind, detail && *detail ? std::string(detail) : std::string(curl_easy_strerror(code))};
}

// A header name is a token: letters, digits and the marks below, nothing else (no colon, space
// or control character).
bool isHeaderName(std::string_view name) {
    if (name.empty()) return false;
    static constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    for (char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && marks.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// A header value carries no control character but the tab: a line break would end the header and
// start another one.
bool isHeaderValue(std::string_view value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
    }
    return true;
}

// The request with the session's additional headers: those it does not set itself, and only for
// the configured origin when one is given (then they never follow a redirect elsewhere).
HttpRequest configured(const HttpRequest& original, const HttpSessionConfiguration& configuration) {
    HttpRequest request = original;
    const auto& origin = configuration.additionalHeadersOrigin;
    if (origin && !request.url.hasSameOrigin(*origin)) return request;
    for (const auto& [name, value] : configuration.additionalHeaders) {
        if (headerValue(request.headers, name)) continue;
        request.headers.emplace_back(name, value);
        if (origin) request.originOnlyHeaders.push_back(name);
    }
    return request;
}

// What the per-host limit counts: the host and the port connected to.
std::string hostKey(const URL& url) {
    const int port = url.port().value_or(url.scheme() == "https" ? 443 : 80);
    return url.host() + ":" + std::to_string(port);
}

// A name beside `destination` for the file being written; it is created exclusively, so an item
// already there (a file, a link) is never written through.
std::filesystem::path partialPath(const std::filesystem::path& destination) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (int i = 0; i < 12; ++i) suffix += digits[rng() % 36];
    return destination.parent_path() / ("." + destination.filename().string() + ".partial-" + suffix);
}

HttpResult run(const Clock& clock, const HttpSessionConfiguration& configuration, const HttpRequest& original,
               const std::filesystem::path* finalDestination, const HttpSession::Progress* progress,
               const std::vector<std::stop_token>& stops) {
    globalInit();
    const HttpRequest request = configured(original, configuration);
    std::optional<MonoTime> deadline;
    if (configuration.resourceTimeout) deadline = clock.monotonicNow() + toSteady(*configuration.resourceTimeout);
    for (const auto& stop : stops) {
        if (stop.stop_requested()) return std::unexpected(HttpError{HttpError::Kind::cancelled, "cancelled before start"});
    }
    if (request.url.scheme() != "http" && request.url.scheme() != "https") {
        return std::unexpected(HttpError{HttpError::Kind::unsupportedURL, "only http and https"});
    }
    // Checked before anything connects; the detail names the header, never its value (it may be a
    // credential).
    for (const auto& [name, value] : request.headers) {
        if (!isHeaderName(name)) return std::unexpected(HttpError{HttpError::Kind::invalidHeader, "a header name is not a token"});
        if (!isHeaderValue(value)) {
            return std::unexpected(HttpError{HttpError::Kind::invalidHeader, "the value of header " + name + " carries a control character"});
        }
    }

    URL url = request.url;
    std::string method = request.method.empty() ? "GET" : request.method;
    std::optional<std::string> body = request.body;
    HttpHeaders headers = request.headers;
    const std::string noProxy = noProxyList();
    int fd = -1;
    std::optional<std::filesystem::path> partial;
    if (finalDestination) partial = partialPath(*finalDestination);
    const std::filesystem::path* destination = partial ? &*partial : nullptr;
    auto fail = [&](HttpError error) -> HttpResult {
        if (fd >= 0) ::close(fd);
        if (destination) {
            std::error_code ec;
            std::filesystem::remove(*destination, ec);
            std::filesystem::remove(*finalDestination, ec);
        }
        return std::unexpected(std::move(error));
    };

    for (int hop = 0;; ++hop) {
        Exchange ex(clock, request.timeout, stops, progress, destination, &fd);
        ex.deadline = deadline;
        ex.maxBody = request.maxBodyBytes;

        CURL* easy = curl_easy_init();
        if (!easy) return fail(HttpError{HttpError::Kind::unknown, "curl_easy_init failed"});
        char errorBuffer[CURL_ERROR_SIZE] = {0};
        curl_slist* headerList = nullptr;
        for (const auto& [name, value] : headers) {
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            headerList = curl_slist_append(headerList, line.c_str());
        }
        headerList = curl_slist_append(headerList, "Expect:");

        curl_easy_setopt(easy, CURLOPT_URL, url.string().c_str());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ex);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::max(1.0, request.timeout.count() * 1000.0)));
        if (method == "GET" && !body) {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else {
            if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
            if (body || method == "POST") {
                const std::string& bytes = body ? *body : std::string();
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
                curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, bytes.c_str());
            }
        }

        CURLcode code = curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        std::optional<std::string> location;
        if (code == CURLE_OK && isRedirectStatus(status)) {
            char* redirect = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) location = redirect;
        }
        curl_slist_free_all(headerList);
        curl_easy_cleanup(easy);

        if (code != CURLE_OK) return fail(errorFor(code, ex, errorBuffer));

        if (location) {
            if (hop >= kMaxRedirects) return fail(HttpError{HttpError::Kind::tooManyRedirects, "too many redirects"});
            auto next = URL::parse(*location);
            if (!next || (next->scheme() != "http" && next->scheme() != "https")) {
                return fail(HttpError{HttpError::Kind::unsupportedURL, "redirect to an unsupported URL"});
            }
            if (auto refusal = redirectRefusal(status, url, *next, request.url, method, body.has_value())) {
                return fail(std::move(*refusal));
            }
            if (status == 303 ? method != "HEAD" : ((status == 301 || status == 302) && method == "POST")) {
                method = "GET";
                body.reset();
                std::erase_if(headers, [](const auto& h) {
                    return equalsIgnoringCase(h.first, "Content-Type") || equalsIgnoringCase(h.first, "Content-Length");
                });
            }
            if (!next->hasSameOrigin(request.url)) {
                std::erase_if(headers, [&](const auto& h) {
                    if (equalsIgnoringCase(h.first, "Authorization") || equalsIgnoringCase(h.first, "Cookie")) return true;
                    for (const auto& name : request.originOnlyHeaders) {
                        if (equalsIgnoringCase(h.first, name)) return true;
                    }
                    return false;
                });
            }
            url = *next;
            continue;
        }

        if (destination) {
            if (fd < 0) {
                fd = ::open(destination->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd < 0) return fail(HttpError{HttpError::Kind::cannotWriteToFile, "cannot create the file"});
            }
            if (::fsync(fd) != 0 || ::close(fd) != 0) {
                fd = -1;
                return fail(HttpError{HttpError::Kind::cannotWriteToFile, "cannot finish the file"});
            }
            fd = -1;
            // The rename replaces whatever is at the destination (a link included) as a whole.
            if (::rename(destination->c_str(), finalDestination->c_str()) != 0) {
                return fail(HttpError{HttpError::Kind::cannotWriteToFile, "cannot move the file into place"});
            }
        }
        HttpResponse response{status, std::move(ex.headers), std::move(ex.body), url};
        return response;
    }
}

}  // namespace

std::optional<HttpError> redirectRefusal(long status, const URL& from, const URL& to, const URL& origin,
                                        std::string_view method, bool hasBody) {
    // Never from a secure connection to a plain one.
    if (from.scheme() == "https" && to.scheme() != "https") {
        return HttpError{HttpError::Kind::redirectRefused, "redirect from https to http"};
    }
    // A 307 or 308 keeps the method and body: they are not sent to another origin.
    if ((status == 307 || status == 308) && !to.hasSameOrigin(origin) &&
        (hasBody || (method != "GET" && method != "HEAD"))) {
        return HttpError{HttpError::Kind::redirectRefused, "redirect would resend the body to another origin"};
    }
    return std::nullopt;
}

std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (equalsIgnoringCase(n, name)) return v;
    }
    return std::nullopt;
}

std::string HttpError::describe() const {
    switch (kind) {
    case Kind::cancelled: return "cancelled";
    case Kind::timedOut: return "The request timed out.";
    case Kind::cannotFindHost: return "A server with the specified hostname could not be found.";
    case Kind::cannotConnectToHost: return "Could not connect to the server.";
    case Kind::networkConnectionLost: return "The network connection was lost.";
    case Kind::secureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case Kind::tooManyRedirects: return "too many HTTP redirects";
    case Kind::unsupportedURL: return "unsupported URL";
    case Kind::badServerResponse: return "The server returned a response that could not be read.";
    case Kind::cannotWriteToFile: return "The downloaded file could not be written.";
    case Kind::redirectRefused: return "The server redirected the request to a place it may not go.";
    case Kind::dataLengthExceedsMaximum: return "The resource exceeds the maximum size.";
    case Kind::invalidHeader: return "A request header carries a line break or another character that may not be sent.";
    case Kind::unknown: break;
    }
    return "An unknown network error occurred.";
}

// Workers are started on demand (up to kMaxWorkers) and stay until the session ends. A job waits
// in the queue while its host has kMaxPerHost jobs running; workers take the first job whose host
// has room.
//
// The session's end waits for every job to have run, not for the workers' threads: a job's last
// references (its reply runner, what its completion holds) are let go after it counts as done, and
// letting go can end the session itself, or an executor that is itself waiting here for the
// session to end. The workers share the queue's state and end by themselves.
struct HttpSession::Pool {
    struct Job {
        std::string host;
        std::function<void()> run;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable cv;     // work for the workers
        std::condition_variable ended;  // a job done, for the session's end
        std::deque<Job> jobs;
        std::map<std::string, std::size_t> running;
        std::size_t workers = 0;
        std::size_t idle = 0;
        std::size_t active = 0;  // jobs taken and not yet done
        bool stopping = false;

        bool hasRoom(const std::string& host) const {
            auto it = running.find(host);
            return it == running.end() || it->second < kMaxPerHost;
        }

        std::deque<Job>::iterator runnable() {
            return std::find_if(jobs.begin(), jobs.end(), [this](const Job& j) { return hasRoom(j.host); });
        }
    };

    // The state whose job runs on this thread, while it runs.
    static inline thread_local const State* tRunningJobOf = nullptr;

    std::shared_ptr<State> state = std::make_shared<State>();
    std::stop_source all;

    // Under the state's lock.
    static void startWorker(const std::shared_ptr<State>& state) {
        ++state->workers;
        std::thread([state] { work(*state); }).detach();
    }

    void submit(std::string host, std::function<void()> job) {
        std::lock_guard lock(state->mutex);
        const bool room = state->hasRoom(host);
        state->jobs.push_back(Job{std::move(host), std::move(job)});
        if (!room) return;  // a worker takes it when one of its host's jobs ends
        if (state->idle == 0 && state->workers < kMaxWorkers) {
            startWorker(state);
        } else {
            state->cv.notify_all();
        }
    }

    static void work(State& state) {
        std::unique_lock lock(state.mutex);
        for (;;) {
            ++state.idle;
            state.cv.wait(lock, [&] { return state.stopping || state.runnable() != state.jobs.end(); });
            --state.idle;
            // When the session ends every job left runs at once (each ends as cancelled).
            if (state.stopping && state.jobs.empty()) break;
            auto it = state.stopping ? state.jobs.begin() : state.runnable();
            Job job = std::move(*it);
            state.jobs.erase(it);
            ++state.running[job.host];
            ++state.active;
            lock.unlock();
            tRunningJobOf = &state;
            job.run();
            tRunningJobOf = nullptr;
            lock.lock();
            if (--state.running[job.host] == 0) state.running.erase(job.host);
            --state.active;
            // A job of this host may have become runnable, and the session's end may be waiting.
            state.cv.notify_all();
            state.ended.notify_all();
            lock.unlock();
            job.run = nullptr;
            lock.lock();
        }
        --state.workers;
    }

    ~Pool() {
        all.request_stop();
        std::unique_lock lock(state->mutex);
        state->stopping = true;
        state->cv.notify_all();
        // Ended from inside one of its own jobs: that job is this thread's, and another worker
        // runs what is left in the queue.
        const std::size_t mine = tRunningJobOf == state.get() ? 1 : 0;
        if (mine && !state->jobs.empty() && state->idle == 0) startWorker(state);
        state->ended.wait(lock, [&] { return state->jobs.empty() && state->active <= mine; });
    }
};

HttpSession::HttpSession(std::shared_ptr<const Clock> clock) : HttpSession(HttpSessionConfiguration{}, std::move(clock)) {}

HttpSession::HttpSession(HttpSessionConfiguration configuration, std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)), configuration_(std::move(configuration)), pool_(std::make_unique<Pool>()) {
    globalInit();
}

HttpSession::~HttpSession() = default;

HttpSession& HttpSession::shared() {
    // Never destroyed: tasks may still be running when the process exits.
    static HttpSession* session = new HttpSession();
    return *session;
}

HttpResult HttpSession::perform(const HttpRequest& request, std::stop_token stop) const {
    std::vector<std::stop_token> stops{stop};
    return run(*clock_, configuration_, request, nullptr, nullptr, stops);
}

HttpResult HttpSession::download(const HttpRequest& request, const std::filesystem::path& destination,
                                 const Progress& progress, std::stop_token stop) const {
    std::vector<std::stop_token> stops{stop};
    return run(*clock_, configuration_, request, &destination, &progress, stops);
}

HttpTask HttpSession::enqueue(std::string host, std::function<HttpResult(std::stop_token)> work,
                              std::shared_ptr<TaskRunner> replyRunner, Completion completion, std::stop_token callerStop) {
    auto stop = std::make_shared<std::stop_source>();
    std::stop_token sessionStop = pool_->all.get_token();
    pool_->submit(host, [work = std::move(work), stop, sessionStop, callerStop = std::move(callerStop),
                         replyRunner = std::move(replyRunner), completion = std::move(completion)]() mutable {
        // The task's own stop, the caller's or the session's ends the transfer. The hooks are in
        // place before the work looks at the token (one on a token already stopped fires in its
        // constructor), and the work checks it before it connects: a task stopped by then never
        // sends its request.
        std::stop_callback forward(sessionStop, [stop] { stop->request_stop(); });
        std::stop_callback forwardCaller(callerStop, [stop] { stop->request_stop(); });
        HttpResult result = work(stop->get_token());
        // The work and the completion end on the reply runner, not here: what they own may own
        // this session, and a session must not end on one of its own workers (its pool joins them).
        replyRunner->post([work = std::move(work), completion = std::move(completion), result = std::move(result)] {
            if (completion) completion(result);
        });
    });
    return HttpTask(stop);
}

HttpTask HttpSession::start(HttpRequest request, std::shared_ptr<TaskRunner> replyRunner, Completion completion,
                            std::stop_token stop) {
    std::string host = hostKey(request.url);
    return enqueue(std::move(host), [this, request = std::move(request)](std::stop_token stop) { return perform(request, stop); },
                   std::move(replyRunner), std::move(completion), std::move(stop));
}

HttpTask HttpSession::startDownload(HttpRequest request, std::filesystem::path destination, Progress progress,
                                    std::shared_ptr<TaskRunner> replyRunner, Completion completion, std::stop_token stop) {
    std::string host = hostKey(request.url);
    return enqueue(
        std::move(host), [this, request = std::move(request), destination = std::move(destination),
         progress = std::move(progress)](std::stop_token stop) { return download(request, destination, progress, stop); },
        std::move(replyRunner), std::move(completion), std::move(stop));
}

}  // namespace platform
