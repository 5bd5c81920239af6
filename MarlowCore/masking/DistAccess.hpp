#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Http.hpp"

namespace platform {
class TaskRunner;
}

namespace marlow::masking {

// Access to the protected distribution host (model archives, update manifests).
namespace DistAccess {

inline constexpr const char* clientIDHeader = "CF-Access-Client-Id";
inline constexpr const char* clientSecretHeader = "CF-Access-Client-Secret";
// The access gateway's login domain: a request sent there was turned away.
inline constexpr const char* loginDomain = "cloudflareaccess.com";

// What a caller reports when the distribution host turned this build away.
inline constexpr const char* refusedDescription =
    "refused by the distribution host \u2014 this build's access token is missing or rejected";

// Both access values are configured (so this build presents credentials).
bool credentialsConfigured();

// The two access headers when both values are present and non-empty, else none.
platform::HttpHeaders credentialHeaders(const std::optional<std::string>& clientID,
                                        const std::optional<std::string>& clientSecret);

// The configuration with the access headers put in (replacing entries of the same name, keeping
// every other header) when both access values are configured. They are scoped to the distribution host (the configured manifest's
// origin), so they are sent to nobody else and never follow a redirect away from it; with no
// distribution host configured none are added. Sessions keep no cookies, so none are added either.
platform::HttpSessionConfiguration configure(platform::HttpSessionConfiguration configuration);

// Whether the answer to a request for `requested` is the distribution host turning this build away:
// 403 while both access values are configured, or a final answer from the gateway's login domain.
bool isRefusal(const platform::URL& requested, const platform::HttpResult& result, bool credentialsConfigured);

// Requests `url` once (60 s, no cache) through `session` and answers on `replyRunner` whether the
// host refused it; false on any other answer and when the request fails.
void hostRefuses(const platform::URL& url, platform::HttpSession& session, std::shared_ptr<platform::TaskRunner> replyRunner,
                 std::function<void(bool)> answer);

}  // namespace DistAccess

}  // namespace marlow::masking
