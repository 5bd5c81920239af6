#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/GatingSettings.hpp"
#include "MarlowCore/PauseState.hpp"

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

// Re-keying of per-site maps written under keys that are not canonical today. Old keys are
// visited canonical ones first, then the rest, each group in plain string order, so the result
// does not depend on the order of the stored document.

// Entries meeting under one key merge switch by switch, the first visited key winning for every
// switch it sets; entries left with no switch set are dropped.
GatingSettings::ToggleMap migrate(const GatingSettings::ToggleMap& perSite);
// Pauses meeting under one key keep the stronger: indefinite, else the later end.
PauseState::Map migrate(const PauseState::Map& pauseSites);

}  // namespace SiteKey
