/*
 * Turns each backend operation into one HTTP request and its reply into a typed value or a
 * failure. An operation builds the request with makeRequest and wraps the caller's completion in
 * an adapter, decoding or discarding, that accepts raw body text; send then starts the request and
 * sorts the outcome by status. Failures pass through the adapters unchanged, so a caller sees the
 * transport's error, the status error, or badResponse when a 2xx body does not decode. No state is
 * kept between calls, so the order of operations and the storing of tokens are the caller's
 * concern.
 */
#include "MarlowCore/account/BackendClient.hpp"

#include <string_view>

#include "MarlowCore/account/AccountLog.hpp"
#include "platform/foundation/JsonCoding.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace marlow::account {

namespace Json = platform::Json;

namespace {

// Fixed reasons in the platform's words: a decode failure is logged without any byte of the body
// (a reply may carry tokens).
const char* decodeReason(Json::DecodeError error) {
    // Every error other than a missing key gets the format message, including the wrongType that
    // decodeTokens returns for a control character.
    return error == Json::DecodeError::missingKey ? "The data couldn’t be read because it is missing."
                                                  : "The data couldn’t be read because it isn’t in the correct format.";
}

// A token goes into header lines ("Authorization: Bearer ...") and into the token store: one with
// a line break or another control character (C0, DEL or C1) would add headers of its own.
bool tokenHasControlCharacter(std::string_view text) {
    // Bytes are compared as unsigned, since a plain char may be signed and 0xc3 would then be
    // negative and pass for a value below 0x20.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return true;
        // U+0080 to U+009F in UTF-8.
        if (byte == 0xc2 && i + 1 < text.size()) {
            // The range counts only after the lead byte 0xc2: C2 85 is U+0085 and is refused,
            // while C3 80 is the letter À and passes. The bound on i + 1 keeps a trailing 0xc2
            // from reading past the end.
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

// All five members are required, so a reply lacking even an expiry yields no tokens at all.
std::expected<BackendTokens, Json::DecodeError> decodeTokens(const nlohmann::json& j) {
    Json::ObjectReader r(j);
    BackendTokens t;
    t.userId = r.required<std::string>("userId");
    t.accessToken = r.required<std::string>("accessToken");
    t.accessTokenExpiry = r.required<std::string>("accessTokenExpiry");
    t.refreshToken = r.required<std::string>("refreshToken");
    t.refreshTokenExpiry = r.required<std::string>("refreshTokenExpiry");
    auto tokens = r.finish(std::move(t));
    // The check runs only on a successful decode, because tokens holds no value otherwise. One bad
    // token rejects the whole reply, so a caller never receives half of a pair.
    if (tokens && (tokenHasControlCharacter(tokens->accessToken) || tokenHasControlCharacter(tokens->refreshToken))) {
        return std::unexpected(Json::DecodeError::wrongType);
    }
    return tokens;
}

std::expected<BackendUser, Json::DecodeError> decodeUser(const nlohmann::json& j) {
    Json::ObjectReader r(j);
    BackendUser u;
    u.email = r.required<std::string>("email");
    // Names are optional, so an account without them still decodes; only the e-mail is required.
    u.firstName = r.optional<std::string>("firstName");
    u.lastName = r.optional<std::string>("lastName");
    return r.finish(std::move(u));
}

std::expected<BackendLegalStatus, Json::DecodeError> decodeLegalStatus(const nlohmann::json& j) {
    Json::ObjectReader r(j);
    BackendLegalStatus s;
    s.upToDate = r.required<bool>("upToDate");
    return r.finish(s);
}

// Adapts a typed completion to the text completion that send expects. Each path calls the
// completion once: with the failure as received, with badResponse, or with the decoded value.
template <class T, class Decoder>
BackendClient::Completion<std::string> decoding(Decoder decoder, BackendClient::Completion<T> completion) {
    return [decoder, completion = std::move(completion)](BackendResult<std::string> body) {
        if (!body) return completion(std::unexpected(body.error()));
        auto value = Json::decodeText(*body, decoder);
        if (!value) {
            backendLog().error("backend decode failed: %{public}s", std::string(decodeReason(value.error())));
            return completion(std::unexpected(BackendFailure(BackendError::badResponse())));
        }
        completion(std::move(*value));
    };
}

// Success here rests on the status alone: the body is not parsed, so an empty or non-JSON 2xx
// reply still succeeds.
BackendClient::Completion<std::string> discarding(BackendClient::Completion<BackendClient::Nothing> completion) {
    return [completion = std::move(completion)](BackendResult<std::string> body) {
        if (!body) return completion(std::unexpected(body.error()));
        completion(BackendClient::Nothing{});
    };
}

}  // namespace

std::string describe(const BackendFailure& failure) {
    if (const auto* transport = std::get_if<platform::HttpError>(&failure)) return transport->describe();
    const auto& error = std::get<BackendError>(failure);
    // The switch has no default, which lets a compiler warn when a new kind is not handled;
    // badResponse leaves it for the shared return below.
    switch (error.kind) {
    case BackendError::Kind::http: return "backend error: HTTP " + std::to_string(error.status);
    case BackendError::Kind::unauthorized: return "backend error: unauthorized";
    case BackendError::Kind::badResponse: break;
    }
    return "backend error: bad response";
}

// The status matters only for the http kind. There the default of 0 is compared like any other
// number and is no wildcard. A 401 arrives from send as unauthorized, so asking for http with 401
// does not match it.
bool isBackendError(const BackendFailure& failure, BackendError::Kind kind, std::int64_t status) {
    const auto* error = std::get_if<BackendError>(&failure);
    return error && error->kind == kind && (kind != BackendError::Kind::http || error->status == status);
}

BackendClient::BackendClient(platform::URL baseURL, std::shared_ptr<platform::HttpSession> session,
                             std::shared_ptr<platform::TaskRunner> replyRunner)
    : baseURL_(std::move(baseURL)), session_(std::move(session)), replyRunner_(std::move(replyRunner)) {}

// An absent bearer adds no Authorization header, and an empty member list leaves the request body
// unset, as for the GET operations.
platform::HttpRequest BackendClient::makeRequest(const std::string& method, const std::string& path,
                                                 const std::optional<std::string>& bearer,
                                                 const std::vector<std::pair<std::string, std::string>>& body) const {
    platform::HttpRequest request(baseURL_.appendingPathComponent(path));
    request.method = method;
    request.timeout = platform::Seconds(60.0);
    request.headers.emplace_back("Content-Type", "application/json");
    if (bearer) request.headers.emplace_back("Authorization", "Bearer " + *bearer);
    if (!body.empty()) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [key, value] : body) Json::put(object, key, value);
        request.body = Json::dump(object);
    }
    return request;
}

void BackendClient::send(platform::HttpRequest request, std::function<void(BackendResult<std::string>)> completion) const {
    // Method and path are copied out first because the request is moved into the session below.
    // Only the path is logged, not the headers or body, which carry tokens.
    const std::string method = request.method.empty() ? "GET" : request.method;
    const std::string path = request.url.path();
    backendLog().debug("→ %{public}s %{public}s", method, path);
    // The callback captures the path and completion but not this, so a reply can arrive after the
    // client is gone.
    session_->start(std::move(request), replyRunner_, [path, completion = std::move(completion)](platform::HttpResult result) {
        if (!result) return completion(std::unexpected(BackendFailure(result.error())));
        const long status = result->status;
        backendLog().debug("← %{public}ld %{public}s", static_cast<std::int64_t>(status), path);
        // 401 is tested before the general failure so that callers can tell a refused token from
        // other statuses: 401 gives unauthorized, 403 gives http(403).
        if (status == 401) return completion(std::unexpected(BackendFailure(BackendError::unauthorized())));
        // Both ends count as success: 200 and 299 pass the body on, while 199 or 300 falls through
        // to the http failure.
        if (status >= 200 && status <= 299) return completion(std::move(result->body));
        backendLog().error("backend HTTP %{public}ld for %{public}s", static_cast<std::int64_t>(status), path);
        completion(std::unexpected(BackendFailure(BackendError::http(status))));
    });
}

void BackendClient::exchangeCode(const std::string& code, const std::string& verifier,
                                 Completion<BackendTokens> completion) const {
    // No bearer is sent, since this call is what obtains the first access token; the code and
    // verifier travel in the JSON body instead.
    send(makeRequest("POST", "auth/extension/token", std::nullopt, {{"code", code}, {"codeVerifier", verifier}}),
         decoding<BackendTokens>(decodeTokens, std::move(completion)));
}

void BackendClient::refresh(const std::string& refreshToken, Completion<BackendTokens> completion) const {
    // Sent without a bearer, so it works when the access token has expired or was never in memory.
    // The reply must carry a refresh token too, or decodeTokens fails.
    send(makeRequest("POST", "user/refresh-token", std::nullopt, {{"refreshToken", refreshToken}}),
         decoding<BackendTokens>(decodeTokens, std::move(completion)));
}

void BackendClient::logout(const std::string& refreshToken, const std::string& bearer, Completion<Nothing> completion) const {
    send(makeRequest("POST", "user/logout", bearer, {{"refreshToken", refreshToken}}), discarding(std::move(completion)));
}

void BackendClient::deleteAccount(const std::string& confirmEmail, const std::string& bearer,
                                  Completion<Nothing> completion) const {
    // The DELETE carries a JSON body, since the member list is not empty.
    send(makeRequest("DELETE", "user", bearer, {{"confirmEmail", confirmEmail}}), discarding(std::move(completion)));
}

void BackendClient::getMe(const std::string& bearer, Completion<BackendUser> completion) const {
    send(makeRequest("GET", "user/me", bearer, {}), decoding<BackendUser>(decodeUser, std::move(completion)));
}

void BackendClient::getLegalStatus(const std::string& bearer, Completion<BackendLegalStatus> completion) const {
    send(makeRequest("GET", "legal/status", bearer, {}),
         decoding<BackendLegalStatus>(decodeLegalStatus, std::move(completion)));
}

}  // namespace marlow::account
