// Capture plus text recognition of a 1,000 × 600 pt window region at both recognition levels, and
// text layout of 2,000 characters.
#include <benchmark/benchmark.h>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"

using namespace platform;

namespace {

std::string paragraph(std::size_t characters, std::size_t skip = 0) {
    static const std::string words =
        "the quick brown fox jumps over the lazy dog while the meeting moves to thursday afternoon and everyone brings "
        "the quarterly report ";
    std::string out;
    while (out.size() < characters + skip) out += words;
    return out.substr(skip, characters);
}

struct Scene {
    std::shared_ptr<sim::SimDesktop> desktop = sim::SimDesktop::make();
    Scene() {
        auto& world = desktop->world();
        auto app = world.addApplication({501, "com.example.Chat", "Chat", std::nullopt});
        auto window = sim::SimElement::make("AXWindow");
        window->setFrame(Rect::make(50, 50, 1100, 700));
        app->addWindow(window, 101);
        // Twenty lines of chat text, each starting elsewhere in the sentence (identical lines line up
        // their spaces into columns that the recogniser reads as a table).
        std::string text;
        for (std::size_t i = 0; i < 20; ++i) text += "Message " + std::to_string(i) + ": " + paragraph(90, i * 7) + "\n";
        auto field = window->addChild(sim::SimElement::make("AXTextArea"));
        field->setFrame(Rect::make(80, 100, 1000, 600));
        field->setText(text);
        world.activate(501);
    }
};

void captureAndRecognize(benchmark::State& state, RecognitionLevel level) {
    Scene scene;
    auto& server = scene.desktop->windowServer();
    TextRecognitionRequest request;
    request.recognitionLevel = level;
    request.usesLanguageCorrection = level == RecognitionLevel::accurate;
    std::size_t lines = 0;
    for (auto _ : state) {
        auto image = server.createImage(Rect::make(80, 100, 1000, 600), WindowListOption::onScreenBelowWindow, 0,
                                        WindowImageOption::bestResolution);
        auto result = scene.desktop->textRecognizer().recognize(*image, request);
        lines = result ? result->size() : 0;
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = static_cast<double>(lines);
}

void BM_Capture(benchmark::State& state) {
    Scene scene;
    auto& server = scene.desktop->windowServer();
    for (auto _ : state) {
        auto image = server.createImage(Rect::make(80, 100, 1000, 600), WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond);

void BM_CaptureAndRecognizeFast(benchmark::State& state) { captureAndRecognize(state, RecognitionLevel::fast); }
BENCHMARK(BM_CaptureAndRecognizeFast)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CaptureAndRecognizeAccurate(benchmark::State& state) { captureAndRecognize(state, RecognitionLevel::accurate); }
BENCHMARK(BM_CaptureAndRecognizeAccurate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Layout2000Characters(benchmark::State& state) {
    auto desktop = sim::SimDesktop::make();
    const std::string text = paragraph(2000);
    const Font font = Font::systemFont(13);
    for (auto _ : state) {
        auto layout = desktop->fonts().layout(text, font, 400.0);
        benchmark::DoNotOptimize(layout);
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_Layout2000Characters)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
