#include "MarlowCore/context/SignedInIdentityStore.hpp"

#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>

#include "MarlowCore/SharedInstance.hpp"
#include "platform/foundation/Dates.hpp"
#include "platform/foundation/JsonCoding.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::context {

namespace Text = platform::Text;

namespace {

SharedInstance<SignedInIdentityStore> sharedIdentityStore("SignedInIdentityStore::shared");

// Handles are user data: the category writes only in development environments.
const platform::Log& identityLog() {
    static const platform::Log instance("identity", true);
    return instance;
}

}  // namespace

SignedInIdentityStore& SignedInIdentityStore::shared() { return sharedIdentityStore.get(); }

void SignedInIdentityStore::install(std::shared_ptr<SignedInIdentityStore> instance) { sharedIdentityStore.install(std::move(instance)); }

SignedInIdentityStore::SignedInIdentityStore(platform::UserDefaults& defaults, Now now)
    : defaults_(defaults), now_(now ? std::move(now) : Now([] { return std::chrono::system_clock::now(); })), entries_(load(defaults)) {}

std::optional<std::string> SignedInIdentityStore::scope(std::optional<std::string_view> bundleID, std::optional<std::string_view> host) {
    if (host && !host->empty()) {
        std::string lowered = Text::lowercased(*host);
        if (lowered.starts_with("www.")) lowered.erase(0, 4);
        return "host:" + lowered;
    }
    if (bundleID && !bundleID->empty()) return "bundle:" + Text::lowercased(*bundleID);
    return std::nullopt;
}

void SignedInIdentityStore::record(std::optional<std::string_view> handle, std::optional<std::string_view> scope) {
    if (!handle || !scope) return;
    const std::string trimmed(Text::trimmed(*handle));
    if (trimmed.empty()) return;
    std::lock_guard lock(mutex_);
    const auto previous = entries_.find(*scope);
    const bool changed = previous == entries_.end() || previous->second.handle != trimmed;
    entries_[std::string(*scope)] = Entry{trimmed, now_()};
    persistLocked();
    if (changed) identityLog().log("identity for %{public}s is now %{private}s", std::string(*scope), trimmed);
}

std::optional<std::string> SignedInIdentityStore::handle(std::optional<std::string_view> scope) {
    if (!scope) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(*scope);
    if (it == entries_.end()) return std::nullopt;
    const auto age = std::chrono::duration_cast<std::chrono::duration<double>>(now_() - it->second.updatedAt).count();
    if (age < static_cast<double>(maxAgeSeconds)) return it->second.handle;
    entries_.erase(it);
    persistLocked();
    identityLog().log("identity for %{public}s expired", std::string(*scope));
    return std::nullopt;
}

void SignedInIdentityStore::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    persistLocked();
}

std::map<std::string, SignedInIdentityStore::Entry> SignedInIdentityStore::entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

std::map<std::string, SignedInIdentityStore::Entry, std::less<>> SignedInIdentityStore::load(const platform::UserDefaults& defaults) {
    std::map<std::string, Entry, std::less<>> out;
    const auto data = defaults.dataForKey(defaultsKey);
    if (!data) return out;
    const auto parsed = platform::Json::parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!parsed || !parsed->is_object()) return out;
    std::size_t dropped = 0;
    for (const auto& [scope, value] : parsed->items()) {
        // One broken member costs only itself: the other identities survive it.
        const auto* handle = value.is_object() && value.contains("handle") ? &value["handle"] : nullptr;
        const auto* updatedAt = value.is_object() && value.contains("updatedAt") ? &value["updatedAt"] : nullptr;
        if (!handle || !handle->is_string() || !updatedAt || !updatedAt->is_number()) {
            ++dropped;
            continue;
        }
        const double seconds = updatedAt->get<double>();
        const std::string trimmed(Text::trimmed(handle->get<std::string>()));
        if (!std::isfinite(seconds) || trimmed.empty()) {
            ++dropped;
            continue;
        }
        out.emplace(scope, Entry{trimmed, platform::Dates::fromReferenceSeconds(seconds)});
    }
    if (dropped > 0) identityLog().log("dropped %ld unreadable stored identities", static_cast<std::int64_t>(dropped));
    return out;
}

void SignedInIdentityStore::persistLocked() {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [scope, entry] : entries_) {
        nlohmann::json member = nlohmann::json::object();
        member["handle"] = entry.handle;
        member["updatedAt"] = platform::Dates::toReferenceSeconds(entry.updatedAt);
        object[scope] = std::move(member);
    }
    const std::string text = platform::Json::dump(object);
    defaults_.set(defaultsKey, platform::PropertyValue(platform::PropertyValue::Data(text.begin(), text.end())));
}

}  // namespace marlow::context
