#pragma once
// Smoke runs. The test build runs every benchmark once, with MARLOW_BENCH_SMOKE set, to prove that
// it builds, runs and checks what it produced; its figures mean nothing there. A smoke run times
// one small size of each case, one iteration each. Cases are registered before main runs, so the
// switch is read from the environment, not from the command line.
//
//   BENCHMARK(Read)->Apply(benchsupport::sizes<300, 600>)            300 and 600; 300 alone in a smoke run
//   BENCHMARK(Read)->Apply(benchsupport::sizesWithSmoke<30, 300, 600>)  300 and 600; 30 in a smoke run
//   BENCHMARK(Read)->Apply(benchsupport::iterations<3>)              3 iterations; 1 in a smoke run
//   BENCHMARK(Read)->Apply(benchsupport::minSeconds<5>)              at least 5 s; 1 iteration in a smoke run
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace benchsupport {

inline bool smokeRun() {
    static const bool on = [] {
        const char* value = std::getenv("MARLOW_BENCH_SMOKE");
        return value != nullptr && *value != '\0' && std::string_view(value) != "0";
    }();
    return on;
}

// The sizes of a case, the smallest first: all of them, or the first alone in a smoke run.
template <std::int64_t First, std::int64_t... Rest>
void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(First);
    if (!smokeRun()) (b->Arg(Rest), ...);
}

// The sizes of a case, and the one smaller size a smoke run takes instead.
template <std::int64_t Smoke, std::int64_t... Sizes>
void sizesWithSmoke(benchmark::internal::Benchmark* b) {
    if (smokeRun())
        b->Arg(Smoke);
    else
        (b->Arg(Sizes), ...);
}

// A fixed number of iterations; one in a smoke run.
template <std::int64_t Count>
void iterations(benchmark::internal::Benchmark* b) {
    b->Iterations(smokeRun() ? 1 : Count);
}

// A minimum time; one iteration in a smoke run.
template <int Seconds>
void minSeconds(benchmark::internal::Benchmark* b) {
    if (smokeRun())
        b->Iterations(1);
    else
        b->MinTime(Seconds);
}

}  // namespace benchsupport
