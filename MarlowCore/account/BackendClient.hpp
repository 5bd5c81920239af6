#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/Http.hpp"
#include "platform/foundation/URL.hpp"

namespace platform {
class TaskRunner;
}

namespace marlow::account {

// The backend's answer when it is not a success. Callers test the cases.
struct BackendError {
    enum class Kind { http, unauthorized, badResponse };
    Kind kind = Kind::badResponse;
    std::int64_t status = 0;  // for `http`

    static BackendError http(std::int64_t status) { return {Kind::http, status}; }
    static BackendError unauthorized() { return {Kind::unauthorized, 0}; }
    static BackendError badResponse() { return {Kind::badResponse, 0}; }
    bool operator==(const BackendError&) const = default;
};

// A backend error, or the transport's failure unchanged.
using BackendFailure = std::variant<BackendError, platform::HttpError>;
// A short description for log lines; never carries request or reply bytes.
std::string describe(const BackendFailure& failure);
bool isBackendError(const BackendFailure& failure, BackendError::Kind kind, std::int64_t status = 0);

template <class T>
using BackendResult = std::expected<T, BackendFailure>;

struct BackendTokens {
    std::string userId;
    std::string accessToken;
    std::string accessTokenExpiry;
    std::string refreshToken;
    std::string refreshTokenExpiry;
    bool operator==(const BackendTokens&) const = default;
};

struct BackendUser {
    std::string email;
    std::optional<std::string> firstName;
    std::optional<std::string> lastName;
    bool operator==(const BackendUser&) const = default;
};

struct BackendLegalStatus {
    bool upToDate = false;
    bool operator==(const BackendLegalStatus&) const = default;
};

// The JSON REST client of the makers' backend. It keeps no state, retries nothing and never
// refreshes a token. Each operation sends its request on the HTTP session's workers and hands the
// outcome to `completion` on `replyRunner`.
class BackendClient {
public:
    template <class T>
    using Completion = std::function<void(BackendResult<T>)>;
    struct Nothing {};

    BackendClient(platform::URL baseURL, std::shared_ptr<platform::HttpSession> session,
                  std::shared_ptr<platform::TaskRunner> replyRunner);

    const platform::URL& baseURL() const { return baseURL_; }

    void exchangeCode(const std::string& code, const std::string& verifier, Completion<BackendTokens> completion) const;
    void refresh(const std::string& refreshToken, Completion<BackendTokens> completion) const;
    void logout(const std::string& refreshToken, const std::string& bearer, Completion<Nothing> completion) const;
    void deleteAccount(const std::string& confirmEmail, const std::string& bearer, Completion<Nothing> completion) const;
    void getMe(const std::string& bearer, Completion<BackendUser> completion) const;
    void getLegalStatus(const std::string& bearer, Completion<BackendLegalStatus> completion) const;

    // The request an operation sends: `path` appended to the base URL, "Content-Type:
    // application/json", the bearer when given, the members as a JSON object of strings.
    platform::HttpRequest makeRequest(const std::string& method, const std::string& path,
                                      const std::optional<std::string>& bearer,
                                      const std::vector<std::pair<std::string, std::string>>& body) const;

private:
    // Sends and maps the status: the body of a 2xx reply, or the failure.
    void send(platform::HttpRequest request, std::function<void(BackendResult<std::string>)> completion) const;

    platform::URL baseURL_;
    std::shared_ptr<platform::HttpSession> session_;
    std::shared_ptr<platform::TaskRunner> replyRunner_;
};

}  // namespace marlow::account
