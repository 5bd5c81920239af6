// Restoring a masked reply: ordinary text with placeholders, and a hostile reply made of a long run
// of "[" (linear time: the search for a placeholder's end never goes past the longest one).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/Smoke.hpp"
#include "masking/PrivacyFilter.hpp"

using Hushmark::PrivacyFilter;
using Hushmark::RestoreMap;

namespace {

RestoreMap restoreMap() {
    RestoreMap map;
    for (int i = 1; i <= 20; ++i) map["[PERSON_" + std::to_string(i) + "]"] = "Name " + std::to_string(i);
    return map;
}

}  // namespace

static void RestoreOrdinaryReply(benchmark::State& state) {
    const RestoreMap map = restoreMap();
    std::string reply;
    for (int i = 0; i < 200; ++i) reply += "Thanks [PERSON_" + std::to_string(i % 25 + 1) + "], see you soon. ";
    for (auto _ : state) benchmark::DoNotOptimize(PrivacyFilter::restore(reply, map));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(RestoreOrdinaryReply);

static void RestoreRunOfBrackets(benchmark::State& state) {
    const RestoreMap map = restoreMap();
    const std::string reply(static_cast<std::size_t>(state.range(0)), '[');
    for (auto _ : state) benchmark::DoNotOptimize(PrivacyFilter::restore(reply, map));
    state.SetComplexityN(state.range(0));
}
// The growth over three sizes; a smoke run has the smallest alone and no growth to fit.
BENCHMARK(RestoreRunOfBrackets)->Apply([](benchmark::internal::Benchmark* b) {
    if (benchsupport::smokeRun())
        b->Arg(1'000);
    else
        b->RangeMultiplier(10)->Range(1'000, 100'000)->Complexity();
});

BENCHMARK_MAIN();
