// Masking sits on the road of every request: the fields of a request (up to six, up to 1,800
// characters) are masked in one model pass before anything is sent. These benchmarks time one such
// call on the small test model (the cost around the model: words, tokens, windows, spans) and on a
// model of the size and depth of the real one (random weights: the figure is the runtime cost),
// with the peak resident memory of loading and masking.
#include <benchmark/benchmark.h>

#include <fstream>
#include <future>
#include <sstream>

#include "masking/PrivacyFilter.hpp"
#include "masking/Tokenizer.hpp"

using Hushmark::PrivacyFilter;

namespace {

const std::filesystem::path modelRoot = std::filesystem::path(MARLOW_GENERATED_DIR) / "bench-models";

// Six fields of 300 characters each: a conversation with names, addresses and numbers in it.
std::vector<std::string> requestFields() {
    const std::vector<std::string> sentences = {
        "The team sent the report yesterday, and Tova Quill replied before lunch. ",
        "Please write to tova.quill@example.com or call 555-014-2368 after the call. ",
        "Our client reviewed the contract on Monday morning and signed two letters. ",
        "The server at 10.0.0.12 answered, so Jordan Reyes forwarded the budget. ",
        "My neighbour printed three photos in March 2024 with 12 pages attached. ",
        "Everyone here approved the final draft; ops@example.org has a copy now. ",
    };
    std::vector<std::string> fields;
    for (std::size_t f = 0; f < 6; ++f) {
        std::string field;
        for (std::size_t i = 0; field.size() < 300; ++i) field += sentences[(f + i) % sentences.size()];
        field.resize(300);
        fields.push_back(field);
    }
    return fields;
}

// Peak resident memory (VmHWM) in MiB since the last reset.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peakMemoryMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("VmHWM:")) continue;
        std::istringstream in(line.substr(6));
        double kB = 0;
        in >> kB;
        return kB / 1024.0;
    }
    return 0;
}

std::optional<PrivacyFilter::MaskedFields> maskOnce(PrivacyFilter& filter, const std::vector<std::string>& fields) {
    std::promise<std::optional<PrivacyFilter::MaskedFields>> done;
    // A limit no run reaches: the benchmark times the pass, the production limit is applied elsewhere.
    filter.maskFields(fields, platform::Seconds(600), [&](auto result) { done.set_value(std::move(result)); });
    return done.get_future().get();
}

void MaskSixFields(benchmark::State& state, const std::string& model) {
    const auto folder = modelRoot / model;
    const auto fields = requestFields();
    std::size_t tokens = 0;
    if (auto tokenizer = Hushmark::Tokenizer::load(folder)) {
        for (const auto& field : fields)
            for (const auto& w : PrivacyFilter::splitWords(field)) tokens += tokenizer->encode(w.text).value().size();
    }
    auto windows = std::make_shared<std::size_t>(0);
    Hushmark::MaskerLogging logging{Hushmark::MaskerLogging::packageSubsystem, [windows](const std::string& line) {
                                        if (line.starts_with("privacy: window ")) ++*windows;
                                    }};
    resetPeakMemory();
    auto filter = PrivacyFilter::make("Tova", "Quill", Hushmark::MaskerConfig::defaultConfig(), Hushmark::ModelPin::current(),
                                      logging, std::nullopt, folder);
    const auto loadStart = std::chrono::steady_clock::now();
    if (!maskOnce(*filter, fields)) {
        state.SkipWithError("masking failed (model missing, or the text over the token budget)");
        return;
    }
    const double firstCall = std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
    *windows = 0;
    std::size_t calls = 0;
    for (auto _ : state) {
        auto result = maskOnce(*filter, fields);
        if (!result) {
            state.SkipWithError("masking failed");
            return;
        }
        benchmark::DoNotOptimize(result);
        ++calls;
    }
    state.counters["first_call_s"] = firstCall;
    state.counters["peak_MiB"] = peakMemoryMiB();
    state.counters["text_tokens"] = double(tokens);
    state.counters["windows"] = calls ? double(*windows) / double(calls) : 0;
    state.counters["chars"] = 1800;
}

void TokenizeSixFields(benchmark::State& state) {
    auto tokenizer = Hushmark::Tokenizer::load(modelRoot / "gliner-bench");
    if (!tokenizer) {
        state.SkipWithError("tokenizer missing");
        return;
    }
    std::vector<std::string> words;
    for (const auto& field : requestFields())
        for (const auto& w : PrivacyFilter::splitWords(field)) words.push_back(w.text);
    for (auto _ : state)
        for (const auto& w : words) benchmark::DoNotOptimize(tokenizer->encode(w));
    state.counters["words"] = double(words.size());
}

}  // namespace

BENCHMARK_CAPTURE(MaskSixFields, test_model, std::string("gliner-test"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(MaskSixFields, deberta_small_size, std::string("gliner-bench"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);
BENCHMARK(TokenizeSixFields)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
