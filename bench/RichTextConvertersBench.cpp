// The converters that run when a corrected paragraph is pasted back into a rich editor: replacing
// one paragraph inside a whole field's HTML (100 and 200 blocks: twice the field should take
// about twice the time) and restyling a copied RTF paragraph (10 and 20 KB). Also the worst case
// of the bounded regular expressions: 100,000 unended HTML comments, stopped by the time limit.
#include <benchmark/benchmark.h>

#include <string>

#include "MarlowCore/richtext/NotionRichText.hpp"
#include "MarlowCore/richtext/RichRunHTML.hpp"
#include "MarlowCore/richtext/RichRunRTF.hpp"
#include "bench/Smoke.hpp"

namespace {

std::string field(int blocks) {
    std::string html = "<meta charset='utf-8'><div>";
    for (int i = 0; i < blocks; ++i)
        html += "<p>Block " + std::to_string(i) + " has <strong>bold</strong> and <span style=\"color: red;\">red</span>"
                " words that the writer typed.</p>";
    return html + "</div>";
}

void BM_ReplacedHTML(benchmark::State& state) {
    const int blocks = static_cast<int>(state.range(0));
    const std::string html = field(blocks);
    const std::string paragraph = "Block " + std::to_string(blocks - 1) + " has bold and red words that the writer typed.";
    const std::string corrected = "Block " + std::to_string(blocks - 1) + " has bold and red words the writer typed!";
    for (auto _ : state) benchmark::DoNotOptimize(marlow::richtext::RichRunHTML::replacedHTML(html, paragraph, corrected, true));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(BM_ReplacedHTML)->Apply(benchsupport::sizes<100, 200>)->Unit(benchmark::kMillisecond);

std::string rtf(std::size_t bytes, std::string& plain) {
    std::string out = "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;\\f1\\fswiss Helvetica-Bold;}"
                      "{\\colortbl;\\red255\\green0\\blue0;}\\f0\\fs26 ";
    int i = 0;
    while (out.size() < bytes) {
        const std::string word = "word" + std::to_string(i++ % 50) + " ";
        plain += word;
        if (i % 7 == 0) out += "\\f1\\b " + word + "\\f0\\b0 ";
        else if (i % 11 == 0) out += "\\cf1 " + word + "\\cf0 ";
        else out += word;
    }
    return out + "}";
}

void BM_ReformattedRTF(benchmark::State& state) {
    std::string plain;
    const std::string document = rtf(static_cast<std::size_t>(state.range(0)) * 1024, plain);
    std::string corrected = plain;
    for (std::size_t at = 100; at < corrected.size(); at += 400) corrected.insert(at, "x");
    const std::vector<std::uint8_t> bytes(document.begin(), document.end());
    for (auto _ : state)
        benchmark::DoNotOptimize(marlow::richtext::RichRunRTF::reformattedRTF(std::span<const std::uint8_t>(bytes), corrected));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ReformattedRTF)->Apply(benchsupport::sizes<10, 20>)->Unit(benchmark::kMillisecond);

void BM_UnendedCommentsWithinTheLimit(benchmark::State& state) {
    std::string html;
    for (int i = 0; i < 100'000; ++i) html += "<!--";
    for (auto _ : state) benchmark::DoNotOptimize(marlow::richtext::NotionRichText::parseRuns(html, false));
}
BENCHMARK(BM_UnendedCommentsWithinTheLimit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
