/*
 * Splits a URL reference by hand into scheme, host, port and path, accepting relative references
 * as well as absolute ones. parse first checks every character, then strips components off the
 * front of the remaining text, so the order of its steps matters. Nothing is decoded or
 * lower-cased there, and user info, query and fragment are checked but not returned. webHost
 * builds on parse to get the host of an http or https address.
 */
#include "platform/foundation/URLParser.hpp"

#include <algorithm>

#include "platform/foundation/Text.hpp"

namespace platform::URLParser {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters a URL reference may hold (unreserved, reserved and the percent sign); bytes of
// non-ASCII text are let through as the platform's parser accepts international domains and paths.
bool isURLCharacter(unsigned char c) {
    if (c >= 0x80) return true;
    if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c))) return true;
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
    return allowed.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<Components> parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!isURLCharacter(c)) return std::nullopt;
        // Each "%" must have two hex digits after it; the length test comes first so that the
        // lookups stay inside the text.
        if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return std::nullopt;
    }
    Components out;
    std::string_view rest = text;
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    if (isAlpha(rest.front())) {
        std::size_t i = 1;
        while (i < rest.size() && (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.')) ++i;
        // Only a colon right after the run makes it a scheme; otherwise nothing is consumed and
        // "a/b" is all path. Dots are scheme characters, so "example.com:80" yields scheme
        // "example.com" and path "80".
        if (i < rest.size() && rest[i] == ':') {
            out.scheme = std::string(rest.substr(0, i));
            rest.remove_prefix(i + 1);
        }
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // find_first_of gives npos when no delimiter follows, and min turns that into the full
        // length.
        const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
        std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(end);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        std::string_view host = authority;
        std::string_view port;
        // An IPv6 literal contains colons, so its end is found by the bracket: "[::1]:8080" gives
        // host "::1" and port "8080".
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(1, close - 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') return std::nullopt;
                port = after.substr(1);
            }
        } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
        // An empty port passes, so "host:" is accepted with no port set. In "a:b:c" the port would
        // be "b:c", which is refused.
        if (!std::all_of(port.begin(), port.end(), isDigit)) return std::nullopt;
        out.host = std::string(host);
        if (!port.empty()) out.port = std::string(port);
    }
    const std::size_t pathEnd = std::min(rest.find_first_of("?#"), rest.size());
    out.path = std::string(rest.substr(0, pathEnd));
    return out;
}

std::optional<std::string> webHost(std::string_view address) {
    auto url = parse(address);
    // Relative references and empty hosts give nullopt, as does "localhost:8080", whose
    // "localhost" is read as a scheme.
    if (!url || !url->scheme || !url->host || url->host->empty()) return std::nullopt;
    const std::string scheme = Text::lowercased(*url->scheme);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    return Text::lowercased(*url->host);
}

}  // namespace platform::URLParser
