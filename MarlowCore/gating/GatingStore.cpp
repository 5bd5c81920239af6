/*
 * Keeps the policy in memory, reads it from the user defaults at construction and writes the whole
 * document back after an edit. Loading parses section by section, sets damaged or newer bytes
 * aside, lays the stored values over the built-in policy, then prunes pauses and migrates site
 * keys. An edit changes policy_, and also appOwned_ when it overrides a build default, and ends in
 * finish, which cleans up, saves and tells listeners in that order. A replacement from the
 * provider hops to the main runner first and then ends in finish too.
 */
#include "MarlowCore/gating/GatingStore.hpp"

#include "platform/foundation/Text.hpp"

#include <cmath>
#include <mutex>
#include <vector>

#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/gating/GatingPolicy+JSON.hpp"
#include "MarlowCore/gating/SiteKey+Migration.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::gating {

namespace Json = platform::Json;
using nlohmann::json;
using platform::PropertyValue;
using platform::UserDefaults;
using platform::WallTime;

namespace {

const platform::Log dataLog("gating.data");

// The stored document as read. `lost` names what failed to read: a whole section by its key, or
// one dropped entry as the section's key, "." and the entry's key.
struct Persisted {
    // A document without a version counts as current, so load does not take it for one from a
    // newer build.
    std::int64_t schemaVersion = GatingPolicy::currentSchemaVersion;
    GatingSettings::ToggleMap perApp;
    GatingSettings::ToggleMap perSite;
    GatingSettings::NameMap appNames;
    PauseState pause;
    std::optional<GatingStore::PersistedAppOwned> appOwned;
    std::vector<std::string> lost;
};

// An explicit null is treated like an absent key, so it is neither decoded nor listed as lost. The
// pointer refers into the given object and must not outlive it.
const json* member(const json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// A string-keyed section read entry by entry: broken entries are dropped and listed.
template <class Map, class Decode>
Map readLenientSection(const json& document, std::string_view key, Decode&& decode, std::vector<std::string>& lost) {
    const json* section = member(document, key);
    if (!section) return {};
    auto lenient = Json::decodeLenientMap(*section, decode);
    // Here the section as a whole could not be read, so its bare key is listed and the caller gets
    // an empty map.
    if (!lenient) {
        lost.emplace_back(key);
        return {};
    }
    // With key "perApp" and a broken entry "com.a", this adds "perApp.com.a"; the readable entries
    // still load.
    for (const auto& dropped : lenient->droppedKeys) lost.push_back(std::string(key) + "." + dropped);
    return Map(std::make_move_iterator(lenient->values.begin()), std::make_move_iterator(lenient->values.end()));
}

// An error from here makes readPersisted list "appOwned" as lost, and then none of the three
// values applies: the build's values stay in force.
std::expected<GatingStore::PersistedAppOwned, Json::DecodeError> decodeAppOwned(const json& j) {
    Json::ObjectReader r(j);
    GatingStore::PersistedAppOwned owned;
    owned.allowlist = r.optional("allowlist", GatingCoding::decodeAllowlist);
    owned.global = r.optional("global", GatingCoding::decodeToggles);
    owned.outsideWhitelist = r.optional("outsideWhitelist", GatingCoding::decodeToggles);
    return r.finish(std::move(owned));
}

// Fails only when the bytes are not JSON or not an object; every section on its own is lenient.
std::expected<Persisted, Json::DecodeError> readPersisted(std::string_view bytes) {
    auto parsed = Json::parse(bytes);
    if (!parsed) return std::unexpected(parsed.error());
    const json& doc = *parsed;
    if (!doc.is_object()) return std::unexpected(Json::DecodeError::notAnObject);

    Persisted p;
    if (const json* v = member(doc, "schemaVersion")) {
        // A rejected version leaves the current one in place and is listed as lost, so load
        // reports a partly unreadable document, not a newer one.
        if (auto version = Json::asInt64(*v)) p.schemaVersion = *version;
        else p.lost.emplace_back("schemaVersion");
    }
    p.perApp = readLenientSection<GatingSettings::ToggleMap>(doc, "perApp", GatingCoding::decodeToggles, p.lost);
    p.perSite = readLenientSection<GatingSettings::ToggleMap>(doc, "perSite", GatingCoding::decodeToggles, p.lost);
    p.appNames = readLenientSection<GatingSettings::NameMap>(doc, "appNames", Json::asString, p.lost);
    if (const json* v = member(doc, "pause")) {
        // Pauses are all or nothing, unlike the maps above: if decoding fails, p.pause stays empty
        // and nothing is paused.
        if (auto pause = GatingCoding::decodePauseState(*v)) p.pause = std::move(*pause);
        else p.lost.emplace_back("pause");
    }
    if (const json* v = member(doc, "appOwned")) {
        if (auto owned = decodeAppOwned(*v)) p.appOwned = std::move(*owned);
        else p.lost.emplace_back("appOwned");
    }
    return p;
}

enum class EncodeError { nonFiniteDate };

std::string_view describe(EncodeError error) {
    switch (error) {
        case EncodeError::nonFiniteDate: return "a pause ends at a date that is not a finite number";
    }
    return "unknown error";
}

// Without a number of seconds there is nothing that JSON could fail to hold, so only a pause that
// has one is checked.
bool isEncodable(const PauseUntil& until) {
    auto seconds = until.referenceSeconds();
    return !seconds || std::isfinite(*seconds);
}

template <class Map>
json encodeMap(const Map& map) {
    // Starting from an object matters for an empty map: a default-constructed json value would be
    // written as null, not as {}.
    json out = json::object();
    for (const auto& [key, value] : map) out[key] = GatingCoding::encode(value);
    return out;
}

std::expected<std::string, EncodeError> encodeDocument(const GatingSettings& settings, const PauseState& pause,
                                                       const std::optional<GatingStore::PersistedAppOwned>& appOwned) {
    // JSON has no form for an infinite or undefined number: such a date is refused rather than
    // written as something that no longer reads back.
    if (pause.global && !isEncodable(*pause.global)) return std::unexpected(EncodeError::nonFiniteDate);
    // Both maps must keep the same type, or this list of pointers no longer compiles.
    for (const auto* map : {&pause.apps, &pause.sites})
        for (const auto& [key, until] : *map)
            if (!isEncodable(until)) return std::unexpected(EncodeError::nonFiniteDate);

    json doc = json::object();
    // The version written is this build's own, whatever was read: a document loaded as version 3
    // is stored as version 2 on the next edit. That is why load offers the original bytes to a
    // side key beforehand.
    Json::put(doc, "schemaVersion", GatingPolicy::currentSchemaVersion);
    Json::put(doc, "perApp", encodeMap(settings.perApp));
    Json::put(doc, "perSite", encodeMap(settings.perSite));
    json names = json::object();
    for (const auto& [bundleID, name] : settings.appNames) names[bundleID] = name;
    Json::put(doc, "appNames", std::move(names));
    Json::put(doc, "pause", GatingCoding::encode(pause));
    // The key is left out when nothing is app-owned, and values that were not set are left out
    // inside it, so the next load can tell "never set" from "set".
    if (appOwned) {
        json owned = json::object();
        Json::putIfPresent(owned, "allowlist", appOwned->allowlist,
                           [](const profiles::AppAllowlistConfig& a) { return GatingCoding::encode(a); });
        Json::putIfPresent(owned, "global", appOwned->global,
                           [](const FeatureToggles& t) { return GatingCoding::encode(t); });
        Json::putIfPresent(owned, "outsideWhitelist", appOwned->outsideWhitelist,
                           [](const FeatureToggles& t) { return GatingCoding::encode(t); });
        Json::put(doc, "appOwned", std::move(owned));
    }
    return Json::dump(doc);
}

std::string_view typeName(const PropertyValue& value) {
    if (value.is<bool>()) return "boolean";
    if (value.is<std::int64_t>() || value.is<double>()) return "number";
    if (value.is<std::string>()) return "string";
    if (value.is<PropertyValue::Data>()) return "data";
    if (value.is<PropertyValue::Date>()) return "date";
    if (value.is<PropertyValue::Array>()) return "array";
    // Dictionary is the remainder, so a further kind of property value would be logged as one
    // until it gets its own test.
    return "dictionary";
}

// Clearing the last switch of an application or site leaves an entry that says nothing; dropping
// it keeps such entries out of the saved document.
template <class Map>
void removeEmptyToggles(Map& map) {
    std::erase_if(map, [](const auto& entry) { return entry.second.isEmpty(); });
}

SharedInstance<GatingStore> gShared("GatingStore::shared");

}  // namespace

// ---------------------------------------------------------------------------------------------
// The shared store

GatingStore& GatingStore::shared() { return gShared.get(); }

void GatingStore::install(std::shared_ptr<GatingStore> store) { gShared.install(std::move(store)); }

// ---------------------------------------------------------------------------------------------
// Loading

GatingStore::GatingStore(UserDefaults& defaults, std::shared_ptr<GatingPolicyProvider> provider,
                         std::shared_ptr<platform::TaskRunner> mainQueue)
    : defaults_(defaults),
      provider_(requireDependency(std::move(provider), "GatingStore", "policy provider")),
      mainQueue_(requireDependency(std::move(mainQueue), "GatingStore", "main runner")),
      self_(std::make_shared<GatingStore*>(this)) {
    // clock() goes through mainQueue_, which the initializer list has already set when this body
    // runs.
    Loaded loaded = load(defaults_, defaultsKey, clock().now());
    policy_ = std::move(loaded.policy);
    appOwned_ = std::move(loaded.appOwned);
}

GatingStore::~GatingStore() = default;

const platform::Clock& GatingStore::clock() const { return mainQueue_->clock(); }

void GatingStore::preserve(const std::string& bytes, UserDefaults& defaults, std::string_view sideKey) {
    if (defaults.dataForKey(sideKey)) return;  // the earliest copy stays
    defaults.set(sideKey, PropertyValue(PropertyValue::Data(bytes.begin(), bytes.end())));
}

// A missing value, a value of the wrong type and unparsable bytes each return the built-in policy
// with no app-owned record. A partly readable document carries on with whatever survived.
GatingStore::Loaded GatingStore::load(UserDefaults& defaults, std::string_view key, WallTime now) {
    const GatingPolicy& builtIn = GatingPolicy::defaultPolicy();
    auto stored = defaults.object(key);
    if (!stored) return {builtIn, std::nullopt};

    const auto* data = stored->dataValue();
    if (!data) {
        std::string rendering = platform::PropertyList::toXML(*stored);
        // The value is not bytes, so its XML text is kept instead. An empty rendering is skipped
        // because it could take up the side key, which is filled only once.
        if (!rendering.empty()) preserve(rendering, defaults, unreadableKey);
        dataLog.fault("gating policy is a %{public}s, not a document; every rule reset to defaults", typeName(*stored));
        return {builtIn, std::nullopt};
    }

    const std::string bytes(data->begin(), data->end());
    auto read = readPersisted(bytes);
    if (!read) {
        preserve(bytes, defaults, unreadableKey);
        dataLog.fault("gating policy unreadable, every rule reset to defaults: %{public}@", Json::describe(read.error()));
        return {builtIn, std::nullopt};
    }
    Persisted& doc = *read;
    // Loss is tested before the version, so a newer document with unreadable parts goes under
    // unreadableKey and not under fromNewerBuildKey.
    if (!doc.lost.empty()) {
        preserve(bytes, defaults, unreadableKey);
        dataLog.error("gating policy partially unreadable: %{public}ld section(s)/entries dropped [%{private}s]",
                      static_cast<std::int64_t>(doc.lost.size()), platform::Text::joined(doc.lost, ", "));
    } else if (doc.schemaVersion > GatingPolicy::currentSchemaVersion) {
        preserve(bytes, defaults, fromNewerBuildKey);
        dataLog.error(
            "gating policy written by a newer build (v%{public}ld > v%{public}ld); anything this build does not "
            "understand will be dropped on the next edit",
            doc.schemaVersion, GatingPolicy::currentSchemaVersion);
    }

    GatingPolicy policy = builtIn;
    // Stored toggles replace the built-in ones whole, not switch by switch: if the stored global
    // toggles hold only proactive, completion and correction end up unset even where the
    // configuration gives them a value.
    if (doc.appOwned) {
        if (doc.appOwned->allowlist) policy.allowlist = *doc.appOwned->allowlist;
        if (doc.appOwned->global) policy.settings.global = *doc.appOwned->global;
        if (doc.appOwned->outsideWhitelist) policy.settings.outsideWhitelist = *doc.appOwned->outsideWhitelist;
    }
    policy.settings.perApp = std::move(doc.perApp);
    policy.settings.perSite = SiteKey::migrate(doc.perSite);
    policy.settings.appNames = std::move(doc.appNames);
    // Pruning comes first, so migrate sees only the site pauses that are left. The pruned and
    // migrated result lives in memory; the stored document keeps its old form until finish next
    // saves.
    policy.pause = doc.pause.pruned(now);
    policy.pause.sites = SiteKey::migrate(policy.pause.sites);
    return {std::move(policy), std::move(doc.appOwned)};
}

// ---------------------------------------------------------------------------------------------
// Changes

std::string GatingStore::siteKey(const Scope::Site& site) {
    return site.storedKey ? *site.storedKey : SiteKey::normalize(site.site);
}

// operator[] creates a missing entry even when a switch is being cleared. Clearing proactive for
// an unknown application therefore adds empty toggles, which finish erases again, while the
// display name stays in appNames.
void GatingStore::set(AssistFeature feature, std::optional<bool> enabled, const Scope& scope) {
    if (const auto* app = std::get_if<Scope::App>(&scope.value)) {
        policy_.settings.perApp[app->bundleID][feature] = enabled;
        policy_.settings.appNames[app->bundleID] = app->name;
    } else if (const auto* site = std::get_if<Scope::Site>(&scope.value)) {
        policy_.settings.perSite[siteKey(*site)][feature] = enabled;
    } else if (std::holds_alternative<Scope::Global>(scope.value)) {
        policy_.settings.global[feature] = enabled;
        // This must follow the assignment above, because it copies the toggles as they stand now.
        captureAppOwnedDefault(scope);
    } else {
        policy_.settings.outsideWhitelist[feature] = enabled;
        captureAppOwnedDefault(scope);
    }
    finish();
}

// The first change of a global or outside-allowlist switch makes the whole toggles of that scope
// app-owned, including the switches that still hold the build's values.
void GatingStore::captureAppOwnedDefault(const Scope& scope) {
    const bool isGlobal = std::holds_alternative<Scope::Global>(scope.value);
    if (!isGlobal && !std::holds_alternative<Scope::OutsideWhitelist>(scope.value)) return;

    const FeatureToggles& now = isGlobal ? policy_.settings.global : policy_.settings.outsideWhitelist;
    std::optional<FeatureToggles> captured;
    // Once the last switch of the scope is cleared, captured stays empty and the scope stops being
    // app-owned. The toggles in memory remain unset, and the next load takes the build's values
    // again.
    if (!now.isEmpty()) captured = now;

    PersistedAppOwned next;
    // The allowlist and the other scope are carried over, so an edit of the global switches cannot
    // drop what was recorded for applications outside the allowlist, or the reverse.
    if (appOwned_) {
        next.allowlist = appOwned_->allowlist;
        if (isGlobal) next.outsideWhitelist = appOwned_->outsideWhitelist;
        else next.global = appOwned_->global;
    }
    (isGlobal ? next.global : next.outsideWhitelist) = captured;

    // An empty record is stored as no record, so the document then has no "appOwned" key.
    if (!next.allowlist && !next.global && !next.outsideWhitelist) appOwned_.reset();
    else appOwned_ = std::move(next);
}

// A second pause for the same key replaces the first one's end. A scope outside the allowlist
// stores no pause, though finish still saves and notifies.
void GatingStore::pause(const Scope& scope, const PauseUntil& until) {
    if (const auto* app = std::get_if<Scope::App>(&scope.value)) {
        policy_.pause.apps.insert_or_assign(app->bundleID, until);
        policy_.settings.appNames[app->bundleID] = app->name;
    } else if (const auto* site = std::get_if<Scope::Site>(&scope.value)) {
        policy_.pause.sites.insert_or_assign(siteKey(*site), until);
    } else if (std::holds_alternative<Scope::Global>(scope.value)) {
        policy_.pause.global = until;
    }
    finish();
}

// Resuming something that is not paused erases nothing but still saves and notifies. The display
// name that pause recorded is left in place.
void GatingStore::resume(const Scope& scope) {
    if (const auto* app = std::get_if<Scope::App>(&scope.value)) {
        policy_.pause.apps.erase(app->bundleID);
    } else if (const auto* site = std::get_if<Scope::Site>(&scope.value)) {
        policy_.pause.sites.erase(siteKey(*site));
    } else if (std::holds_alternative<Scope::Global>(scope.value)) {
        policy_.pause.global.reset();
    }
    finish();
}

void GatingStore::refreshFromProvider() {
    // The provider may answer late, so its callback holds weak references only: a pending request
    // keeps neither the runner nor the store alive, and an answer that finds the runner gone is
    // dropped.
    std::weak_ptr<GatingStore*> weak = self_;
    std::weak_ptr<platform::TaskRunner> mainQueue = mainQueue_;
    provider_->loadPolicy([weak, mainQueue](std::optional<GatingPolicy> replacement) {
        if (!replacement) return;
        auto runner = mainQueue.lock();
        if (!runner) return;
        runner->post([weak, replacement = std::move(*replacement)]() mutable {
            // The check belongs inside the posted task, since the store can be destroyed between
            // the answer and the task. Locking keeps only the pointer cell alive, not the store
            // itself, so the store has to be destroyed on the main queue too.
            auto self = weak.lock();
            if (!self) return;
            GatingStore& store = **self;
            // Marking all three values as app-owned lets the replacement survive the next load
            // instead of giving way to the build's values. They are copied here, before the move
            // below empties replacement. The user's own switches, names and pauses are replaced
            // along with the rest.
            store.appOwned_ = PersistedAppOwned{
                .allowlist = replacement.allowlist,
                .global = replacement.settings.global,
                .outsideWhitelist = replacement.settings.outsideWhitelist,
            };
            store.policy_ = std::move(replacement);
            store.finish();
        });
    });
}

// Cleaning comes before saving so that the document and the listeners see the same policy. Saving
// comes before onChange, so a listener that reads the defaults finds the new document. An onChange
// handler that edits the store runs a nested finish before this one posts its notification.
void GatingStore::finish() {
    removeEmptyToggles(policy_.settings.perApp);
    removeEmptyToggles(policy_.settings.perSite);
    policy_.pause = policy_.pause.pruned(clock().now());
    persist();
    if (onChange) onChange();
    platform::NotificationCenter::defaultCenter().post(std::string(didChangeNotification));
}

void GatingStore::persist() {
    auto encoded = encodeDocument(policy_.settings, policy_.pause, appOwned_);
    // On failure the previous document stays in the defaults while memory keeps the change. finish
    // still notifies, and the change reaches the defaults only if a later save succeeds.
    if (!encoded) {
        dataLog.fault("failed to encode gating policy, the change was not saved: %{public}@", describe(encoded.error()));
        return;
    }
    defaults_.set(defaultsKey, PropertyValue(PropertyValue::Data(encoded->begin(), encoded->end())));
}

}  // namespace marlow::gating
