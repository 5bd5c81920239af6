// A reader's read of a live window on the simulated desktop, for the readers that walk most
// (Facebook's Messenger, LinkedIn's messages, X, Slack, Teams, Outlook on the web), at 300 and 600
// messages, each message a turn of the transcript: the window-text read over live elements (one
// hand-off to the guard's worker, over a snapshot of the window), beside the same read over the
// recorded tree, the same read with the guard run in place on the caller (the floor: the same reads
// and the same snapshot, without the hand-off), and the same read with the reader's calls made on
// live elements one guarded read at a time (no snapshot, no batch). Every case checks the transcript
// it read: its lines and its number of turns.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/FacebookContextProvider.hpp"
#include "MarlowCore/context/LinkedInContextProvider.hpp"
#include "MarlowCore/context/OutlookWebContextProvider.hpp"
#include "MarlowCore/context/SlackContextProvider.hpp"
#include "MarlowCore/context/TeamsContextProvider.hpp"
#include "MarlowCore/context/XContextProvider.hpp"
#include "Veilo/AXFixture+SimDesktop.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/VirtualTimeCallExecutor.hpp"
#include "bench/Smoke.hpp"
#include "platform/desktop/AccessibilityCallGuard.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "tests/support/AXFixtureBuilder.hpp"

namespace {

using testsupport::AXNode;
using marlow::context::AppContextProvider;
namespace Reader = marlow::accessibility::AccessibilityReader;

AXNode staticText(std::string value) { return AXNode("AXStaticText").value(std::move(value)); }
AXNode staticText(std::string value, double x, double y, double w, double h) { return staticText(std::move(value)).frame(x, y, w, h); }
AXNode linkTo(std::string label) { return AXNode("AXLink").children({staticText(std::move(label))}); }
AXNode groupOf(std::vector<AXNode> kids) { return AXNode("AXGroup").children(std::move(kids)); }
AXNode articleOf(std::vector<AXNode> kids) { return AXNode("AXGroup").subrole("AXDocumentArticle").children(std::move(kids)); }
AXNode page(std::string url, std::vector<AXNode> kids) {
    return AXNode("AXWindow").frame(0, 0, 1200, 900).children({AXNode("AXWebArea").url(std::move(url)).frame(0, 80, 1200, 820).children(std::move(kids))});
}
std::string numbered(const char* stem, int i) { return stem + std::to_string(i); }

// A window of one reader, and lines its transcript must hold.
struct Scene {
    const AppContextProvider* reader;
    std::string bundleID;
    veilo::AXFixture fixture;
    std::vector<std::string> expected;
    int turns = 0;  // the transcript's turns: one per message
};

// A Messenger chat of `n` bubbles in the page, the partner's at the left and every third one the
// user's at the right, the composer below the log.
Scene facebook(int n) {
    std::vector<AXNode> rows;
    const double step = 560.0 / n;
    for (int i = 0; i < n; ++i) {
        const bool own = i % 3 == 2;
        const double x = own ? 334 : 116, y = 110 + step * i;
        rows.push_back(articleOf({AXNode("AXGroup").description(numbered(own ? "You: Bubble " : "Jane Doe: Bubble ", i)).children({
            staticText(numbered("Bubble ", i), x, y, 150, step)})}));
    }
    const AXNode log = AXNode("AXGroup").subrole("AXApplicationLog").description("Chat with Jane Doe").frame(100, 100, 400, 600).children(std::move(rows));
    const AXNode window = page("https://www.facebook.com/messages/t/1", {groupOf({log, AXNode("AXTextArea").frame(100, 720, 400, 40).focus()})});
    return {&marlow::context::FacebookContextProvider::instance(), "com.google.Chrome", testsupport::makeFixture("Chrome", "com.google.Chrome", window),
            {numbered("Jane Doe|Bubble ", 0), numbered("[USER]|Bubble ", 2), numbered("|Bubble ", n - 1)}, n};
}

// A LinkedIn message thread of `n` messages above the composer, Jane Doe's and the user's (Me
// Myself) in turn, each after its sender's avatar and name.
Scene linkedIn(int n) {
    std::vector<AXNode> list;
    const double step = 480.0 / n;
    for (int i = 0; i < n; ++i) {
        const std::string sender = i % 2 ? "Me Myself" : "Jane Doe";
        const double y = 110 + step * i;
        list.push_back(AXNode("AXLink").frame(300, y, 40, step / 2).children({AXNode("AXImage").description(sender)}));
        list.push_back(linkTo(sender));
        list.push_back(staticText(numbered("Thread message ", i), 350, y + step / 2, 200, step / 2));
    }
    const AXNode form = AXNode("AXGroup").subrole("AXLandmarkForm").frame(300, 600, 600, 60).children({
        AXNode("AXTextArea").frame(300, 610, 600, 40).focus()});
    const AXNode account = AXNode("AXButton").children({AXNode("AXImage").description("Me Myself"), staticText("Me")});
    const AXNode window = page("https://www.linkedin.com/messaging/thread/1/", {
        account, AXNode("AXGroup").frame(0, 80, 1200, 820).children({AXNode("AXList").frame(300, 100, 600, 500).children(std::move(list)), form})});
    return {&marlow::context::LinkedInContextProvider::instance(), "com.google.Chrome", testsupport::makeFixture("Chrome", "com.google.Chrome", window),
            {numbered("Jane Doe|Thread message ", 0), numbered("[USER]|Thread message ", 1), numbered("|Thread message ", n - 1)}, n};
}

// A direct-message room of `n` bubbles, the other side's at the left and the user's at the right.
Scene xMessages(int n) {
    std::vector<AXNode> column;
    const double step = 600.0 / n;
    for (int i = 0; i < n; ++i) {
        const double x = i % 3 == 2 ? 540 : 210, y = 200 + step * i;
        column.push_back(AXNode("AXGroup").frame(x, y, 250, step).children({staticText(numbered("Bubble ", i), x, y, 200, step / 2),
                                                                           staticText("9:41 PM", x, y + step / 2, 60, step / 2)}));
    }
    const AXNode main = AXNode("AXGroup").subrole("AXLandmarkMain").frame(200, 80, 600, 800).children({
        groupOf({AXNode("AXImage").frame(210, 90, 32, 32), staticText("Alex", 260, 95, 60, 20)}).frame(200, 80, 600, 60),
        AXNode("AXGroup").frame(200, 150, 600, 700).children({
            AXNode("AXGroup").subrole("AXSectionHeader").children({staticText("Today")}),
            groupOf(std::move(column)).frame(200, 160, 600, 680),
        }),
        AXNode("AXGroup").subrole("AXLandmarkForm").children({AXNode("AXTextArea").frame(210, 850, 580, 24).focus()}),
    });
    return {&marlow::context::XContextProvider::instance(), "com.google.Chrome",
            testsupport::makeFixture("Chrome", "com.google.Chrome", page("https://x.com/messages/1", {main})),
            {numbered("Alex|Bubble ", 0), numbered("[USER]|Bubble ", 2), numbered("|Bubble ", n - 1)}, n};
}

// A channel of `n` message groups above the composer, each with its author, time and body.
Scene slack(int n) {
    std::vector<AXNode> messages;
    const double step = 620.0 / n;
    for (int i = 0; i < n; ++i) {
        const double y = 60 + step * i;
        const std::string name = i % 2 ? "Ana Lee" : "Bob Ray";
        messages.push_back(AXNode("AXGroup").frame(300, y, 600, step).children({
            AXNode("AXButton").title(name).frame(310, y, 80, step / 3), AXNode("AXLink").description("10:02 AM").frame(400, y, 50, step / 3),
            staticText(numbered("Slack message ", i), 310, y + step / 3, 400, step / 3)}));
    }
    const AXNode window = AXNode("AXWindow").frame(0, 0, 1200, 800).children({
        AXNode("AXGroup").frame(0, 40, 250, 700), AXNode("AXGroup").frame(300, 60, 600, 630).children(std::move(messages)),
        AXNode("AXTextArea").frame(300, 700, 600, 40).focus(0)});
    return {&marlow::context::SlackContextProvider::instance(), "com.tinyspeck.slackmacgap",
            testsupport::makeFixture("Slack", "com.tinyspeck.slackmacgap", window), {numbered("|Slack message ", 0), numbered("|Slack message ", n - 1)}, n};
}

// A chat of `n` posts above the compose box, every third one sent by the user.
Scene teams(int n) {
    std::vector<AXNode> list;
    const double step = 640.0 / n;
    for (int i = 0; i < n; ++i) {
        const double x = 300, y = 40 + step * i;
        std::vector<AXNode> row;
        if (i % 3 == 1) row.push_back(AXNode("AXImage").frame(x - 30, y, 20, 20));
        row.push_back(AXNode("AXGroup").frame(x, y - 20, 200, 16).children({staticText(i % 3 == 1 ? "Ben" : "Ana", x, y - 20, 200, 16)}));
        row.push_back(AXNode("AXGroup").subrole("AXApplicationGroup").frame(x, y, 500, 30).children({
            AXNode("AXGroup").description(numbered("Teams post ", i)).frame(x, y, 500, 30)}));
        list.push_back(AXNode("AXGroup").frame(x - 40, y - 20, 540, 50).children(std::move(row)));
    }
    const AXNode window = AXNode("AXWindow").frame(0, 0, 1200, 800).children({
        AXNode("AXGroup").frame(0, 0, 1200, 690).children(std::move(list)), AXNode("AXTextArea").frame(300, 700, 400, 40).focus(0)});
    return {&marlow::context::TeamsContextProvider::instance(), "com.microsoft.teams2", testsupport::makeFixture("Teams", "com.microsoft.teams2", window),
            {numbered("Ana|Teams post ", 0), numbered("|Teams post ", n - 1)}, n};
}

// A reading pane of `n` messages between Jane Doe and the user (Sam Lee), with the reply composer
// below it.
Scene outlookWeb(int n) {
    const auto line = [](std::string value, double x, double y, double w) { return staticText(std::move(value), x, y, w, 16); };
    std::vector<AXNode> messages;
    const double step = 480.0 / n;
    for (int i = 0; i < n; ++i) {
        const double y = 110 + step * i;
        const std::string sender = i % 2 ? "Sam Lee" : "Jane Doe";
        messages.push_back(AXNode("AXGroup").description("Message from " + sender).frame(400, y, 900, step).children({
            AXNode("AXHeading").description("From: " + sender).frame(410, y, 200, step / 4), line(sender, 410, y, 200),
            line("Mon 10:15", 1100, y, 100), line(numbered("Mail body ", i), 410, y + step / 2, 600)}));
    }
    const std::string title = "Mail - Sam Lee - Outlook";
    const AXNode window = AXNode("AXWindow").title(title).frame(0, 0, 1400, 900).children({
        AXNode("AXToolbar").children({AXNode("AXButton").description("Sam").frame(1360, 10, 30, 30)}),
        AXNode("AXWebArea").title(title).url("https://outlook.office.com/mail/").frame(0, 80, 1400, 820).children({
            AXNode("AXButton").description("Sam Lee").frame(1350, 85, 40, 40),
            AXNode("AXGroup").title(std::to_string(n) + " messages").frame(400, 100, 900, 500).children(std::move(messages)),
            AXNode("AXGroup").frame(400, 610, 900, 280).children({
                AXNode("AXButton").value("From: sam@example.com").frame(400, 625, 300, 20),
                AXNode("AXButton").value("Jane Doe <jane@example.com>").frame(420, 650, 300, 20),
                AXNode("AXTextArea").value("").frame(400, 720, 900, 100).focus()}),
        })});
    return {&marlow::context::OutlookWebContextProvider::instance(), "com.google.Chrome", testsupport::makeFixture("Chrome", "com.google.Chrome", window),
            {"Jane Doe|Mail body 0", numbered("|Mail body ", n - 1)}, n};
}

// The scene's reader as a reader of more than the tree: the window-text read then makes the
// reader's calls on the elements as given, one guarded read at a time, without a snapshot or a batch.
class UnbatchedReader final : public AppContextProvider {
public:
    explicit UnbatchedReader(const AppContextProvider& reader) : AppContextProvider(reader.name()), reader_(reader) {}
    const marlow::context::StringSet& supportedBundleIDs() const override { return reader_.supportedBundleIDs(); }
    const marlow::context::StringSet& supportedHosts() const override { return reader_.supportedHosts(); }
    std::size_t minTitleMatchLabelLength() const override { return reader_.minTitleMatchLabelLength(); }
    const Overrides& behaviorOverrides() const override { return reader_.behaviorOverrides(); }
    bool formatsDocumentBody() const override { return reader_.formatsDocumentBody(); }
    bool requiresConfirmedEmptyDraft() const override { return reader_.requiresConfirmedEmptyDraft(); }
    bool selfSufficientColumnExtraction() const override { return reader_.selfSufficientColumnExtraction(); }
    bool readsTreeOnly() const override { return false; }
    bool decidesSpeakers() const override { return reader_.decidesSpeakers(); }
    bool supports(std::optional<std::string_view> bundleID) const override { return reader_.supports(bundleID); }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override {
        return reader_.extractContext(window, focused, inputFrame);
    }
    std::string formatContext(std::string_view raw) const override { return reader_.formatContext(raw); }
    std::string formatDocumentBody(std::string_view body, const Element& window, const Element& focused) const override {
        return reader_.formatDocumentBody(body, window, focused);
    }
    std::string appendReplyTarget(std::string_view context, const Element& window, const Element& focused,
                                  const platform::Rect& inputFrame) const override {
        return reader_.appendReplyTarget(context, window, focused, inputFrame);
    }
    bool isComposingReply(const Element& focused) const override { return reader_.isComposingReply(focused); }
    bool suppressesProactive(const Element& focused, std::optional<std::string_view> body) const override {
        return reader_.suppressesProactive(focused, body);
    }
    std::optional<bool> hasDraftAboveHistory(std::string_view fieldText) const override { return reader_.hasDraftAboveHistory(fieldText); }
    bool draftIsAutoMention(std::string_view draft, const Element& focused) const override { return reader_.draftIsAutoMention(draft, focused); }
    std::optional<std::string> autoMentionPrefix(std::string_view draft, const Element& focused) const override {
        return reader_.autoMentionPrefix(draft, focused);
    }
    std::optional<bool> isGroupChat(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override {
        return reader_.isGroupChat(window, focused, inputFrame);
    }
    std::optional<marlow::context::PublicCommentSurface> publicCommentSurface(const Element& window, const Element& focused,
                                                             const platform::Rect& inputFrame) const override {
        return reader_.publicCommentSurface(window, focused, inputFrame);
    }
    std::optional<std::string> signedInHandle(const Element& window, const Element& focused) const override {
        return reader_.signedInHandle(window, focused);
    }

private:
    const AppContextProvider& reader_;
};

// The window-text read with `reader` chosen for it, as the registry chooses the scene's reader
// for the real site.
std::string ladder(const Scene& scene, const AppContextProvider* reader, const veilo::AXSourceElementPtr& window,
                   const veilo::AXSourceElementPtr& focused) {
    const Reader::ContextLookup lookup{[reader](auto, auto, auto, auto) { return reader; }, Reader::registryLookup().profile};
    return Reader::visibleWindowText(window, focused, scene.fixture.app, scene.bundleID, std::nullopt, [](platform::Rect) { return std::string(); },
                                     std::nullopt, [](std::optional<std::string>, std::optional<std::string>) {}, lookup);
}

// Times `read` and checks its last answer: the scene's lines, and a turn for every message.
void timeRead(benchmark::State& state, const Scene& scene, const std::function<std::string()>& read) {
    std::string text;
    for (auto _ : state) {
        text = read();
        benchmark::DoNotOptimize(text);
    }
    state.counters["transcriptBytes"] = static_cast<double>(text.size());
    std::size_t turns = 0;  // the lines after the header, marker lines aside
    if (text.starts_with("SENDER|MESSAGE\n")) {
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
            const std::string_view line = std::string_view(text).substr(at + 1, text.find('\n', at + 1) - at - 1);
            turns += !line.starts_with("IS_GROUP|") && !line.starts_with("PUBLIC_COMMENT|") && !line.starts_with("REPLY_TARGET|");
        }
    }
    state.counters["turns"] = static_cast<double>(turns);
    if (text.empty()) return state.SkipWithError("the read found no transcript");
    for (const auto& line : scene.expected)
        if (text.find(line) == std::string::npos) return state.SkipWithError(("the transcript misses " + line).c_str());
    if (turns != static_cast<std::size_t>(scene.turns))
        state.SkipWithError(("the transcript holds " + std::to_string(turns) + " turns of " + std::to_string(scene.turns) + " messages").c_str());
}

enum class Road { recorded, guardInPlace, live, liveUnbatched };

void readerBench(benchmark::State& state, const std::function<Scene(int)>& make, Road road) {
    const Scene scene = make(static_cast<int>(state.range(0)));
    if (road == Road::recorded) {
        const auto root = veilo::RecordedAXElement::make(scene.fixture.axTree);
        std::shared_ptr<veilo::RecordedAXElement> focused = root;
        for (auto index : scene.fixture.focused->path) focused = focused->childElements()[static_cast<std::size_t>(index)];
        return timeRead(state, scene, [&] { return ladder(scene, scene.reader, root, focused); });
    }
    auto sim = platform::sim::SimDesktop::make();
    platform::Desktop::install(sim);
    if (road == Road::guardInPlace) {
        // Every guarded read and batch runs on the caller, on virtual time: the guard's bookkeeping
        // without any hand-off.
        auto clock = std::make_shared<platform::MockClock>();
        sim->accessibilityGuard().use(clock, std::make_shared<platform::VirtualTimeCallExecutor>(clock));
    }
    const auto world = sim->sharedWorld();
    const auto simulated = veilo::addFixtureToDesktop(scene.fixture, *world, 4100);
    const auto w = veilo::liveAXElement(world->handle(simulated.window)), f = veilo::liveAXElement(world->handle(simulated.focused));
    const UnbatchedReader unbatched(*scene.reader);
    const AppContextProvider* reader = road == Road::liveUnbatched ? &unbatched : scene.reader;
    timeRead(state, scene, [&] { return ladder(scene, reader, w, f); });
    platform::Desktop::install(nullptr);
}

// 300 and 600 messages; 30 in a smoke run.
#define READER_BENCH(name, make)                                                                                          \
    void name##Recorded(benchmark::State& state) { readerBench(state, make, Road::recorded); }                          \
    void name##GuardInPlace(benchmark::State& state) { readerBench(state, make, Road::guardInPlace); }                  \
    void name##Live(benchmark::State& state) { readerBench(state, make, Road::live); }                                  \
    void name##LiveUnbatched(benchmark::State& state) { readerBench(state, make, Road::liveUnbatched); }                \
    BENCHMARK(name##Recorded)->Apply(benchsupport::sizesWithSmoke<30, 300, 600>)->Unit(benchmark::kMillisecond);        \
    BENCHMARK(name##GuardInPlace)->Apply(benchsupport::sizesWithSmoke<30, 300, 600>)->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK(name##Live)->Apply(benchsupport::sizesWithSmoke<30, 300, 600>)->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK(name##LiveUnbatched)->Apply(benchsupport::sizesWithSmoke<30, 300, 600>)->Unit(benchmark::kMillisecond)->UseRealTime();

READER_BENCH(Facebook, facebook)
READER_BENCH(LinkedIn, linkedIn)
READER_BENCH(XMessages, xMessages)
READER_BENCH(Slack, slack)
READER_BENCH(Teams, teams)
READER_BENCH(OutlookWeb, outlookWeb)

}  // namespace

BENCHMARK_MAIN();
