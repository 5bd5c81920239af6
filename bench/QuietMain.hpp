#pragma once
// The main of a benchmark whose code logs as it goes: the lines are dropped, so the figures carry
// no cost of printing them (as in the app, whose development-only categories write nothing).
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/foundation/Log.hpp"

namespace benchsupport {

struct DiscardingSink final : platform::Log::Sink {
    void write(const platform::Log::Record&) override {}
};

inline int runWithoutLogLines(int argc, char** argv) {
    platform::Log::setSink(std::make_shared<DiscardingSink>());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchsupport
