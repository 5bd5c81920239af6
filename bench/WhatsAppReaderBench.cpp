// The WhatsApp reader collects every bubble description above the field and parses each with its
// localized tables on every extraction: its time per call should grow in step with the bubbles
// (600 bubbles about twice 300), and stay far below one guarded read's 0.3 s time-out.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "MarlowCore/context/WhatsAppContextProvider.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "bench/Smoke.hpp"

using namespace marlow::context;

namespace {

struct Chat {
    std::shared_ptr<veilo::RecordedAXElement> root;
    veilo::AXSourceElementPtr focused;
    platform::Rect input;
};

// A chat of `bubbles` cells in the forms WhatsApp writes: incoming in a group, the user's own with
// a delivery mark, media, and mark-separated descriptions.
Chat chat(int bubbles) {
    using Node = veilo::AXFixture::Node;
    const std::string E = "\u000E";
    Node list;
    list.role = "AXScrollArea";
    list.frame = veilo::AXFixture::Rectangle{100, 0, 800, 10000};
    list.children.emplace();
    for (int i = 0; i < bubbles; ++i) {
        std::string description;
        switch (i % 4) {
            case 0: description = "Message from Ana" + E + "Are we meeting at the station, or at the cafe?, 10:3" + std::to_string(i % 10) + E + "Delivered"; break;
            case 1: description = "Your message" + E + "At the station, see you there, 10:3" + std::to_string(i % 10) + E + "Read"; break;
            case 2: description = "Photo" + E + "10:3" + std::to_string(i % 10) + E + "Received from Ben"; break;
            default: description = "Message from Ben, \u200EBringing snacks for everyone, 10:3" + std::to_string(i % 10) + ", \u200EEdited"; break;
        }
        Node cell;
        cell.role = "AXGroup";
        cell.identifier = "WAMessageBubbleTableViewCell";
        cell.description = description;
        Node text;
        text.role = "AXStaticText";
        text.description = description;
        text.frame = veilo::AXFixture::Rectangle{120, 10.0 + 15 * i, 400, 14};
        cell.children = std::vector<Node>{text};
        list.children->push_back(std::move(cell));
    }
    Node field;
    field.role = "AXTextArea";
    field.value = "";
    field.frame = veilo::AXFixture::Rectangle{100, 9900, 800, 36};
    Node window;
    window.role = "AXWindow";
    window.frame = veilo::AXFixture::Rectangle{0, 0, 1000, 10000};
    window.children = std::vector<Node>{list, field};
    Chat c;
    c.root = veilo::RecordedAXElement::make(window);
    c.focused = c.root->childElements()[1];
    c.input = *c.focused->frame();
    return c;
}

void BM_WhatsAppExtractContext(benchmark::State& state) {
    const Chat c = chat(static_cast<int>(state.range(0)));
    const auto& reader = WhatsAppContextProvider::instance();
    // The tables and patterns are built once per process, before the first call is timed.
    std::size_t length = reader.extractContext(c.root, c.focused, c.input).size();
    for (auto _ : state) {
        const std::string transcript = reader.extractContext(c.root, c.focused, c.input);
        length = transcript.size();
        benchmark::DoNotOptimize(transcript);
    }
    state.counters["bubbles"] = static_cast<double>(state.range(0));
    state.counters["bytes"] = static_cast<double>(length);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WhatsAppExtractContext)->Apply(benchsupport::sizes<300, 600>)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
