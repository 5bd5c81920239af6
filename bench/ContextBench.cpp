// The context registry sits on the visibility tracker's tick (one profile every 0.016 s) and on
// every keystroke; the target is a few microseconds per composition. The website observation is
// read on web pages no site reader claims, bounded at 600 visited elements.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/GenericWebsiteObservation.hpp"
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

}  // namespace

BENCHMARK_MAIN();
