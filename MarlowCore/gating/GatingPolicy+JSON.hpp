#pragma once
// JSON forms of the gating policy and its parts. This header brings in nlohmann-json through the
// platform's JSON coding: include it only from .cpp files.
#include <expected>
#include <string>

#include "MarlowCore/gating/GatingPolicy.hpp"
#include "platform/foundation/JsonCoding.hpp"

namespace marlow::gating {

namespace GatingCoding {

using platform::Json::DecodeError;

// Every key optional: absent or null takes the built-in table, an empty array stays empty.
std::expected<profiles::AppAllowlistConfig, DecodeError> decodeAllowlist(const nlohmann::json& j);
// All five keys; sets as arrays in sorted order, the keyword list in its order.
nlohmann::json encode(const profiles::AppAllowlistConfig& allowlist);

// Three optional Booleans; unset switches are left out.
std::expected<FeatureToggles, DecodeError> decodeToggles(const nlohmann::json& j);
nlohmann::json encode(const FeatureToggles& toggles);

// All five keys required.
std::expected<GatingSettings, DecodeError> decodeSettings(const nlohmann::json& j);
nlohmann::json encode(const GatingSettings& settings);

// Why a PauseUntil object was refused. Converts to the coding error, so the reader composes with
// the other decoders; `describe()` gives the text the stored format has for it.
struct PauseUntilDecodeError {
    DecodeError error = DecodeError::wrongType;
    std::string description;
    operator DecodeError() const { return error; }
    const std::string& describe() const { return description; }
    bool operator==(const PauseUntilDecodeError&) const = default;
};

// {"indefinite":{}} or {"until":{"_0":<seconds since 2001>}}: exactly one of the two keys; both or
// neither is a type mismatch described as "Invalid number of keys found, expected one.".
std::expected<PauseUntil, PauseUntilDecodeError> decodePauseUntil(const nlohmann::json& j);
nlohmann::json encode(const PauseUntil& until);

// "global" optional; "apps" and "sites" required, one broken entry fails the whole state.
std::expected<PauseState, DecodeError> decodePauseState(const nlohmann::json& j);
nlohmann::json encode(const PauseState& pause);

// Every key optional: schema version 2, the default allowlist, the default settings and no
// pause stand in for absent keys.
std::expected<GatingPolicy, DecodeError> decodePolicy(const nlohmann::json& j);
nlohmann::json encode(const GatingPolicy& policy);

}  // namespace GatingCoding

}  // namespace marlow::gating
