/*
 * Puts the access headers into a session configuration and judges from a response whether the
 * distribution host turned the build away. credentialHeaders yields both headers or none, and
 * configure returns its input unchanged when it yields none or no manifest URL is set. hostRefuses
 * sends one request and passes the outcome to isRefusal, with the credential state read when the
 * reply arrives.
 */
#include "MarlowCore/masking/DistAccess.hpp"

#include "MarlowCore/account/BackendConfig.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace marlow::masking {

namespace DistAccess {

namespace {
bool present(const std::optional<std::string>& value) { return value && !value->empty(); }
}  // namespace

bool credentialsConfigured() {
    return present(account::BackendConfig::distAccessClientID()) && present(account::BackendConfig::distAccessClientSecret());
}

platform::HttpHeaders credentialHeaders(const std::optional<std::string>& clientID,
                                        const std::optional<std::string>& clientSecret) {
    // Half a pair counts as no credentials: an ID with an empty secret yields no headers at all.
    if (!present(clientID) || !present(clientSecret)) return {};
    return {{clientIDHeader, *clientID}, {clientSecretHeader, *clientSecret}};
}

platform::HttpSessionConfiguration configure(platform::HttpSessionConfiguration configuration) {
    auto headers = credentialHeaders(account::BackendConfig::distAccessClientID(), account::BackendConfig::distAccessClientSecret());
    if (headers.empty()) return configuration;
    auto host = account::BackendConfig::manifestURL();
    if (!host) return configuration;
    // This build's values win over an entry of the same name already there (names compared as
    // HTTP compares them); every other header stays.
    auto& existing = configuration.additionalHeaders;
    for (auto& header : headers) {
        std::erase_if(existing, [&](const auto& entry) { return platform::headerValue({entry}, header.first).has_value(); });
        existing.push_back(std::move(header));
    }
    configuration.additionalHeadersOrigin = *host;
    return configuration;
}

bool isRefusal(const platform::URL& requested, const platform::HttpResult& result, bool configured) {
    if (!result) return false;
    // Without configured credentials a 403 goes on to the host test below and counts as a refusal
    // only when the login domain sent it.
    if (result->status == 403 && configured) return true;
    const std::string& host = result->url.host();
    if (host == requested.host()) return false;
    const std::string domain = loginDomain;
    // The added dot makes the match end at a label boundary: "team.cloudflareaccess.com" matches,
    // "notcloudflareaccess.com" does not.
    return host == domain || (host.size() > domain.size() && host.ends_with("." + domain));
}

void hostRefuses(const platform::URL& url, platform::HttpSession& session, std::shared_ptr<platform::TaskRunner> replyRunner,
                 std::function<void(bool)> answer) {
    platform::HttpRequest request(url);
    request.timeout = platform::Seconds(60.0);  // the platform session keeps no cache to bypass
    session.start(std::move(request), std::move(replyRunner), [url, answer = std::move(answer)](platform::HttpResult result) {
        if (answer) answer(isRefusal(url, result, credentialsConfigured()));
    });
}

}  // namespace DistAccess

}  // namespace marlow::masking
