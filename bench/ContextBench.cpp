// The context registry sits on the visibility tracker's tick (one profile every 0.016 s) and on
// every keystroke; the target is a few microseconds per composition. The website observation is
// read on web pages no site reader claims, bounded at 600 visited elements. The Messages reader
// collects, de-duplicates and parses every bubble above the field on each extraction and again
// for the group answer; the Facebook and LinkedIn reply reads walk whole comment sections: their
// time and element reads per call should grow in step with the bubbles or comments, and stay far
// below one guarded read's 0.3 s time-out.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "MarlowCore/context/AppContextRegistry+Readers.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/FacebookContextProvider.hpp"
#include "MarlowCore/context/GenericWebsiteObservation.hpp"
#include "MarlowCore/context/MessagesContextProvider.hpp"
#include "MarlowCore/context/LinkedInContextProvider.hpp"
#include "MarlowCore/context/TelegramContextProvider.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "bench/Smoke.hpp"

using namespace marlow;
using namespace marlow::context;

namespace {

// Host and title are both given here, so the figure covers a composition that has every web clue
// at hand. The second argument stays empty in all the lookups that pass it.
void BM_ProfileForBrowserHostAndTitle(benchmark::State& state) {
    // DoNotOptimize makes the result count as used; without it the compiler could drop work whose
    // answer nobody reads, and the loop would time nothing.
    for (auto _ : state)
        benchmark::DoNotOptimize(AppContextRegistry::profile("com.google.Chrome", std::nullopt, "team.notion.so", "Roadmap - Notion"));
}
BENCHMARK(BM_ProfileForBrowserHostAndTitle);

// Same app and same shape of call as the benchmark above, with another host and title, so a gap
// between the two figures comes from how those two are looked up.
void BM_ProfileForUnservedHost(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(AppContextRegistry::profile("com.google.Chrome", std::nullopt, "www.example.com", "Example page"));
}
BENCHMARK(BM_ProfileForUnservedHost);

// Passes the app identifier alone and leaves the other arguments at their defaults, so no host or
// title takes part in the lookup.
void BM_ProfileForDesktopApp(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(AppContextRegistry::profile("md.obsidian"));
}
BENCHMARK(BM_ProfileForDesktopApp);

// The host is empty, which leaves the window title as the only clue to the site. The title carries
// a count and a name before the site's own name, so the site stands at the end of the text.
void BM_ProviderByTitleOnly(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(AppContextRegistry::provider("com.google.Chrome", std::nullopt, "Inbox (3) - someone - Product Hunt"));
}
BENCHMARK(BM_ProviderByTitleOnly);

// The reverse of the title-only case: the host is given and the title is empty.
void BM_ProviderByHost(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(AppContextRegistry::provider("com.google.Chrome", "old.reddit.com", std::nullopt));
}
BENCHMARK(BM_ProviderByHost);

// A page of 600 elements: 20 sections of 29 texts, links and buttons each, and the field.
struct Page {
    // The window at the top of the recorded tree; the focused element below is one of its
    // descendants, not a separate copy.
    std::shared_ptr<veilo::RecordedAXElement> root;
    veilo::AXSourceElementPtr focused;
};

// Builds the fixture from the leaves up, because push_back stores each node by value: a child
// added to a node after that node was pushed would not reach the tree.
Page bigPage() {
    veilo::AXFixture::Node area;
    area.role = "AXWebArea";
    area.frame = veilo::AXFixture::Rectangle{0, 0, 1200, 3000};
    area.children.emplace();
    for (int s = 0; s < 20; ++s) {
        veilo::AXFixture::Node section;
        section.role = "AXGroup";
        // Sections are stacked 140 apart, so the twentieth ends at 2800, above the field at 2900
        // and inside the page's height of 3000.
        section.frame = veilo::AXFixture::Rectangle{0, s * 140.0, 1200, 140};
        section.children.emplace();
        for (int i = 0; i < 28; ++i) {
            veilo::AXFixture::Node node;
            // The link test comes first, so i = 0, which both 7 and 11 divide, is a link. Per
            // section that gives links at 0, 7, 14 and 21, buttons at 11 and 22, and text for the
            // rest.
            node.role = i % 7 == 0 ? "AXLink" : (i % 11 == 0 ? "AXButton" : "AXStaticText");
            node.value = "Section " + std::to_string(s) + " line " + std::to_string(i) + " with a few words of page text";
            // Each line steps 30 right and 4 down from the one before. The last, i = 27, spans x
            // 820 to 1120 and ends 120 below the section's top, so every line stays inside its
            // 1200 × 140 section.
            node.frame = veilo::AXFixture::Rectangle{10.0 + i * 30, s * 140.0 + i * 4, 300, 12};
            section.children->push_back(std::move(node));
        }
        area.children->push_back(std::move(section));
    }
    veilo::AXFixture::Node field;
    field.role = "AXTextArea";
    field.placeholder = "Reply";
    field.frame = veilo::AXFixture::Rectangle{100, 2900, 800, 60};
    // The field must be the last child of the area: the lookup at the end of this function takes
    // the last one as the focused element.
    area.children->push_back(field);
    veilo::AXFixture::Node window;
    window.role = "AXWindow";
    window.children.emplace();
    window.children->push_back(std::move(area));
    // The focused element starts as null because it can only be fetched once the recorded tree
    // exists.
    Page page{veilo::RecordedAXElement::make(window), nullptr};
    page.focused = page.root->childElements()[0]->childElements().back();
    return page;
}

// The page is built once, outside the timed loop, so only the observation is measured. The
// reported block size is that of the last iteration.
void BM_WebsiteObservationRead600(benchmark::State& state) {
    const Page page = bigPage();
    const std::vector<std::string> own{"an earlier message", "the last one I sent"};
    std::size_t length = 0;
    for (auto _ : state) {
        auto block = GenericWebsiteObservation::read(page.focused, own);
        length = block.size();
        benchmark::DoNotOptimize(block);
    }
    state.counters["blockBytes"] = static_cast<double>(length);
}
BENCHMARK(BM_WebsiteObservationRead600)->Unit(benchmark::kMicrosecond);

// A Messages window with `bubbles` bubbles above the compose field, alternating sides, with a
// narrower copy inside every fourth bubble at the same height.
Page messagesWindow(int bubbles) {
    // Bubble i has its top at 40 × i and is 30 high, leaving a gap of 10. With 500 bubbles the
    // list ends at 20,000 and the field starts at 20,020, so every bubble lies above the field.
    veilo::AXFixture::Node list;
    list.role = "AXScrollArea";
    list.frame = veilo::AXFixture::Rectangle{280, 0, 600, 40.0 * bubbles};
    list.children.emplace();
    for (int i = 0; i < bubbles; ++i) {
        veilo::AXFixture::Node bubble;
        bubble.role = "AXGroup";
        const bool right = i % 2 == 1;
        // The bubble's number keeps each text distinct, while the minutes run from 10 to 59 and
        // start again after 50 bubbles, so they always have two digits. Bubble 1 reads "Your
        // iMessage, Reply number 1, with a comma, 10:11"; the extra comma means that splitting at
        // the first comma after the prefix would cut the message short.
        bubble.description = right ? "Your iMessage, Reply number " + std::to_string(i) + ", with a comma, 10:" + std::to_string(10 + i % 50)
                                   : "Tennis Club, Message number " + std::to_string(i) + " about the courts, 9:" + std::to_string(10 + i % 50) + " AM";
        bubble.frame = veilo::AXFixture::Rectangle{right ? 560.0 : 300.0, 40.0 * i, 200, 30};
        if (i % 4 == 0) {
            // Copied before the bubble gets children, so the copy is a leaf with the same
            // description. For i = 4 it sits at x 300, y 160 like its parent, but is 150 wide
            // instead of 200.
            veilo::AXFixture::Node copy = bubble;
            copy.frame = veilo::AXFixture::Rectangle{right ? 560.0 : 300.0, 40.0 * i, 150, 30};
            bubble.children.emplace();
            bubble.children->push_back(std::move(copy));
        }
        list.children->push_back(std::move(bubble));
    }
    veilo::AXFixture::Node title;
    title.role = "AXStaticText";
    title.identifier = "ConversationTitle";
    title.title = "Tennis";
    veilo::AXFixture::Node field;
    field.role = "AXTextArea";
    field.frame = veilo::AXFixture::Rectangle{300, 40.0 * bubbles + 20, 500, 40};
    veilo::AXFixture::Node window;
    window.role = "AXWindow";
    window.children.emplace();
    window.children->push_back(std::move(title));
    window.children->push_back(std::move(list));
    // The field goes in last, since the focused element is taken as the window's last child.
    window.children->push_back(std::move(field));
    Page page{veilo::RecordedAXElement::make(window), nullptr};
    page.focused = page.root->childElements().back();
    return page;
}

// An element that counts every read of the interface (a stand-in for the guarded reads of a live
// page) and hands out counting elements.
class CountingElement final : public veilo::AXSourceElement {
public:
    // All wrappers made from one root share the counter, so reads made through children, parents
    // and windows add up in one place.
    CountingElement(veilo::AXSourceElementPtr inner, std::shared_ptr<long long> reads) : inner_(std::move(inner)), reads_(std::move(reads)) {}
    // Null stays null, so a missing parent or window still looks missing to the reader instead of
    // becoming a wrapper around nothing.
    static veilo::AXSourceElementPtr wrap(veilo::AXSourceElementPtr e, const std::shared_ptr<long long>& reads) {
        return e ? std::make_shared<CountingElement>(std::move(e), reads) : nullptr;
    }
    // The comma operator counts first and then returns the inner answer. A read that finds nothing
    // is counted as well, as it would also cost a call on a live page.
    std::optional<std::string> role() const override { return count(), inner_->role(); }
    std::optional<std::string> subrole() const override { return count(), inner_->subrole(); }
    std::optional<std::string> stringValue() const override { return count(), inner_->stringValue(); }
    std::optional<std::string> axDescription() const override { return count(), inner_->axDescription(); }
    std::optional<std::string> placeholderValue() const override { return count(), inner_->placeholderValue(); }
    std::optional<platform::Range> selectedTextRange() const override { return count(), inner_->selectedTextRange(); }
    std::optional<std::string> title() const override { return count(), inner_->title(); }
    std::optional<std::string> domIdentifier() const override { return count(), inner_->domIdentifier(); }
    std::optional<std::string> identifier() const override { return count(), inner_->identifier(); }
    std::optional<platform::Rect> frame() const override { return count(), inner_->frame(); }
    std::optional<platform::Size> size() const override { return count(), inner_->size(); }
    // Asking for the children is one read, however many come back. Each child is wrapped anew on
    // every call, so two wrappers of the same element have different addresses and must be
    // compared with isSameElement.
    std::vector<veilo::AXSourceElementPtr> children() const override {
        count();
        auto kids = inner_->children();
        for (auto& k : kids) k = wrap(k, reads_);
        return kids;
    }
    veilo::AXSourceElementPtr parent() const override { return count(), wrap(inner_->parent(), reads_); }
    veilo::AXSourceElementPtr window() const override { return count(), wrap(inner_->window(), reads_); }
    bool isValueSettable() const override { return count(), inner_->isValueSettable(); }
    std::optional<std::string> string(platform::Range range) const override { return count(), inner_->string(range); }
    // Unwraps the other side when it is a counting element, so that the inner elements are
    // compared with each other; the inner element would otherwise be handed a wrapper. Comparisons
    // are not counted as reads.
    bool isSameElement(const veilo::AXSourceElement& other) const override {
        const auto* counting = dynamic_cast<const CountingElement*>(&other);
        return inner_->isSameElement(counting ? *counting->inner_ : other);
    }

private:
    // Can be const although it changes the total, because the number lives behind the shared
    // pointer and not in the element.
    void count() const { ++*reads_; }
    veilo::AXSourceElementPtr inner_;
    std::shared_ptr<long long> reads_;
};

void BM_MessagesExtractAndGroup(benchmark::State& state) {
    const Page page = messagesWindow(static_cast<int>(state.range(0)));
    const auto& reader = MessagesContextProvider::instance();
    // The dereference needs a focused element with a frame, which messagesWindow always gives its
    // field.
    const platform::Rect input = *page.focused->frame();
    std::size_t length = 0;
    // Times the plain recorded elements, so the figure holds no cost of wrapping or counting. One
    // iteration is both calls together: the extraction and the group answer.
    for (auto _ : state) {
        auto context = reader.extractContext(page.root, page.focused, input);
        auto group = reader.isGroupChat(page.root, page.focused, input);
        length = context.size();
        benchmark::DoNotOptimize(context);
        benchmark::DoNotOptimize(group);
    }
    // Element reads of one call, counted once outside the timed loop.
    auto reads = std::make_shared<long long>(0);
    // Both elements are wrapped with the same counter, so the reported number is the sum of the
    // reads of the two calls below.
    const auto root = CountingElement::wrap(page.root, reads);
    const auto focused = CountingElement::wrap(page.focused, reads);
    reader.extractContext(root, focused, input);
    reader.isGroupChat(root, focused, input);
    state.counters["elementReads"] = static_cast<double>(*reads);
    state.counters["transcriptBytes"] = static_cast<double>(length);
}
BENCHMARK(BM_MessagesExtractAndGroup)->Apply(benchsupport::sizes<500, 1000>)->Unit(benchmark::kMillisecond);

// A node without kids keeps its children unset instead of holding an empty list. The kids are
// taken by value and moved in, so nested calls can build a whole subtree in one expression.
veilo::AXFixture::Node node(std::string role, std::vector<veilo::AXFixture::Node> kids = {}) {
    veilo::AXFixture::Node n;
    n.role = std::move(role);
    if (!kids.empty()) n.children = std::move(kids);
    return n;
}
veilo::AXFixture::Node textNode(std::string value) {
    auto n = node("AXStaticText");
    n.value = std::move(value);
    return n;
}
// The label sits in a text child, not on the link itself, so a reader has to go one level down to
// find it.
veilo::AXFixture::Node linkNode(std::string label) { return node("AXLink", {textNode(std::move(label))}); }
veilo::AXFixture::Node articleNode(std::vector<veilo::AXFixture::Node> kids) {
    auto n = node("AXGroup", std::move(kids));
    n.subrole = "AXDocumentArticle";
    return n;
}
// Without a label the description stays unset. The frame must match the input rectangle that the
// Facebook and LinkedIn benchmarks pass to their readers.
veilo::AXFixture::Node composerNode(std::optional<std::string> label) {
    auto n = node("AXTextArea");
    n.description = std::move(label);
    n.frame = veilo::AXFixture::Rectangle{300, 700, 500, 30};
    return n;
}

// A recorded window together with its counting view. The window and focused members are wrappers
// that share the reads counter, and a copy of this struct shares it too, since only the pointer is
// copied.
struct CountedPage {
    std::shared_ptr<veilo::RecordedAXElement> recorded;
    veilo::AXSourceElementPtr window;
    veilo::AXSourceElementPtr focused;
    std::shared_ptr<long long> reads = std::make_shared<long long>(0);
};

// Wraps a recorded window and finds the focused text area (the only one) through the wrapper.
CountedPage counted(const veilo::AXFixture::Node& window) {
    CountedPage page;
    page.recorded = veilo::RecordedAXElement::make(window);
    page.window = CountingElement::wrap(page.recorded, page.reads);
    // Depth-first search with its own stack. It goes through the wrapper so that the focused
    // element is itself a counting one, which means the search adds to the counter; that is why
    // the counter is set back to zero afterwards.
    std::vector<veilo::AXSourceElementPtr> stack{page.window};
    while (!stack.empty() && !page.focused) {
        auto e = stack.back();
        stack.pop_back();
        if (e->role() == "AXTextArea") page.focused = e;
        for (auto& c : e->children()) stack.push_back(c);
    }
    *page.reads = 0;
    return page;
}

// A post dialog with `comments` comments; the composer answers the middle one.
CountedPage facebookPage(int comments) {
    std::vector<veilo::AXFixture::Node> dialog;
    auto heading = node("AXHeading");
    heading.title = "Jane Doe";
    dialog.push_back(heading);
    auto picture = node("AXImage");
    picture.description = "Jane Doe";
    dialog.push_back(picture);
    dialog.push_back(textNode("A day at the park with the whole team"));
    auto second = node("AXHeading");
    second.title = "Most relevant";
    dialog.push_back(second);
    for (int i = 0; i < comments; ++i)
        dialog.push_back(articleNode({linkNode("Author Number" + std::to_string(i)), linkNode("2h"), textNode("Comment text " + std::to_string(i)),
                                      node("AXButton", {textNode("Like")})}));
    // With 300 comments the label names "Author Number150", who wrote one of the comments 0 to
    // 299. The composer follows all the comments in the dialog, so its label, not its place, ties
    // it to that comment.
    dialog.push_back(composerNode("Reply to Author Number" + std::to_string(comments / 2)));
    auto box = node("AXGroup", std::move(dialog));
    box.subrole = "AXApplicationDialog";
    auto area = node("AXWebArea", {box});
    area.url = "https://www.facebook.com/photo/1";
    return counted(node("AXWindow", {area}));
}

// A post article holding `comments` comment articles; the composer sits in the middle one.
CountedPage linkedInPage(int comments) {
    std::vector<veilo::AXFixture::Node> post{linkNode("Jane Doe"), textNode("3d"), textNode("Launching our product today")};
    for (int i = 0; i < comments; ++i) {
        std::vector<veilo::AXFixture::Node> comment{linkNode("Author Number" + std::to_string(i)), textNode("1d"), textNode("Comment text " + std::to_string(i))};
        // Here place ties the composer to its comment, as it carries no label: with 600 comments
        // it is the last child of comment 300. The division rounds down, so any count from 1 up
        // has such a comment.
        if (i == comments / 2) comment.push_back(composerNode(std::nullopt));
        post.push_back(articleNode(std::move(comment)));
    }
    auto account = node("AXButton", {textNode("Me")});
    // The comments are articles nested in the post, which is an article too, so the composer has
    // two articles above it. The account button stands outside the post, before it.
    auto area = node("AXWebArea", {account, articleNode(std::move(post))});
    area.url = "https://www.linkedin.com/feed/";
    return counted(node("AXWindow", {area}));
}

// Shared loop for the reply benchmarks. The read callback gets the page and returns the context
// text; it works on counting elements, so the time includes the small cost of wrapping and
// counting.
template <typename Read>
void runCounted(benchmark::State& state, const CountedPage& page, Read read) {
    std::size_t length = 0;
    long long reads = 0;
    for (auto _ : state) {
        *page.reads = 0;
        std::string context = read(page);
        // The counter is zeroed before each call, so this is the number of reads of one call and
        // does not grow with the number of iterations.
        reads = *page.reads;
        length = context.size();
        benchmark::DoNotOptimize(context);
    }
    state.counters["elementReads"] = static_cast<double>(reads);
    state.counters["contextBytes"] = static_cast<double>(length);
}

void BM_FacebookCommentReply(benchmark::State& state) {
    const CountedPage page = facebookPage(static_cast<int>(state.range(0)));
    runCounted(state, page, [](const CountedPage& p) {
        // The rectangle repeats the composer's frame from composerNode; change both together, or
        // the reader is told of a field that is not where the tree has it.
        return FacebookContextProvider::instance().extractContext(p.window, p.focused, platform::Rect::make(300, 700, 500, 30));
    });
}
BENCHMARK(BM_FacebookCommentReply)->Apply(benchsupport::sizes<300, 600>)->Unit(benchmark::kMicrosecond);

void BM_LinkedInReply(benchmark::State& state) {
    const CountedPage page = linkedInPage(static_cast<int>(state.range(0)));
    runCounted(state, page, [](const CountedPage& p) {
        const auto& reader = LinkedInContextProvider::instance();
        const auto input = platform::Rect::make(300, 700, 500, 30);
        // The extraction's result is the input of the reply step, so one iteration, and its read
        // count, covers both passes over the page.
        return reader.appendReplyTarget(reader.extractContext(p.window, p.focused, input), p.window, p.focused, input);
    });
}
BENCHMARK(BM_LinkedInReply)->Apply(benchsupport::sizes<300, 600>)->Unit(benchmark::kMicrosecond);

// Every reader formats text holding one line of 5,000 or 20,000 characters of a kind that keeps
// patterns almost matching (a long link, a run of blanks, counts, dates and times, marks, sender
// separators): the time per call should grow in step with the line, never with its square.
std::string longLineText(std::size_t kind, std::size_t length) {
    // Adds whole pieces until the length is reached, so the line can run slightly over: the
    // 12-character date piece gives 417 × 12 = 5,004 characters for a length of 5,000.
    auto repeated = [&](std::string_view piece) {
        std::string out;
        while (out.size() < length) out += piece;
        return out;
    };
    std::string line;
    switch (kind) {
        case 0: line = "Note: https://example.com/" + std::string(length, 'a'); break;
        // The closing "x" keeps the blanks inside the line; without it they would be trailing
        // blanks, which is a different case for a pattern or a trim.
        case 1: line = "Note:" + std::string(length, ' ') + "x"; break;
        case 2: line = repeated("1 "); break;
        case 3: line = repeated("3 May 10.15 "); break;
        case 4: line = repeated(" *"); break;
        default: line = repeated(" by"); break;
    }
    // Ordinary sender and message lines surround the long one, so the text still looks like a
    // conversation and the long line is neither first nor last.
    return "Ana\nSee you at 10:15\n" + line + "\nBo\nThanks, see you there\n";
}

void BM_ReadersFormatALongLine(benchmark::State& state) {
    const std::string text = longLineText(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    // The list of readers is fetched once, before timing. One iteration runs all of them over the
    // text, so the figure is their sum and a single slow reader shows up only as part of it.
    const auto readers = AppContextRegistry::providers();
    for (auto _ : state)
        for (const auto& reader : readers) benchmark::DoNotOptimize(reader.formatContext(text));
    state.SetLabel("all readers, kind " + std::to_string(state.range(0)));
}
// Every kind of line; in a smoke run the shorter length alone.
BENCHMARK(BM_ReadersFormatALongLine)
    ->Apply([](benchmark::internal::Benchmark* b) {
        // The first list becomes range(0), the kind, and the second range(1), the length. A full
        // run makes 6 × 2 = 12 benchmarks, a smoke run 6. A new kind needs its case in
        // longLineText and its number here.
        b->ArgsProduct({{0, 1, 2, 3, 4, 5}, benchsupport::smokeRun() ? std::vector<std::int64_t>{5'000} : std::vector<std::int64_t>{5'000, 20'000}});
    })->Unit(benchmark::kMillisecond);

// Telegram's header test (status line, member count) on one line of 5,000 or 20,000 characters of
// counts that almost make a status line ("1 1 1 …", "1,2 1,2 …", and "1 1 … members" with the word
// at the end): linear in the line too.
void BM_TelegramHeaderTestOnALongLine(benchmark::State& state) {
    const std::size_t length = static_cast<std::size_t>(state.range(1));
    std::string line;
    // Kinds 0 and 2 share the piece "1 " and differ only in the word added at the end. Both pieces
    // end in a blank, so that word stands apart from the last count.
    const std::string_view piece = state.range(0) == 1 ? "1,2 " : "1 ";
    while (line.size() < length) line += piece;
    if (state.range(0) == 2) line += "members";
    for (auto _ : state) {
        benchmark::DoNotOptimize(TelegramContextProvider::isGroupOrChannelHeaderText(line));
        benchmark::DoNotOptimize(TelegramContextProvider::telegramCountBeforeStatusWord(line));
    }
    state.SetLabel("kind " + std::to_string(state.range(0)));
}
BENCHMARK(BM_TelegramHeaderTestOnALongLine)
    ->Apply([](benchmark::internal::Benchmark* b) {
        // Kind first, then length, as the function reads them: 3 × 2 = 6 benchmarks in a full run
        // and 3 in a smoke run.
        b->ArgsProduct({{0, 1, 2}, benchsupport::smokeRun() ? std::vector<std::int64_t>{5'000} : std::vector<std::int64_t>{5'000, 20'000}});
    })->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
