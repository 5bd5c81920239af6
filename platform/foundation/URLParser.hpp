#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform::URLParser {

// The parts of a URL string that callers here look at. A string that is not a URL reference
// (characters outside the URL syntax, a bad escape, a non-numeric port) gives nothing.
struct Components {
    std::optional<std::string> scheme;  // as written
    std::optional<std::string> host;    // as written; brackets of an IP literal removed; present
                                        // (maybe empty) whenever the URL has an authority
    std::optional<std::string> port;
    std::string path;
};

std::optional<Components> parse(std::string_view text);

// The host of an "http" or "https" address (scheme in any case), lower-cased; nothing for any
// other scheme, an address without a host, or a string that is not a URL.
std::optional<std::string> webHost(std::string_view address);

}  // namespace platform::URLParser
