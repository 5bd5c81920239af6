// Service URLs that could send the app or its credentials somewhere other than they seem.
#include <gtest/gtest.h>

#include "MarlowCore/account/BackendConfig.hpp"
#include "tests/support/TestSupport.hpp"

namespace backend_config_urltests {
using namespace marlow;
using namespace marlow::account;

TEST(BackendConfigURL, BackslashesAndUserInfoAreNotConfigured) {
    struct Case {
        const char* value;
        const char* logged;
    };
    for (const auto& c : {
             Case{"http://evil.example\\@127.0.0.1/", "holds a backslash"},
             Case{"https://api.example.com\\..\\", "holds a backslash"},
             Case{"https://user:secret@api.example.com/", "carries user info"},
             Case{"https://user@api.example.com/", "carries user info"},
             Case{"http://me@127.0.0.1:8080/", "carries user info"},
         }) {
        testsupport::ScopedLogCapture capture;
        EXPECT_FALSE(BackendConfig::serviceURL("REST_API_BASE_URL", std::string(c.value))) << c.value;
        EXPECT_TRUE(capture.contains(std::string("config: REST_API_BASE_URL ") + c.logged)) << c.value;
        EXPECT_FALSE(capture.contains("secret")) << c.value;
    }
    EXPECT_TRUE(BackendConfig::serviceURL("REST_API_BASE_URL", std::string("https://api.example.com/")));
    EXPECT_TRUE(BackendConfig::serviceURL("REST_API_BASE_URL", std::string("http://127.0.0.1:8080/api")));
}

// The makers' public addresses: the shipped values unless configured; the domain the
// "misconfigured" message names follows the download page unless it is set itself.
TEST(BackendConfigURL, PublicAddressesAreSettingsWithTheShippedDefaults) {
    struct Case {
        std::optional<std::string> email, page, domain;
        std::string wantEmail, wantPage, wantDomain;
    };
    for (const auto& c : {
             Case{std::nullopt, std::nullopt, std::nullopt, "support@marlow.app", "https://marlow.app/download", "marlow.app"},
             Case{"help@example.org", "https://get.example.org/mac", std::nullopt, "help@example.org", "https://get.example.org/mac",
                  "get.example.org"},
             Case{std::nullopt, "https://get.example.org/mac", "example.org", "support@marlow.app", "https://get.example.org/mac",
                  "example.org"},
             // A page that is no service URL is not taken.
             Case{std::nullopt, "http://get.example.org/mac", std::nullopt, "support@marlow.app", "https://marlow.app/download",
                  "marlow.app"},
         }) {
        platform::testkit::ScopedEnv email{"SUPPORT_EMAIL", c.email};
        platform::testkit::ScopedEnv page{"DOWNLOAD_PAGE_URL", c.page};
        platform::testkit::ScopedEnv domain{"WEB_SITE_DOMAIN", c.domain};
        EXPECT_EQ(BackendConfig::supportEmail(), c.wantEmail);
        EXPECT_EQ(BackendConfig::downloadPageURL().string(), c.wantPage);
        EXPECT_EQ(BackendConfig::webSiteDomain(), c.wantDomain);
    }
}

}  // namespace backend_config_urltests
