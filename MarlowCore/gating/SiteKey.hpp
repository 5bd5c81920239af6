#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace marlow::gating {

// Keys of per-site settings. A site key is a lower-case host name without surrounding white
// space and without trailing dots. New entries are written under the canonical key; existing
// entries are looked up under every candidate, most specific first, so a setting made for a
// parent domain also covers its subdomains.
namespace SiteKey {

// Trimmed, lower-cased, trailing dots removed.
std::string clean(std::string_view host);

// The canonical key: the cleaned host mapped to the longest web domain a context reader
// declares for it, else stripped of a leading "www.".
std::string normalize(std::string_view host);

// The lookup keys from the whole host down to its last two labels; a single-label host is its
// own key; blank text gives none.
std::vector<std::string> candidates(std::string_view host);

}  // namespace SiteKey

}  // namespace marlow::gating
