#pragma once
#include <optional>
#include <string>

#include "platform/foundation/URL.hpp"

namespace marlow::account {

// Where the makers' services are. Every member reads the configuration anew; a value that is
// missing, empty or not a URL is absent. Service URLs must be https (plain http only for a
// loopback host): any other is treated as not configured. The manifest may also be a file URL.
namespace BackendConfig {

std::optional<platform::URL> restAPIURL();      // "REST_API_BASE_URL"
std::optional<platform::URL> webAppURL();       // "WEB_APP_BASE_URL"
std::optional<platform::URL> manifestURL();     // "MACOS_MANIFEST_URL"
// The folder of the manifest with "models/gliner" below it.
std::optional<platform::URL> modelBaseURL();
std::optional<std::string> distAccessClientID();      // "DEV_DIST_ACCESS_CLIENT_ID"
std::optional<std::string> distAccessClientSecret();  // "DEV_DIST_ACCESS_CLIENT_SECRET"
// The web app URL with "feedback" appended.
std::optional<platform::URL> feedbackURL();

// The makers' public addresses, with the shipped values when not configured (or, for the page, not
// a service URL).
std::string supportEmail();          // "SUPPORT_EMAIL"
platform::URL downloadPageURL();     // "DOWNLOAD_PAGE_URL"
// The domain the "misconfigured" message names; the download page's host when not configured.
std::string webSiteDomain();         // "WEB_SITE_DOMAIN"

// The service URL rule on its own: the parsed value when it is https, or http on a loopback host.
std::optional<platform::URL> serviceURL(std::string_view key, const std::optional<std::string>& value);
// The manifest's rule: a file URL (read from disk), or else a service URL.
std::optional<platform::URL> manifestURL(const std::optional<std::string>& value);

}  // namespace BackendConfig

}  // namespace marlow::account
