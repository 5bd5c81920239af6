// The cost of a configuration lookup and of a debug-log call in production: both sit on hot paths
// (every keystroke's pipeline logs through DebugLog, which looks the environment up first).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/Env.hpp"

using namespace marlow;

static void EnvValueFromDotEnv(benchmark::State& state) {
    ::unsetenv("REST_API_BASE_URL");
    for (auto _ : state) benchmark::DoNotOptimize(Env::value("REST_API_BASE_URL"));
}
BENCHMARK(EnvValueFromDotEnv);

static void DebugLogInProduction(benchmark::State& state) {
    ::setenv("ENV", "prod", 1);
    const std::string draft(2000, 'x');
    for (auto _ : state) DebugLog::suggestions([&] { return "completion result: draft=\"" + draft + "\""; });
}
BENCHMARK(DebugLogInProduction);

BENCHMARK_MAIN();
