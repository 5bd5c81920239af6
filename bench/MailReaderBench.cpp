// The mail readers run on the accessibility read of every context request. A quoted history is
// scanned a bounded number of times, so twice the history should take about twice the time: the
// history cases also time the history of half the size, call by call between the timed ones, and
// report the ratio of the fastest calls ("x_of_half", about 2 when the scans stay linear), on a history with its line ends and on the same history run into
// one line, as a reader that loses the line ends reads it. A hostile history that keeps almost
// matching stops at the patterns' time limit. The Outlook web reader walks a reading pane of 50
// messages; the target is well under 5 ms on recorded elements. Every case checks what it produced.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "MarlowCore/context/MailContextProvider.hpp"
#include "MarlowCore/context/OutlookContextProvider.hpp"
#include "MarlowCore/context/OutlookWebContextProvider.hpp"
#include "bench/QuietMain.hpp"
#include "bench/Smoke.hpp"
#include "tests/MarlowCore/context/MailTestSupport.hpp"

using namespace marlow::context;
using testsupport::AXNode;

namespace {

// A reply chain of about `bytes` bytes: attribution lines, each followed by a paragraph; with
// `oneLine` every line end is a space. `messages` is the number of quoted messages.
struct History {
    std::string text;
    int messages = 0;
};
History history(std::size_t bytes, bool oneLine) {
    History h{"Sounds good, see you then.\n\n", 0};
    for (int i = 0; h.text.size() < bytes; ++i, ++h.messages) {
        h.text += "On " + std::to_string(1 + i % 28) + " May 2024 at 10:" + std::to_string(10 + i % 50) + ", Person " + std::to_string(i) +
                  " <person" + std::to_string(i) + "@example.com> wrote:\n\n";
        h.text += "This is the message text of the quoted reply number " + std::to_string(i) + ", with a few sentences of content.\n";
        h.text += "It goes on over a second line, as replies usually do.\n\n";
    }
    if (oneLine) std::ranges::replace(h.text, '\n', ' ');
    return h;
}

// What is wrong with the transcript of `h`, if anything: a turn per quoted message, the user's
// (Person 0's, the one the history opens with) marked, a deeper one under its writer's name.
std::string transcriptFault(const std::string& transcript, const History& h) {
    if (!transcript.starts_with("SENDER|MESSAGE\n")) return "no transcript";
    const auto turns = std::count(transcript.begin(), transcript.end(), '\n');
    if (turns != h.messages) return std::to_string(turns) + " turns for " + std::to_string(h.messages) + " quoted messages";
    if (transcript.find("\n[USER]|This is the message text of the quoted reply number 0,") == std::string::npos) return "the user's message is not marked";
    if (transcript.find("\nPerson 3|This is the message text of the quoted reply number 3,") == std::string::npos) return "a deeper message is lost";
    return {};
}

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void formatHistory(benchmark::State& state, bool oneLine) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) * 1024;
    const History full = history(bytes, oneLine), half = history(bytes / 2, oneLine);
    const MailContextProvider::MailIdentity identity = MailContextProvider::MailIdentity::user("Person 0");
    std::string transcript, halfTranscript;
    // Each timed call of the history is followed by one of the history of half its size, outside
    // the timing, so that both sizes meet the same state of the machine; the ratio compares the
    // fastest call of each.
    double fastestFull = 0, fastestHalf = 0;
    bool first = true;
    for (auto _ : state) {
        const double fullSeconds = secondsOf([&] { transcript = MailContextProvider::format(full.text, identity); });
        state.PauseTiming();
        const double halfSeconds = secondsOf([&] { halfTranscript = MailContextProvider::format(half.text, identity); });
        fastestFull = first ? fullSeconds : std::min(fastestFull, fullSeconds);
        fastestHalf = first ? halfSeconds : std::min(fastestHalf, halfSeconds);
        first = false;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * full.text.size()));
    if (const std::string fault = transcriptFault(transcript, full); !fault.empty()) return state.SkipWithError(fault.c_str());
    if (const std::string fault = transcriptFault(halfTranscript, half); !fault.empty()) return state.SkipWithError(fault.c_str());
    state.counters["messages"] = full.messages;
    state.counters["x_of_half"] = fastestHalf > 0 ? fastestFull / fastestHalf : 0;
}

void BM_MailFormatHistory(benchmark::State& state) { formatHistory(state, false); }
BENCHMARK(BM_MailFormatHistory)->Apply(benchsupport::sizesWithSmoke<20, 100, 200>)->Unit(benchmark::kMillisecond);

void BM_MailFormatHistoryOnOneLine(benchmark::State& state) { formatHistory(state, true); }
BENCHMARK(BM_MailFormatHistoryOnOneLine)->Apply(benchsupport::sizesWithSmoke<20, 100, 200>)->Unit(benchmark::kMillisecond);

// No header: the transcript is empty.
void BM_MailFormatNearMiss(benchmark::State& state) {
    std::string text;
    while (text.size() < 200 * 1024) text += "On 3 May 2024 at 10.15 Jane Doe said hello and ";
    std::string transcript = "unset";
    for (auto _ : state) {
        transcript = MailContextProvider::format(text, {});
        benchmark::DoNotOptimize(transcript);
    }
    if (!transcript.empty()) state.SkipWithError("a near miss was read as a header");
}
BENCHMARK(BM_MailFormatNearMiss)->Unit(benchmark::kMillisecond);

// A quoted history with one label line of `range(0)` characters without a space ("Note: " and a
// long link) between two header blocks: both scans stay linear in the line and find both blocks.
std::string longLabelHistory(std::size_t characters) {
    return "Reply\n\nFrom: Jane Doe <jane@example.com>\nSent: Monday 10:15\nTo: Sam Roe\nSubject: Trip\n\nSee the note.\nNote: https://example.com/" +
           std::string(characters, 'a') + "\n\nFrom: Sam Roe <sam@example.com>\nSent: Sunday 09:00\nTo: Jane Doe\nSubject: Trip\n\nOld\n";
}

void BM_OutlookBlockHeadersLongLine(benchmark::State& state) {
    const std::string text = longLabelHistory(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const auto headers = OutlookContextProvider::blockHeaders(text);
        if (headers.size() != 2) state.SkipWithError("a header block was lost");
        benchmark::DoNotOptimize(headers);
    }
}
BENCHMARK(BM_OutlookBlockHeadersLongLine)->Apply(benchsupport::sizes<5'000, 20'000>)->Unit(benchmark::kMicrosecond);

void BM_AppleQuoteHeadersLongLine(benchmark::State& state) {
    const std::string text = "Thanks!\n\nOn 3 May 2024 at 10:15, Jane Doe <jane@example.com> wrote:\nNote: https://example.com/" +
                             std::string(static_cast<std::size_t>(state.range(0)), 'a') +
                             "\n\nOn 2 May 2024 at 09:00, Sam Roe <sam@example.com> wrote:\nOld\n";
    for (auto _ : state) {
        const auto headers = MailContextProvider::appleQuoteHeaders(text);
        if (headers.size() != 2) state.SkipWithError("an attribution was lost");
        benchmark::DoNotOptimize(headers);
    }
}
BENCHMARK(BM_AppleQuoteHeadersLongLine)->Apply(benchsupport::sizes<5'000, 20'000>)->Unit(benchmark::kMicrosecond);

// A reading pane of 50 messages and a composer below it.
mailtest::Tree readingPane() {
    std::vector<AXNode> messages;
    for (int i = 0; i < 50; ++i) {
        const double y = 100 + 60.0 * i;
        const std::string sender = i % 2 ? "Jane Doe" : "Sam Lee";
        messages.push_back(AXNode("AXGroup").description("Message from " + sender).frame(400, y, 780, 55).children({
            AXNode("AXHeading").description("From: " + sender).frame(410, y, 200, 20),
            AXNode("AXStaticText").value("Mon 10:" + std::to_string(10 + i % 50)).frame(1100, y, 60, 16),
            AXNode("AXStaticText").value("Message " + std::to_string(i) + " of the conversation about the trip").frame(410, y + 25, 600, 16),
        }));
    }
    return mailtest::tree(AXNode("AXWindow").title("Mail - Sam Lee - Outlook").frame(0, 0, 1200, 4000).children({
        AXNode("AXWebArea").title("Mail - Sam Lee - Outlook").frame(0, 80, 1200, 3920).children({
            AXNode("AXButton").description("Sam Lee").frame(1150, 85, 40, 40),
            AXNode("AXGroup").title("50 messages").frame(400, 100, 780, 3100).children(messages),
            AXNode("AXGroup").frame(400, 3300, 780, 300).children({
                AXNode("AXButton").value("From: sam@example.com").frame(410, 3310, 300, 20),
                AXNode("AXButton").value("Jane Doe <jane@example.com>").frame(410, 3340, 300, 20),
                AXNode("AXTextArea").value("").frame(410, 3370, 700, 200).focus(),
            }),
        }),
    }));
}

// The transcript must hold the 50 messages in order, with their senders.
void BM_OutlookWebReadingPane(benchmark::State& state) {
    const auto t = readingPane();
    std::string transcript;
    {
        // The reader's debug line of each walk is dropped, as in the app outside development.
        platform::Log::setSink(std::make_shared<benchsupport::DiscardingSink>());
        for (auto _ : state) {
            transcript = OutlookWebContextProvider::instance().extractContext(t.root, t.focused, {});
            benchmark::DoNotOptimize(transcript);
        }
        platform::Log::setSink(nullptr);  // the standard sink again
    }
    const auto turns = std::count(transcript.begin(), transcript.end(), '\n');
    state.counters["turns"] = static_cast<double>(turns);
    if (!transcript.starts_with("SENDER|MESSAGE\n") || turns != 50) return state.SkipWithError("the transcript misses messages of the pane");
    const auto first = transcript.find("|Message 0 of the conversation about the trip"), last = transcript.find("|Message 49 of the conversation about the trip");
    if (first == std::string::npos || last == std::string::npos || last < first) state.SkipWithError("the pane's messages are lost or out of order");
}
BENCHMARK(BM_OutlookWebReadingPane)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
