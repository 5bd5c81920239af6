#pragma once
#include "MarlowCore/gating/GatingSettings.hpp"
#include "MarlowCore/gating/PauseState.hpp"
#include "MarlowCore/gating/SiteKey.hpp"

namespace marlow::gating {

namespace SiteKey {

// Re-keying of per-site maps written under keys that are not canonical today. Old keys are
// visited canonical ones first, then the rest, each group in plain string order, so the result
// does not depend on the order of the stored document.

// Entries meeting under one key merge switch by switch, the first visited key winning for every
// switch it sets; entries left with no switch set are dropped.
GatingSettings::ToggleMap migrate(const GatingSettings::ToggleMap& perSite);
// Pauses meeting under one key keep the stronger: indefinite, else the later end.
PauseState::Map migrate(const PauseState::Map& pauseSites);

}  // namespace SiteKey

}  // namespace marlow::gating
