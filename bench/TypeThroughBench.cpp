// The controller's share of one key on the typing path (the whole budget of a key is the 0.1 s
// idle flush; the target for this share is under 50 µs): a letter with nothing pending (stale work
// stopped, the coachmark wait and both idle timers re-armed), a letter typed through a shown ghost
// (the ghost shrinks, only the correction timer is re-armed), a Backspace that gives the ghost its
// character back, and the Tab-hold decision the tap asks for on a Tab (reads the focused field).
// All over the simulated desktop on virtual time.
#include <benchmark/benchmark.h>

#include <memory>

#include "tests/MarlowCore/controller/NeutralSeams.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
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

// An active coachmark policy that never shows: the wait is armed on every key, as for a new user.
struct ActivePolicy final : RephraseCoachmarkPolicySeam {
    Config config() const override { return {}; }
    std::int64_t acceptedCount() const override { return 0; }
    std::int64_t impressions() const override { return 0; }
    bool shouldShow(WallTime) const override { return false; }
    void recordShown(WallTime) override {}
    void recordAccepted() override {}
};

struct DiscardingSink final : Log::Sink {
    void write(const Log::Record&) override {}
};

struct Desk {
    testkit::TestEnvironment env;
    sim::SimElementPtr field;
    std::shared_ptr<WritingAssistantController> controller;
    Desk() {
        Log::setSink(std::make_shared<DiscardingSink>());
        auto& world = env.world();
        auto app = world.addApplication({901, "com.example.Notes", "Notes", std::nullopt});
        auto window = app->addWindow(sim::SimElement::make("AXWindow"));
        field = window->addChild(sim::SimElement::make("AXTextArea"));
        field->setText("Thanks for the quick reply, see you on Monday");
        field->setSelection({45, 0});
        world.activate(app->pid());
        app->focus(field);
        env.runAccessibilityOnVirtualTime();
        ControllerDependencies deps;
        deps.desktop = env.sharedDesktop();
        deps.mainRunner = env.sharedRunner();
        deps.gate = std::make_shared<marlow::controller::testing::OpenGate>();
        deps.coachmarkPolicy = std::make_shared<ActivePolicy>();
        marlow::controller::testing::fillNeutralSeams(deps);
        controller = WritingAssistantController::create(std::move(deps), false);
    }
    ~Desk() {
        controller.reset();
        Log::setSink(nullptr);
    }
    void showGhost(const std::string& ghost) {
        auto& c = *controller;
        c.pendingFocused = env.world().handle(field);
        c.pendingCompletion = marlow::engine::CompletionResult::empty();
        c.pendingCompletion.ghost = ghost;
        c.pendingAnchorText = "Thanks for the quick reply, see you on ";
        c.pendingOriginalText = c.pendingAnchorText;
        c.interceptor().hasPendingSuggestion = true;
    }
};

void BM_LetterRearmsTimers(benchmark::State& state) {
    Desk desk;
    const InputEvent letter = InputEvent::key(KeyCode::a, true, 0, "a");
    for (auto _ : state) {
        desk.controller->handleKeystroke(letter);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LetterRearmsTimers);

void BM_LetterTypedThroughGhost(benchmark::State& state) {
    Desk desk;
    const InputEvent letter = InputEvent::key(KeyCode::a, true, 0, "M");
    for (auto _ : state) {
        state.PauseTiming();
        desk.showGhost("Monday");
        state.ResumeTiming();
        desk.controller->handleInterceptedChar(letter);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LetterTypedThroughGhost);

void BM_BackspaceRestoresGhost(benchmark::State& state) {
    Desk desk;
    for (auto _ : state) {
        state.PauseTiming();
        desk.showGhost("onday");
        state.ResumeTiming();
        desk.controller->handleInterceptedBackspace();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BackspaceRestoresGhost);

void BM_TabHoldDecision(benchmark::State& state) {
    Desk desk;
    for (auto _ : state) benchmark::DoNotOptimize(desk.controller->tabHoldWarranted());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TabHoldDecision);

}  // namespace

BENCHMARK_MAIN();
