// The window-text ladder on long chat windows of thousands of elements: the recorded long chat,
// as its chat client (whose reader ends the ladder) and as an application no reader knows, and a
// generated window of 2,000 messages; without a reader the ladder walks the field's column and
// cuts the text to its last 5,000 characters. Measured on a recorded tree (what a replay pays) and on the simulated desktop through
// the guarded live road (what a focus change in the app pays). Reported per call: time, elements in
// the window and characters answered.
#include <benchmark/benchmark.h>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/RecordedAXSource.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "Veilo/AX.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "bench/Smoke.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "Veilo/AXFixture+SimDesktop.hpp"
#include "tests/support/LargeFixtures.hpp"

using namespace marlow;
using namespace veilo;

namespace {

AXFixture::Node text(std::string role, std::string value, double x, double y, double width, double height) {
    AXFixture::Node n;
    n.role = std::move(role);
    n.value = std::move(value);
    n.frame = AXFixture::Rectangle{x, y, width, height};
    return n;
}

// A chat window of `rows` messages (a group with sender, time and text each), a sidebar of
// channels and a toolbar, with the composer focused at the bottom.
AXFixture generatedChatWindow(int rows) {
    AXFixture f;
    f.app = "Team Chat";
    f.bundleID = "com.example.teamchat";
    f.axTree.role = "AXWindow";
    f.axTree.title = "Team Chat \u2014 general";
    f.axTree.frame = AXFixture::Rectangle{0, 0, 1400, 900};
    auto& window = f.axTree.children.emplace();

    AXFixture::Node toolbar;
    toolbar.role = "AXToolbar";
    toolbar.frame = AXFixture::Rectangle{0, 0, 1400, 40};
    toolbar.children = std::vector<AXFixture::Node>{text("AXButton", "Search", 300, 8, 400, 24)};
    window.push_back(toolbar);

    AXFixture::Node sidebar;
    sidebar.role = "AXOutline";
    sidebar.frame = AXFixture::Rectangle{0, 40, 260, 860};
    auto& channels = sidebar.children.emplace();
    for (int i = 0; i < 200; ++i) channels.push_back(text("AXStaticText", "channel-" + std::to_string(i), 10, 40 + 20.0 * i, 240, 18));
    window.push_back(sidebar);

    AXFixture::Node panel;
    panel.role = "AXGroup";
    panel.frame = AXFixture::Rectangle{260, 40, 1140, 860};
    auto& list = panel.children.emplace();
    AXFixture::Node messages;
    messages.role = "AXList";
    messages.frame = AXFixture::Rectangle{260, 40, 1140, 760};
    auto& items = messages.children.emplace();
    // Older rows lie above the visible area (negative y), as a scrolled list reports them.
    const double rowHeight = 44;
    for (int i = 0; i < rows; ++i) {
        const double top = 780 - rowHeight * (rows - i);
        AXFixture::Node row;
        row.role = "AXGroup";
        row.frame = AXFixture::Rectangle{280, top, 1100, rowHeight - 4};
        row.children = std::vector<AXFixture::Node>{
            text("AXStaticText", i % 3 == 0 ? "Ana" : (i % 3 == 1 ? "Ben" : "Chloe"), 280, top, 80, 16),
            text("AXStaticText", std::to_string(9 + i / 60) + ":" + std::to_string(10 + i % 50), 370, top, 40, 16),
            text("AXStaticText", "Message " + std::to_string(i) + ": shall we move the review to the afternoon, or keep it at ten?",
                 280, top + 18, 1000, 18),
        };
        items.push_back(row);
    }
    list.push_back(messages);
    AXFixture::Node composer = text("AXTextArea", "", 280, 820, 1100, 40);
    list.push_back(composer);
    window.push_back(panel);
    f.focused = AXFixture::Focused{{2, 1}, 0};
    return f;
}

std::size_t countElements(const AXFixture::Node& node) {
    std::size_t n = 1;
    if (node.children)
        for (const auto& c : *node.children) n += countElements(c);
    return n;
}

// The recorded long chat window, read as the window of an application no reader knows (variant 1):
// the ladder walks all of it. (Its own chat client's reader finds none of that client's structure in
// this synthetic tree and answers nothing, which measures nothing; LiveReaderBench times the
// readers on windows they recognise.)
AXFixture longChat(int variant) {
    AXFixture fixture = testsupport::LargeFixtures::longChat();
    if (variant == 1) {
        fixture.app = "Team Chat";
        fixture.bundleID = "com.example.teamchat";
    }
    return fixture;
}

// Argument: 1 the long chat, otherwise the rows of a generated window.
AXFixture window(std::int64_t argument) {
    return argument <= 1 ? longChat(static_cast<int>(argument)) : generatedChatWindow(static_cast<int>(argument));
}

}  // namespace

static void VisibleWindowTextRecorded(benchmark::State& state) {
    context::CodaCaretTracker coda;
    const AXFixture fixture = window(state.range(0));
    accessibility::RecordedAXSource source(fixture, coda);
    std::size_t characters = 0;
    for (auto _ : state) {
        const std::string text = source.getVisibleWindowText();
        characters = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["elements"] = static_cast<double>(countElements(fixture.axTree));
    state.counters["answerBytes"] = static_cast<double>(characters);
    if (characters == 0) state.SkipWithError("the ladder answered nothing");
}
BENCHMARK(VisibleWindowTextRecorded)->Apply(benchsupport::sizes<1, 2'000>)->Unit(benchmark::kMillisecond);

static void ColumnWalkRecorded(benchmark::State& state) {
    context::CodaCaretTracker coda;
    accessibility::RecordedAXSource source(generatedChatWindow(2'000), coda);
    const auto focused = source.systemWideFocusedElement();
    const auto frame = *focused->frame();
    for (auto _ : state) {
        benchmark::DoNotOptimize(accessibility::AccessibilityReader::extractOrderedColumnText(
            source.root(), {frame.minX(), frame.maxX()}, frame.minY(), -std::numeric_limits<double>::infinity(), false, false, focused));
    }
}
BENCHMARK(ColumnWalkRecorded)->Unit(benchmark::kMillisecond);

// The live entry on the simulated desktop: every read goes through the guard's worker hand-off.
static void GetVisibleWindowTextLive(benchmark::State& state) {
    auto sim = platform::sim::SimDesktop::make();
    platform::Desktop::install(sim);
    const AXFixture fixture = window(state.range(0));
    addFixtureToDesktop(fixture, *sim->sharedWorld(), 4100);
    std::size_t characters = 0;
    for (auto _ : state) {
        const std::string text = accessibility::AccessibilityReader::getVisibleWindowText();
        characters = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["elements"] = static_cast<double>(countElements(fixture.axTree));
    state.counters["answerBytes"] = static_cast<double>(characters);
    platform::Desktop::install(nullptr);
    // A ladder that answers nothing stopped early (a reader that is not there yet): its time is not
    // the figure this benchmark names.
    if (characters == 0) state.SkipWithError("the ladder answered nothing");
}
BENCHMARK(GetVisibleWindowTextLive)->Apply(benchsupport::sizes<1, 100>)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
