// The client-side work of one completion request whose masked input fills the 1,800-character
// budget: preparing the context (trim, markers, sender emoji, emoji shortcodes, the token budget),
// the privacy gate on a masking model of the real one's size and depth (random weights), putting
// the masked values back and cleaning the reply up. The loopback proxy answers at once; its round
// trip is timed apart. The gate's time is also given as a share of its 4.0 s limit: at 1 or more
// every such request is dropped as privacy-unavailable. The end-to-end run reports the peak
// resident memory of the process.
#include <benchmark/benchmark.h>

#include "bench/QuietMain.hpp"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "MarlowCore/engine/EmojiShortcodes.hpp"
#include "MarlowCore/engine/LLMProxy.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/engine/SuggestionRequest.hpp"
#include "bench/Smoke.hpp"
#include "masking/PrivacyFilter.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Runners.hpp"
#include "tests/support/LoopbackServer.hpp"

using marlow::engine::CompletionQuery;
using marlow::engine::CompletionResult;
using marlow::engine::LLMProxy;
using marlow::engine::SuggestionEngine;
using marlow::engine::SuggestionRequest;
namespace Text = platform::Text;

namespace {

const std::filesystem::path modelFolder =
    std::filesystem::path(MARLOW_GENERATED_DIR) / "bench-models" / "gliner-bench";

// A transcript of about 1,700 characters with names, addresses and numbers, and its markers.
std::string conversation() {
    const std::vector<std::string> turns = {
        "Jordan Reyes|The team sent the report yesterday and Tova replied before lunch :tada:",
        "[USER]|Please write to tova.quill@example.com or call 555-014-2368 after the call",
        "Mila 🌷|Our client reviewed the contract on Monday morning and signed two letters",
        "Jordan Reyes|The server at 10.0.0.12 answered, so I forwarded the budget :thumbsup:",
        "Mila 🌷|My neighbour printed three photos in March 2024 with 12 pages attached",
    };
    std::string context = "SENDER|MESSAGE";
    for (std::size_t i = 0; Text::graphemeCount(context) < 1650; ++i) context += "\n" + turns[i % turns.size()];
    return context + "\nIS_GROUP|true";
}
const std::string draft = "Thanks everyone, I will check the numbers with ";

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

// An engine whose executor is a main queue the benchmark pumps, with the full-size model.
struct Road {
    testsupport::LoopbackServer server;
    std::shared_ptr<platform::MainQueue> main = std::make_shared<platform::MainQueue>();
    std::shared_ptr<platform::HttpSession> http = std::make_shared<platform::HttpSession>();
    std::shared_ptr<SuggestionEngine> engine;

    Road() {
        // Neither a development environment (no text-bearing log) nor production (no caches).
        ::setenv("ENV", "bench", 1);
        server.reply("POST", "/llm/suggestions",
                     testsupport::LoopbackServer::Reply(
                         200, R"({"suggestionId":"b","choices":[{"message":{"content":"Jordan tomorrow — thanks!"}}]})"));
        auto mainQueue = main;
        LLMProxy proxy(*platform::URL::parse(server.url()), [mainQueue](bool, LLMProxy::TokenCallback done) {
            mainQueue->post([done = std::move(done)] { done(std::string("tok")); });
        });
        SuggestionEngine::Dependencies d;
        d.executor = main;
        d.systemFullName = [] { return std::string("Tova Quill"); };
        d.makeMasker = [](std::string first, std::string last) {
            return Hushmark::PrivacyFilter::make(std::move(first), std::move(last),
                                                 Hushmark::MaskerConfig::defaultConfig(), Hushmark::ModelPin::current(),
                                                 Hushmark::MaskerLogging::silent(), std::string("SENDER|MESSAGE"),
                                                 modelFolder);
        };
        engine = SuggestionEngine::make(http, proxy, d);
    }

    template <class T, class Start>
    std::optional<T> run(Start start) {
        std::optional<T> out;
        main->post([&] { start([&](T value) { out = std::move(value); }); });
        testsupport::pumpUntil(*main, [&] { return out.has_value(); }, 1'000'000);
        return out;
    }

    SuggestionRequest request() {
        SuggestionRequest r = SuggestionRequest::completion(draft, conversation(), "Slack", "English", "Tova Quill",
                                                            std::nullopt);
        return r;
    }
};

// Made on first use and ended by main rather than by the exit handlers, so that the engine, its
// masker's ONNX Runtime session and the loopback server end while everything they use is there.
std::unique_ptr<Road>& roadSlot() {
    static std::unique_ptr<Road> instance;
    return instance;
}

Road& road() {
    auto& slot = roadSlot();
    if (!slot) slot = std::make_unique<Road>();
    return *slot;
}

// The engine's own preparation of the request, on its executor: everything before the privacy
// gate (context markers, language, paragraph, budget, clean-up, user, cache key, the request).
void Prepare(benchmark::State& state) {
    auto& r = road();
    const CompletionQuery query{draft, conversation(), "Slack", std::string("com.tinyspeck.slackmacgap"), std::nullopt,
                                std::nullopt, true};
    bool finished = false;
    r.main->post([&] {
        for (auto _ : state) {
            const auto plan = r.engine->planCompletion(query);
            if (plan.early) {
                state.SkipWithError("the engine would not send the request");
                break;
            }
            benchmark::DoNotOptimize(r.engine->completionRequest(query, plan));
        }
        finished = true;
    });
    testsupport::pumpUntil(*r.main, [&] { return finished; }, 1'000'000);
    state.counters["context_chars"] = double(Text::graphemeCount(conversation()));
}

void PrivacyGate(benchmark::State& state) {
    auto& r = road();
    // The first pass loads the model; it is not timed.
    if (!r.run<std::optional<SuggestionEngine::MaskedRequest>>(
             [&](auto done) { r.engine->maskPieces(r.request(), {}, done); })
             .value_or(std::nullopt)) {
        state.SkipWithError("masking failed (is the full-size model generated?)");
        return;
    }
    double total = 0;
    std::size_t masked = 0;
    const auto request = r.request();
    const std::size_t inputChars =
        Text::graphemeCount(request.context.value_or("")) + Text::graphemeCount(request.draft.value_or(""));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto out = r.run<std::optional<SuggestionEngine::MaskedRequest>>(
            [&](auto done) { r.engine->maskPieces(r.request(), {}, done); });
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (out && *out) masked = (*out)->second.size();
    }
    const double mean = state.iterations() ? total / double(state.iterations()) : 0;
    state.counters["share_of_4s_limit"] = mean / SuggestionEngine::maskTimeoutSeconds;
    state.counters["masked_items"] = double(masked);
    state.counters["input_chars"] = double(inputChars);
}

void ProxyRoundTrip(benchmark::State& state) {
    auto& r = road();
    marlow::engine::ProxyCallEnvironment env{r.http.get(), r.main, platform::Clock::system()};
    LLMProxy proxy(*platform::URL::parse(r.server.url()), [&](bool, LLMProxy::TokenCallback done) {
        r.main->post([done = std::move(done)] { done(std::string("tok")); });
    });
    for (auto _ : state) {
        auto out = r.run<std::optional<marlow::engine::ProxySuggestion>>([&](auto done) {
            SuggestionEngine::suggestionResponseViaProxy(r.request(), proxy, env, {}, done);
        });
        benchmark::DoNotOptimize(out);
    }
}

void RestoreAndCleanUp(benchmark::State& state) {
    const Hushmark::RestoreMap restore{{"[PERSON_1]", "Jordan Reyes"}, {"[EMAIL_ADDRESS_1]", "tova.quill@example.com"}};
    const std::string reply = "[PERSON_1] tomorrow — and mail [EMAIL_ADDRESS_1] :tada:";
    const std::string context = conversation();
    for (auto _ : state) {
        std::string text = marlow::engine::EmojiShortcodes::restore(Hushmark::PrivacyFilter::restore(reply, restore));
        text = SuggestionEngine::stripReasoningTokens(text);
        text = Text::replacingOccurrences(text, " — ", ", ");
        const auto ghost = SuggestionEngine::continuationTail(draft, text);
        benchmark::DoNotOptimize(SuggestionEngine::ghostFabricatesNumber(ghost, context));
        benchmark::DoNotOptimize(SuggestionEngine::responseRestatesDraft(draft, text));
    }
}

void CompleteEndToEnd(benchmark::State& state) {
    auto& r = road();
    CompletionQuery query{draft, conversation(), "Slack", std::string("com.tinyspeck.slackmacgap"), std::nullopt,
                          std::nullopt, true};
    for (auto _ : state) {
        auto out = r.run<CompletionResult>([&](auto done) { r.engine->complete(query, {}, r.main, done); });
        if (!out || !out->modelQueried) {
            state.SkipWithError("the request was not sent");
            return;
        }
    }
    state.counters["peak_MiB"] = peakMemoryMiB();
}

}  // namespace

BENCHMARK(Prepare)->Unit(benchmark::kMicrosecond);
BENCHMARK(PrivacyGate)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(benchsupport::minSeconds<3>);
BENCHMARK(ProxyRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RestoreAndCleanUp)->Unit(benchmark::kMicrosecond);
BENCHMARK(CompleteEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(benchsupport::minSeconds<3>);

// The engine logs every request; the figures are easier to read without those lines.
int main(int argc, char** argv) {
    const int status = benchsupport::runWithoutLogLines(argc, argv);
    // The engine and its masker end first; then every worker finishes what it runs (a warm-up
    // that a short run left loading the model), so no inference meets the exit handlers.
    roadSlot().reset();
    if (!platform::SerialExecutor::stopAll(platform::Seconds(120))) {
        std::fprintf(stderr, "background work still running two minutes after the last case\n");
        return status ? status : 1;
    }
    return status;
}
