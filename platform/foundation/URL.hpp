#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An absolute URL ("scheme://host/path?query#fragment", or without a host: "file:///a/b",
// "marlow:auth?code=c"). Components are kept percent-encoded as given; query items are decoded
// when read and encoded when set.
class URL {
public:
    struct QueryItem {
        std::string name;
        std::optional<std::string> value;  // absent for an item without "="
        bool operator==(const QueryItem&) const = default;
    };

    // Absent unless the text is an absolute URL: a scheme, then an authority with a host
    // ("marlow://auth?..."), or no host at all ("file:///a/b", "marlow:auth?...", "marlow:///x",
    // "marlow:", whose rest is empty).
    // Web URLs ("http", "https") always need a host. A URL without a host is printable ASCII
    // without spaces.
    static std::optional<URL> parse(std::string_view text);
    // The "file" URL of an absolute path (percent-encoded where the path needs it).
    static std::optional<URL> fileURL(const std::filesystem::path& path);
    // A URL without an authority ("scheme:rest", the form of the system settings' pane links):
    // absent unless the scheme is well formed and the rest is non-empty printable ASCII without
    // spaces. It has no host; its path is the rest as given.
    static std::optional<URL> opaque(std::string_view text);

    const std::string& string() const { return text_; }
    // Lower-cased.
    const std::string& scheme() const { return scheme_; }
    // Lower-cased; an IPv6 literal without brackets; empty when the URL has no host.
    const std::string& host() const { return host_; }
    bool hasHost() const { return !host_.empty(); }
    bool isFileURL() const { return scheme_ == "file"; }
    // A file URL's path, percent-decoded; empty for any other URL.
    std::string filePath() const;
    std::optional<int> port() const { return port_; }
    // Whether the URL names a user (and maybe a password) before its host.
    bool hasUserInfo() const { return !userInfo_.empty(); }
    // Percent-encoded; empty for "https://example.com".
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    std::vector<QueryItem> queryItems() const;

    // The path with "/" and `component` appended; `component` may hold several components
    // separated by "/" ("auth/extension/token"). Characters not allowed in a path are encoded.
    URL appendingPathComponent(std::string_view component) const;
    // The path without its last component, ending in "/".
    URL deletingLastPathComponent() const;
    // The same URL with its query replaced by `items` (no query for an empty list).
    URL replacingQueryItems(const std::vector<QueryItem>& items) const;

    // True for "localhost", 127.0.0.0/8 and "::1".
    bool hasLoopbackHost() const;
    // The scheme, host and port this URL would connect to (the default port when none is given).
    bool hasSameOrigin(const URL& other) const;

    bool operator==(const URL& other) const { return text_ == other.text_; }

private:
    URL() = default;
    void rebuild();

    std::string text_;
    std::string scheme_;
    std::string userInfo_;
    std::string host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    // "scheme://" rather than "scheme:" (a host, or an empty authority as in "file:///a").
    bool hasAuthority_ = true;
};

namespace PercentEncoding {
// Decodes "%XX" sequences; a malformed sequence is kept as it is.
std::string decode(std::string_view text);
// Encodes every byte outside the unreserved set and `allowed`.
std::string encode(std::string_view text, std::string_view allowed);
}  // namespace PercentEncoding

}  // namespace platform
