// The cost of the guard every accessibility read goes through: one read handed to the worker pool
// against the same read made directly, and the conversation walk over a live chat window of 50 and
// 1,000 rows (one hand-off for the whole walk) against the same walk with the guard run in place on
// the caller; also a recorded tree's construction and a walk over it, which every replay pays.
#include <benchmark/benchmark.h>

#include <limits>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/AccessibilityCallGuard.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/VirtualTimeCallExecutor.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "Veilo/AXFixture+SimDesktop.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "Veilo/RecordedAXElement.hpp"

using namespace veilo;

namespace {

// A window with `rows` message rows of three elements each.
AXFixture chatWindow(int rows) {
    AXFixture f;
    f.app = "Chat";
    f.axTree.role = "AXWindow";
    f.axTree.children.emplace();
    for (int i = 0; i < rows; ++i) {
        AXFixture::Node row;
        row.role = "AXGroup";
        AXFixture::Node sender;
        sender.role = "AXStaticText";
        sender.value = "Sender " + std::to_string(i);
        AXFixture::Node text = sender;
        text.value = "Message number " + std::to_string(i) + " with a few words in it";
        text.frame = AXFixture::Rectangle{10, 20.0 * i, 400, 18};
        row.children = std::vector<AXFixture::Node>{sender, text};
        f.axTree.children->push_back(row);
    }
    return f;
}

std::size_t walk(const AXSourceElementPtr& e) {
    std::size_t n = e->stringValue().value_or("").size();
    for (const auto& c : e->children()) n += walk(c);
    return n;
}

}  // namespace

static void GuardedReadOnTheWorkerPool(benchmark::State& state) {
    auto sim = platform::sim::SimDesktop::make();
    platform::Desktop::install(sim);
    auto desktop = sim->sharedWorld();
    auto simulated = addFixtureToDesktop(chatWindow(1), *desktop, 4000);
    const auto handle = desktop->handle(simulated.window);
    for (auto _ : state) benchmark::DoNotOptimize(AX::copyAttribute<std::string>(handle, "AXRole"));
    platform::Desktop::install(nullptr);
}
BENCHMARK(GuardedReadOnTheWorkerPool)->UseRealTime();

static void DirectReadWithoutGuard(benchmark::State& state) {
    auto desktop = platform::sim::World::make();
    auto simulated = addFixtureToDesktop(chatWindow(1), *desktop, 4001);
    const auto handle = desktop->handle(simulated.window);
    for (auto _ : state) benchmark::DoNotOptimize(desktop->copyAttributeValue(handle, "AXRole"));
}
BENCHMARK(DirectReadWithoutGuard);

// The column walk the window-text ladder makes, over a live chat window on the simulated desktop.
// With `guardInPlace` the guard runs each read on the caller (as on virtual time): the walk's cost
// without any hand-off, the reference the batched walk is held against.
static void liveColumnWalk(benchmark::State& state, bool guardInPlace) {
    auto sim = platform::sim::SimDesktop::make();
    platform::Desktop::install(sim);
    if (guardInPlace) {
        auto clock = std::make_shared<platform::MockClock>();
        sim->accessibilityGuard().use(clock, std::make_shared<platform::VirtualTimeCallExecutor>(clock));
    }
    auto desktop = sim->sharedWorld();
    auto simulated = addFixtureToDesktop(chatWindow(static_cast<int>(state.range(0))), *desktop, 4002);
    const auto window = liveAXElement(desktop->handle(simulated.window));
    const double below = 20.0 * static_cast<double>(state.range(0)) + 100;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = marlow::accessibility::AccessibilityReader::extractOrderedColumnText(
            window, {0, 1000}, below, -std::numeric_limits<double>::infinity(), false, false, nullptr);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * (1 + 3 * state.range(0)));
    state.counters["answerBytes"] = static_cast<double>(bytes);
    platform::Desktop::install(nullptr);
}

static void LiveColumnWalk(benchmark::State& state) { liveColumnWalk(state, false); }
BENCHMARK(LiveColumnWalk)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void LiveColumnWalkGuardInPlace(benchmark::State& state) { liveColumnWalk(state, true); }
BENCHMARK(LiveColumnWalkGuardInPlace)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void RecordedTreeBuildAndWalk(benchmark::State& state) {
    const AXFixture f = chatWindow(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto root = RecordedAXElement::make(f.axTree);
        benchmark::DoNotOptimize(walk(root));
    }
    state.SetItemsProcessed(state.iterations() * (1 + 3 * state.range(0)));
}
BENCHMARK(RecordedTreeBuildAndWalk)->Arg(50)->Arg(1000);

static void FixtureDecode(benchmark::State& state) {
    const std::string text = chatWindow(static_cast<int>(state.range(0))).encode(false);
    for (auto _ : state) benchmark::DoNotOptimize(AXFixture::decode(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(FixtureDecode)->Arg(1000);

BENCHMARK_MAIN();
