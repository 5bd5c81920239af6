#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "MarlowCore/gating/GatingPolicy.hpp"
#include "platform/foundation/Clock.hpp"

namespace platform {
class TaskRunner;
class UserDefaults;
}  // namespace platform

namespace marlow::gating {

// The one owner of the gating policy and of its stored document ("com.marlow.gatingPolicy" in
// the user defaults). The document is read once, when the store is created; every change is
// applied in memory, written as a whole and announced. Confined to the main queue.
//
// The document keeps the user's own choices (per-application and per-site switches, names,
// pauses) always; the allowlist, the global switches and the switches outside the allowlist are
// kept only once they were set in the running app ("appOwned"), so everything never set keeps
// following what the build ships.
class GatingStore {
public:
    static constexpr std::string_view defaultsKey = "com.marlow.gatingPolicy";
    // Where documents that could not be used are set aside, once: the first copy stays.
    static constexpr std::string_view unreadableKey = "com.marlow.gatingPolicy.unreadable";
    static constexpr std::string_view fromNewerBuildKey = "com.marlow.gatingPolicy.fromNewerBuild";
    // Posted on the default notification centre after every change, with no object.
    static constexpr std::string_view didChangeNotification = "com.marlow.gatingPolicyDidChange";

    // The target of a change.
    struct Scope {
        // One application; the bundle identifier is used as given.
        struct App {
            std::string bundleID;
            std::string name;
            bool operator==(const App&) const = default;
        };
        // One web site: the host brought to its site key, or, when `storedKey` is set, the entry
        // stored under exactly that key (a pause found under a parent domain is lifted there).
        struct Site {
            std::string site;
            std::optional<std::string> storedKey;
            bool operator==(const Site&) const = default;
        };
        // Every application on the allowlist.
        struct Global {
            bool operator==(const Global&) const = default;
        };
        // Applications outside the allowlist.
        struct OutsideWhitelist {
            bool operator==(const OutsideWhitelist&) const = default;
        };

        std::variant<App, Site, Global, OutsideWhitelist> value;

        static Scope app(std::string bundleID, std::string name) { return {App{std::move(bundleID), std::move(name)}}; }
        static Scope site(std::string site) { return {Site{std::move(site), std::nullopt}}; }
        static Scope storedSite(std::string site, std::string storedKey) {
            return {Site{std::move(site), std::move(storedKey)}};
        }
        static Scope global() { return {Global{}}; }
        static Scope outsideWhitelist() { return {OutsideWhitelist{}}; }

        bool operator==(const Scope&) const = default;
    };

    // What this app set of the values that otherwise come from the build.
    struct PersistedAppOwned {
        std::optional<profiles::AppAllowlistConfig> allowlist;
        std::optional<FeatureToggles> global;
        std::optional<FeatureToggles> outsideWhitelist;
        bool operator==(const PersistedAppOwned&) const = default;
    };

    // The process-wide store: the one the app installed at start.
    static GatingStore& shared();
    static void install(std::shared_ptr<GatingStore> store);

    // Loads the document; writes nothing. Time comes from the runner's clock, and a replacement
    // policy from the provider is applied on the runner.
    GatingStore(platform::UserDefaults& defaults, std::shared_ptr<GatingPolicyProvider> provider,
                std::shared_ptr<platform::TaskRunner> mainQueue);
    ~GatingStore();
    GatingStore(const GatingStore&) = delete;
    GatingStore& operator=(const GatingStore&) = delete;

    const GatingPolicy& policy() const { return policy_; }
    const GatingSettings& settings() const { return policy_.settings; }
    const std::optional<PersistedAppOwned>& appOwned() const { return appOwned_; }
    const platform::Clock& clock() const;

    // On or off sets the feature's switch for the scope; nothing clears it, so the next rule of
    // the feature gate decides.
    void set(AssistFeature feature, std::optional<bool> enabled, const Scope& scope);
    void pause(const Scope& scope, const PauseUntil& until);
    void resume(const Scope& scope);
    // Asks the provider for a whole replacement policy and applies it on the main queue when
    // there is one; nothing changes otherwise.
    void refreshFromProvider();

    // Called after every change, before the notification.
    std::function<void()> onChange;

private:
    // What loading the stored document yields: the policy and the app-owned record as read.
    struct Loaded {
        GatingPolicy policy;
        std::optional<PersistedAppOwned> appOwned;
    };
    static Loaded load(platform::UserDefaults& defaults, std::string_view key, platform::WallTime now);
    // Sets bytes aside under a side key unless it already holds some.
    static void preserve(const std::string& bytes, platform::UserDefaults& defaults, std::string_view sideKey);
    // The site key a site scope names.
    static std::string siteKey(const Scope::Site& site);
    void captureAppOwnedDefault(const Scope& scope);
    void persist();
    void finish();

    platform::UserDefaults& defaults_;
    std::shared_ptr<GatingPolicyProvider> provider_;
    std::shared_ptr<platform::TaskRunner> mainQueue_;
    GatingPolicy policy_;
    std::optional<PersistedAppOwned> appOwned_;
    // Lets a provider's late answer find out whether the store still exists.
    std::shared_ptr<GatingStore*> self_;
};

}  // namespace marlow::gating
