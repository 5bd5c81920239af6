// The gating decisions and the profile composition sit on the keystroke and focus paths: each
// key asks the feature gate once per feature and composes the application's profile.
//
// The stores' writes: what one change of the gating store costs the main queue with 10,000 sites
// stored, and one `set` of the user defaults with 10,000 keys stored (the file is written by the
// store's writer thread, which folds changes together; the figures are the caller's cost).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>
#include <string>

#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/gating/FeatureGate.hpp"
#include "MarlowCore/gating/GatingPolicy.hpp"
#include "MarlowCore/gating/GatingPolicy+JSON.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"

using namespace marlow;
using namespace marlow::context;
using namespace marlow::gating;
using namespace marlow::profiles;

namespace {

GatingPolicy busyPolicy() {
    GatingPolicy p = GatingPolicy::defaultPolicy();
    for (int i = 0; i < 50; ++i) {
        p.settings.perApp["com.example.app" + std::to_string(i)] = FeatureToggles{.proactive = true};
        p.settings.perSite["site" + std::to_string(i) + ".example.com"] = FeatureToggles{.completion = false};
        p.pause.sites.insert_or_assign("paused" + std::to_string(i) + ".example.org", PauseUntil::indefinite());
    }
    return p;
}

constexpr int kStoredEntries = 10'000;

// A folder of its own for one benchmark's defaults file, removed at the end.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder() {
        std::random_device random;
        path = std::filesystem::temp_directory_path() / ("marlow-bench-" + std::to_string(random()));
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// A stored gating document with `sites` per-site switches.
std::string documentWithSites(int sites) {
    nlohmann::json perSite = nlohmann::json::object();
    for (int i = 0; i < sites; ++i) {
        FeatureToggles toggles;
        toggles.completion = i % 2 == 0;
        perSite["site" + std::to_string(i) + ".example.com"] = GatingCoding::encode(toggles);
    }
    nlohmann::json doc = {{"schemaVersion", GatingPolicy::currentSchemaVersion},
                          {"perSite", perSite},
                          {"perApp", nlohmann::json::object()},
                          {"appNames", nlohmann::json::object()}};
    return doc.dump();
}

}  // namespace

static void GatingStoreChangeAt10kSites(benchmark::State& state) {
    ScratchFolder folder;
    auto defaults = platform::UserDefaults::atPath(folder.path / "com.marlow.Marlow.json");
    const std::string document = documentWithSites(kStoredEntries);
    defaults->set(GatingStore::defaultsKey, platform::PropertyValue::Data(document.begin(), document.end()));
    GatingStore store(*defaults, std::make_shared<DefaultGatingPolicyProvider>(), std::make_shared<platform::MainQueue>());
    int i = 0;
    for (auto _ : state) {
        store.set(AssistFeature::completion, (i & 1) == 0,
                  GatingStore::Scope::site("site" + std::to_string(i % kStoredEntries) + ".example.com"));
        ++i;
    }
    defaults->synchronize();  // after the timed loop: the file is written before the next run
    state.counters["storedSites"] = static_cast<double>(store.settings().perSite.size());
}
BENCHMARK(GatingStoreChangeAt10kSites)->Unit(benchmark::kMillisecond);

static void UserDefaultsSetAt10kKeys(benchmark::State& state) {
    ScratchFolder folder;
    auto defaults = platform::UserDefaults::atPath(folder.path / "com.marlow.Marlow.json");
    for (int k = 0; k < kStoredEntries; ++k) defaults->set("com.marlow.key" + std::to_string(k), k);
    defaults->synchronize();
    int i = 0;
    for (auto _ : state) {
        defaults->set("com.marlow.key" + std::to_string(i % kStoredEntries), i);
        ++i;
    }
    defaults->synchronize();  // after the timed loop: the file is written before the next run
    state.counters["storedKeys"] = static_cast<double>(defaults->persistentValues().size());
}
BENCHMARK(UserDefaultsSetAt10kKeys)->Unit(benchmark::kMicrosecond);

static void FeatureGateBrowserTab(benchmark::State& state) {
    const GatingPolicy p = busyPolicy();
    const auto now = std::chrono::system_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(FeatureGate::isEnabled(AssistFeature::completion, "Google Chrome", "com.google.Chrome",
                                                        "mail.inbox.example.co.uk", false, p.allowlist, p.pause, now,
                                                        p.settings));
}
BENCHMARK(FeatureGateBrowserTab);

static void FeatureGateNativeApp(benchmark::State& state) {
    const GatingPolicy p = busyPolicy();
    const auto now = std::chrono::system_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(FeatureGate::isEnabled(AssistFeature::proactive, "Slack", "com.tinyspeck.slackmacgap",
                                                        std::nullopt, false, p.allowlist, p.pause, now, p.settings));
}
BENCHMARK(FeatureGateNativeApp);

static void ComposeProfile(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(AppContextRegistry::profile("md.obsidian"));
}
BENCHMARK(ComposeProfile);

BENCHMARK_MAIN();
