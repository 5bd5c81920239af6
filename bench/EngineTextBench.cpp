// The paragraph diff and the corrected ranges compare the user's paragraph with the model's
// version word by word; a correction request carries up to 4,000 characters, so both run over
// tables of several hundred thousand word pairs. A quadratic slip in the per-pair work shows here.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "bench/Smoke.hpp"
#include "platform/foundation/Text.hpp"

using marlow::engine::SuggestionEngine;

namespace {

struct ParagraphPair {
    std::string typed, corrected;
};

// Prose-like text of `length` characters and the model's version: about one word in eight
// misspelt by the user (a swapped or dropped letter), a few words replaced by the model.
ParagraphPair prose(std::size_t length) {
    static const std::vector<std::string> words = {
        "the", "meeting", "tomorrow", "should", "cover", "budget", "numbers", "and", "the", "timeline", "for",
        "launch", "we", "agreed", "that", "everyone", "would", "review", "document", "before", "friday", "please",
        "let", "me", "know", "if", "anything", "changes", "caf\u00E9", "don't", "really", "think", "about", "it"};
    std::mt19937 random(4000);
    ParagraphPair p;
    while (platform::Text::graphemeCount(p.typed) < length) {
        const std::string& w = words[random() % words.size()];
        std::string typed = w, corrected = w;
        const auto roll = random() % 16;
        if (roll < 2 && w.size() > 3) std::swap(typed[1], typed[2]);        // "teh"
        else if (roll == 2 && w.size() > 4) typed.erase(2, 1);              // "tomorow"
        else if (roll == 3) corrected = words[random() % words.size()];     // the model's own word
        const char* gap = (random() % 12 == 0) ? ", " : " ";
        p.typed += typed + gap;
        p.corrected += corrected + gap;
    }
    p.typed = std::string(platform::Text::prefixGraphemes(p.typed, length));
    return p;
}

// The costliest shape: distinct words of similar length, so few pairs are settled by the cheap
// tests and many reach the edit distance.
ParagraphPair scrambled(std::size_t length) {
    std::mt19937 random(17);
    ParagraphPair p;
    auto word = [&] {
        std::string w;
        const int n = 4 + static_cast<int>(random() % 4);
        for (int i = 0; i < n; ++i) w += static_cast<char>('a' + random() % 6);
        return w;
    };
    while (p.typed.size() < length) {
        p.typed += word() + " ";
        p.corrected += word() + " ";
    }
    p.typed.resize(length);
    return p;
}

void ParagraphDiffProse(benchmark::State& state) {
    const auto p = prose(4000);
    for (auto _ : state) benchmark::DoNotOptimize(SuggestionEngine::paragraphDiff(p.typed, p.corrected, 0));
    state.counters["chars"] = static_cast<double>(platform::Text::graphemeCount(p.typed));
}
BENCHMARK(ParagraphDiffProse)->Unit(benchmark::kMillisecond);

void CorrectedWordRangesProse(benchmark::State& state) {
    const auto p = prose(4000);
    for (auto _ : state) benchmark::DoNotOptimize(SuggestionEngine::correctedWordRanges(p.typed, p.corrected));
}
BENCHMARK(CorrectedWordRangesProse)->Unit(benchmark::kMillisecond);

void ParagraphDiffScrambled(benchmark::State& state) {
    const auto p = scrambled(4000);
    for (auto _ : state) benchmark::DoNotOptimize(SuggestionEngine::paragraphDiff(p.typed, p.corrected, 0));
}
BENCHMARK(ParagraphDiffScrambled)->Unit(benchmark::kMillisecond);

void CorrectedWordRangesScrambled(benchmark::State& state) {
    const auto p = scrambled(4000);
    for (auto _ : state) benchmark::DoNotOptimize(SuggestionEngine::correctedWordRanges(p.typed, p.corrected));
}
BENCHMARK(CorrectedWordRangesScrambled)->Unit(benchmark::kMillisecond);

// Growth with the paragraph: the tables are quadratic in the word count, the per-pair work is not.
void ParagraphDiffBySize(benchmark::State& state) {
    const auto p = prose(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(SuggestionEngine::paragraphDiff(p.typed, p.corrected, 0));
}
BENCHMARK(ParagraphDiffBySize)->Apply(benchsupport::sizes<500, 1000, 2000, 4000>)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
