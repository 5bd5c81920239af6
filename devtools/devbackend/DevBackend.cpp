#include "devtools/devbackend/DevBackend.hpp"

#include <httplib.h>

#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "MarlowCore/account/PKCE.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/URL.hpp"

namespace marlow::devtools {

namespace {

using Json = nlohmann::json;

std::string randomToken() {
    // 24 bytes become 48 hex digits. If no random bytes can be had, a random UUID takes their
    // place, so the caller gets a token either way.
    auto bytes = platform::Crypto::randomBytes(24);
    return bytes ? platform::Crypto::hex(*bytes) : platform::Crypto::randomUUID();
}

// Returns void, so a handler can answer and leave in one statement with "return replyJSON(...)".
void replyJSON(httplib::Response& out, int status, const Json& body) {
    out.status = status;
    out.set_content(body.dump(), "application/json");
}

// The continuations by the draft's last word, lower-cased. "{}" marks where a placeholder goes
// when the request had one.
struct Continuation {
    const char* lastWord;
    const char* text;
};
constexpr Continuation continuations[] = {
    {"the", "update on the project, {}"},
    {"thanks", "for the quick reply, {}"},
    {"for", "the quick reply, {}"},
    {"see", "you tomorrow, {}"},
    {"let", "me know what you think, {}"},
    {"hi", "{}, hope you are well"},
    {"hello", "{}, hope you are well"},
    // A verb is due: after a modal, "to", or the writer as subject.
    {"will", "get back to you by Friday, {}"},
    {"can", "get back to you by Friday, {}"},
    {"could", "get back to you by Friday, {}"},
    {"would", "like to hear your thoughts, {}"},
    {"should", "get back to you by Friday, {}"},
    {"shall", "get back to you by Friday, {}"},
    {"may", "get back to you by Friday, {}"},
    {"might", "get back to you by Friday, {}"},
    {"must", "get back to you by Friday, {}"},
    {"i'll", "get back to you by Friday, {}"},
    {"we'll", "get back to you by Friday, {}"},
    {"to", "get back to you by Friday, {}"},
    {"i", "will get back to you by Friday, {}"},
    {"we", "will get back to you by Friday, {}"},
    {"am", "happy to help, {}"},
    // A conjunction has already joined the next clause.
    {"and", "let me know what you think, {}"},
    {"but", "let me know what you think, {}"},
    {"or", "let me know what you think, {}"},
    {"so", "let me know what you think, {}"},
};
// After a finished sentence, an empty draft, and any other word.
constexpr const char* newSentence = "Let me know what you think, {}.";
// Here the mark stands between a blank and a comma, unlike in the table. Without a placeholder the
// text becomes "Hi, hope you are well".
constexpr const char* greeting = "Hi {}, hope you are well";
constexpr const char* afterAnyWord = "and let me know what you think, {}";

std::string lastWordOf(std::string_view draft) {
    // Skips blanks and punctuation at the end. For "Hi there, Sam." the end is the "m" at 12 and
    // the blank before the word is at 9, so three characters from 10 are taken, giving "sam". A
    // draft of nothing but blanks and these marks has no last word and yields an empty string.
    auto end = draft.find_last_not_of(" \t\n.,!?;:");
    if (end == std::string_view::npos) return "";
    // Only blanks, tabs and line breaks separate words, so "and/or" counts as one word and matches
    // no row.
    auto start = draft.find_last_of(" \t\n", end);
    std::string word(draft.substr(start == std::string_view::npos ? 0 : start + 1,
                                  end - (start == std::string_view::npos ? 0 : start + 1) + 1));
    // The cast to unsigned char is needed because tolower() is undefined for negative values,
    // which the bytes of non-ASCII text can be where char is signed.
    for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A typographic apostrophe reads as the plain one.
    return platform::Text::replacingOccurrences(word, "\u2019", "'");
}

// The draft's last mark that is not a blank, or 0 for an empty draft.
char lastMarkOf(std::string_view draft) {
    auto end = draft.find_last_not_of(" \t\n");
    return end == std::string_view::npos ? '\0' : draft[end];
}

}  // namespace

// Finds the first bracketed mark made of capitals and underscores, a last underscore and digits,
// such as "[FIRST_NAME_2]", and returns it with its brackets. "[NAME_]", "[_1]" and "[Name_1]" do
// not count.
std::optional<std::string> DevBackend::firstPlaceholder(std::string_view text) {
    // After a failed candidate the search goes on at the next "[", not behind the "]", so a nested
    // mark is still found: in "[see [NAME_1]]" the first try fails on the small letters and the
    // second yields "[NAME_1]".
    for (std::size_t open = text.find('['); open != std::string_view::npos; open = text.find('[', open + 1)) {
        auto close = text.find(']', open + 1);
        // With no "]" after this bracket there is none after a later one either, so the search can
        // end here.
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view inner = text.substr(open + 1, close - open - 1);
        // The last underscore splits name from number, so the name itself may contain underscores.
        auto underscore = inner.rfind('_');
        if (underscore == std::string_view::npos || underscore == 0 || underscore + 1 == inner.size()) continue;
        bool ok = true;
        for (std::size_t i = 0; i < inner.size(); ++i) {
            const char c = inner[i];
            if (i > underscore ? !std::isdigit(static_cast<unsigned char>(c))
                               : !(std::isupper(static_cast<unsigned char>(c)) || c == '_'))
                ok = false;
        }
        if (ok) return std::string(text.substr(open, close - open + 1));
    }
    return std::nullopt;
}

// Chooses by the draft's last mark first and by its last word only if no punctuation follows it:
// "Thanks" gives "for the quick reply", but "Thanks," gives "and let me know what you think".
std::string DevBackend::continuationFor(std::string_view draft, std::optional<std::string> placeholder) {
    const char mark = lastMarkOf(draft);
    const std::string word = lastWordOf(draft);
    const char* chosen = afterAnyWord;
    // Tested before the sentence marks, so a draft such as "..." gets the greeting although it
    // ends in a full stop.
    if (mark == '\0' || word.empty()) {
        chosen = greeting;
    } else if (mark == '.' || mark == '!' || mark == '?') {
        chosen = newSentence;
    } else if (mark == ',' || mark == ';' || mark == ':') {
        // The clause goes on: the conjunction comes from the continuation.
        chosen = afterAnyWord;
    } else {
        for (const auto& row : continuations)
            if (word == row.lastWord) {
                chosen = row.text;
                break;
            }
    }
    std::string text = chosen;
    if (placeholder) return platform::Text::replacingOccurrences(text, "{}", *placeholder);
    // Without a placeholder the mark goes with the comma and blank beside it.
    text = platform::Text::replacingOccurrences(text, ", {}", "");
    // Must run before the next replacement. On "Hi {}, hope you are well" the next one would take
    // the comma too and leave "Hi hope you are well".
    text = platform::Text::replacingOccurrences(text, " {},", ",");
    // For the rows that begin with the mark: "{}, hope you are well" becomes "hope you are well".
    text = platform::Text::replacingOccurrences(text, "{}, ", "");
    text = platform::Text::replacingOccurrences(text, "{}", "");
    return std::string(platform::Text::trimmed(text));
}

// The handlers capture `this` and the listening thread holds a reference to this object, so it
// must stay at one address and outlive both. `options` is set before the server starts and only
// read afterwards, so the handlers use it without the mutex.
struct DevBackend::Impl {
    Options options;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::vector<std::string> suggestions;
    std::map<std::string, std::string> challengesByCode;  // sign-in codes not yet exchanged
    std::string accessToken, refreshToken;
    int suggestionCount = 0;

    // Replaces the current pair, so an access token handed out earlier stops working. The caller
    // must hold the mutex: it is not recursive, so locking it here as well would hang or worse.
    Json tokens() {
        accessToken = randomToken();
        refreshToken = randomToken();
        return {{"userId", "dev-user"},
                {"accessToken", accessToken},
                {"accessTokenExpiry", "2099-01-01T00:00:00Z"},
                {"refreshToken", refreshToken},
                {"refreshTokenExpiry", "2099-01-01T00:00:00Z"}};
    }

    // Takes the mutex itself, so a handler must call it before locking. The check for an empty
    // token keeps requests out before the first sign-in and after a logout, when there is nothing
    // to compare with.
    bool authorised(const httplib::Request& in) {
        std::lock_guard lock(mutex);
        return !accessToken.empty() && in.get_header_value("Authorization") == "Bearer " + accessToken;
    }

    void install() {
        // REST API.
        server.Post("/api/auth/extension/token", [this](const httplib::Request& in, httplib::Response& out) {
            // With exceptions turned off, malformed JSON gives a discarded value that is not an
            // object. On an object, [] adds a missing key as null, which fails is_string(), so
            // both cases end in the 400 below.
            auto body = Json::parse(in.body, nullptr, false);
            if (!body.is_object() || !body["code"].is_string() || !body["codeVerifier"].is_string())
                return replyJSON(out, 400, {{"error", "bad request"}});
            std::lock_guard lock(mutex);
            auto found = challengesByCode.find(body["code"].get<std::string>());
            if (found == challengesByCode.end() ||
                account::PKCE::challenge(body["codeVerifier"].get<std::string>()) != found->second)
                return replyJSON(out, 401, {{"error", "invalid code"}});
            // A code works once. It is removed only after its verifier has matched; a wrong
            // verifier leaves it in place.
            challengesByCode.erase(found);
            replyJSON(out, 200, tokens());
        });
        server.Post("/api/user/refresh-token", [this](const httplib::Request& in, httplib::Response& out) {
            auto body = Json::parse(in.body, nullptr, false);
            std::lock_guard lock(mutex);
            // A development stand-in: any stored refresh token is honoured, so a restarted backend
            // keeps the app signed in.
            if (!body.is_object() || !body["refreshToken"].is_string() || body["refreshToken"].get<std::string>().empty())
                return replyJSON(out, 401, {{"error", "invalid token"}});
            replyJSON(out, 200, tokens());
        });
        server.Post("/api/user/logout", [this](const httplib::Request&, httplib::Response& out) {
            // No token is asked for, so logging out twice also answers 200. The recorded
            // suggestions stay.
            std::lock_guard lock(mutex);
            accessToken.clear();
            refreshToken.clear();
            replyJSON(out, 200, Json::object());
        });
        server.Delete("/api/user", [this](const httplib::Request& in, httplib::Response& out) {
            if (!authorised(in)) return replyJSON(out, 401, {{"error", "unauthorised"}});
            replyJSON(out, 200, Json::object());
        });
        server.Get("/api/user/me", [this](const httplib::Request& in, httplib::Response& out) {
            if (!authorised(in)) return replyJSON(out, 401, {{"error", "unauthorised"}});
            replyJSON(out, 200, {{"email", "dev@marlow.test"}, {"firstName", "Dev"}, {"lastName", "User"}});
        });
        server.Get("/api/legal/status", [this](const httplib::Request& in, httplib::Response& out) {
            if (!authorised(in)) return replyJSON(out, 401, {{"error", "unauthorised"}});
            replyJSON(out, 200, {{"upToDate", true}});
        });

        // LLM proxy.
        server.Post("/api/llm/suggestions", [this](const httplib::Request& in, httplib::Response& out) {
            // Has to come before the lock further down, since authorised() takes the same mutex.
            // Requests turned away here or for a bad body are not recorded.
            if (!authorised(in)) return replyJSON(out, 401, {{"error", "unauthorised"}});
            auto body = Json::parse(in.body, nullptr, false);
            if (!body.is_object()) return replyJSON(out, 400, {{"error", "bad request"}});
            // A missing draft reads as an empty one, which leads to the greeting.
            const std::string draft = body.value("draft", "");
            const std::string context = body.value("context", "");
            auto placeholder = firstPlaceholder(draft);
            // The draft's own placeholder wins; the context is searched only when the draft has
            // none.
            if (!placeholder) placeholder = firstPlaceholder(context);
            const std::string content = continuationFor(draft, placeholder);
            int id;
            {
                std::lock_guard lock(mutex);
                // The body is kept as it arrived, not parsed and written again, so
                // suggestionRequests() shows exactly what the app sent.
                suggestions.push_back(in.body);
                // Copied while the lock is held, so two requests at once get different ids. The
                // first is "dev-1".
                id = ++suggestionCount;
            }
            replyJSON(out, 200,
                      {{"suggestionId", "dev-" + std::to_string(id)},
                       {"choices", Json::array({{{"message", {{"content", content}}}}})},
                       {"usage", {{"prompt_tokens", 0}, {"completion_tokens", 0}, {"total_tokens", 0}}}});
        });
        for (const char* path : {"/api/llm/events", "/api/llm/applied"}) {
            server.Post(path, [this](const httplib::Request& in, httplib::Response& out) {
                if (!authorised(in)) return replyJSON(out, 401, {{"error", "unauthorised"}});
                replyJSON(out, 200, Json::object());
            });
        }

        // Web sign-in: signs the user in at once and returns to the app.
        server.Get("/web/login", [this](const httplib::Request& in, httplib::Response& out) {
            const std::string redirect = in.get_param_value("redirect_uri");
            const std::string state = in.get_param_value("state");
            const std::string challenge = in.get_param_value("code_challenge");
            auto target = platform::URL::parse(redirect);
            // Only back into the app: this page must not send a code anywhere else.
            if (!target || !target->scheme().starts_with("marlow") || target->host() != "auth" || state.empty() ||
                challenge.empty()) {
                out.status = 400;
                out.set_content("This sign-in link is not for Marlow.", "text/plain");
                return;
            }
            // The code is stored before the redirect is set, so the token route knows it by the
            // time the app can send it. The state goes back unchanged, which lets the app match
            // the answer to its own request.
            const std::string code = randomToken();
            {
                std::lock_guard lock(mutex);
                challengesByCode[code] = challenge;
            }
            out.set_redirect(target->replacingQueryItems({{"code", code}, {"state", state}}).string());
        });

        // Distribution host: a manifest that offers nothing newer, and the masking model.
        server.Get("/dist/manifest.json", [this](const httplib::Request&, httplib::Response& out) {
            // `port` is read on each request: install() runs in the constructor, when it is still
            // 0.
            replyJSON(out, 200,
                      {{"app",
                        {{"version", options.offeredVersion},
                         {"build", options.offeredBuild},
                         {"file", "Marlow.zip"},
                         {"url", "http://127.0.0.1:" + std::to_string(port) + "/dist/Marlow.zip"},
                         {"sha256", std::string(64, '0')},
                         {"bytes", 0},
                         {"minimumSystemVersion", "13.0"}}},
                       {"systemSupport", {{"verifiedMajors", Json::array()}}}});
        });
        // The pattern admits one path segment without a slash. The name is not looked at further:
        // each matching request gets the one configured archive, read from disk again each time.
        server.Get(R"(/dist/models/gliner/([A-Za-z0-9._-]+))", [this](const httplib::Request&, httplib::Response& out) {
            if (!options.modelArchive) {
                out.status = 404;
                return;
            }
            auto bytes = platform::Files::read(*options.modelArchive);
            if (!bytes) {
                out.status = 404;
                return;
            }
            out.set_content(*bytes, "application/gzip");
        });
    }
};

DevBackend::DevBackend(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->install();
}

DevBackend::~DevBackend() { stop(); }

// Port 0 asks for any free port. Binding happens here and not on the thread, so a port that is
// taken is reported to the caller as nullopt. Call stop() before starting again: assigning to a
// thread that is still joinable ends the process.
std::optional<int> DevBackend::start(int port) {
    auto& impl = *impl_;
    const int bound = port == 0 ? impl.server.bind_to_any_port("127.0.0.1") : (impl.server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return std::nullopt;
    impl.port = bound;
    impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
    // This version of the server library has no readiness wait of its own.
    for (int i = 0; i < 5000 && !impl.server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

void DevBackend::stop() {
    // Does nothing if the server was never started or has already been joined, so the destructor
    // may call it after an explicit stop(). The join has to finish before Impl goes away, because
    // the thread still uses its server.
    if (!impl_ || !impl_->thread.joinable()) return;
    impl_->server.stop();
    impl_->thread.join();
}

// 0 until start() has succeeded; stop() does not reset it.
int DevBackend::port() const { return impl_->port; }

std::string DevBackend::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> DevBackend::suggestionRequests() const {
    // Returns a copy made under the lock, so the caller can go through it while handlers add
    // further requests.
    std::lock_guard lock(impl_->mutex);
    return impl_->suggestions;
}

}  // namespace marlow::devtools
