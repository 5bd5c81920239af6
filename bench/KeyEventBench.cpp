// Every key the user presses in any application passes the session tap and then the controller's
// key handling on the main queue, so both sit on the typing path: a slow tap delays every key of
// every application. Figures per key: the tap's verdict on a letter with and without a pending
// suggestion, a Tab that is held, and the controller's handling of a letter (stale work stopped,
// both idle timers re-armed) over the simulated desktop on virtual time.
#include <benchmark/benchmark.h>

#include <memory>

#include "tests/MarlowCore/controller/NeutralSeams.hpp"
#include "MarlowCore/controller/KeystrokeInterceptor.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/gating/FeatureGate.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/MarlowCore/controller/OpenGate.hpp"
#include "platform/testing/VirtualTimeCallExecutor.hpp"

using namespace marlow::controller;
using namespace platform;

namespace {

// The tap logs each consumed Tab; the figures are of the key handling, not of writing log lines.
struct DiscardingSink final : Log::Sink {
    void write(const Log::Record&) override {}
};

struct Desk {
    testkit::TestEnvironment env;
    Desk() {
        Log::setSink(std::make_shared<DiscardingSink>());
        auto& world = env.world();
        auto app = world.addApplication({901, "com.example.Notes", "Notes", std::nullopt});
        auto window = app->addWindow(sim::SimElement::make("AXWindow"));
        auto field = window->addChild(sim::SimElement::make("AXTextArea"));
        world.activate(app->pid());
        app->focus(field);
    }
    ~Desk() { Log::setSink(nullptr); }
};

void BM_TapLetterNothingPending(benchmark::State& state) {
    Desk desk;
    auto tap = std::make_shared<KeystrokeInterceptor>(desk.env.sharedDesktop(), desk.env.sharedRunner());
    tap->userEnteredText = true;
    const InputEvent letter = InputEvent::key(KeyCode::a, true, 0, "a");
    for (auto _ : state) benchmark::DoNotOptimize(tap->handle(letter));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TapLetterNothingPending);

void BM_TapLetterWhilePending(benchmark::State& state) {
    Desk desk;
    auto tap = std::make_shared<KeystrokeInterceptor>(desk.env.sharedDesktop(), desk.env.sharedRunner());
    tap->userEnteredText = true;
    tap->hasPendingSuggestion = true;
    int reported = 0;
    tap->onCharKeystroke = [&](const InputEvent&) { ++reported; };
    const InputEvent letter = InputEvent::key(KeyCode::a, true, 0, "a");
    for (auto _ : state) benchmark::DoNotOptimize(tap->handle(letter));
    benchmark::DoNotOptimize(reported);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TapLetterWhilePending);

void BM_TapHeldTab(benchmark::State& state) {
    Desk desk;
    auto tap = std::make_shared<KeystrokeInterceptor>(desk.env.sharedDesktop(), desk.env.sharedRunner());
    tap->hasPendingSuggestion = true;
    tap->onTab = [] { return true; };
    const InputEvent tab = InputEvent::key(KeyCode::tab, true);
    std::int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tap->handle(tab));
        if (++n % 2 == 0) {
            // Let the hold run out so the next Tab is a first Tab again.
            state.PauseTiming();
            desk.env.runner().fastForwardBy(Seconds(0.5));
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TapHeldTab);

void BM_ControllerLetter(benchmark::State& state) {
    Desk desk;
    desk.env.runAccessibilityOnVirtualTime();
    ControllerDependencies deps;
    deps.desktop = desk.env.sharedDesktop();
    deps.mainRunner = desk.env.sharedRunner();
    deps.gate = std::make_shared<marlow::controller::testing::OpenGate>();
    marlow::controller::testing::fillNeutralSeams(deps);
    auto controller = WritingAssistantController::create(std::move(deps), false);
    const InputEvent letter = InputEvent::key(KeyCode::a, true, 0, "a");
    // Virtual time stands still, as within a burst of typing: the timers each key cancels stay
    // queued until the queue sweeps them, as in the app.
    for (auto _ : state) controller->handleKeystroke(letter);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ControllerLetter);

}  // namespace

BENCHMARK_MAIN();
