// Capture plus text recognition of a 1,000 × 600 pt window region at both recognition levels (and
// a read again of an unchanged window), text layout of 2,000 characters, one frame of the desktop
// viewer composed and shown in an X window, and an X key press to the focused field's new value.
// Every case checks what it produced: the region's pixels, the recognised lines against the shown
// ones, the laid-out characters, the screen's frame and the typed key.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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
    // Twenty lines of chat text, whole words of the sentence drawn at random (identical lines
    // line up their spaces into columns that the recogniser reads as a table; a line cut inside a
    // word leaves a lone letter at its edge, an "l" or an "e", that no reader tells from "1" or
    // "@" without the rest of its word); each `version` draws other words on every line.
    void show(std::size_t version) {
        static const std::vector<std::string> words = [] {
            std::vector<std::string> out;
            std::istringstream in(paragraph(130));
            for (std::string w; in >> w;) out.push_back(w);
            return out;
        }();
        std::mt19937 draw(static_cast<std::uint32_t>(version * 7919 + 1));
        std::string text;
        shown.clear();
        for (std::size_t i = 0; i < 20; ++i) {
            std::string line;
            for (;;) {
                const std::string& word = words[draw() % words.size()];
                if (!line.empty() && line.size() + 1 + word.size() > 90) break;
                line += (line.empty() ? "" : " ") + word;
            }
            shown.push_back(line);
            text += "Message " + std::to_string(i) + ": " + line + "\n";
        }
        field->setText(text);
    }
    // The sentence part of each line ("Message 3: " aside: the recogniser reads the column of those
    // labels as a table column of its own).
    std::vector<std::string> shown;
};

// The region of the field (pt), and the pixels an image of it must have at its scale.
const Rect fieldRegion = Rect::make(80, 100, 1000, 600);
bool coversRegion(const std::optional<Image>& image) {
    return image && image->width == static_cast<int>(1000 * image->scale) && image->height == static_cast<int>(600 * image->scale) &&
           !image->pixels.empty();
}

// The shown lines that no recognised line reads as they are (letters and digits compared without
// regard to case, so spacing and punctuation the recogniser drops do not count).
std::vector<std::string> misreadLines(const std::vector<std::string>& shown, const std::vector<std::string>& recognised) {
    const auto letters = [](const std::string& s) {
        std::string out;
        for (unsigned char c : s)
            if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
        return out;
    };
    std::vector<std::string> read;
    for (const auto& line : recognised) read.push_back(letters(line));
    std::vector<std::string> misread;
    for (const auto& line : shown) {
        const std::string want = letters(line);
        if (std::none_of(read.begin(), read.end(), [&](const std::string& r) { return r.find(want) != std::string::npos; }))
            misread.push_back(line);
    }
    return misread;
}

// With `changing`, every read sees text it has not read before (the window's text changes before
// each read, outside the timing), so that each one recognises the whole region; without, the same
// window is read again, as the app does at each pause in typing while the conversation stays put.
void captureAndRecognize(benchmark::State& state, RecognitionLevel level, bool changing) {
    Scene scene;
    auto& server = scene.desktop->windowServer();
    TextRecognitionRequest request;
    request.recognitionLevel = level;
    request.usesLanguageCorrection = level == RecognitionLevel::accurate;
    std::vector<std::string> recognised;
    // One read before the timed ones: the recognizer keeps its engines (one per band) for the
    // life of the process, so their start, over half a second of CPU, is paid once and not per read.
    // A smoke run's one read pays it: its figure means nothing anyway.
    if (!benchsupport::smokeRun())
        if (auto warm = server.createImage(fieldRegion, WindowListOption::onScreenBelowWindow, 0, WindowImageOption::bestResolution))
            benchmark::DoNotOptimize(scene.desktop->textRecognizer().recognize(*warm, request));
    static std::size_t version = 0;  // for the whole process: no two reads see the same text
    for (auto _ : state) {
        if (changing) {
            state.PauseTiming();
            scene.show(++version);
            state.ResumeTiming();
        }
        auto image = server.createImage(fieldRegion, WindowListOption::onScreenBelowWindow, 0, WindowImageOption::bestResolution);
        if (!coversRegion(image)) return state.SkipWithError("the capture is not the 1,000 x 600 pt region");
        auto result = scene.desktop->textRecognizer().recognize(*image, request);
        recognised.clear();
        if (result)
            for (const auto& line : *result)
                if (!line.candidates.empty()) recognised.push_back(line.candidates.front().string);
        benchmark::DoNotOptimize(recognised);
    }
    const auto misread = misreadLines(scene.shown, recognised);
    state.counters["lines"] = static_cast<double>(recognised.size());
    state.counters["misread"] = static_cast<double>(misread.size());
    if (!misread.empty())
        state.SkipWithError((std::to_string(misread.size()) + " of the 20 shown lines were not read, the first \"" + misread.front() + "\"").c_str());
}

void BM_Capture(benchmark::State& state) {
    Scene scene;
    auto& server = scene.desktop->windowServer();
    std::optional<Image> image;
    for (auto _ : state) {
        image = server.createImage(fieldRegion, WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution);
        benchmark::DoNotOptimize(image);
    }
    if (!coversRegion(image)) return state.SkipWithError("the capture is not the 1,000 x 600 pt region");
    // The field's text is drawn: not every pixel has the colour of the first.
    const auto& px = image->pixels;
    bool drawn = false;
    for (std::size_t i = 4; i + 3 < px.size() && !drawn; i += 4) drawn = !std::equal(px.begin(), px.begin() + 4, px.begin() + static_cast<std::ptrdiff_t>(i));
    if (!drawn) state.SkipWithError("the capture shows nothing of the field");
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
    platform::TextLayout layout;
    for (auto _ : state) {
        layout = desktop->fonts().layout(text, font, 400.0);
        benchmark::DoNotOptimize(layout);
    }
    state.SetItemsProcessed(state.iterations() * 2000);
    state.counters["lines"] = static_cast<double>(layout.lines.size());
    // All 2,000 characters, wrapped into lines no wider than 400 pt.
    if (layout.length16 != 2000 || layout.lines.size() < 2 || !(layout.size.width <= 400.0))
        state.SkipWithError("the text is not laid out in lines of 400 pt");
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
    bool wholeScreen = true;
    for (auto _ : state) {
        auto frame = scene.desktop->simWindowServer().displayImage(1);
        if (!frame || frame->width != static_cast<int>(width * frame->scale) || frame->height != static_cast<int>(height * frame->scale)) {
            wholeScreen = false;
            break;
        }
        x11::packPixels(*frame, masks, data, bytesPerRow);
        if (image) {
            XPutImage(display, window, gc, image, 0, 0, 0, 0, width, height);
            XSync(display, False);
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel(image ? "compose, pack, put into an Xvfb window" : "no Xvfb: compose and pack only");
    if (!wholeScreen) state.SkipWithError("the composed frame is not the 1440 x 900 screen");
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
