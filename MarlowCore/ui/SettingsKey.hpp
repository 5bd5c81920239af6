#pragma once
#include <string_view>

#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/lifecycle/UpdateRollback.hpp"
#include "MarlowCore/masking/MaskerFactory.hpp"
#include "MarlowCore/masking/UpdatePreferences.hpp"
#include "MarlowCore/overlay/RephraseCoachmark.hpp"

namespace marlow::ui {

// The one list of the names the app keeps in its standard user defaults. Names only: each value
// belongs to the type that owns it, so where an owner already holds its key this list repeats that
// constant rather than spelling it a second time. "com.marlow.gatingPolicy" is a prefix of two other
// keys: never look keys up by prefix.
namespace SettingsKey {

inline constexpr std::string_view gating = gating::GatingStore::defaultsKey;
inline constexpr std::string_view launchAtLoginOptIn = "com.marlow.launchAtLogin.optIn";
inline constexpr std::string_view autoUpdateEnabled = masking::UpdatePreferences::autoInstallKey;
inline constexpr std::string_view updateProbation = lifecycle::UpdateRollback::probationKey;
inline constexpr std::string_view updateFailedBuilds = "com.marlow.update.failedBuilds";
inline constexpr std::string_view gatingUnreadable = gating::GatingStore::unreadableKey;
inline constexpr std::string_view gatingFromNewerBuild = gating::GatingStore::fromNewerBuildKey;

namespace ModelUpdate {
inline constexpr std::string_view probation = masking::MaskerFactory::modelProbationKey;
inline constexpr std::string_view failedVersions = masking::MaskerFactory::modelFailedVersionsKey;
}  // namespace ModelUpdate

inline constexpr std::string_view systemSupportWarnedMajor = "com.marlow.systemSupport.warnedMajor";
inline constexpr std::string_view signedInIdentities = context::SignedInIdentityStore::defaultsKey;

namespace Onboarding {
inline constexpr std::string_view completed = "com.marlow.onboarding.completed";
inline constexpr std::string_view resumeStep = "com.marlow.onboarding.resumeStep";
}  // namespace Onboarding

namespace RephraseCoachmark {
inline constexpr std::string_view acceptedCount = overlay::RephraseCoachmark::acceptedKey;
inline constexpr std::string_view impressions = overlay::RephraseCoachmark::impressionsKey;
inline constexpr std::string_view lastShownAt = overlay::RephraseCoachmark::lastShownKey;
}  // namespace RephraseCoachmark

}  // namespace SettingsKey

}  // namespace marlow::ui
