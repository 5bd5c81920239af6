// The Telegram reader's capture path on a 1,000 × 700 pt native chat window that draws its bubbles
// without exposing them: the whole read, the capture and fast recognition of its message area
// alone (the platform's share; the area's size in points is reported), and the reader's own work
// on the recognised lines (assembly and the reply banner). The reader's own work should stay a
// small fraction of the capture. Last, the app's fresh window-text read of that window on its
// background executor while keys are typed: the main runner must stay free for them meanwhile.
// Every case checks that all six drawn lines were read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MarlowCore/context/TelegramContextProvider.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/engine/FieldReader.hpp"
#include "bench/Smoke.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/MarlowCore/controller/NeutralSeams.hpp"
#include "tests/MarlowCore/controller/OpenGate.hpp"
#include "bench/QuietMain.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "Veilo/LegacyWindowCapture.hpp"
#include "platform/desktop/Font.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"

using namespace marlow;
using platform::Rect;
using TG = context::TelegramContextProvider;

namespace {

constexpr std::uint32_t benchWindowNumber = 812;

// What the window draws: a figure is only worth reading when these come back.
const char* const partnerLines[] = {"Are we still meeting tomorrow", "The trail starts at the old station", "Bring water and a jacket"};
const char* const ownLines[] = {"Yes see you at noon", "We will bring the map", "Sounds good to me"};

// The drawn lines the text misses (words compared case-blind, so a recognised line that lost
// nothing but capitals still counts).
std::size_t missingLines(const std::string& text) {
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string haystack = lower(text);
    std::size_t missing = 0;
    for (const char* line : partnerLines) missing += haystack.find(lower(line)) == std::string::npos;
    for (const char* line : ownLines) missing += haystack.find(lower(line)) == std::string::npos;
    return missing;
}

struct NativeChat {
    std::shared_ptr<platform::sim::SimDesktop> desktop = platform::sim::SimDesktop::make();
    platform::sim::SimElementPtr window;
    platform::sim::SimElementPtr compose;
    const Rect composeFrame = Rect::make(250, 690, 780, 40);

    NativeChat() {
        platform::Desktop::install(desktop);
        auto& world = desktop->world();
        auto app = world.addApplication({7401, "ru.keepcoder.Telegram", "Telegram", std::nullopt});
        window = platform::sim::SimElement::make("AXWindow");
        window->setFrame(Rect::make(50, 50, 1000, 700));
        window->setTitle("Hiking Club");
        app->addWindow(window, benchWindowNumber);
        add("AXButton", Rect::make(250, 50, 800, 50));
        // The status line is exposed: only the message area is captured, as in most reads.
        add("AXStaticText", Rect::make(270, 62, 300, 24))->set("AXValue", platform::AXValue(std::string("1,234 members")));
        double y = 130;
        for (int i = 0; i < 3; ++i) {
            drawn(Rect::make(210, y, 300, 24), "Alice Stone");
            drawn(Rect::make(210, y + 28, 420, 24), partnerLines[i]);
            drawn(Rect::make(700, y + 90, 320, 24), ownLines[i]);
            y += 170;
        }
        compose = add("AXTextArea", composeFrame);
        app->focus(compose);
        world.activate(7401);
    }
    ~NativeChat() { platform::Desktop::install(nullptr); }

    platform::sim::SimElementPtr add(std::string role, Rect frame) {
        auto e = window->addChild(platform::sim::SimElement::make(std::move(role)));
        e->setFrame(frame);
        return e;
    }
    void drawn(Rect frame, std::string text) {
        auto e = add("AXTextArea", frame);
        e->setDrawnTextOnly(text);
        desktop->world().windowServer().setTextStyle(e, platform::Font{"Lato-Regular", 16});
        bubbles.emplace_back(e, std::move(text));
    }
    // Every bubble drawn anew with a mark after its text that no drawing in this process had
    // before, so that a read sees pixels it has not read (the recognizer answers pixels it has read
    // from what it found then).
    void redraw() {
        static std::size_t version = 0;
        ++version;
        for (auto& [bubble, text] : bubbles) bubble->setDrawnTextOnly(text + " " + std::to_string(version));
    }
    std::vector<std::pair<platform::sim::SimElementPtr, std::string>> bubbles;
    veilo::AXSourceElementPtr live(const platform::sim::SimElementPtr& e) { return veilo::liveAXElement(desktop->world().handle(e)); }
    Rect messageArea() {
        return TG::chatCaptureRect(Rect::make(50, 50, 1000, 700), composeFrame, TG::findHeaderBottom(live(window), composeFrame));
    }
};

void BM_TelegramExtractContext(benchmark::State& state) {
    NativeChat chat;
    const auto window = chat.live(chat.window);
    const auto focused = chat.live(chat.compose);
    std::size_t lines = 0;
    std::string transcript;
    for (auto _ : state) {
        state.PauseTiming();
        chat.redraw();
        state.ResumeTiming();
        transcript = TG::instance().extractContext(window, focused, chat.composeFrame);
        lines = static_cast<std::size_t>(std::count(transcript.begin(), transcript.end(), '\n'));
        benchmark::DoNotOptimize(transcript);
    }
    state.counters["messages"] = static_cast<double>(lines);
    state.counters["missing"] = static_cast<double>(missingLines(transcript));
    if (missingLines(transcript) > 0) state.SkipWithError("the transcript misses the window's messages");
}
// Recognition runs on threads of its own: CPU of the whole process, wall time.
BENCHMARK(BM_TelegramExtractContext)->Unit(benchmark::kMillisecond)->Apply(benchsupport::iterations<3>)->MeasureProcessCPUTime()->UseRealTime();

// What the platform does for the reader: one capture of the message area and one fast recognition.
void BM_TelegramCaptureAndRecognizeFast(benchmark::State& state) {
    NativeChat chat;
    const Rect area = chat.messageArea();
    platform::TextRecognitionRequest request;
    request.recognitionLevel = platform::RecognitionLevel::fast;
    request.usesLanguageCorrection = false;
    std::string recognised;
    for (auto _ : state) {
        state.PauseTiming();
        chat.redraw();
        state.ResumeTiming();
        auto image = veilo::LegacyWindowCapture::image(area, platform::WindowListOption::includingWindow, benchWindowNumber,
                                                       platform::WindowImageOption::bestResolution);
        auto result = chat.desktop->textRecognizer().recognize(*image, request);
        recognised.clear();
        if (result)
            for (const auto& line : *result)
                if (!line.candidates.empty()) recognised += line.candidates.front().string + "\n";
        benchmark::DoNotOptimize(result);
    }
    state.counters["area_width_pt"] = area.size.width;
    state.counters["area_height_pt"] = area.size.height;
    state.counters["missing"] = static_cast<double>(missingLines(recognised));
    if (missingLines(recognised) > 0) state.SkipWithError("recognition misses the window's messages");
}
BENCHMARK(BM_TelegramCaptureAndRecognizeFast)->Unit(benchmark::kMillisecond)->Apply(benchsupport::iterations<3>)->MeasureProcessCPUTime()->UseRealTime();

// The reader's own work once the lines are recognised: assembly and the reply banner.
void BM_TelegramAssembleRecognisedLines(benchmark::State& state) {
    NativeChat chat;
    std::vector<TG::OCRLine> lines;
    TG::setFixtureRecordingSink([&](const std::vector<TG::OCRLine>& rows, const std::optional<std::string>&) { lines = rows; });
    TG::instance().extractContext(chat.live(chat.window), chat.live(chat.compose), chat.composeFrame);
    TG::setFixtureRecordingSink({});
    std::string transcript;
    for (auto _ : state) {
        auto messages = TG::buildMessages(lines, std::nullopt, true, true);
        transcript = TG::liftReplyBanner(context::ChatReaderSupport::renderFlattened(messages), true);
        benchmark::DoNotOptimize(transcript);
    }
    state.counters["lines"] = static_cast<double>(lines.size());
    if (missingLines(transcript) > 0) state.SkipWithError("the assembled transcript misses the window's messages");
}
BENCHMARK(BM_TelegramAssembleRecognisedLines)->Unit(benchmark::kMicrosecond);

// The main queue, each task it runs timed.
class TimedMainRunner final : public platform::TaskRunner {
public:
    void post(platform::Task task) override { queue_->post(timed(std::move(task))); }
    platform::TaskHandle postDelayed(platform::Seconds delay, platform::Task task) override {
        return queue_->postDelayed(delay, timed(std::move(task)));
    }
    bool runsTasksInCurrentSequence() const override { return queue_->runsTasksInCurrentSequence(); }
    const platform::Clock& clock() const override { return queue_->clock(); }
    void runUntilIdle() { queue_->runUntilIdle(); }
    // The longest task since the last call.
    double takeLongestSeconds() { return std::exchange(longest_, 0.0); }

private:
    platform::Task timed(platform::Task task) {
        return [this, task = std::move(task)]() mutable {
            const auto start = std::chrono::steady_clock::now();
            task();
            longest_ = std::max(longest_, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        };
    }
    std::shared_ptr<platform::MainQueue> queue_ = std::make_shared<platform::MainQueue>();
    double longest_ = 0;  // main thread only
};

// The app's fresh window-text read of the chat (the whole Telegram read, capture and recognition
// included) on the "com.marlow.window-text" executor, while a key reaches the controller on the
// main runner every 5 ms, as fast as anyone types. Counters: the longest task the main runner ran
// while reads were pending (a 60 Hz frame is 16.7 ms), and a letter's time from its post to the
// end of its handling (its wait behind other tasks in the queue, then the controller stopping stale
// work and re-arming idle timers): its median, 99th percentile and slowest.
void BM_TelegramFreshReadWhileTyping(benchmark::State& state) {
    platform::testkit::TestEnvironment env;
    platform::Log::setSink(std::make_shared<benchsupport::DiscardingSink>());
    {
        NativeChat chat;
        auto main = std::make_shared<TimedMainRunner>();
        auto background = std::make_shared<platform::SerialExecutor>("com.marlow.window-text");
        controller::ControllerDependencies deps;
        deps.desktop = chat.desktop;
        deps.mainRunner = main;
        deps.backgroundRunner = background;
        deps.gate = std::make_shared<controller::testing::OpenGate>(true);  // window context wanted everywhere
        deps.caretTracker = std::make_shared<context::CodaCaretTracker>();
        deps.reader = std::make_shared<controller::AccessibilityFieldReader>(
            chat.desktop, std::make_shared<engine::LiveFieldReader>(chat.desktop, deps.caretTracker));
        controller::testing::fillNeutralSeams(deps);
        auto pipeline = deps.completionPipeline;
        auto assistant = controller::WritingAssistantController::create(std::move(deps), true);
        const platform::InputEvent letter = platform::InputEvent::key(platform::KeyCode::a, true, 0, "a");
        std::vector<double> keySeconds;
        double longest = 0;
        std::string transcript;
        // One key before the timed ones: the first key after start pays once for what the
        // process sets up on first use.
        main->post([&] { assistant->handleKeystroke(letter); });
        main->runUntilIdle();
        main->takeLongestSeconds();
        for (auto _ : state) {
            chat.redraw();
            bool answered = false;
            main->post([&] {
                pipeline->fetchFreshContext([&](std::string text) {
                    transcript = std::move(text);
                    answered = true;
                });
            });
            auto nextKey = std::chrono::steady_clock::now();
            while (!answered) {
                if (std::chrono::steady_clock::now() >= nextKey) {
                    nextKey += std::chrono::milliseconds(5);
                    main->post([&, posted = std::chrono::steady_clock::now()] {
                        assistant->handleKeystroke(letter);
                        keySeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - posted).count());
                    });
                }
                main->runUntilIdle();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            longest = std::max(longest, main->takeLongestSeconds());
        }
        std::sort(keySeconds.begin(), keySeconds.end());
        state.counters["longest_main_task_ms"] = longest * 1e3;
        state.counters["key_median_us"] = keySeconds.empty() ? 0 : keySeconds[keySeconds.size() / 2] * 1e6;
        state.counters["key_p99_us"] = keySeconds.empty() ? 0 : keySeconds[keySeconds.size() * 99 / 100] * 1e6;
        state.counters["key_max_us"] = keySeconds.empty() ? 0 : keySeconds.back() * 1e6;
        state.counters["keys"] = static_cast<double>(keySeconds.size());
        state.counters["missing"] = static_cast<double>(missingLines(transcript));
        if (missingLines(transcript) > 0) state.SkipWithError("the fresh read misses the window's messages");
        assistant->stop();
        main->runUntilIdle();
    }
    platform::Log::setSink(nullptr);
}
BENCHMARK(BM_TelegramFreshReadWhileTyping)->Unit(benchmark::kMillisecond)->Apply(benchsupport::iterations<5>)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
