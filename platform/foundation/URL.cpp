/*
 * Turns URL text into a value whose components stay percent-encoded, and derives new values from
 * it. Text without a host is split by hand, text with one goes through curl's URL parser, and
 * rebuild then composes the full string from the parts. The editing methods copy the object,
 * change its path or query and call rebuild again, because equality compares that composed string.
 * Percent-decoding is applied on reading, in queryItems and filePath, and encoding when raw text
 * comes in through fileURL, appendingPathComponent or replacingQueryItems.
 */
#include "platform/foundation/URL.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace platform {

namespace {

// Works on ASCII letters alone, so the result does not depend on the locale and bytes of non-ASCII
// text pass through unchanged.
std::string asciiLower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct CurlURLDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};

// The string from curl_url_get belongs to the caller, so it is copied and released with curl_free
// here. A component the URL lacks comes back as an error code and becomes nullopt.
std::optional<std::string> part(CURLU* h, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(h, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

std::optional<int> defaultPort(const std::string& scheme) {
    if (scheme == "https") return 443;
    if (scheme == "http") return 80;
    return std::nullopt;
}

// Path characters that stay as they are when appended (RFC 3986 pchar plus "/").
constexpr std::string_view kPathAllowed = "!$&'()*+,;=:@/";
// Query characters that stay as they are inside a name or value ("&", "=", "+" and "#" are encoded).
constexpr std::string_view kQueryValueAllowed = "!$'()*,;:@/?";

}  // namespace

namespace PercentEncoding {

// A single pass, so "%2541" gives "%41" and not "A". "+" stays a plus sign, and a "%" without two
// hex digits after it is copied like any other character.
std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]);
            int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The loop variable is unsigned so that bytes from 0x80 up give table indexes 0 to 15: 0xE9
// becomes "%E9". "%" is encoded unless allowed lists it, so text that is already encoded gets
// encoded a second time.
std::string encode(std::string_view text, std::string_view allowed) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (isUnreserved(c) || allowed.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

}  // namespace PercentEncoding

std::optional<URL> URL::opaque(std::string_view text) {
    const auto colon = text.find(':');
    // Refuses ":x", "abc" and "abc:". It also guarantees a non-empty scheme for the front() call
    // below.
    if (colon == 0 || colon == std::string_view::npos || colon + 1 >= text.size()) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isAlpha(scheme.front())) return std::nullopt;
    for (char c : scheme) {
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    const std::string_view rest = text.substr(colon + 1);
    if (rest.starts_with("/")) return std::nullopt;  // hierarchical: parse() is the one for those
    for (char c : rest) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and fall
        // under the first test for the wrong reason. Accepted bytes are 0x21 to 0x7E.
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;
    }
    URL url;
    url.scheme_ = asciiLower(std::string(scheme));
    // A "?" or "#" in the rest is not split off; it stays part of the path.
    url.path_ = std::string(rest);
    url.text_ = std::string(text);
    return url;
}

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// RFC 3986: a letter, then letters, digits, "+", "-" and ".".
bool isScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme.front())) return false;
    for (char c : scheme)
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// Web addresses are always fetched from a host.
bool needsHost(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

bool isPrintableWithoutSpaces(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
    return true;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || !isScheme(text.substr(0, colon))) return std::nullopt;
    const std::string schemeText = asciiLower(std::string(text.substr(0, colon)));
    // compare shortens its range at the end of the text, so "marlow:" is simply unequal here and
    // needs no length check.
    const bool authorityForm = text.compare(colon, 3, "://") == 0;
    const bool emptyAuthority =
        authorityForm && (colon + 3 >= text.size() || std::string_view("/?#").find(text[colon + 3]) != std::string_view::npos);
    if (!authorityForm || emptyAuthority) {
        // No host: "file:///a/b", "marlow:auth?code=c". The rest is kept as written.
        if (needsHost(schemeText)) return std::nullopt;
        const std::string_view rest = text.substr(colon + (authorityForm ? 3 : 1));
        // "marlow:" is a scheme with an empty rest: no host, an empty path.
        if (!isPrintableWithoutSpaces(rest)) return std::nullopt;
        URL url;
        url.scheme_ = schemeText;
        url.hasAuthority_ = authorityForm;
        // The fragment is cut off before the query is looked for, since a "?" after "#" belongs to
        // the fragment: "a#b?c" has path "a", fragment "b?c" and no query.
        const auto hash = rest.find('#');
        const std::string_view beforeFragment = rest.substr(0, hash);
        if (hash != std::string_view::npos) url.fragment_ = std::string(rest.substr(hash + 1));
        const auto question = beforeFragment.find('?');
        if (question != std::string_view::npos) url.query_ = std::string(beforeFragment.substr(question + 1));
        url.path_ = std::string(beforeFragment.substr(0, question));
        url.rebuild();
        return url;
    }

    std::unique_ptr<CURLU, CurlURLDeleter> h(curl_url());
    if (!h) return std::nullopt;
    std::string input(text);
    // Without this flag curl refuses schemes it has no transport for, and custom ones such as
    // "marlow" would fail to parse.
    if (curl_url_set(h.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }

    URL url;
    auto scheme = part(h.get(), CURLUPART_SCHEME);
    auto host = part(h.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    // A percent-encoded host would be decoded once here and again by the transport: refused.
    {
        // The check reads the raw input because the host from the handle may already be decoded.
        // User info is cut off first, as a "%" is legitimate there; path, query and fragment go
        // before that, so an "@" in them is not taken for the end of the user info.
        std::string_view authority = std::string_view(input).substr(colon + 3);
        authority = authority.substr(0, authority.find_first_of("/?#"));
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        if (authority.find('%') != std::string_view::npos || host->find('%') != std::string::npos) return std::nullopt;
    }
    url.scheme_ = asciiLower(*scheme);
    std::string hostText = asciiLower(*host);
    // The brackets of an IPv6 literal are dropped, "[::1]" to "::1", and rebuild puts them back.
    // hasLoopbackHost relies on the bare form.
    if (hostText.size() >= 2 && hostText.front() == '[' && hostText.back() == ']') {
        hostText = hostText.substr(1, hostText.size() - 2);
    }
    url.host_ = hostText;
    if (auto user = part(h.get(), CURLUPART_USER)) {
        url.userInfo_ = *user;
        if (auto password = part(h.get(), CURLUPART_PASSWORD)) url.userInfo_ += ":" + *password;
    }
    // With no flags passed, curl reports a port only if the text names one, so port_ stays absent
    // for a default port. The number must use up the whole string and fit an int.
    if (auto port = part(h.get(), CURLUPART_PORT)) {
        int value = 0;
        auto [p, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (ec != std::errc() || p != port->data() + port->size()) return std::nullopt;
        url.port_ = value;
    }
    // curl reports "/" for an empty path; keep what the text said.
    auto afterAuthority = input.find_first_of("/?#", colon + 3);
    bool hasPath = afterAuthority != std::string::npos && input[afterAuthority] == '/';
    url.path_ = hasPath ? part(h.get(), CURLUPART_PATH).value_or("") : "";
    url.query_ = part(h.get(), CURLUPART_QUERY);
    url.fragment_ = part(h.get(), CURLUPART_FRAGMENT);
    url.rebuild();
    return url;
}

std::optional<URL> URL::fileURL(const std::filesystem::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    return parse("file://" + PercentEncoding::encode(path.string(), kPathAllowed));
}

std::string URL::filePath() const { return isFileURL() ? PercentEncoding::decode(path_) : std::string(); }

// Must run after any change to a component, or string() and equality keep using the old text. A
// colon in the host marks an IPv6 literal, which needs brackets to keep its colons apart from the
// port's.
void URL::rebuild() {
    text_ = scheme_ + (hasAuthority_ ? "://" : ":");
    if (!userInfo_.empty()) text_ += userInfo_ + "@";
    text_ += host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    if (port_) text_ += ":" + std::to_string(*port_);
    text_ += path_;
    if (query_) text_ += "?" + *query_;
    if (fragment_) text_ += "#" + *fragment_;
}

std::vector<URL::QueryItem> URL::queryItems() const {
    std::vector<QueryItem> items;
    if (!query_) return items;
    std::string_view q = *query_;
    std::size_t start = 0;
    // When the last item has been read, start becomes size + 1 and ends the loop. Empty items are
    // skipped, so "a=1&&b" gives "a" with value "1" and "b" without a value, whereas "b=" would
    // have an empty one.
    while (start <= q.size()) {
        auto end = q.find('&', start);
        if (end == std::string_view::npos) end = q.size();
        std::string_view item = q.substr(start, end - start);
        if (!item.empty()) {
            auto eq = item.find('=');
            if (eq == std::string_view::npos) {
                items.push_back({PercentEncoding::decode(item), std::nullopt});
            } else {
                items.push_back({PercentEncoding::decode(item.substr(0, eq)), PercentEncoding::decode(item.substr(eq + 1))});
            }
        }
        start = end + 1;
    }
    return items;
}

URL URL::appendingPathComponent(std::string_view component) const {
    URL out = *this;
    std::string encoded = PercentEncoding::encode(component, kPathAllowed);
    // Exactly one slash joins the two parts: "/a" or "/a/" with "b" or "/b" gives "/a/b". An empty
    // component just leaves a trailing slash. Query and fragment are kept.
    if (out.path_.empty() || out.path_.back() != '/') out.path_ += '/';
    if (!encoded.empty() && encoded.front() == '/') encoded.erase(0, 1);
    out.path_ += encoded;
    out.rebuild();
    return out;
}

URL URL::deletingLastPathComponent() const {
    URL out = *this;
    std::string p = out.path_;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    // Trailing slashes are gone by now, so "/a/b/" was cut to "/a/b" and yields "/a/". The root
    // stays "/", and a path without a slash becomes "/".
    out.path_ = slash == std::string::npos ? "/" : p.substr(0, slash + 1);
    out.rebuild();
    return out;
}

URL URL::replacingQueryItems(const std::vector<QueryItem>& items) const {
    URL out = *this;
    if (items.empty()) {
        out.query_.reset();
    } else {
        std::string q;
        for (const auto& item : items) {
            if (!q.empty()) q += '&';
            q += PercentEncoding::encode(item.name, kQueryValueAllowed);
            // An absent value writes the bare name and an empty one writes "name=", the same
            // distinction queryItems makes when reading.
            if (item.value) q += "=" + PercentEncoding::encode(*item.value, kQueryValueAllowed);
        }
        out.query_ = q;
    }
    out.rebuild();
    return out;
}

bool URL::hasLoopbackHost() const {
    if (host_ == "localhost" || host_ == "::1") return true;
    // 127.0.0.0/8 in dotted form: four decimal parts, the first 127.
    int parts = 0;
    std::size_t start = 0;
    std::string_view h = host_;
    int first = -1;
    while (start <= h.size()) {
        auto end = h.find('.', start);
        if (end == std::string_view::npos) end = h.size();
        auto piece = h.substr(start, end - start);
        int value = 0;
        auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // Names such as "127.example.com" fail here, as do empty pieces from a leading, doubled or
        // trailing dot.
        if (piece.empty() || ec != std::errc() || p != piece.data() + piece.size() || value > 255) return false;
        if (parts == 0) first = value;
        ++parts;
        start = end + 1;
    }
    // Short forms do not count: "127.1" has two parts and gives false.
    return parts == 4 && first == 127;
}

bool URL::hasSameOrigin(const URL& other) const {
    auto port = port_ ? port_ : defaultPort(scheme_);
    auto otherPort = other.port_ ? other.port_ : defaultPort(other.scheme_);
    return scheme_ == other.scheme_ && host_ == other.host_ && port == otherPort;
}

}  // namespace platform
