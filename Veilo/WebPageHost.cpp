/*
 * Turns an address into its host through platform::URL, whose lower-casing it relies on, and gives
 * nullopt when parsing fails.
 */
#include "Veilo/WebPageHost.hpp"

#include "platform/foundation/URL.hpp"

namespace veilo {

std::optional<std::string> webPageHost(std::string_view address) {
    auto url = platform::URL::parse(address);
    if (!url || url->host().empty()) return std::nullopt;
    if (url->scheme() != "http" && url->scheme() != "https") return std::nullopt;
    return url->host();
}

}  // namespace veilo
