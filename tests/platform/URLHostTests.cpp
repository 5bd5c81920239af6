// Hosts that the parser and the transport could read differently are refused.
#include <gtest/gtest.h>

#include "platform/foundation/URL.hpp"

using platform::URL;

TEST(URLHosts, PercentInAHostIsRefused) {
    for (const char* text : {"https://ex%2561mple.com/", "https://ex%61mple.com/path",
                             "https://%65vil.example"}) {
        EXPECT_FALSE(URL::parse(text)) << text;
    }
    // Percent signs elsewhere are fine.
    auto url = URL::parse("https://example.com/a%20b?q=%41#f%42");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "example.com");
}

TEST(URLHosts, UserInfoIsVisible) {
    EXPECT_TRUE(URL::parse("https://user:secret@api.example.com/")->hasUserInfo());
    EXPECT_TRUE(URL::parse("https://user@api.example.com/")->hasUserInfo());
    EXPECT_FALSE(URL::parse("https://api.example.com/")->hasUserInfo());
}
