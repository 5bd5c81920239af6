/*
 * Makes the keys for per-site data from host names. normalize gives one key and candidates a list
 * for lookups; both start from clean, so case, outer white space and trailing dots do not tell two
 * hosts apart.
 */
#include "MarlowCore/gating/SiteKey.hpp"

#include "MarlowCore/context/AppContextRegistry.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::gating {

namespace SiteKey {

std::string clean(std::string_view host) {
    std::string c = platform::Text::lowercased(platform::Text::trimmed(host));
    while (!c.empty() && c.back() == '.') c.pop_back();
    return c;
}

std::string normalize(std::string_view host) {
    std::string c = clean(host);
    if (c.empty()) return c;
    if (auto domain = context::AppContextRegistry::siteDomain(c)) return *domain;
    if (c.starts_with("www.") && c.size() > 4) return c.substr(4);
    return c;
}

std::vector<std::string> candidates(std::string_view host) {
    const std::string c = clean(host);
    if (c.empty()) return {};
    const auto labels = platform::Text::components(c, ".", platform::Text::EmptyPieces::omit);
    std::vector<std::string> out;
    // "a.b.example.com" gives itself, "b.example.com" and "example.com". The bound stops before
    // "com" alone, which would cover unrelated sites.
    for (std::size_t first = 0; first + 2 <= labels.size(); ++first) {
        std::string key;
        for (std::size_t i = first; i < labels.size(); ++i) {
            if (i > first) key += '.';
            key += labels[i];
        }
        out.push_back(std::move(key));
    }
    if (out.empty()) out.push_back(c);
    return out;
}

}  // namespace SiteKey

}  // namespace marlow::gating
