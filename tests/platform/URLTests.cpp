#include <gtest/gtest.h>

#include "platform/foundation/URL.hpp"

using platform::URL;

TEST(URL, ParsesAbsoluteURLsOnly) {
    for (const char* bad : {"", "not a url", "example.com/path", "/relative/path", "https://", "https:///path"}) {
        EXPECT_FALSE(URL::parse(bad)) << bad;
    }
    auto u = URL::parse("HTTPS://API.Example.com:8443/v1/items?x=1#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme(), "https");
    EXPECT_EQ(u->host(), "api.example.com");
    EXPECT_EQ(u->port(), 8443);
    EXPECT_EQ(u->path(), "/v1/items");
    EXPECT_EQ(u->query(), "x=1");
    EXPECT_EQ(u->fragment(), "frag");
    auto app = URL::parse("marlow://auth?code=c&state=s");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->scheme(), "marlow");
    EXPECT_EQ(app->host(), "auth");
    EXPECT_EQ(app->path(), "");
}

TEST(URL, AppendsPathComponentsLikeTheFoundationDoes) {
    struct Case {
        const char* base;
        const char* component;
        const char* expected;
    };
    for (const auto& c : {Case{"https://api.example.com", "auth/extension/token", "https://api.example.com/auth/extension/token"},
                          Case{"https://api.example.com/", "user", "https://api.example.com/user"},
                          Case{"https://api.example.com/v1", "user/me", "https://api.example.com/v1/user/me"},
                          Case{"https://api.example.com/v1/", "legal/status", "https://api.example.com/v1/legal/status"},
                          Case{"https://w.example.com/app?x=1", "login", "https://w.example.com/app/login?x=1"},
                          Case{"https://w.example.com", "a b", "https://w.example.com/a%20b"}}) {
        EXPECT_EQ(URL::parse(c.base)->appendingPathComponent(c.component).string(), c.expected) << c.base;
    }
}

TEST(URL, DeletesTheLastPathComponent) {
    EXPECT_EQ(URL::parse("https://d.example.com/dist/manifest.json")->deletingLastPathComponent().string(),
              "https://d.example.com/dist/");
    EXPECT_EQ(URL::parse("https://d.example.com/manifest.json")->deletingLastPathComponent().string(), "https://d.example.com/");
    EXPECT_EQ(URL::parse("https://d.example.com/a/b/")->deletingLastPathComponent().string(), "https://d.example.com/a/");
}

TEST(URL, QueryItemsAreDecodedAndKeptInOrder) {
    auto u = URL::parse("marlow://auth?state=one&code=a%2Bb%20c&state=two&flag&empty=");
    auto items = u->queryItems();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], (URL::QueryItem{"state", "one"}));
    EXPECT_EQ(items[1], (URL::QueryItem{"code", "a+b c"}));
    EXPECT_EQ(items[3], (URL::QueryItem{"flag", std::nullopt}));
    EXPECT_EQ(items[4], (URL::QueryItem{"empty", ""}));
    EXPECT_TRUE(URL::parse("marlow://auth")->queryItems().empty());
}

TEST(URL, ReplacingQueryItemsEncodesValues) {
    auto u = URL::parse("https://w.example.com/login?old=1")->replacingQueryItems(
        {{"client", "extension"}, {"redirect_uri", "marlow://auth"}, {"odd", "a&b=c+d#e f"}});
    EXPECT_EQ(u.string(), "https://w.example.com/login?client=extension&redirect_uri=marlow://auth&odd=a%26b%3Dc%2Bd%23e%20f");
    EXPECT_EQ(u.queryItems()[2].value, "a&b=c+d#e f");
}

TEST(URL, LoopbackHostsAndOrigins) {
    for (const char* loop : {"http://localhost:1/", "http://127.0.0.1/", "http://127.9.8.7:80/", "http://[::1]:8080/"}) {
        EXPECT_TRUE(URL::parse(loop)->hasLoopbackHost()) << loop;
    }
    for (const char* far : {"http://example.com/", "http://128.0.0.1/", "http://127.0.0.1.example.com/", "http://localhost.example/"}) {
        EXPECT_FALSE(URL::parse(far)->hasLoopbackHost()) << far;
    }
    EXPECT_TRUE(URL::parse("https://a.example.com/x")->hasSameOrigin(*URL::parse("https://a.example.com:443/y")));
    EXPECT_FALSE(URL::parse("https://a.example.com/x")->hasSameOrigin(*URL::parse("http://a.example.com/x")));
    EXPECT_FALSE(URL::parse("https://a.example.com/x")->hasSameOrigin(*URL::parse("https://b.example.com/x")));
}

// URLs without a host: file URLs and the app's own links written without one.
TEST(URL, ParsesURLsWithoutAHostWhereTheSchemeAllowsIt) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
    };
    const Case cases[] = {
        {"file:///a/b", "file", "/a/b", std::nullopt, std::nullopt},
        {"file:///Users/a/My%20Dist/manifest.json", "file", "/Users/a/My%20Dist/manifest.json", std::nullopt, std::nullopt},
        {"FILE:///a", "file", "/a", std::nullopt, std::nullopt},
        {"file:/a/b", "file", "/a/b", std::nullopt, std::nullopt},
        {"marlow:auth?code=c1&state=s1", "marlow", "auth", "code=c1&state=s1", std::nullopt},
        {"marlow:///auth?code=c", "marlow", "/auth", "code=c", std::nullopt},
        {"marlow://?code=c#f", "marlow", "", "code=c", "f"},
        {"marlow-dev:uninstall", "marlow-dev", "uninstall", std::nullopt, std::nullopt},
        {"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility", "x-apple.systempreferences",
         "com.apple.preference.security", "Privacy_Accessibility", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = URL::parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_FALSE(url->hasHost());
        EXPECT_EQ(url->host(), "");
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
        EXPECT_FALSE(url->hasLoopbackHost());
    }
    EXPECT_EQ(URL::parse("marlow:auth?code=a%2Bb&state=s")->queryItems(),
              (std::vector<URL::QueryItem>{{"code", "a+b"}, {"state", "s"}}));
    // Web URLs need a host; a URL without one is printable ASCII without spaces.
    for (const char* bad : {"https:///path", "http:/a", "https:auth", "marlow:a b", "file:///a b", "file:///a\tb",
                            "1x:rest", ":rest", "-x:rest"}) {
        EXPECT_FALSE(URL::parse(bad)) << bad;
    }
    // A file URL keeps its form through path edits, and its path reads decoded.
    auto manifest = URL::parse("file:///srv/My%20Dist/manifest.json").value();
    EXPECT_TRUE(manifest.isFileURL());
    EXPECT_EQ(manifest.filePath(), "/srv/My Dist/manifest.json");
    EXPECT_EQ(manifest.deletingLastPathComponent().appendingPathComponent("models/gliner").string(),
              "file:///srv/My%20Dist/models/gliner");
    EXPECT_EQ(URL::fileURL("/tmp/a b/c#d.zip")->string(), "file:///tmp/a%20b/c%23d.zip");
    EXPECT_EQ(URL::fileURL("/tmp/a b/c#d.zip")->filePath(), "/tmp/a b/c#d.zip");
    EXPECT_FALSE(URL::fileURL("relative/x"));
    EXPECT_FALSE(URL::parse("https://example.com/x")->isFileURL());
    EXPECT_EQ(URL::parse("https://example.com/x")->filePath(), "");
    EXPECT_TRUE(URL::parse("https://example.com/x")->hasHost());
}

// An app link reads as the system reads it: a scheme alone ("marlow:") is a URL with an empty path
// and no host, "marlow:/x" has a path and no host, "marlow://x" has a host. Nothing else loosens.
TEST(URL, AppLinksWithAnEmptyRestOrOneSlashHaveNoHost) {
    struct Case {
        const char* text;
        const char* host;
        const char* path;
    };
    const Case cases[] = {
        {"marlow:", "", ""},
        {"MARLOW:", "", ""},
        {"marlow-dev:", "", ""},
        {"marlow:/x", "", "/x"},
        {"marlow:/", "", "/"},
        {"marlow://", "", ""},
        {"marlow://x", "x", ""},
        {"marlow://auth?code=c", "auth", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = URL::parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->scheme(), std::string(c.text).starts_with("marlow-dev") ? "marlow-dev" : "marlow");
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->hasHost(), std::string(c.host) != "");
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), std::string(c.text).find('?') == std::string::npos ? std::nullopt : std::optional<std::string>("code=c"));
        EXPECT_FALSE(url->fragment());
    }
    EXPECT_EQ(URL::parse("marlow:")->string(), "marlow:");
    EXPECT_TRUE(URL::parse("marlow:")->queryItems().empty());
    // Still refused: no scheme, a malformed one, web schemes without a host, spaces and controls.
    for (const char* bad : {"", "marlow", ":", "1x:", "-x:", "x y:", "https:", "http:", "HTTPS:", "https://", "marlow: ",
                            "marlow:\t", "marlow:a b", "marlow:/a b", "marlow://a b"}) {
        EXPECT_FALSE(URL::parse(bad)) << bad;
    }
    // Opaque links still need a rest.
    EXPECT_FALSE(platform::URL::opaque("marlow:"));
}

// The system settings' pane links keep their whole rest as the path through opaque().
TEST(URL, OpaqueURLsKeepTheirRestAsThePath) {
    const char* link = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    auto url = platform::URL::opaque(link);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->string(), link);
    EXPECT_EQ(url->scheme(), "x-apple.systempreferences");
    EXPECT_EQ(url->host(), "");
    for (const char* bad : {"", ":rest", "1x:rest", "x-apple:", "x y:rest", "x:has space", "x:tab\there", "https://example.com",
                            "nocolon"}) {
        EXPECT_FALSE(platform::URL::opaque(bad)) << bad;
    }
}
