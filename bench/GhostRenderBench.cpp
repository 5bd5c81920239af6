// One render pass of the ghost renderer on a simulated host field whose caret is usable (the field
// answers bounds and font for the caret range): the full pass (accessibility reads, caret and
// font, placement, popup layout and drawing) and the fast pass the controller uses while the user
// types through a shown ghost (new content at the cached caret). Target: both within the
// renderer's 0.02 s refresh, the fast pass well below it. Between passes the scene's runner (the
// renderer's and the popup's main runner) moves 16 ms, a frame, as in the app: the popup's
// animations and displays run there, untimed, and the next pass finds the state they leave. Log
// lines go to a sink that drops them, as the development-only categories write nothing in the app.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "MarlowCore/engine/CompletionResult.hpp"
#include "MarlowCore/overlay/GhostRenderer.hpp"
#include "Veilo/CandidatePopupWindow.hpp"
#include "platform/desktop/Desktop.hpp"
#include "bench/QuietMain.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"

using namespace platform;
using marlow::engine::CompletionResult;
using marlow::overlay::GhostRenderer;

namespace {

constexpr const char* typed = "Let me know if the meeting still works for";

struct Scene {
    std::shared_ptr<sim::SimDesktop> desktop = sim::SimDesktop::make();
    std::shared_ptr<MockClock> clock = std::make_shared<MockClock>();
    std::shared_ptr<MockTimeTaskRunner> runner = std::make_shared<MockTimeTaskRunner>(clock);
    sim::SimElementPtr field;
    std::shared_ptr<GhostRenderer> renderer;
    AXElement handle;
    Scene() {
        // The popup's debug log would print a line per pass; a value set by the caller wins.
        ::setenv("LOG_POPUP", "false", 0);
        Desktop::install(desktop);
        desktop->simWindowServer().setScreens({Screen{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 2}});
        auto& world = desktop->world();
        auto app = world.addApplication({9701, "com.example.Notes", "Notes", std::nullopt});
        auto window = app->addWindow(sim::SimElement::make("AXWindow"));
        window->setFrame(Rect::make(100, 200, 1000, 500));
        field = window->addChild(sim::SimElement::make("AXTextArea"));
        field->setFrame(Rect::make(120, 240, 800, 200));
        field->setText(typed);
        field->setSelection({static_cast<std::int64_t>(std::string(typed).size()), 0});
        world.activate(app->pid());
        app->focus(field);
        handle = world.handle(field);
        renderer = GhostRenderer::make(runner);
    }
    ~Scene() {
        renderer->stop();
        renderer.reset();
        Desktop::install(nullptr);
    }
    // One frame of the app's main runner: what the pass scheduled (animation steps, displays) runs.
    void nextFrame() { runner->fastForwardBy(Seconds{0.016}); }
    static CompletionResult ghost(int i) {
        CompletionResult r;
        // A new ghost each time, as at typing speed: no layout is reused.
        r.ghost = " you tomorrow" + std::to_string(i % 10);
        return r;
    }
};

void BM_FullRenderPass(benchmark::State& state) {
    Scene scene;
    int i = 0;
    for (auto _ : state) {
        const Rect frame = scene.renderer->render(scene.handle, Scene::ghost(i++), {}, typed, "", std::nullopt, false, nullptr, nullptr);
        benchmark::DoNotOptimize(frame);
        state.PauseTiming();
        scene.nextFrame();
        state.ResumeTiming();
    }
    if (!scene.renderer->candidatePopup()->isVisible()) state.SkipWithError("the popup did not show: no usable caret");
}
BENCHMARK(BM_FullRenderPass)->Unit(benchmark::kMicrosecond);

void BM_RenderFast(benchmark::State& state) {
    Scene scene;
    scene.renderer->render(scene.handle, Scene::ghost(0), {}, typed, "", std::nullopt, false, nullptr, nullptr);
    if (!scene.renderer->candidatePopup()->isVisible()) state.SkipWithError("the popup did not show: no usable caret");
    int i = 1;
    for (auto _ : state) {
        scene.renderer->renderFast(Scene::ghost(i++), {}, typed, "");
        state.PauseTiming();
        scene.nextFrame();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RenderFast)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return benchsupport::runWithoutLogLines(argc, argv); }
