// The visibility poll runs every 0.016 s while a suggestion is pending, on the main queue: one
// poll must stay well under a tenth of that period (1.6 ms) so the main queue keeps its frames.
// Measured: one check() against a long chat window on the simulated desktop, with a pending
// proactive ghost that matches the field, so that every step of the poll runs (application and
// window, focus, conversation title, content, caret anchor, motion); the poll's reads go to the
// guard's worker in one hand-off as in the app, and, for comparison, run in place on the caller.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "MarlowCore/overlay/VisibilityTracker.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/desktop/AccessibilityCallGuard.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/VirtualTimeCallExecutor.hpp"

using marlow::overlay::VisibilityTracker;
using platform::Rect;
using platform::sim::SimElement;

namespace {

struct ChatWindow {
    std::shared_ptr<platform::sim::SimDesktop> desktop;
    platform::sim::SimElementPtr window;
    platform::sim::SimElementPtr composer;
    std::size_t elements = 0;
};

// A chat window with `rows` message rows (a group with a sender and a message each) above a
// composer that holds a draft with the caret at its end.
ChatWindow longChatWindow(int rows) {
    ChatWindow chat;
    chat.desktop = platform::sim::SimDesktop::make();
    auto& world = chat.desktop->world();
    auto app = world.addApplication({5100, "com.example.Chat", "Chat", std::nullopt});
    chat.window = app->addWindow(SimElement::make("AXWindow"));
    chat.window->setFrame(Rect::make(0, 25, 1200, 850));
    chat.window->setTitle("(2) Design review");
    auto list = chat.window->addChild(SimElement::make("AXScrollArea"));
    list->setFrame(Rect::make(0, 25, 1200, 760));
    for (int i = 0; i < rows; ++i) {
        auto row = list->addChild(SimElement::make("AXGroup"));
        row->setFrame(Rect::make(10, 25 + 20.0 * i, 1000, 18));
        auto sender = row->addChild(SimElement::make("AXStaticText"));
        sender->set("AXValue", "Sender " + std::to_string(i % 7));
        auto text = row->addChild(SimElement::make("AXStaticText"));
        text->set("AXValue", "Message number " + std::to_string(i) + " with a few words in it");
        chat.elements += 3;
    }
    chat.composer = chat.window->addChild(SimElement::make("AXTextArea"));
    chat.composer->setFrame(Rect::make(20, 800, 1100, 48));
    const std::string draft = "Sounds good, I will send the updated mockups before the review on Thurs";
    chat.composer->setText(draft);
    chat.composer->setSelection({std::int64_t(draft.size()), 0});
    chat.elements += 3;
    app->focus(chat.composer);
    world.activate(5100);
    platform::Desktop::install(chat.desktop);
    return chat;
}

}  // namespace

// One check() per iteration. With `inlineGuard` the guard runs each read on the calling thread
// (virtual time), which leaves the poll's own cost without the worker hand-offs.
static void runChecks(benchmark::State& state, bool inlineGuard) {
    auto chat = longChatWindow(static_cast<int>(state.range(0)));
    auto clock = std::make_shared<platform::MockClock>();
    auto runner = std::make_shared<platform::MockTimeTaskRunner>(clock);
    if (inlineGuard) chat.desktop->accessibilityGuard().use(clock, std::make_shared<platform::VirtualTimeCallExecutor>(clock));
    const auto field = chat.desktop->world().handle(chat.composer);
    const std::string original = chat.composer->text();

    VisibilityTracker tracker(runner);
    int reports = 0;
    tracker.pendingFocused = [field] { return std::optional<platform::AXElement>(field); };
    tracker.pendingOriginalText = [original] { return original; };
    tracker.hasPendingCompletion = [] { return true; };
    tracker.pendingAnchorIsBeforeCaret = [] { return true; };
    tracker.isPendingProactive = [] { return true; };
    tracker.pendingWindowTitle = [] { return std::string("Design review"); };
    tracker.lastRenderedInputFrame = [] { return Rect::make(20, 800, 1100, 48); };
    tracker.isPopupVisible = [] { return true; };
    tracker.onHide = tracker.onHideAndClear = tracker.onRestore = tracker.onProactiveStale = [&reports] { ++reports; };

    const auto callsBefore = chat.desktop->world().callCount();
    for (auto _ : state) tracker.check();
    state.counters["ax_calls"] = double(chat.desktop->world().callCount() - callsBefore) / double(state.iterations());

    if (reports != 0) state.SkipWithError("the poll reported a change on an unchanged field");
    state.counters["elements"] = double(chat.elements);
    // Time per check as a share of the target (a tenth of the poll period): below 1 meets it.
    state.counters["of_target"] = benchmark::Counter(double(state.iterations()) * VisibilityTracker::pollInterval / 10,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    platform::Desktop::install(nullptr);
}

static void CheckWithAMatchingProactiveGhost(benchmark::State& state) { runChecks(state, false); }
BENCHMARK(CheckWithAMatchingProactiveGhost)->Arg(3000)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void CheckWithTheGuardInline(benchmark::State& state) { runChecks(state, true); }
BENCHMARK(CheckWithTheGuardInline)->Arg(3000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The guard's round trip to its worker pool for one read made on its own (a poll pays it once).
static void GuardedRoundTrip(benchmark::State& state) {
    auto chat = longChatWindow(1);
    const auto field = chat.desktop->world().handle(chat.composer);
    for (auto _ : state) benchmark::DoNotOptimize(veilo::AX::copyAttribute<std::string>(field, "AXRole"));
    platform::Desktop::install(nullptr);
}
BENCHMARK(GuardedRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
