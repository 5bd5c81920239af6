// The gating decisions and the profile composition sit on the keystroke and focus paths: each
// key asks the feature gate once per feature and composes the application's profile.
#include <benchmark/benchmark.h>

#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/gating/FeatureGate.hpp"
#include "MarlowCore/gating/GatingPolicy.hpp"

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

}  // namespace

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
