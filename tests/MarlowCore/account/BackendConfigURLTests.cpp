// Service URLs that could send the app or its credentials somewhere other than they seem.
#include <gtest/gtest.h>

#include "MarlowCore/account/BackendConfig.hpp"
#include "tests/support/TestSupport.hpp"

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
