// The context registry sits on the visibility tracker's tick (one profile every 0.016 s) and on
// every keystroke; the target is a few microseconds per composition. The website observation is
// read on web pages no site reader claims, bounded at 600 visited elements. The Messages reader
// collects, de-duplicates and parses every bubble above the field on each extraction and again
// for the group answer: its time and element reads should grow in step with the bubbles and stay
// far below one guarded read's 0.3 s time-out.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/GenericWebsiteObservation.hpp"
#include "MarlowCore/context/MessagesContextProvider.hpp"
#include "Veilo/RecordedAXElement.hpp"

using namespace marlow;
using namespace marlow::context;

namespace {

void BM_ProfileForBrowserHostAndTitle(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(AppContextRegistry::profile("com.google.Chrome", std::nullopt, "team.notion.so", "Roadmap - Notion"));
}
BENCHMARK(BM_ProfileForBrowserHostAndTitle);

void BM_ProfileForUnservedHost(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(AppContextRegistry::profile("com.google.Chrome", std::nullopt, "www.example.com", "Example page"));
}
BENCHMARK(BM_ProfileForUnservedHost);

void BM_ProfileForDesktopApp(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(AppContextRegistry::profile("md.obsidian"));
}
BENCHMARK(BM_ProfileForDesktopApp);

void BM_ProviderByTitleOnly(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(AppContextRegistry::provider("com.google.Chrome", std::nullopt, "Inbox (3) - someone - Product Hunt"));
}
BENCHMARK(BM_ProviderByTitleOnly);

void BM_ProviderByHost(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(AppContextRegistry::provider("com.google.Chrome", "old.reddit.com", std::nullopt));
}
BENCHMARK(BM_ProviderByHost);

// A page of 600 elements: 20 sections of 29 texts, links and buttons each, and the field.
struct Page {
    std::shared_ptr<veilo::RecordedAXElement> root;
    veilo::AXSourceElementPtr focused;
};

Page bigPage() {
    veilo::AXFixture::Node area;
    area.role = "AXWebArea";
    area.frame = veilo::AXFixture::Rectangle{0, 0, 1200, 3000};
    area.children.emplace();
    for (int s = 0; s < 20; ++s) {
        veilo::AXFixture::Node section;
        section.role = "AXGroup";
        section.frame = veilo::AXFixture::Rectangle{0, s * 140.0, 1200, 140};
        section.children.emplace();
        for (int i = 0; i < 28; ++i) {
            veilo::AXFixture::Node node;
            node.role = i % 7 == 0 ? "AXLink" : (i % 11 == 0 ? "AXButton" : "AXStaticText");
            node.value = "Section " + std::to_string(s) + " line " + std::to_string(i) + " with a few words of page text";
            node.frame = veilo::AXFixture::Rectangle{10.0 + i * 30, s * 140.0 + i * 4, 300, 12};
            section.children->push_back(std::move(node));
        }
        area.children->push_back(std::move(section));
    }
    veilo::AXFixture::Node field;
    field.role = "AXTextArea";
    field.placeholder = "Reply";
    field.frame = veilo::AXFixture::Rectangle{100, 2900, 800, 60};
    area.children->push_back(field);
    veilo::AXFixture::Node window;
    window.role = "AXWindow";
    window.children.emplace();
    window.children->push_back(std::move(area));
    Page page{veilo::RecordedAXElement::make(window), nullptr};
    page.focused = page.root->childElements()[0]->childElements().back();
    return page;
}

void BM_WebsiteObservationRead600(benchmark::State& state) {
    const Page page = bigPage();
    const std::vector<std::string> own{"an earlier message", "the last one I sent"};
    std::size_t length = 0;
    for (auto _ : state) {
        auto block = GenericWebsiteObservation::read(page.focused, own);
        length = block.size();
        benchmark::DoNotOptimize(block);
    }
    state.counters["blockBytes"] = static_cast<double>(length);
}
BENCHMARK(BM_WebsiteObservationRead600)->Unit(benchmark::kMicrosecond);

// A Messages window with `bubbles` bubbles above the compose field, alternating sides, with a
// narrower copy inside every fourth bubble at the same height.
Page messagesWindow(int bubbles) {
    veilo::AXFixture::Node list;
    list.role = "AXScrollArea";
    list.frame = veilo::AXFixture::Rectangle{280, 0, 600, 40.0 * bubbles};
    list.children.emplace();
    for (int i = 0; i < bubbles; ++i) {
        veilo::AXFixture::Node bubble;
        bubble.role = "AXGroup";
        const bool right = i % 2 == 1;
        bubble.description = right ? "Your iMessage, Reply number " + std::to_string(i) + ", with a comma, 10:" + std::to_string(10 + i % 50)
                                   : "Tennis Club, Message number " + std::to_string(i) + " about the courts, 9:" + std::to_string(10 + i % 50) + " AM";
        bubble.frame = veilo::AXFixture::Rectangle{right ? 560.0 : 300.0, 40.0 * i, 200, 30};
        if (i % 4 == 0) {
            veilo::AXFixture::Node copy = bubble;
            copy.frame = veilo::AXFixture::Rectangle{right ? 560.0 : 300.0, 40.0 * i, 150, 30};
            bubble.children.emplace();
            bubble.children->push_back(std::move(copy));
        }
        list.children->push_back(std::move(bubble));
    }
    veilo::AXFixture::Node title;
    title.role = "AXStaticText";
    title.identifier = "ConversationTitle";
    title.title = "Tennis";
    veilo::AXFixture::Node field;
    field.role = "AXTextArea";
    field.frame = veilo::AXFixture::Rectangle{300, 40.0 * bubbles + 20, 500, 40};
    veilo::AXFixture::Node window;
    window.role = "AXWindow";
    window.children.emplace();
    window.children->push_back(std::move(title));
    window.children->push_back(std::move(list));
    window.children->push_back(std::move(field));
    Page page{veilo::RecordedAXElement::make(window), nullptr};
    page.focused = page.root->childElements().back();
    return page;
}

// Forwards every read to a recorded element and counts it.
class CountingElement final : public veilo::AXSourceElement {
public:
    CountingElement(veilo::AXSourceElementPtr inner, std::shared_ptr<std::size_t> reads) : inner_(std::move(inner)), reads_(std::move(reads)) {}
    std::optional<std::string> role() const override { return count(), inner_->role(); }
    std::optional<std::string> subrole() const override { return count(), inner_->subrole(); }
    std::optional<std::string> stringValue() const override { return count(), inner_->stringValue(); }
    std::optional<std::string> axDescription() const override { return count(), inner_->axDescription(); }
    std::optional<std::string> placeholderValue() const override { return count(), inner_->placeholderValue(); }
    std::optional<platform::Range> selectedTextRange() const override { return count(), inner_->selectedTextRange(); }
    std::optional<std::string> title() const override { return count(), inner_->title(); }
    std::optional<std::string> identifier() const override { return count(), inner_->identifier(); }
    std::optional<platform::Rect> frame() const override { return count(), inner_->frame(); }
    std::optional<platform::Size> size() const override { return count(), inner_->size(); }
    std::vector<veilo::AXSourceElementPtr> children() const override {
        count();
        std::vector<veilo::AXSourceElementPtr> out;
        for (auto& child : inner_->children()) out.push_back(std::make_shared<CountingElement>(child, reads_));
        return out;
    }
    veilo::AXSourceElementPtr parent() const override { return count(), inner_->parent(); }
    veilo::AXSourceElementPtr window() const override { return count(), inner_->window(); }
    bool isValueSettable() const override { return count(), inner_->isValueSettable(); }
    std::optional<std::string> string(platform::Range range) const override { return count(), inner_->string(range); }
    bool isSameElement(const veilo::AXSourceElement& other) const override {
        count();
        const auto* counted = dynamic_cast<const CountingElement*>(&other);
        return inner_->isSameElement(counted ? *counted->inner_ : other);
    }

private:
    void count() const { ++*reads_; }
    veilo::AXSourceElementPtr inner_;
    std::shared_ptr<std::size_t> reads_;
};

void BM_MessagesExtractAndGroup(benchmark::State& state) {
    const Page page = messagesWindow(static_cast<int>(state.range(0)));
    const auto& reader = MessagesContextProvider::instance();
    const platform::Rect input = *page.focused->frame();
    std::size_t length = 0;
    for (auto _ : state) {
        auto context = reader.extractContext(page.root, page.focused, input);
        auto group = reader.isGroupChat(page.root, page.focused, input);
        length = context.size();
        benchmark::DoNotOptimize(context);
        benchmark::DoNotOptimize(group);
    }
    // Element reads of one call, counted once outside the timed loop.
    auto reads = std::make_shared<std::size_t>(0);
    const auto root = std::make_shared<CountingElement>(page.root, reads);
    const auto focused = std::make_shared<CountingElement>(page.focused, reads);
    reader.extractContext(root, focused, input);
    reader.isGroupChat(root, focused, input);
    state.counters["elementReads"] = static_cast<double>(*reads);
    state.counters["transcriptBytes"] = static_cast<double>(length);
}
BENCHMARK(BM_MessagesExtractAndGroup)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
