/*
 * Converts the gating policy and its parts to and from JSON, with a decode function and an encode
 * overload for each type. Decoding nests: decodePolicy passes its members to the allowlist,
 * settings and pause decoders, which in turn read sets, toggles and maps. Most object decoders
 * read all their members through an ObjectReader and leave the verdict to finish, which yields the
 * value or an error. Keys written by an encoder must match those its decoder reads.
 */
#include "MarlowCore/gating/GatingPolicy+JSON.hpp"

#include <algorithm>

namespace marlow::gating {

namespace Json = platform::Json;
using nlohmann::json;

namespace GatingCoding {

namespace {

// Expects an array of strings; duplicates collapse into one entry, and a decoding error is passed
// on unchanged.
std::expected<profiles::AppAllowlistConfig::StringSet, DecodeError> decodeStringSet(const json& j) {
    auto list = Json::decode<std::vector<std::string>>(j);
    if (!list) return std::unexpected(list.error());
    return profiles::AppAllowlistConfig::StringSet(list->begin(), list->end());
}

// Sorting makes equal sets give the same array, whatever order the set iterates in.
json encodeSorted(const profiles::AppAllowlistConfig::StringSet& set) {
    std::vector<std::string> sorted(set.begin(), set.end());
    std::sort(sorted.begin(), sorted.end());
    return Json::encode(sorted);
}

// Map appears only in the return type, so callers must name it; Decode is deduced from the
// argument.
template <class Map, class Decode>
std::expected<Map, DecodeError> decodeInto(const json& j, Decode&& decode) {
    auto m = Json::decodeMap(j, decode);
    if (!m) return std::unexpected(m.error());
    return Map(m->begin(), m->end());
}

// The value type picks the encode overload: toggles for the switch maps, PauseUntil for the pause
// maps. Starting from an object makes an empty map come out as {} and not null.
template <class Map>
json encodeMap(const Map& map) {
    json out = json::object();
    for (const auto& [k, v] : map) out[k] = encode(v);
    return out;
}

}  // namespace

std::expected<profiles::AppAllowlistConfig, DecodeError> decodeAllowlist(const json& j) {
    Json::ObjectReader r(j);
    profiles::AppAllowlistConfig c;
    // The default replaces only an absent list. An empty array is a present value and gives an
    // empty set, so each list can be cleared deliberately; the same holds for the members below.
    c.allowedBundleIDs = r.optional("allowedBundleIDs", decodeStringSet).value_or(profiles::AppAllowlistConfig::defaultAllowedBundleIDs());
    c.browserBundleIDs = r.optional("browserBundleIDs", decodeStringSet).value_or(profiles::AppAllowlistConfig::defaultBrowserBundleIDs());
    c.browserTitleKeywords = r.optional<std::vector<std::string>>("browserTitleKeywords")
                                 .value_or(profiles::AppAllowlistConfig::defaultBrowserTitleKeywords());
    c.deniedBundleIDs = r.optional("deniedBundleIDs", decodeStringSet).value_or(profiles::AppAllowlistConfig::defaultDeniedBundleIDs());
    c.signInHostLabels = r.optional("signInHostLabels", decodeStringSet).value_or(profiles::AppAllowlistConfig::defaultSignInHostLabels());
    return r.finish(std::move(c));
}

json encode(const profiles::AppAllowlistConfig& c) {
    json out = json::object();
    Json::put(out, "allowedBundleIDs", encodeSorted(c.allowedBundleIDs));
    Json::put(out, "browserBundleIDs", encodeSorted(c.browserBundleIDs));
    // This is a list and not a set, so it keeps its own order instead of being sorted.
    Json::put(out, "browserTitleKeywords", c.browserTitleKeywords);
    Json::put(out, "deniedBundleIDs", encodeSorted(c.deniedBundleIDs));
    Json::put(out, "signInHostLabels", encodeSorted(c.signInHostLabels));
    return out;
}

std::expected<FeatureToggles, DecodeError> decodeToggles(const json& j) {
    Json::ObjectReader r(j);
    FeatureToggles t;
    // A toggle missing from the JSON stays unset, which differs from false: the feature gate
    // passes over an unset switch and goes on to its next rule.
    for (auto f : allAssistFeatures) t[f] = r.optional<bool>(rawValue(f));
    return r.finish(t);
}

json encode(const FeatureToggles& t) {
    json out = json::object();
    // Unset toggles are left out, so they decode as unset again; writing false would turn "no
    // choice" into "off".
    for (auto f : allAssistFeatures) Json::putIfPresent(out, rawValue(f), t[f]);
    return out;
}

// All five members are required, unlike those of the allowlist: an object without "perSite", for
// instance, is an error and is not filled in from the defaults.
std::expected<GatingSettings, DecodeError> decodeSettings(const json& j) {
    Json::ObjectReader r(j);
    GatingSettings s;
    s.global = r.required("global", decodeToggles);
    s.perApp = r.required("perApp", [](const json& v) { return decodeInto<GatingSettings::ToggleMap>(v, decodeToggles); });
    s.perSite = r.required("perSite", [](const json& v) { return decodeInto<GatingSettings::ToggleMap>(v, decodeToggles); });
    s.outsideWhitelist = r.required("outsideWhitelist", decodeToggles);
    s.appNames = r.required("appNames", [](const json& v) {
        return decodeInto<GatingSettings::NameMap>(v, [](const json& e) { return Json::asString(e); });
    });
    return r.finish(std::move(s));
}

json encode(const GatingSettings& s) {
    json out = json::object();
    Json::put(out, "global", encode(s.global));
    Json::put(out, "perApp", encodeMap(s.perApp));
    Json::put(out, "perSite", encodeMap(s.perSite));
    Json::put(out, "outsideWhitelist", encode(s.outsideWhitelist));
    json names = json::object();
    // The values are plain strings and need no encode overload, so they are copied directly
    // instead of going through encodeMap.
    for (const auto& [k, v] : s.appNames) names[k] = v;
    Json::put(out, "appNames", std::move(names));
    return out;
}

// Accepts two shapes, {"indefinite": {}} and {"until": {"_0": 12.5}}, the number being reference
// seconds. Failures carry a description as well as the error code.
std::expected<PauseUntil, PauseUntilDecodeError> decodePauseUntil(const json& j) {
    // Without a text of its own, a failure takes the standard description of its error code.
    auto fail = [](DecodeError error, std::string description = {}) {
        if (description.empty()) description = std::string(Json::describe(error));
        return std::unexpected(PauseUntilDecodeError{error, std::move(description)});
    };
    if (!j.is_object()) return fail(DecodeError::notAnObject);
    // Comparing the two flags catches both bad shapes at once: neither key (false == false) and
    // both keys (true == true).
    const bool hasIndefinite = j.contains("indefinite");
    const bool hasUntil = j.contains("until");
    // Exactly one case key; anything else beside it is ignored.
    if (hasIndefinite == hasUntil) return fail(DecodeError::wrongType, "Invalid number of keys found, expected one.");
    if (hasIndefinite) {
        // Only the kind of value matters: {"indefinite": {"x": 1}} is accepted, while
        // {"indefinite": true} is a wrong type.
        if (!j.at("indefinite").is_object()) return fail(DecodeError::wrongType);
        return PauseUntil::indefinite();
    }
    Json::ObjectReader r(j.at("until"));
    // A double comes back even if the read failed, so it must not be used before the ok() check
    // below.
    const double seconds = r.required<double>("_0");
    if (!r.ok()) return fail(*r.error());
    return PauseUntil::untilReferenceSeconds(seconds);
}

json encode(const PauseUntil& u) {
    json out = json::object();
    if (auto seconds = u.referenceSeconds()) {
        // The inner braces matter: the library turns a list of pairs that begin with strings into
        // an object, here {"_0": 12.5}, but would turn a single flat pair into an array.
        out["until"] = json{{"_0", *seconds}};
    } else {
        // Must be an empty object and not null, because decodePauseUntil rejects any other kind of
        // value under this key.
        out["indefinite"] = json::object();
    }
    return out;
}

// Only "global" may be missing, meaning no overall pause. The two maps must be there even when
// empty, and the encoder below writes them in every case.
std::expected<PauseState, DecodeError> decodePauseState(const json& j) {
    Json::ObjectReader r(j);
    PauseState p;
    p.global = r.optional("global", decodePauseUntil);
    p.apps = r.required("apps", [](const json& v) { return decodeInto<PauseState::Map>(v, decodePauseUntil); });
    p.sites = r.required("sites", [](const json& v) { return decodeInto<PauseState::Map>(v, decodePauseUntil); });
    return r.finish(std::move(p));
}

json encode(const PauseState& p) {
    json out = json::object();
    if (p.global) Json::put(out, "global", encode(*p.global));
    Json::put(out, "apps", encodeMap(p.apps));
    Json::put(out, "sites", encodeMap(p.sites));
    return out;
}

std::expected<GatingPolicy, DecodeError> decodePolicy(const json& j) {
    Json::ObjectReader r(j);
    GatingPolicy p;
    // A missing version is taken as the current one. The number is only stored; nothing in this
    // function compares it or converts older data.
    p.schemaVersion = r.optional<std::int64_t>("schemaVersion").value_or(GatingPolicy::currentSchemaVersion);
    if (auto a = r.optional("allowlist", decodeAllowlist)) p.allowlist = std::move(*a);
    else p.allowlist = profiles::AppAllowlistConfig::defaultConfig();
    // The defaults stand in for the whole settings object when it is absent, not for single
    // members within it.
    if (auto s = r.optional("settings", decodeSettings)) p.settings = std::move(*s);
    else p.settings = GatingSettings::defaultSettings();
    // Without a "pause" member the default-constructed pause state stays in place.
    if (auto pause = r.optional("pause", decodePauseState)) p.pause = std::move(*pause);
    return r.finish(std::move(p));
}

// Writes all four members every time, so decoding this output does not rely on the defaults for
// absent ones.
json encode(const GatingPolicy& p) {
    json out = json::object();
    Json::put(out, "schemaVersion", p.schemaVersion);
    Json::put(out, "allowlist", encode(p.allowlist));
    Json::put(out, "settings", encode(p.settings));
    Json::put(out, "pause", encode(p.pause));
    return out;
}

}  // namespace GatingCoding

}  // namespace marlow::gating
