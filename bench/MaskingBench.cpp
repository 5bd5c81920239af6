// Masking sits on the road of every request: the fields of a request (up to six, up to 1,800
// characters) are masked in one model pass before anything is sent. These benchmarks time one such
// call on the small test model (the cost around the model: words, tokens, windows, spans) and on a
// model of the size and depth of the real one (random weights: the figure is the runtime cost),
// with the peak resident memory of loading and masking, measured in a process of its own for each
// model so that the figure does not depend on what ran before, the first call of a cold filter
// (load included) and the first call after the filter's warm-up set against a steady one. The same
// masking is also timed against bare runtime runs of the very windows the filter builds, with the
// same session settings, in turns in one process: the cost of everything around the model. The
// benchmark model's tokenizer, and one with a real-size vocabulary (128,000 pieces), time the load
// the first masking call after launch pays.
//
//   MaskingBench --write-large-tokenizer=<folder> --write-words=<file>  writes that tokenizer's
//   files and the request's words (one a line) and exits, and
//   MaskingBench --encode-words=<tokenizer folder> <words file>  prints each word's ids on a line,
//   for comparisons with other tokenizer implementations (scripts/tokenizer_speed_reference.py).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "bench/Smoke.hpp"
#include "masking/PrivacyFilter.hpp"
#include "masking/Tokenizer.hpp"
#include "third_party/onnxruntime/include/onnxruntime_c_api.h"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/Runners.hpp"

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

// The words of a request, each tokenized on its own as the masker does it.
std::vector<std::string> requestWords() {
    std::vector<std::string> words;
    for (const auto& field : requestFields())
        for (const auto& w : PrivacyFilter::splitWords(field)) words.push_back(w.text);
    return words;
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
    // The caller's runner, as the engine's executor is in the app.
    static const auto replyRunner = std::make_shared<platform::SerialExecutor>("bench.reply");
    std::promise<std::optional<PrivacyFilter::MaskedFields>> done;
    // A limit no run reaches: the benchmark times the pass, the production limit is applied elsewhere.
    filter.maskFields(fields, platform::Seconds(600), replyRunner,
                      [&](auto result) { done.set_value(std::move(result)); });
    return done.get_future().get();
}

std::shared_ptr<PrivacyFilter> makeFilter(const std::filesystem::path& folder, Hushmark::MaskerLogging logging,
                                          std::shared_ptr<platform::TaskRunner> executor = nullptr) {
    PrivacyFilter::Options options;
    options.executor = std::move(executor);
    return PrivacyFilter::make("Tova", "Quill", Hushmark::MaskerConfig::defaultConfig(), Hushmark::ModelPin::current(),
                               std::move(logging), std::nullopt, folder, options);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Run in a child process: load the model, mask once, print the peak resident memory in MiB.
int reportPeakMemory(const std::string& model) {
    resetPeakMemory();
    auto filter = makeFilter(modelRoot / model, Hushmark::MaskerLogging::silent());
    if (!maskOnce(*filter, requestFields())) return 1;
    std::printf("%.1f\n", peakMemoryMiB());
    return 0;
}

// The peak resident memory of loading `model` and masking once, in a fresh process.
std::optional<double> peakMemoryOfOwnProcess(const std::string& model) {
    const auto out = std::filesystem::temp_directory_path() / ("masking-bench-peak-" + std::to_string(::getpid()));
    platform::Process::SpawnOptions options;
    options.discardOutput = false;
    options.outputFile = out;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    auto status = platform::Process::run(self, {self.string(), "--peak-memory-of=" + model}, options);
    auto text = platform::Files::read(out);
    std::error_code ec;
    std::filesystem::remove(out, ec);
    if (!status || *status != 0 || !text) return std::nullopt;
    return std::strtod(text->c_str(), nullptr);
}

// What is wrong with a masking of `fields`, if anything: six fields back, each restored to its own
// text, and, with the test model (whose entities are known), every e-mail address, phone number and
// IP address of the fields masked (the masking's labels take no person names). The benchmark
// model's random weights mark spans of their own choice.
std::string maskingFault(const std::vector<std::string>& fields, const std::optional<PrivacyFilter::MaskedFields>& result,
                         const std::string& model) {
    if (!result) return "masking failed";
    if (result->masked.size() != fields.size()) return std::to_string(result->masked.size()) + " fields came back for 6";
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (PrivacyFilter::restore(result->masked[i], result->restore) != fields[i])
            return "field " + std::to_string(i + 1) + " does not restore to its text";
    if (model != "gliner-test") return {};
    if (result->restore.empty()) return "nothing was masked";
    for (const std::string value : {"tova.quill@example.com", "ops@example.org", "555-014-2368",
                                    "10.0.0.12"})
        for (const auto& masked : result->masked)
            if (masked.find(value) != std::string::npos) return "\"" + value + "\" was not masked";
    return {};
}

void MaskSixFields(benchmark::State& state, const std::string& model) {
    const auto folder = modelRoot / model;
    const auto fields = requestFields();
    // A figure only, and a whole load and masking of its own: not in a smoke run.
    const auto peak = benchsupport::smokeRun() ? std::nullopt : peakMemoryOfOwnProcess(model);
    std::size_t tokens = 0;
    if (auto tokenizer = Hushmark::Tokenizer::load(folder)) {
        for (const auto& w : requestWords()) tokens += tokenizer->encode(w).value().size();
    }
    auto windows = std::make_shared<std::size_t>(0);
    Hushmark::MaskerLogging logging{Hushmark::MaskerLogging::packageSubsystem, [windows](const std::string& line) {
                                        if (line.starts_with("privacy: window ")) ++*windows;
                                    }};
    // Cold: the first call pays for the load and the runtime's first run. A figure only, and a
    // whole load of its own: not in a smoke run.
    double coldFirstCall = 0;
    if (!benchsupport::smokeRun()) {
        auto cold = makeFilter(folder, Hushmark::MaskerLogging::silent());
        const auto start = std::chrono::steady_clock::now();
        if (!maskOnce(*cold, fields)) {
            state.SkipWithError("masking failed (model missing, or the text over the token budget)");
            return;
        }
        coldFirstCall = secondsSince(start);
    }
    // As in the app: the filter warms up when it is built, and the first request comes after that.
    auto executor = std::make_shared<platform::SerialExecutor>("bench.privacy-filter");
    auto filter = makeFilter(folder, logging, executor);
    filter->warmUp();
    std::promise<void> warmed;
    executor->post([&warmed] { warmed.set_value(); });
    warmed.get_future().wait();
    const auto firstStart = std::chrono::steady_clock::now();
    if (!maskOnce(*filter, fields)) {
        state.SkipWithError("masking failed");
        return;
    }
    const double firstAfterWarmUp = secondsSince(firstStart);
    *windows = 0;
    std::size_t calls = 0;
    double steadyTotal = 0;
    std::optional<PrivacyFilter::MaskedFields> last;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = maskOnce(*filter, fields);
        steadyTotal += secondsSince(start);
        if (!result) {
            state.SkipWithError("masking failed");
            return;
        }
        benchmark::DoNotOptimize(result);
        last = std::move(result);
        ++calls;
    }
    if (const std::string fault = maskingFault(fields, last, model); !fault.empty()) return state.SkipWithError(fault.c_str());
    state.counters["masked_values"] = static_cast<double>(last->restore.size());
    if (!benchsupport::smokeRun()) state.counters["cold_first_call_s"] = coldFirstCall;
    state.counters["first_after_warmup_s"] = firstAfterWarmUp;
    // The first request after the warm-up against a steady one of the same size (goal: at most 1.2).
    if (calls) state.counters["first_after_warmup_x"] = firstAfterWarmUp / (steadyTotal / double(calls));
    if (peak) state.counters["peak_MiB"] = *peak;
    state.counters["text_tokens"] = double(tokens);
    state.counters["windows"] = calls ? double(*windows) / double(calls) : 0;
    state.counters["chars"] = 1800;
}


// The model inputs of every window of a request, built as the filter builds them (the joined
// fields, one word at a time, the label prompt, the same window plan and span grid), for running the
// model without the filter around it.
struct BareWindow {
    std::vector<std::int64_t> inputIds, attention, wordsMask, textLength, spanIdx, spanMask;
    std::int64_t words = 0;
};

std::optional<std::vector<BareWindow>> bareWindows(const std::filesystem::path& folder,
                                                   const std::vector<std::string>& fields) {
    auto tokenizer = Hushmark::Tokenizer::load(folder);
    if (!tokenizer) return std::nullopt;
    const auto& pin = Hushmark::ModelPin::current();
    std::vector<std::vector<std::int64_t>> labels;
    std::int64_t preamble = 3;
    for (const auto& label : Hushmark::MaskerConfig::defaultConfig().labels) {
        labels.push_back(tokenizer->encode(label).value());
        preamble += 1 + std::int64_t(labels.back().size());
    }
    const auto words = PrivacyFilter::splitWords(PrivacyFilter::joinForMasking(fields));
    std::vector<std::vector<std::int64_t>> tokens;
    std::vector<std::int64_t> counts;
    for (const auto& w : words) {
        tokens.push_back(tokenizer->encode(PrivacyFilter::isEmojiOnly(w.text) ? std::string_view("-") : w.text).value());
        counts.push_back(std::int64_t(tokens.back().size()));
    }
    const auto ranges = PrivacyFilter::planWindowRanges(counts, pin.maxSequenceLength - preamble, pin.maxWidth);
    if (!ranges) return std::nullopt;
    std::vector<BareWindow> windows;
    for (const auto& range : *ranges) {
        BareWindow w;
        auto push = [&](std::int64_t id, std::int64_t word) {
            w.inputIds.push_back(id);
            w.wordsMask.push_back(word);
        };
        push(PrivacyFilter::clsTokenId, 0);
        for (const auto& label : labels) {
            push(PrivacyFilter::entTokenId, 0);
            for (auto id : label) push(id, 0);
        }
        push(PrivacyFilter::entSepTokenId, 0);
        for (std::size_t i = range.first; i <= range.last; ++i)
            for (std::size_t t = 0; t < tokens[i].size(); ++t)
                push(tokens[i][t], t == 0 ? std::int64_t(i - range.first) + 1 : 0);
        push(PrivacyFilter::sepTokenId, 0);
        w.words = std::int64_t(range.last - range.first + 1);
        w.attention.assign(w.inputIds.size(), 1);
        w.textLength = {w.words};
        std::tie(w.spanIdx, w.spanMask) = PrivacyFilter::generateSpans(w.words, pin.maxWidth);
        windows.push_back(std::move(w));
    }
    return windows;
}

// The runtime's C interface, found in the running process: the masking library links the runtime,
// and the benchmark, which may be linked against a shared copy of the project's libraries, names
// none of its symbols. None when the runtime is not loaded.
const OrtApi* runtimeApi() {
    static const OrtApi* api = []() -> const OrtApi* {
        using GetApiBase = const OrtApiBase* (*)();
        auto get = reinterpret_cast<GetApiBase>(::dlsym(RTLD_DEFAULT, "OrtGetApiBase"));
        return get ? get()->GetApi(ORT_API_VERSION) : nullptr;
    }();
    return api;
}

// The model alone: a session made as the filter makes its own (two threads within an operation,
// the runtime's defaults otherwise), run once per window.
class BareRuntime {
public:
    explicit BareRuntime(const std::filesystem::path& folder) : api_(runtimeApi()) {
        if (!api_) throw std::runtime_error("the runtime is not loaded");
        check(api_->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "MaskingBench", &env_));
        OrtSessionOptions* options = nullptr;
        check(api_->CreateSessionOptions(&options));
        OrtStatus* status = api_->SetIntraOpNumThreads(options, 2);
        if (!status) status = api_->CreateSession(env_, (folder / "model.onnx").c_str(), options, &session_);
        api_->ReleaseSessionOptions(options);
        check(status);
        check(api_->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory_));
    }
    ~BareRuntime() {
        if (memory_) api_->ReleaseMemoryInfo(memory_);
        if (session_) api_->ReleaseSession(session_);
        if (env_) api_->ReleaseEnv(env_);
    }
    BareRuntime(const BareRuntime&) = delete;
    BareRuntime& operator=(const BareRuntime&) = delete;

    // The sum of the logits, so that the output is read as the filter reads it.
    float run(std::vector<BareWindow>& windows) {
        static constexpr const char* inputNames[] = {"input_ids",    "attention_mask", "words_mask",
                                                     "text_lengths", "span_idx",       "span_mask_int64"};
        static constexpr const char* outputNames[] = {"logits"};
        const std::int64_t W = Hushmark::ModelPin::current().maxWidth;
        float sum = 0;
        for (auto& w : windows) {
            const auto L = std::int64_t(w.inputIds.size());
            const std::array<std::int64_t, 2> tokenShape{1, L}, lengthShape{1, 1}, maskShape{1, w.words * W};
            const std::array<std::int64_t, 3> spanShape{1, w.words * W, 2};
            std::array<OrtValue*, 6> values{};
            OrtValue* logits = nullptr;
            auto release = [&] {
                for (OrtValue* v : values)
                    if (v) api_->ReleaseValue(v);
                if (logits) api_->ReleaseValue(logits);
            };
            try {
                tensor(w.inputIds, tokenShape.data(), 2, values[0]);
                tensor(w.attention, tokenShape.data(), 2, values[1]);
                tensor(w.wordsMask, tokenShape.data(), 2, values[2]);
                tensor(w.textLength, lengthShape.data(), 2, values[3]);
                tensor(w.spanIdx, spanShape.data(), 3, values[4]);
                tensor(w.spanMask, maskShape.data(), 2, values[5]);
                check(api_->Run(session_, nullptr, inputNames, values.data(), values.size(), outputNames, 1, &logits));
                float* data = nullptr;
                check(api_->GetTensorMutableData(logits, reinterpret_cast<void**>(&data)));
                OrtTensorTypeAndShapeInfo* info = nullptr;
                check(api_->GetTensorTypeAndShape(logits, &info));
                std::size_t count = 0;
                OrtStatus* status = api_->GetTensorShapeElementCount(info, &count);
                api_->ReleaseTensorTypeAndShapeInfo(info);
                check(status);
                for (std::size_t i = 0; i < count; ++i) sum += data[i];
            } catch (...) {
                release();
                throw;
            }
            release();
        }
        return sum;
    }

private:
    void check(OrtStatus* status) const {
        if (!status) return;
        std::string message = api_->GetErrorMessage(status);
        api_->ReleaseStatus(status);
        throw std::runtime_error(message);
    }
    void tensor(std::vector<std::int64_t>& data, const std::int64_t* shape, std::size_t rank, OrtValue*& out) const {
        check(api_->CreateTensorWithDataAsOrtValue(memory_, data.data(), data.size() * sizeof(std::int64_t), shape, rank,
                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &out));
    }

    const OrtApi* api_;
    OrtEnv* env_ = nullptr;
    OrtSession* session_ = nullptr;
    OrtMemoryInfo* memory_ = nullptr;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The filter's masking of a request against the bare model runs of the same windows, in turns in
// one process (which goes first alternates), so that the machine's load falls on both alike. The
// iteration time is the filter's; the counters give both medians and their ratio.
void MaskAgainstBareRuntime(benchmark::State& state, const std::string& model) {
    const auto folder = modelRoot / model;
    const auto fields = requestFields();
    auto windows = bareWindows(folder, fields);
    if (!windows) {
        state.SkipWithError("cannot build the windows (model missing?)");
        return;
    }
    // The filter's own account of its model inputs (words and tokens of each window) must match the
    // bare runs', or the two would not do the same model work.
    {
        auto seen = std::make_shared<std::vector<std::string>>();
        Hushmark::MaskerLogging logging{Hushmark::MaskerLogging::packageSubsystem, [seen](const std::string& line) {
                                            if (!line.starts_with("privacy: window ")) return;
                                            seen->push_back(line.substr(line.rfind(" words=") + 1));
                                        }};
        auto checking = makeFilter(folder, logging);
        if (!maskOnce(*checking, fields)) {
            state.SkipWithError("masking failed");
            return;
        }
        std::vector<std::string> expected;
        for (const auto& w : *windows)
            expected.push_back("words=" + std::to_string(w.words) + " seq=" + std::to_string(w.inputIds.size()));
        if (*seen != expected) {
            state.SkipWithError("the bare runs' windows differ from the filter's");
            return;
        }
    }
    std::optional<BareRuntime> bare;
    try {
        bare.emplace(folder);
        // Both sides have run every window once before the timed turns.
        bare->run(*windows);
    } catch (const std::exception& e) {
        state.SkipWithError(("the bare runtime run failed: " + std::string(e.what())).c_str());
        return;
    }
    auto executor = std::make_shared<platform::SerialExecutor>("bench.privacy-filter");
    auto filter = makeFilter(folder, Hushmark::MaskerLogging::silent(), executor);
    filter->warmUp();
    if (!maskOnce(*filter, fields)) {
        state.SkipWithError("masking failed");
        return;
    }
    std::vector<double> ours, bareTimes, ratios;
    bool bareFirst = false;
    for (auto _ : state) {
        double oursSeconds = 0, bareSeconds = 0;
        auto timeBare = [&] {
            const auto start = std::chrono::steady_clock::now();
            try {
                benchmark::DoNotOptimize(bare->run(*windows));
            } catch (const std::exception&) {
                return false;
            }
            bareSeconds = secondsSince(start);
            return true;
        };
        auto timeOurs = [&] {
            const auto start = std::chrono::steady_clock::now();
            auto result = maskOnce(*filter, fields);
            oursSeconds = secondsSince(start);
            return result.has_value();
        };
        bareFirst = !bareFirst;
        bool ran = !bareFirst || timeBare();
        const bool masked = timeOurs();
        ran = ran && (bareFirst || timeBare());
        if (!masked || !ran) {
            state.SkipWithError(masked ? "the bare runtime run failed" : "masking failed");
            return;
        }
        state.SetIterationTime(oursSeconds);
        ours.push_back(oursSeconds * 1e3);
        bareTimes.push_back(bareSeconds * 1e3);
        ratios.push_back(oursSeconds / bareSeconds);
    }
    state.counters["ours_ms"] = median(ours);
    state.counters["bare_ms"] = median(bareTimes);
    state.counters["ours_over_bare"] = median(ratios);
    state.counters["windows"] = double(windows->size());
}

// The benchmark tokenizer's files with its vocabulary grown to `pieces` by made-up words, scored
// below every real piece: the size of the real model's vocabulary.
bool writeLargeTokenizer(const std::filesystem::path& folder, std::size_t pieces) {
    const auto source = modelRoot / "gliner-bench";
    auto data = platform::Files::read(source / "tokenizer.json");
    auto config = platform::Files::read(source / "tokenizer_config.json");
    if (!data || !config) return false;
    auto document = nlohmann::json::parse(*data, nullptr, false);
    if (document.is_discarded()) return false;
    auto& vocab = document["model"]["vocab"];
    std::set<std::string> seen;
    double lowest = 0;
    for (const auto& entry : vocab) {
        seen.insert(entry[0].get<std::string>());
        lowest = std::min(lowest, entry[1].get<double>());
    }
    std::mt19937 random(20260901);
    std::uniform_int_distribution<int> length(2, 9), letter(0, 25), prefixed(0, 3);
    while (vocab.size() < pieces) {
        std::string piece = prefixed(random) ? "\u2581" : "";
        for (int i = length(random); i > 0; --i) piece += char('a' + letter(random));
        if (!seen.insert(piece).second) continue;
        vocab.push_back(nlohmann::json::array({piece, lowest - 1.0 - double(vocab.size()) * 1e-5}));
    }
    std::filesystem::create_directories(folder);
    return platform::Files::writeAtomically(folder / "tokenizer.json", document.dump()).has_value() &&
           platform::Files::writeAtomically(folder / "tokenizer_config.json", *config).has_value();
}

// Encodes every word of a request with the tokenizer in `folder` (the CPU time per word is the
// figure to compare).
void timeTokenizing(benchmark::State& state, const std::filesystem::path& folder) {
    auto tokenizer = Hushmark::Tokenizer::load(folder);
    if (!tokenizer) {
        state.SkipWithError("tokenizer missing");
        return;
    }
    const auto words = requestWords();
    std::size_t unencoded = 0;
    for (auto _ : state) {
        unencoded = 0;
        for (const auto& w : words) {
            auto ids = tokenizer->encode(w);
            unencoded += !ids || ids->empty();
            benchmark::DoNotOptimize(ids);
        }
    }
    state.counters["words"] = double(words.size());
    if (unencoded > 0) state.SkipWithError("words of the request did not encode");
}

void TokenizeSixFields(benchmark::State& state) { timeTokenizing(state, modelRoot / "gliner-bench"); }

std::filesystem::path largeTokenizerFolder() {
    return std::filesystem::temp_directory_path() / ("masking-bench-tokenizer-" + std::to_string(::getpid()));
}

// A tokenizer of 128,000 pieces, written once for the process on first use and removed at its end.
struct LargeTokenizer {
    std::filesystem::path folder = largeTokenizerFolder();
    bool written = writeLargeTokenizer(folder, 128'000);
    ~LargeTokenizer() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// Runs `time` over the tokenizer of 128,000 pieces.
template <typename Time>
void withLargeTokenizer(benchmark::State& state, Time time) {
    static const LargeTokenizer large;
    if (!large.written) {
        state.SkipWithError("cannot write the large tokenizer");
        return;
    }
    time(state, large.folder);
}

void TokenizeSixFields128k(benchmark::State& state) { withLargeTokenizer(state, timeTokenizing); }

// Prints the ids of each word of `wordsFile` (one a line) on a line of its own.
int printIds(const std::filesystem::path& folder, const std::filesystem::path& wordsFile) {
    auto tokenizer = Hushmark::Tokenizer::load(folder);
    std::ifstream in(wordsFile);
    if (!tokenizer || !in) return 1;
    for (std::string word; std::getline(in, word);) {
        auto ids = tokenizer->encode(word);
        if (!ids) return 1;
        for (std::size_t i = 0; i < ids->size(); ++i) std::printf(i ? " %lld" : "%lld", static_cast<long long>((*ids)[i]));
        std::printf("\n");
    }
    return 0;
}

// Loads the tokenizer in `folder` (both files read and parsed, the pipeline built) once per iteration.
void timeLoading(benchmark::State& state, const std::filesystem::path& folder) {
    std::size_t size = 0;
    double total = 0;
    std::size_t loads = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto tokenizer = Hushmark::Tokenizer::load(folder);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++loads;
        if (!tokenizer) {
            state.SkipWithError("the tokenizer does not load");
            break;
        }
        size = tokenizer->vocabularySize();
    }
    state.counters["pieces"] = double(size);
    state.counters["load_ms"] = loads ? total / double(loads) : 0;
}

// The benchmark model's own tokenizer (a vocabulary of some thousands of pieces and the full
// character map): the load the first masking call pays with a small vocabulary.
void LoadTokenizer(benchmark::State& state) { timeLoading(state, modelRoot / "gliner-bench"); }

void LoadTokenizer128k(benchmark::State& state) { withLargeTokenizer(state, timeLoading); }

}  // namespace

BENCHMARK_CAPTURE(MaskSixFields, test_model, std::string("gliner-test"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(MaskSixFields, deberta_small_size, std::string("gliner-bench"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(benchsupport::minSeconds<5>);
BENCHMARK_CAPTURE(MaskAgainstBareRuntime, deberta_small_size, std::string("gliner-bench"))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Apply(benchsupport::minSeconds<5>);
BENCHMARK(TokenizeSixFields)->Unit(benchmark::kMicrosecond);
BENCHMARK(TokenizeSixFields128k)->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadTokenizer)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(benchsupport::minSeconds<2>);
BENCHMARK(LoadTokenizer128k)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(benchsupport::minSeconds<3>);

int main(int argc, char** argv) {
    bool wrote = false;
    for (int i = 1; i < argc; ++i) {
        constexpr std::string_view peak = "--peak-memory-of=", write = "--write-large-tokenizer=",
                                   words = "--write-words=", encode = "--encode-words=";
        const std::string_view arg = argv[i];
        if (arg.starts_with(peak)) return reportPeakMemory(argv[i] + peak.size());
        if (arg.starts_with(encode)) return i + 1 < argc ? printIds(argv[i] + encode.size(), argv[i + 1]) : 1;
        if (arg.starts_with(write)) {
            if (!writeLargeTokenizer(argv[i] + write.size(), 128'000)) return 1;
            wrote = true;
        } else if (arg.starts_with(words)) {
            std::ofstream out(argv[i] + words.size());
            for (const auto& w : requestWords()) out << w << '\n';
            if (!out) return 1;
            wrote = true;
        }
    }
    if (wrote) return 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
