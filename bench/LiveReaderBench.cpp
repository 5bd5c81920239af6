// A reader's read of a live window on the simulated desktop, for the readers that walk most
// (Facebook, LinkedIn, X, Slack, Teams, Outlook on the web), at 300 and 600 messages: the window-text ladder over live
// elements, beside the same ladder over the recorded tree and over elements read straight from
// the simulated desktop without any guard (the floor), and the reader's own calls made on live
// elements one guarded read at a time. Every case checks the transcript it read.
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
};

// A post dialog with `n` comments; the composer answers the middle one.
Scene facebook(int n) {
    std::vector<AXNode> dialog{AXNode("AXHeading").title("Jane Doe"), AXNode("AXImage").description("Jane Doe"),
                               staticText("A day at the park with the whole team"), AXNode("AXHeading").title("Most relevant")};
    for (int i = 0; i < n; ++i)
        dialog.push_back(articleOf({linkTo(numbered("Author Number", i)), linkTo("2h"), staticText(numbered("Comment text ", i)),
                                    AXNode("AXButton").children({staticText("Like")})}));
    dialog.push_back(AXNode("AXTextArea").description(numbered("Reply to Author Number", n / 2)).frame(300, 700, 500, 30).focus());
    const AXNode window = page("https://www.facebook.com/photo/1", {AXNode("AXGroup").subrole("AXApplicationDialog").children(dialog)});
    return {&marlow::context::FacebookContextProvider::instance(), "com.google.Chrome", testsupport::makeFixture("Chrome", "com.google.Chrome", window),
            {numbered("Comment text ", n / 2)}};
}

// A post holding `n` comments; the composer sits in the middle one.
Scene linkedIn(int n) {
    std::vector<AXNode> post{linkTo("Jane Doe"), staticText("3d"), staticText("Launching our product today")};
    for (int i = 0; i < n; ++i) {
        std::vector<AXNode> comment{linkTo(numbered("Author Number", i)), staticText("1d"), staticText(numbered("Comment text ", i))};
        if (i == n / 2) comment.push_back(AXNode("AXTextArea").frame(300, 700, 500, 30).focus());
        post.push_back(articleOf(std::move(comment)));
    }
    const AXNode window = page("https://www.linkedin.com/feed/", {AXNode("AXButton").children({staticText("Me")}), articleOf(std::move(post))});
    return {&marlow::context::LinkedInContextProvider::instance(), "com.google.Chrome", testsupport::makeFixture("Chrome", "com.google.Chrome", window),
            {"Launching our product today"}};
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
            {numbered("Alex|Bubble ", 0), numbered("[USER]|Bubble ", 2), numbered("|Bubble ", n - 1)}};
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
            testsupport::makeFixture("Slack", "com.tinyspeck.slackmacgap", window), {numbered("|Slack message ", 0), numbered("|Slack message ", n - 1)}};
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
            {numbered("Ana|Teams post ", 0), numbered("|Teams post ", n - 1)}};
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
            {"Jane Doe|Mail body 0", numbered("|Mail body ", n - 1)}};
}

// The reference for the live reads: every attribute read straight on the simulated desktop, no
// guard, no worker.
class DirectElement final : public veilo::AXSourceElement {
public:
    DirectElement(std::shared_ptr<platform::sim::World> world, platform::AXElement element) : world_(std::move(world)), element_(element) {}

    std::optional<std::string> role() const override { return text(platform::AXAttribute::role); }
    std::optional<std::string> subrole() const override { return text(platform::AXAttribute::subrole); }
    std::optional<std::string> stringValue() const override {
        auto raw = read(platform::AXAttribute::value);
        if (auto s = raw ? raw->get<std::string>() : nullptr) return *s;
        if (auto rich = raw ? raw->get<platform::AXAttributedString>() : nullptr) return rich->string;
        return std::nullopt;
    }
    std::optional<std::string> axDescription() const override { return text(platform::AXAttribute::description); }
    std::optional<std::string> placeholderValue() const override { return text(platform::AXAttribute::placeholderValue); }
    std::optional<platform::Range> selectedTextRange() const override {
        auto raw = read(platform::AXAttribute::selectedTextRange);
        if (auto r = raw ? raw->get<platform::Range>() : nullptr) return *r;
        return std::nullopt;
    }
    std::optional<std::string> title() const override { return text(platform::AXAttribute::title); }
    std::optional<std::string> linkURL() const override {
        auto raw = read(platform::AXAttribute::url);
        if (auto url = raw ? raw->get<platform::AXURL>() : nullptr) return url->absoluteString;
        return text(platform::AXAttribute::url);
    }
    std::optional<std::string> identifier() const override { return text(platform::AXAttribute::identifier); }
    std::optional<std::string> domIdentifier() const override { return text(platform::AXAttribute::domIdentifier); }
    std::optional<platform::Rect> frame() const override {
        auto origin = read(platform::AXAttribute::position);
        if (!origin || !origin->get<platform::Point>()) return std::nullopt;
        auto extent = size();
        if (!extent) return std::nullopt;
        return platform::Rect{*origin->get<platform::Point>(), *extent};
    }
    std::optional<platform::Size> size() const override {
        auto raw = read(platform::AXAttribute::size);
        if (auto s = raw ? raw->get<platform::Size>() : nullptr) return *s;
        return std::nullopt;
    }
    std::vector<veilo::AXSourceElementPtr> children() const override {
        std::vector<veilo::AXSourceElementPtr> out;
        auto raw = read(platform::AXAttribute::children);
        if (!raw) return out;
        for (const auto& e : raw->elementList().value_or(std::vector<platform::AXElement>{})) out.push_back(make(e));
        return out;
    }
    veilo::AXSourceElementPtr parent() const override { return related(platform::AXAttribute::parent); }
    veilo::AXSourceElementPtr window() const override { return related(platform::AXAttribute::window); }
    bool isValueSettable() const override {
        auto r = world_->isAttributeSettable(element_, platform::AXAttribute::value);
        return r && *r;
    }
    std::optional<std::string> string(platform::Range) const override { return std::nullopt; }
    bool isSameElement(const AXSourceElement& other) const override {
        auto direct = dynamic_cast<const DirectElement*>(&other);
        return direct && direct->element_ == element_;
    }

private:
    veilo::AXSourceElementPtr make(platform::AXElement e) const { return std::make_shared<const DirectElement>(world_, e); }
    veilo::AXSourceElementPtr related(std::string_view attribute) const {
        auto raw = read(attribute);
        if (auto e = raw ? raw->get<platform::AXElement>() : nullptr) return make(*e);
        return nullptr;
    }
    std::optional<platform::AXValue> read(std::string_view attribute) const {
        auto r = world_->copyAttributeValue(element_, attribute);
        if (!r) return std::nullopt;
        return std::move(*r);
    }
    std::optional<std::string> text(std::string_view attribute) const {
        auto raw = read(attribute);
        if (auto s = raw ? raw->get<std::string>() : nullptr) return *s;
        return std::nullopt;
    }

    std::shared_ptr<platform::sim::World> world_;
    platform::AXElement element_;
};

// The ladder with the scene's reader chosen for it, as the registry chooses it for the real site.
std::string ladder(const Scene& scene, const veilo::AXSourceElementPtr& window, const veilo::AXSourceElementPtr& focused) {
    const Reader::ContextLookup lookup{[reader = scene.reader](auto, auto, auto, auto) { return reader; }, Reader::registryLookup().profile};
    return Reader::visibleWindowText(window, focused, scene.fixture.app, scene.bundleID, std::nullopt, [](platform::Rect) { return std::string(); },
                                     std::nullopt, [](std::optional<std::string>, std::optional<std::string>) {}, lookup);
}

// The reader's calls the ladder makes, on the elements as given: live elements read one guarded
// read at a time.
std::string readerCalls(const Scene& scene, const veilo::AXSourceElementPtr& window, const veilo::AXSourceElementPtr& focused) {
    const auto& reader = *scene.reader;
    const platform::Rect input = *focused->frame();
    (void)reader.signedInHandle(window, focused);
    std::string text = reader.extractContext(window, focused, input);
    if (text.empty()) return text;
    text = reader.appendReplyTarget(reader.formatContext(text), window, focused, input);
    if (auto group = reader.isGroupChat(window, focused, input)) text += *group ? "\nIS_GROUP|true" : "\nIS_GROUP|false";
    (void)reader.publicCommentSurface(window, focused, input);
    return text;
}

// Times `read` and checks its last answer.
void timeRead(benchmark::State& state, const Scene& scene, const std::function<std::string()>& read) {
    std::string text;
    for (auto _ : state) {
        text = read();
        benchmark::DoNotOptimize(text);
    }
    state.counters["transcriptBytes"] = static_cast<double>(text.size());
    if (text.empty()) return state.SkipWithError("the read found no transcript");
    for (const auto& line : scene.expected)
        if (text.find(line) == std::string::npos) return state.SkipWithError(("the transcript misses " + line).c_str());
}

enum class Road { recorded, direct, live, liveUnbatched };

void readerBench(benchmark::State& state, const std::function<Scene(int)>& make, Road road) {
    const Scene scene = make(static_cast<int>(state.range(0)));
    if (road == Road::recorded) {
        const auto root = veilo::RecordedAXElement::make(scene.fixture.axTree);
        std::shared_ptr<veilo::RecordedAXElement> focused = root;
        for (auto index : scene.fixture.focused->path) focused = focused->childElements()[static_cast<std::size_t>(index)];
        return timeRead(state, scene, [&] { return ladder(scene, root, focused); });
    }
    auto sim = platform::sim::SimDesktop::make();
    platform::Desktop::install(sim);
    const auto world = sim->sharedWorld();
    const auto simulated = veilo::addFixtureToDesktop(scene.fixture, *world, 4100);
    const auto window = world->handle(simulated.window), focused = world->handle(simulated.focused);
    if (road == Road::direct) {
        const auto w = std::make_shared<const DirectElement>(world, window), f = std::make_shared<const DirectElement>(world, focused);
        timeRead(state, scene, [&] { return ladder(scene, w, f); });
    } else if (road == Road::live) {
        const auto w = veilo::liveAXElement(window), f = veilo::liveAXElement(focused);
        timeRead(state, scene, [&] { return ladder(scene, w, f); });
    } else {
        const auto w = veilo::liveAXElement(window), f = veilo::liveAXElement(focused);
        timeRead(state, scene, [&] { return readerCalls(scene, w, f); });
    }
    platform::Desktop::install(nullptr);
}

#define READER_BENCH(name, make)                                                                                                          \
    void name##Recorded(benchmark::State& state) { readerBench(state, make, Road::recorded); }                                          \
    void name##Direct(benchmark::State& state) { readerBench(state, make, Road::direct); }                                              \
    void name##Live(benchmark::State& state) { readerBench(state, make, Road::live); }                                                  \
    void name##LiveUnbatched(benchmark::State& state) { readerBench(state, make, Road::liveUnbatched); }                                \
    BENCHMARK(name##Recorded)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);                                                        \
    BENCHMARK(name##Direct)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();                                           \
    BENCHMARK(name##Live)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();                                             \
    BENCHMARK(name##LiveUnbatched)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();

READER_BENCH(Facebook, facebook)
READER_BENCH(LinkedIn, linkedIn)
READER_BENCH(XMessages, xMessages)
READER_BENCH(Slack, slack)
READER_BENCH(Teams, teams)
READER_BENCH(OutlookWeb, outlookWeb)

}  // namespace

BENCHMARK_MAIN();
