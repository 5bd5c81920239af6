/*
 * Turns configured strings into the service addresses the rest of the program can use. A web
 * address has to pass serviceURL, which refuses rather than repairs, so a caller sees a refused
 * value exactly as it sees a missing one and only the log tells them apart. The manifest has a
 * wider rule that falls back to serviceURL. The model and feedback addresses are built on the
 * manifest and web app ones and vanish with them, while the support address, download page and
 * site domain always have a value.
 */
#include "MarlowCore/account/BackendConfig.hpp"

#include "MarlowCore/Env.hpp"
#include "MarlowCore/account/AccountLog.hpp"
#include "platform/foundation/Log.hpp"

namespace marlow::account {

namespace BackendConfig {

namespace {

std::optional<platform::URL> configured(const char* key) { return serviceURL(key, Env::value(key)); }

}  // namespace

std::optional<platform::URL> serviceURL(std::string_view key, const std::optional<std::string>& value) {
    // A missing value is an ordinary state and is not logged; neither is text that does not parse.
    if (!value) return std::nullopt;
    // A backslash is read as "/" by browsers but not by the URL parser, so the host each sees
    // could differ; user info would go to every endpoint as credentials.
    if (value->find('\\') != std::string::npos) {
        backendLog().error("config: %{public}s holds a backslash; treating it as not configured", std::string(key));
        return std::nullopt;
    }
    auto url = platform::URL::parse(*value);
    if (!url) return std::nullopt;
    if (url->hasUserInfo()) {
        // Only the key is logged, since the value holds credentials here.
        backendLog().error("config: %{public}s carries user info; treating it as not configured", std::string(key));
        return std::nullopt;
    }
    if (url->scheme() == "https" || (url->scheme() == "http" && url->hasLoopbackHost())) return url;
    backendLog().error("config: %{public}s is not an https URL; treating it as not configured", std::string(key));
    return std::nullopt;
}

std::optional<platform::URL> restAPIURL() { return configured("REST_API_BASE_URL"); }
std::optional<platform::URL> webAppURL() { return configured("WEB_APP_BASE_URL"); }
std::optional<platform::URL> manifestURL() { return manifestURL(Env::value("MACOS_MANIFEST_URL")); }

std::optional<platform::URL> manifestURL(const std::optional<std::string>& value) {
    // A distribution kept on this machine is read from disk; any other address is a service URL.
    if (value && value->find('\\') == std::string::npos) {
        if (auto url = platform::URL::parse(*value); url && url->isFileURL() && !url->hasHost())
            return url;
    }
    return serviceURL("MACOS_MANIFEST_URL", value);
}

std::optional<platform::URL> modelBaseURL() {
    auto manifest = manifestURL();
    if (!manifest) return std::nullopt;
    // A manifest at "/mac/manifest.json" gives "/mac/models/gliner"; a file manifest gives a file
    // URL.
    return manifest->deletingLastPathComponent().appendingPathComponent("models/gliner");
}

std::optional<std::string> distAccessClientID() { return Env::value("DEV_DIST_ACCESS_CLIENT_ID"); }
std::optional<std::string> distAccessClientSecret() { return Env::value("DEV_DIST_ACCESS_CLIENT_SECRET"); }

std::optional<platform::URL> feedbackURL() {
    auto web = webAppURL();
    if (!web) return std::nullopt;
    return web->appendingPathComponent("feedback");
}

std::string supportEmail() { return Env::value("SUPPORT_EMAIL").value_or("support@marlow.app"); }

platform::URL downloadPageURL() {
    if (auto url = configured("DOWNLOAD_PAGE_URL")) return *url;
    // The literal must stay parseable, because the result is dereferenced unchecked.
    return *platform::URL::parse("https://marlow.app/download");
}

std::string webSiteDomain() {
    if (auto domain = Env::value("WEB_SITE_DOMAIN")) return *domain;
    return downloadPageURL().host();
}

}  // namespace BackendConfig

}  // namespace marlow::account
