// The cost of the guard every accessibility read goes through: one read handed to the worker pool
// against the same read made directly, and the conversation walk over a live chat window of 50 and
// 1,000 rows (one hand-off for the whole walk) against the same walk with the same reads, one
// attribute at a time, made straight on the simulated desktop (the guard's cost is the difference)
// and with the guard run in place on the caller. The floor of the walk is the walk over a recorded
// copy of the window, whose every answer is already in memory. Also a recorded tree's construction
// and a walk over it, which every replay pays.
#include <benchmark/benchmark.h>

#include <limits>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "Veilo/AX.hpp"
#include "bench/Smoke.hpp"
#include "platform/desktop/AccessibilityCallGuard.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/VirtualTimeCallExecutor.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "Veilo/AXFixture+SimDesktop.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "Veilo/RecordedAXElement.hpp"

using namespace veilo;

namespace {

// A window with `rows` message rows of three elements each.
AXFixture chatWindow(int rows) {
    AXFixture f;
    f.app = "Chat";
    f.axTree.role = "AXWindow";
    f.axTree.children.emplace();
    for (int i = 0; i < rows; ++i) {
        AXFixture::Node row;
        row.role = "AXGroup";
        AXFixture::Node sender;
        sender.role = "AXStaticText";
        sender.value = "Sender " + std::to_string(i);
        AXFixture::Node text = sender;
        text.value = "Message number " + std::to_string(i) + " with a few words in it";
        text.frame = AXFixture::Rectangle{10, 20.0 * i, 400, 18};
        row.children = std::vector<AXFixture::Node>{sender, text};
        f.axTree.children->push_back(row);
    }
    return f;
}

// The reference for the guard's cost: the same elements with every read the live wrappers make,
// attribute by attribute and in their order (a value, its rich form, whether it is settable; the
// frame as position and size), made straight on the simulated desktop without the guard. The
// desktop's lookups remain: it is not the walk's floor (see RecordedColumnWalk).
class DirectElement final : public AXSourceElement {
public:
    DirectElement(std::shared_ptr<platform::sim::World> world, platform::AXElement element)
        : world_(std::move(world)), element_(element) {}

    std::optional<std::string> role() const override { return text(platform::AXAttribute::role); }
    std::optional<std::string> subrole() const override { return std::nullopt; }
    std::optional<std::string> stringValue() const override {
        auto raw = read(platform::AXAttribute::value);
        if (auto s = raw ? raw->get<std::string>() : nullptr) return *s;
        if (auto rich = raw ? raw->get<platform::AXAttributedString>() : nullptr) return rich->string;
        (void)world_->isAttributeSettable(element_, platform::AXAttribute::value);
        return std::nullopt;
    }
    std::optional<std::string> axDescription() const override { return text(platform::AXAttribute::description); }
    std::optional<std::string> placeholderValue() const override { return std::nullopt; }
    std::optional<platform::Range> selectedTextRange() const override { return std::nullopt; }
    std::optional<std::string> title() const override { return text(platform::AXAttribute::title); }
    std::optional<platform::Rect> frame() const override {
        auto origin = read(platform::AXAttribute::position);
        if (!origin || !origin->get<platform::Point>()) return std::nullopt;
        auto extent = read(platform::AXAttribute::size);
        if (!extent || !extent->get<platform::Size>()) return std::nullopt;
        return platform::Rect{*origin->get<platform::Point>(), *extent->get<platform::Size>()};
    }
    std::optional<platform::Size> size() const override { return std::nullopt; }
    std::vector<AXSourceElementPtr> children() const override {
        std::vector<AXSourceElementPtr> out;
        auto raw = read(platform::AXAttribute::children);
        if (!raw) return out;
        for (const auto& e : raw->elementList().value_or(std::vector<platform::AXElement>{}))
            out.push_back(std::make_shared<const DirectElement>(world_, e));
        return out;
    }
    AXSourceElementPtr parent() const override { return nullptr; }
    AXSourceElementPtr window() const override { return nullptr; }
    bool isValueSettable() const override { return false; }
    std::optional<std::string> string(platform::Range) const override { return std::nullopt; }
    bool isSameElement(const AXSourceElement& other) const override {
        auto direct = dynamic_cast<const DirectElement*>(&other);
        return direct && direct->element_ == element_;
    }

private:
    std::optional<platform::AXValue> read(std::string_view attribute) const {
        auto r = world_->copyAttributeValue(element_, attribute);
        if (!r) return std::nullopt;
        return std::move(*r);
    }
    std::optional<std::string> text(std::string_view attribute) const {
        auto raw = read(attribute);
        if (auto s = raw ? raw->get<std::string>() : nullptr) return *s;
        return std::nullopt;
    }

    std::shared_ptr<platform::sim::World> world_;
    platform::AXElement element_;
};

std::size_t walk(const AXSourceElementPtr& e) {
    std::size_t n = e->stringValue().value_or("").size();
    for (const auto& c : e->children()) n += walk(c);
    return n;
}

}  // namespace

static void GuardedReadOnTheWorkerPool(benchmark::State& state) {
    auto sim = platform::sim::SimDesktop::make();
    platform::Desktop::install(sim);
    auto desktop = sim->sharedWorld();
    auto simulated = addFixtureToDesktop(chatWindow(1), *desktop, 4000);
    const auto handle = desktop->handle(simulated.window);
    for (auto _ : state) benchmark::DoNotOptimize(AX::copyAttribute<std::string>(handle, "AXRole"));
    platform::Desktop::install(nullptr);
}
BENCHMARK(GuardedReadOnTheWorkerPool)->UseRealTime();

static void DirectReadWithoutGuard(benchmark::State& state) {
    auto desktop = platform::sim::World::make();
    auto simulated = addFixtureToDesktop(chatWindow(1), *desktop, 4001);
    const auto handle = desktop->handle(simulated.window);
    for (auto _ : state) benchmark::DoNotOptimize(desktop->copyAttributeValue(handle, "AXRole"));
}
BENCHMARK(DirectReadWithoutGuard);

// The column walk the window-text ladder makes over `window`, a chat window of state.range(0) rows.
static void timeColumnWalk(benchmark::State& state, const AXSourceElementPtr& window) {
    const double below = 20.0 * static_cast<double>(state.range(0)) + 100;
    std::size_t bytes = 0;
    std::string answer;
    for (auto _ : state) {
        std::string text = marlow::accessibility::AccessibilityReader::extractOrderedColumnText(
            window, {0, 1000}, below, -std::numeric_limits<double>::infinity(), false, false, nullptr);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
        answer = std::move(text);
    }
    state.SetItemsProcessed(state.iterations() * (1 + 3 * state.range(0)));
    state.counters["answerBytes"] = static_cast<double>(bytes);
    // The answer of the same walk over the recorded window (every message of a short window in it;
    // a long one's answer stops at the walk's cap).
    const auto rows = state.range(0);
    const std::string recorded = marlow::accessibility::AccessibilityReader::extractOrderedColumnText(
        RecordedAXElement::make(chatWindow(static_cast<int>(rows)).axTree), {0, 1000}, below, -std::numeric_limits<double>::infinity(),
        false, false, nullptr);
    if (answer != recorded) return state.SkipWithError("the walk's answer is not the recorded window's");
    for (std::int64_t i = 0; rows <= 50 && i < rows; ++i)
        if (recorded.find("Message number " + std::to_string(i) + " with a few words in it") == std::string::npos)
            return state.SkipWithError("the walk lost messages of the window");
}

// The walk over a live chat window on the simulated desktop. With `guardInPlace` the guard runs
// each read on the caller (as on virtual time): the guard's bookkeeping without any hand-off.
static void liveColumnWalk(benchmark::State& state, bool guardInPlace) {
    auto sim = platform::sim::SimDesktop::make();
    platform::Desktop::install(sim);
    if (guardInPlace) {
        auto clock = std::make_shared<platform::MockClock>();
        sim->accessibilityGuard().use(clock, std::make_shared<platform::VirtualTimeCallExecutor>(clock));
    }
    auto desktop = sim->sharedWorld();
    auto simulated = addFixtureToDesktop(chatWindow(static_cast<int>(state.range(0))), *desktop, 4002);
    timeColumnWalk(state, liveAXElement(desktop->handle(simulated.window)));
    platform::Desktop::install(nullptr);
}

// The same walk with the same reads made straight on the simulated desktop: the reference the live
// walk is held against (the guard's whole cost is the difference).
static void ColumnWalkWithTheSameReadsUnguarded(benchmark::State& state) {
    auto desktop = platform::sim::World::make();
    auto simulated = addFixtureToDesktop(chatWindow(static_cast<int>(state.range(0))), *desktop, 4003);
    timeColumnWalk(state, std::make_shared<const DirectElement>(desktop, desktop->handle(simulated.window)));
}
BENCHMARK(ColumnWalkWithTheSameReadsUnguarded)->Apply(benchsupport::sizes<50, 1000>)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor: the same walk over the same window recorded, every answer a field in memory (no
// lookup, no guard, no hand-off).
static void RecordedColumnWalk(benchmark::State& state) {
    const AXFixture f = chatWindow(static_cast<int>(state.range(0)));
    timeColumnWalk(state, RecordedAXElement::make(f.axTree));
}
BENCHMARK(RecordedColumnWalk)->Apply(benchsupport::sizes<50, 1000>)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void LiveColumnWalk(benchmark::State& state) { liveColumnWalk(state, false); }
BENCHMARK(LiveColumnWalk)->Apply(benchsupport::sizes<50, 1000>)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void LiveColumnWalkGuardInPlace(benchmark::State& state) { liveColumnWalk(state, true); }
BENCHMARK(LiveColumnWalkGuardInPlace)->Apply(benchsupport::sizes<50, 1000>)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void RecordedTreeBuildAndWalk(benchmark::State& state) {
    const AXFixture f = chatWindow(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto root = RecordedAXElement::make(f.axTree);
        benchmark::DoNotOptimize(walk(root));
    }
    state.SetItemsProcessed(state.iterations() * (1 + 3 * state.range(0)));
}
BENCHMARK(RecordedTreeBuildAndWalk)->Apply(benchsupport::sizes<50, 1000>);

static void FixtureDecode(benchmark::State& state) {
    const std::string text = chatWindow(static_cast<int>(state.range(0))).encode(false);
    for (auto _ : state) benchmark::DoNotOptimize(AXFixture::decode(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(FixtureDecode)->Arg(1000);

BENCHMARK_MAIN();
