// The popup row's layout against the ghost's length: the measure the candidate popup takes of its
// main row (wrapping, the ghost's start and end, the caret x of every index) with a short committed
// text and a ghost of 1,000 to 64,000 characters. The time grows linearly with the ghost; each run
// checks that the whole ghost was laid out into the lines its length needs.
#include <benchmark/benchmark.h>

#include <string>

#include "Veilo/CandidatePopupTextLayout.hpp"
#include "bench/Smoke.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/sim/SimDesktop.hpp"

using namespace platform;

namespace {

// Prose of exactly `length` ASCII characters.
std::string ghostOfLength(std::int64_t length) {
    static const std::string sentence = "and then we can walk through the launch plan together before the review, ";
    std::string text = " ";
    while (static_cast<std::int64_t>(text.size()) < length) text += sentence;
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

static void PopupLayoutByGhostLength(benchmark::State& state) {
    auto desktop = sim::SimDesktop::make();
    Desktop::install(desktop);
    const Font font = desktop->fonts().systemFont(13);
    const std::string committed = "Sounds good, ";
    const std::string ghost = ghostOfLength(state.range(0));
    // The line limit of a popup under a 800 pt field.
    const double lineLimit = 700;
    const double lineHeight = veilo::CandidatePopupTextLayout::lineHeight(font);
    const double singleLine = desktop->fonts().lineWidth(ghost, font);
    veilo::CandidatePopupTextLayout::Layout layout;
    for (auto _ : state) {
        layout = veilo::CandidatePopupTextLayout::compute(committed, ghost, font, false,
                                                          veilo::CandidatePopupTextLayout::unlimited, lineLimit);
        benchmark::DoNotOptimize(layout);
    }
    // Wrapped at the limit: at least as many lines as the unwrapped width needs, each within it.
    const double lines = layout.size.height / lineHeight;
    if (layout.size.width > lineLimit + 1 || lines + 0.5 < singleLine / lineLimit || layout.ghostEndX <= 0 ||
        layout.ghostEndX > layout.size.width)
        state.SkipWithError("the ghost was not laid out whole");
    state.counters["lines"] = lines;
    state.SetComplexityN(state.range(0));
    Desktop::install(nullptr);
}
BENCHMARK(PopupLayoutByGhostLength)->Unit(benchmark::kMillisecond)->Apply([](benchmark::internal::Benchmark* b) {
    if (benchsupport::smokeRun())
        b->Arg(1'000);
    else
        b->Arg(1'000)->Arg(4'000)->Arg(16'000)->Arg(64'000)->Complexity(benchmark::oN);
});

BENCHMARK_MAIN();
