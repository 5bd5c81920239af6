// The mail readers run on the accessibility read of every context request. A quoted history is
// scanned a bounded number of times, so twice the history should take about twice the time; a
// hostile history that keeps almost matching stops at the patterns' time limit. The Outlook web
// reader walks a reading pane of 50 messages; the target is well under 5 ms on recorded elements.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "MarlowCore/context/MailContextProvider.hpp"
#include "MarlowCore/context/OutlookContextProvider.hpp"
#include "MarlowCore/context/OutlookWebContextProvider.hpp"
#include "bench/Smoke.hpp"
#include "tests/MarlowCore/context/MailTestSupport.hpp"

using namespace marlow::context;
using testsupport::AXNode;

namespace {

// A reply chain of about `bytes` bytes: attribution lines, each followed by a paragraph.
std::string history(std::size_t bytes) {
    std::string out = "Sounds good, see you then.\n\n";
    for (int i = 0; out.size() < bytes; ++i) {
        out += "On " + std::to_string(1 + i % 28) + " May 2024 at 10:" + std::to_string(10 + i % 50) + ", Person " + std::to_string(i) +
               " <person" + std::to_string(i) + "@example.com> wrote:\n\n";
        out += "This is the message text of the quoted reply number " + std::to_string(i) + ", with a few sentences of content.\n";
        out += "It goes on over a second line, as replies usually do.\n\n";
    }
    return out;
}

void BM_MailFormatHistory(benchmark::State& state) {
    const std::string text = history(static_cast<std::size_t>(state.range(0)) * 1024);
    const MailContextProvider::MailIdentity identity = MailContextProvider::MailIdentity::user("Person 3");
    for (auto _ : state) benchmark::DoNotOptimize(MailContextProvider::format(text, identity));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MailFormatHistory)->Apply(benchsupport::sizes<100, 200>)->Unit(benchmark::kMillisecond);

void BM_MailFormatNearMiss(benchmark::State& state) {
    std::string text;
    while (text.size() < 200 * 1024) text += "On 3 May 2024 at 10.15 Jane Doe said hello and ";
    for (auto _ : state) benchmark::DoNotOptimize(MailContextProvider::format(text, {}));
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

void BM_OutlookWebReadingPane(benchmark::State& state) {
    const auto t = readingPane();
    for (auto _ : state) benchmark::DoNotOptimize(OutlookWebContextProvider::instance().extractContext(t.root, t.focused, {}));
}
BENCHMARK(BM_OutlookWebReadingPane)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
