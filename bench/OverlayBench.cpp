// The candidate popup: one show (layout and drawing) of a one-line completion and of a 160 pt
// rephrase dialog, and one frame of the Tab badge. Targets: a show within the renderer's 0.02 s
// refresh; a badge frame a small fraction of 1/30 s.
#include <benchmark/benchmark.h>

#include "Veilo/CandidatePopupWindow.hpp"
#include "Veilo/TabEyeBadgeView.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"

using namespace platform;

namespace {

struct Scene {
    std::shared_ptr<sim::SimDesktop> desktop = sim::SimDesktop::make();
    std::shared_ptr<MockClock> clock = std::make_shared<MockClock>();
    std::shared_ptr<MockTimeTaskRunner> runner = std::make_shared<MockTimeTaskRunner>(clock);
    std::shared_ptr<veilo::CandidatePopupWindow> popup;
    Scene() {
        Desktop::install(desktop);
        auto& world = desktop->world();
        auto app = world.addApplication({501, "com.example.Editor", "Editor", std::nullopt});
        auto window = sim::SimElement::make("AXWindow");
        window->setFrame(Rect::make(50, 50, 1100, 700));
        app->addWindow(window, 101);
        world.activate(501);
        popup = veilo::CandidatePopupWindow::make(runner);
    }
    ~Scene() {
        popup.reset();
        Desktop::install(nullptr);
    }
};

void BM_ShowOneLineCompletion(benchmark::State& state) {
    Scene scene;
    int i = 0;
    for (auto _ : state) {
        // A new ghost each time, as at typing speed: the layout cache does not help.
        scene.popup->show("Let me know if the meeting still works for", " you tomorrow" + std::to_string(i++ % 10), false, {},
                          Rect::make(500, 300, 0, 18), Rect::make(100, 290, 900, 40), false,
                          veilo::CandidatePopupAppearancePreference::system, "", "", "", false);
    }
}
BENCHMARK(BM_ShowOneLineCompletion)->Unit(benchmark::kMicrosecond);

void BM_ShowRephraseDialog160(benchmark::State& state) {
    Scene scene;
    std::string text;
    for (int k = 0; k < 14; ++k) text += "This rewritten paragraph keeps going so the dialog reaches its cap. ";
    scene.popup->setRephraseMode(veilo::RephraseMode::improve);
    scene.popup->rephraseCanApply = true;
    int i = 0;
    for (auto _ : state) {
        scene.popup->show("", text + std::to_string(i++ % 10), false, {}, Rect::make(500, 300, 0, 18), Rect::make(100, 290, 900, 40),
                          false, veilo::CandidatePopupAppearancePreference::system, "", "", "", false);
        state.PauseTiming();
        scene.runner->fastForwardBy(Seconds{0.2});  // let the resize animation finish, untimed
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShowRephraseDialog160)->Unit(benchmark::kMicrosecond);

void BM_BadgeFrame(benchmark::State& state) {
    Scene scene;
    auto badge = std::make_shared<veilo::TabEyeBadgeView>(scene.runner);
    badge->setFrame(Rect::make(0, 0, 28, 11));
    badge->setLoading(true);
    badge->startAnimating();
    auto context = GraphicsContext::make({28, 11}, 2);
    for (auto _ : state) {
        scene.runner->fastForwardBy(Seconds{1.0 / 30.0});
        badge->render(*context);
    }
    badge->stopAnimating();
}
BENCHMARK(BM_BadgeFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
