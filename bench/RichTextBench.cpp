// The run alignment carries styles onto every corrected paragraph pasted into a rich editor; its
// difference costs O((N + M) * D), so doubling the paragraph with the same edits should about
// double the time. Also measured: the alignment at its limits (where it gives up), and reading
// the entries of a 1 MB web-custom-data blob.
#include <benchmark/benchmark.h>

#include <random>

#include "MarlowCore/richtext/NotionRichText.hpp"
#include "MarlowCore/richtext/SignalRichText.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "bench/Smoke.hpp"

namespace NRT = marlow::richtext::NotionRichText;

namespace {

// A paragraph of about `chars` characters cut into styled runs of about 100 characters.
std::vector<NRT::Run> paragraph(std::size_t chars, unsigned seed = 7) {
    static const char* words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "and", "then",
                                  "writes", "a", "short", "note", "about", "caf\u00E9", "plans", "for", "Friday"};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    std::vector<NRT::Run> runs;
    std::string text;
    int styleIndex = 0;
    std::size_t total = 0;
    while (total < chars) {
        const std::string word = std::string(words[pick(rng)]) + ' ';
        text += word;
        total += word.size();
        if (text.size() >= 100) {
            runs.push_back({text, NRT::InlineStyle{.bold = styleIndex % 2 == 1, .italic = styleIndex % 3 == 2}});
            text.clear();
            ++styleIndex;
        }
    }
    if (!text.empty()) runs.push_back({text, {}});
    return runs;
}

std::string joined(const std::vector<NRT::Run>& runs) {
    std::string out;
    for (const auto& r : runs) out += r.text;
    return out;
}

// The same five edits whatever the length: a replaced word, an inserted word, a deleted word, a
// changed letter and an appended sentence.
std::string edited(std::string text) {
    text.replace(20, 5, "swift");
    text.insert(text.size() / 3, "really ");
    text.erase(text.size() / 2, 6);
    text[2 * text.size() / 3] = 'X';
    text += "Thanks!";
    return text;
}

void alignEdited(benchmark::State& state) {
    const auto runs = paragraph(static_cast<std::size_t>(state.range(0)));
    const std::string corrected = edited(joined(runs));
    for (auto _ : state) benchmark::DoNotOptimize(NRT::align(runs, corrected, false));
    state.SetLabel(std::to_string(corrected.size()) + " chars, 5 edits");
}

// Two unrelated texts whose edit distance is exactly the limit: the most work before giving up.
void alignAtEditLimit(benchmark::State& state) {
    const std::string a(NRT::maxEditDistance / 2, 'a');
    const std::string b(NRT::maxEditDistance / 2, 'b');
    const std::vector<NRT::Run> runs = {{a, NRT::InlineStyle{.bold = true}}};
    for (auto _ : state) benchmark::DoNotOptimize(NRT::align(runs, b, false));
    state.SetLabel("D = " + std::to_string(NRT::maxEditDistance));
}

// Interleaved texts of the largest size with many matches on every diagonal.
void alignAtSizeLimit(benchmark::State& state) {
    const auto runs = paragraph(NRT::maxDifferenceElements / 2 - 200);
    std::string corrected = joined(runs);
    for (std::size_t i = 0; i < 150; ++i) corrected[(i * 131) % corrected.size()] = 'Z';
    for (auto _ : state) benchmark::DoNotOptimize(NRT::align(runs, corrected, false));
    state.SetLabel(std::to_string(corrected.size()) + " chars each, 150 edits");
}

// Past the edit limit: the difference gives up and one plain run comes back.
void alignBeyondEditLimit(benchmark::State& state) {
    const auto runs = paragraph(4000);
    const auto other = joined(paragraph(4000, 99));
    for (auto _ : state) benchmark::DoNotOptimize(NRT::align(runs, other, false));
    state.SetLabel("unrelated 4,000-char paragraphs");
}

void webCustomDataEntriesOf1MB(benchmark::State& state) {
    marlow::richtext::SlackRichText::WebCustomDataEntries entries;
    std::string data;
    while (data.size() < 128 * 1024) data += "Some copied text with caf\u00E9 and \U0001F600 in it. ";
    for (int i = 0; i < 4; ++i) entries.push_back({"text/entry" + std::to_string(i), data});
    const auto blob = *marlow::richtext::SlackRichText::webCustomData(entries);
    for (auto _ : state) benchmark::DoNotOptimize(marlow::richtext::SignalRichText::webCustomDataEntries(blob));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(blob.size()));
    state.SetLabel(std::to_string(blob.size()) + " bytes");
}

}  // namespace

BENCHMARK(alignEdited)->Apply(benchsupport::sizes<2000, 4000>)->Unit(benchmark::kMicrosecond);
BENCHMARK(alignAtEditLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(alignAtSizeLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(alignBeyondEditLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(webCustomDataEntriesOf1MB)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
