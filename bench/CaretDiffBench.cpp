// Caret finding from captures and the host appearance sample, on a 600 × 40 pt field at scale 2
// (1,200 × 80 pixels): the blink comparison of two captures and the end-of-text scan of one
// (pixels only, and with the capture), and one appearance sample (capture, 48 × 32 copy, median).
// Targets: a scan far inside the 0.5 s capture interval; the sample well inside the renderer's
// 0.02 s refresh, so it fits every full render.
#include <benchmark/benchmark.h>

#include "Veilo/CandidatePopupHostAppearance.hpp"
#include "Veilo/CaretDiffDetector.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"

using namespace platform;

namespace {

const Rect fieldFrame = Rect::make(100, 300, 600, 40);

// The scans log every run; the figures are what matters here.
struct DiscardingSink final : Log::Sink {
    void write(const Log::Record&) override {}
};

struct Scene {
    std::shared_ptr<sim::SimDesktop> desktop = sim::SimDesktop::make();
    std::shared_ptr<MockClock> clock = std::make_shared<MockClock>();
    std::shared_ptr<MockTimeTaskRunner> runner = std::make_shared<MockTimeTaskRunner>(clock);
    Image on, off;
    Scene() {
        Log::setSink(std::make_shared<DiscardingSink>());
        Desktop::install(desktop);
        auto& world = desktop->world();
        auto app = world.addApplication({501, "com.example.Editor", "Editor", std::nullopt});
        auto window = sim::SimElement::make("AXWindow");
        window->setFrame(Rect::make(50, 250, 800, 200));
        app->addWindow(window, 101);
        auto field = window->addChild(sim::SimElement::make("AXTextArea"));
        field->setFrame(fieldFrame);
        field->setText("Let me know if the meeting on Thursday still works for you");
        field->setSelection({30, 0});
        app->focus(field);
        world.activate(501);
        auto& server = desktop->simWindowServer();
        server.setCaretBlinkClock(clock);
        on = *server.createImage(fieldFrame, WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution);
        clock->advance(Seconds(0.5));
        off = *server.createImage(fieldFrame, WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution);
    }
    ~Scene() {
        Desktop::install(nullptr);
        Log::setSink(nullptr);
    }
};

void BM_BlinkDiff600x40Scale2(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        auto region = veilo::CaretDiffDetector::changedCaretRegion(scene.on, scene.off, fieldFrame, 12, 4, 1500);
        if (!region) state.SkipWithError("no caret found");
        benchmark::DoNotOptimize(region);
    }
    state.counters["pixels"] = scene.on.width * scene.on.height;
}
BENCHMARK(BM_BlinkDiff600x40Scale2)->Unit(benchmark::kMicrosecond);

void BM_EndOfTextScan600x40Scale2(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        auto caret = veilo::CaretDiffDetector::endOfTextCaret(fieldFrame, scene.off);
        if (!caret) state.SkipWithError("no text end found");
        benchmark::DoNotOptimize(caret);
    }
}
BENCHMARK(BM_EndOfTextScan600x40Scale2)->Unit(benchmark::kMicrosecond);

// With the capture the scan takes on the simulated window server (which draws the windows).
void BM_EndOfTextScanWithCapture(benchmark::State& state) {
    Scene scene;
    auto detector = veilo::CaretDiffDetector::make(scene.runner);
    for (auto _ : state) benchmark::DoNotOptimize(detector->detectEndOfTextCaret(fieldFrame, 0u));
}
BENCHMARK(BM_EndOfTextScanWithCapture)->Unit(benchmark::kMicrosecond);

void BM_AppearanceMedianOfCapture(benchmark::State& state) {
    Scene scene;
    const auto sample = *veilo::CandidatePopupHostAppearance::sampleRect(fieldFrame, std::nullopt);
    const Image image = *scene.desktop->windowServer().createImage(sample, WindowListOption::onScreenOnly, 0,
                                                                   WindowImageOption::bestResolution);
    for (auto _ : state) benchmark::DoNotOptimize(veilo::CandidatePopupHostAppearance::medianLuminance(image));
}
BENCHMARK(BM_AppearanceMedianOfCapture)->Unit(benchmark::kMicrosecond);

void BM_AppearanceSample(benchmark::State& state) {
    Scene scene;
    for (auto _ : state)
        benchmark::DoNotOptimize(veilo::CandidatePopupHostAppearance::preference(fieldFrame, Rect::make(300, 310, 1, 18), 0));
}
BENCHMARK(BM_AppearanceSample)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
