// Capture plus text recognition of a 1,000 × 600 pt window region at both recognition levels (and
// a read again of an unchanged window), text layout of 2,000 characters, one frame of the desktop
// viewer composed and shown in an X window, and an X key press to the focused field's new value.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Veilo/AXFixture+SimDesktop.hpp"
#include "Veilo/AXFixture.hpp"
#include "bench/Smoke.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/linux/X11KeyMap.hpp"
#include "platform/linux/X11Viewer.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "tests/support/XvfbDisplay.hpp"

// Last: Xlib's macros (None, Status, Bool…) must not meet the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
    sim::SimElementPtr field;
    Scene() {
        auto& world = desktop->world();
        auto app = world.addApplication({501, "com.example.Chat", "Chat", std::nullopt});
        auto window = sim::SimElement::make("AXWindow");
        window->setFrame(Rect::make(50, 50, 1100, 700));
        app->addWindow(window, 101);
        field = window->addChild(sim::SimElement::make("AXTextArea"));
        field->setFrame(Rect::make(80, 100, 1000, 600));
        show(0);
        world.activate(501);
    }
    // Twenty lines of chat text, each starting elsewhere in the sentence (identical lines line up
    // their spaces into columns that the recogniser reads as a table); each `version` shows other
    // text on every line.
    void show(std::size_t version) {
        std::string text;
        for (std::size_t i = 0; i < 20; ++i) text += "Message " + std::to_string(i) + ": " + paragraph(90, i * 7 + version * 3) + "\n";
        field->setText(text);
    }
};

// With `changing`, every read sees text it has not read before (the window's text changes before
// each read, outside the timing), so that each one recognises the whole region; without, the same
// window is read again, as the app does at each pause in typing while the conversation stays put.
void captureAndRecognize(benchmark::State& state, RecognitionLevel level, bool changing) {
    Scene scene;
    auto& server = scene.desktop->windowServer();
    TextRecognitionRequest request;
    request.recognitionLevel = level;
    request.usesLanguageCorrection = level == RecognitionLevel::accurate;
    std::size_t lines = 0;
    // One read before the timed ones: the recognizer keeps its engines (one per band) for the
    // life of the process, so their start, over half a second of CPU, is paid once and not per read.
    if (auto warm = server.createImage(Rect::make(80, 100, 1000, 600), WindowListOption::onScreenBelowWindow, 0,
                                       WindowImageOption::bestResolution))
        benchmark::DoNotOptimize(scene.desktop->textRecognizer().recognize(*warm, request));
    static std::size_t version = 0;  // for the whole process: no two reads see the same text
    for (auto _ : state) {
        if (changing) {
            state.PauseTiming();
            scene.show(++version);
            state.ResumeTiming();
        }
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

void BM_CaptureAndRecognizeFast(benchmark::State& state) { captureAndRecognize(state, RecognitionLevel::fast, true); }
// Recognition reads bands of the image on threads of its own: the CPU column counts the whole
// process, and the time column is wall time.
BENCHMARK(BM_CaptureAndRecognizeFast)->Unit(benchmark::kMillisecond)->Apply(benchsupport::iterations<3>)->MeasureProcessCPUTime()->UseRealTime();

void BM_CaptureAndRecognizeAccurate(benchmark::State& state) { captureAndRecognize(state, RecognitionLevel::accurate, true); }
BENCHMARK(BM_CaptureAndRecognizeAccurate)->Unit(benchmark::kMillisecond)->Apply(benchsupport::iterations<3>)->MeasureProcessCPUTime()->UseRealTime();

void BM_CaptureAndRecognizeUnchangedFast(benchmark::State& state) { captureAndRecognize(state, RecognitionLevel::fast, false); }
BENCHMARK(BM_CaptureAndRecognizeUnchangedFast)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Layout2000Characters(benchmark::State& state) {
    auto desktop = sim::SimDesktop::make();
    const std::string text = paragraph(2000);
    const platform::Font font = platform::Font::systemFont(13);
    for (auto _ : state) {
        auto layout = desktop->fonts().layout(text, font, 400.0);
        benchmark::DoNotOptimize(layout);
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_Layout2000Characters)->Unit(benchmark::kMicrosecond);

// The app's start scene on a 1440 × 900 screen: the chat window with its composer focused.
struct StartScene {
    std::shared_ptr<sim::SimDesktop> desktop = sim::SimDesktop::make();
    sim::SimElementPtr composer;
    bool loaded = false;
    StartScene() {
        desktop->simWindowServer().setScreens({platform::Screen{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 1}});
        auto fixture = veilo::AXFixture::load(std::filesystem::path(MARLOW_SOURCE_DIR) / "resources/bundle/sim/messages-start.json");
        if (!fixture) return;
        composer = veilo::addFixtureToDesktop(*fixture, desktop->world(), 4101).focused;
        loaded = composer != nullptr;
    }
};

// One frame of the desktop viewer: the window server composes the whole 1440 × 900 screen, the
// frame is packed into the window's pixel format and put into a window of a private X server,
// waiting until the server has it (the viewer's road, frame pacing aside). A 60 Hz display leaves
// 16.7 ms per frame. Without Xvfb it measures composing and packing only (see the label).
void BM_ComposeAndBlitFrame(benchmark::State& state) {
    StartScene scene;
    if (!scene.loaded) return state.SkipWithError("the start scene did not load");
    testsupport::XvfbDisplay xvfb(1440, 900);
    ::Display* display = xvfb.running() ? XOpenDisplay(xvfb.name().c_str()) : nullptr;
    const int width = 1440, height = 900;
    x11::ChannelMasks masks{0xFF0000, 0xFF00, 0xFF};
    ::Window window = 0;
    GC gc = nullptr;
    XImage* image = nullptr;
    auto* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(width) * height * 4));
    if (display) {
        const int screen = DefaultScreen(display);
        Visual* visual = DefaultVisual(display, screen);
        masks = {visual->red_mask, visual->green_mask, visual->blue_mask};
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, 0, 0);
        XMapWindow(display, window);
        gc = XCreateGC(display, window, 0, nullptr);
        // Xlib frees the buffer with the image.
        image = XCreateImage(display, visual, static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0, data, width, height, 32, 0);
        XSync(display, False);
    }
    const std::size_t bytesPerRow = image ? static_cast<std::size_t>(image->bytes_per_line) : static_cast<std::size_t>(width) * 4;
    for (auto _ : state) {
        auto frame = scene.desktop->simWindowServer().displayImage(1);
        x11::packPixels(*frame, masks, data, bytesPerRow);
        if (image) {
            XPutImage(display, window, gc, image, 0, 0, 0, 0, width, height);
            XSync(display, False);
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel(image ? "compose, pack, put into an Xvfb window" : "no Xvfb: compose and pack only");
    if (image) {
        XDestroyImage(image);
        XFreeGC(display, gc);
        XCloseDisplay(display);
    } else {
        std::free(data);
    }
}
BENCHMARK(BM_ComposeAndBlitFrame)->Unit(benchmark::kMillisecond);

// One key of the real keyboard ("a": X key code 38) pressed and released, from the X key code
// through the key map and the simulated world's hardware input to the focused field's new value
// read back, as the viewer passes a key on (the hop to the main runner aside).
void BM_KeyPressToFieldValue(benchmark::State& state) {
    StartScene scene;
    if (!scene.loaded) return state.SkipWithError("the start scene did not load");
    auto& world = scene.desktop->world();
    constexpr unsigned keyA = 38;
    std::size_t typed = 0;
    for (auto _ : state) {
        if (typed == 200) {
            state.PauseTiming();
            scene.composer->setText("");
            typed = 0;
            state.ResumeTiming();
        }
        world.userEvent(*x11::keyEvent(keyA, true, 0, "a", false));
        world.userEvent(*x11::keyEvent(keyA, false, 0, "", false));
        auto value = scene.composer->text();
        benchmark::DoNotOptimize(value);
        ++typed;
    }
    if (scene.composer->text().empty()) state.SkipWithError("the key did not reach the field");
}
BENCHMARK(BM_KeyPressToFieldValue)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
