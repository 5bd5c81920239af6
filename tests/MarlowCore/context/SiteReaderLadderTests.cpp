// The social-site readers on the whole window-text ladder: recorded windows under
// fixtures/ax/ladder/<site>/ replayed through RecordedAXSource, the same windows on the simulated
// desktop, the registry's choice and profile, and pages far deeper than any thread stack.
#include <algorithm>
#include <filesystem>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/RecordedAXSource.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/FacebookContextProvider.hpp"
#include "MarlowCore/context/LinkedInContextProvider.hpp"
#include "MarlowCore/context/ProductHuntContextProvider.hpp"
#include "MarlowCore/context/RedditContextProvider.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/context/XContextProvider.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "tests/Veilo/AXTestSupport.hpp"
#include "Veilo/AXFixture+SimDesktop.hpp"

namespace site_reader_ladder_tests {

using namespace marlow;
using namespace marlow::accessibility;
using namespace veilo;
namespace fs = std::filesystem;

const fs::path ladderRoot = fs::path(MARLOW_FIXTURES_DIR) / "ax" / "ladder";

// Every recorded window of the five sites, as "<site>/<name>.json".
std::vector<std::string> siteFixtures() {
    std::vector<std::string> names;
    for (const char* site : {"facebook", "linkedin", "x", "reddit", "producthunt"}) {
        std::error_code ec;
        // With the error code a missing site directory gives an empty listing instead of an
        // exception; the test EverySiteHasRecordedWindows then reports the gap.
        for (const auto& entry : fs::directory_iterator(ladderRoot / site, ec))
            if (entry.path().extension() == ".json") names.push_back(std::string(site) + "/" + entry.path().filename().string());
    }
    // Directory order is unspecified, so sorting keeps the order of the generated tests the same
    // on each machine.
    std::sort(names.begin(), names.end());
    return names;
}

AXFixture loadSiteFixture(const std::string& name) {
    auto fixture = AXFixture::load((ladderRoot / name).string());
    // EXPECT and not ASSERT, because a fatal check cannot be used in a function that returns a
    // value. On failure the caller goes on with an empty fixture.
    EXPECT_TRUE(fixture) << name << ": " << (fixture ? "" : fixture.error().describe());
    return fixture ? *fixture : AXFixture{};
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
    // Cuts the five characters of ".json". GoogleTest accepts only letters, digits and underscores
    // here, so "reddit/post-reply.json" becomes "reddit_post_reply". Two files that differ only in
    // punctuation would get the same name, which GoogleTest rejects.
    std::string name = info.param.substr(0, info.param.size() - 5);
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

// The generated tests cover whatever files are found, so a site without recordings would otherwise
// go unnoticed while the others pass.
TEST(SiteLadderFixtures, EverySiteHasRecordedWindows) {
    const auto names = siteFixtures();
    for (const char* site : {"facebook/", "linkedin/", "x/", "reddit/", "producthunt/"})
        EXPECT_TRUE(std::ranges::any_of(names, [&](const std::string& n) { return n.starts_with(site); })) << site;
}

struct SiteLadder : AXTest, ::testing::WithParamInterface<std::string> {};

TEST_P(SiteLadder, LadderReturnsTheReadersContext) {
    context::CodaCaretTracker coda;
    const AXFixture fixture = loadSiteFixture(GetParam());
    // Fatal, because the comparison below dereferences both the expectation and its context.
    ASSERT_TRUE(fixture.expect && fixture.expect->context && fixture.expect->kind == "windowText") << GetParam();
    RecordedAXSource source(fixture, coda);
    EXPECT_EQ(source.getVisibleWindowText(), *fixture.expect->context);
}

// Compares two ways of reading one window, the recording itself and the same window built on the
// simulated desktop. The stored text plays no part here; the test above pins that.
TEST_P(SiteLadder, LiveRoadAgreesWithTheRecording) {
    context::CodaCaretTracker coda;
    AXFixture fixture = loadSiteFixture(GetParam());
    RecordedAXSource recorded(fixture, coda);
    const std::string fromRecording = recorded.getVisibleWindowText();
    // The live road records the handles it sees in the process-wide identity store.
    static const auto defaults = platform::UserDefaults::inMemory();  // outlives the retired stores
    context::SignedInIdentityStore::install(std::make_shared<context::SignedInIdentityStore>(*defaults));
    // Without screen capture the text has to come from the accessibility elements, as it does for
    // the recording.
    desktop->windowServer().setScreenCaptureAllowed(false);
    addFixtureToDesktop(fixture, *desktop, 9812);
    EXPECT_EQ(AccessibilityReader::getVisibleWindowText(), fromRecording);
    // A call that timed out could drop part of the tree, so equal text alone would not prove a
    // clean read.
    EXPECT_EQ(AX::axTimeouts(), 0);
    if (GetParam() == "reddit/post-reply.json") {
        EXPECT_EQ(context::SignedInIdentityStore::shared().handle("host:reddit.com"), "alex");
    }
    // The store is process-wide and would stay in place for later tests. The checks above are not
    // fatal, so this line is reached even when one of them fails.
    context::SignedInIdentityStore::install(nullptr);
}

// Each recorded window becomes one case of every SiteLadder test, so adding a JSON file to a
// site's folder adds its tests.
INSTANTIATE_TEST_SUITE_P(Sites, SiteLadder, ::testing::ValuesIn(siteFixtures()), testName);

TEST_F(AXTest, RedditHandleIsLearnedOnPostPagesOnly) {
    context::CodaCaretTracker coda;
    using Identity = std::pair<std::optional<std::string>, std::optional<std::string>>;
    const std::pair<const char*, Identity> rows[] = {
        {"reddit/post-reply.json", {"alex", "host:reddit.com"}},
        // A chat room whose window shows no post title: no handle, whatever the account menu says.
        {"reddit/chat-room.json", {std::nullopt, "host:chat.reddit.com"}},
    };
    for (const auto& [name, expected] : rows) {
        RecordedAXSource source(loadSiteFixture(name), coda);
        std::vector<Identity> learned;
        // The callback collects what the reader learned, so this test needs no process-wide store.
        source.learnIdentity = [&](std::optional<std::string> handle, std::optional<std::string> scope) {
            learned.emplace_back(std::move(handle), std::move(scope));
        };
        source.getVisibleWindowText();
        // Comparing the whole list also checks the number of calls: one per read, made even when
        // there is no handle. The chat host keeps a scope of its own, apart from host:reddit.com.
        EXPECT_EQ(learned, std::vector<Identity>{expected}) << name;
    }
}

TEST(SiteReaderRegistry, HostsChooseTheReaders) {
    namespace Registry = context::AppContextRegistry;
    const std::pair<const char*, std::string_view> rows[] = {
        {"www.facebook.com", "FacebookContextProvider"}, {"m.facebook.com", "FacebookContextProvider"},
        {"www.messenger.com", "FacebookContextProvider"}, {"www.linkedin.com", "LinkedInContextProvider"},
        {"x.com", "XContextProvider"}, {"old.reddit.com", "RedditContextProvider"}, {"www.producthunt.com", "ProductHuntContextProvider"},
    };
    // The bundle id is Chrome's for each row, so the host alone selects the reader.
    for (const auto& [host, name] : rows) {
        const auto* reader = Registry::provider("com.google.Chrome", std::nullopt, std::string_view(host), std::nullopt);
        // Fatal, since the following lines call through the pointer.
        ASSERT_NE(reader, nullptr) << host;
        EXPECT_EQ(reader->name(), name) << host;
        EXPECT_TRUE(reader->selfSufficientColumnExtraction());
    }
}

TEST(ContextReaderRecords, FacebookProtectsMentionRunsOnBothHosts) {
    namespace Registry = context::AppContextRegistry;
    // The third host checks that a subdomain gets the same profile as the site itself; x.com below
    // shows that the setting is not on for all sites.
    for (const char* host : {"facebook.com", "messenger.com", "web.facebook.com"})
        EXPECT_TRUE(Registry::profile("com.google.Chrome", std::string_view(host)).apply.protectMentionRunsFromPaste) << host;
    EXPECT_FALSE(Registry::profile("com.google.Chrome", std::string_view("x.com")).apply.protectMentionRunsFromPaste);
}

// A chain of groups `depth` levels deep, built on demand so that neither building nor dropping it
// recurses: each element makes its one child when asked and forgets it again.
class ChainElement final : public AXSourceElement, public std::enable_shared_from_this<ChainElement> {
public:
    // The parent is passed as a weak pointer, so an element does not keep the ones above it alive.
    ChainElement(int level, int depth, std::weak_ptr<const ChainElement> parent) : level_(level), depth_(depth), parent_(std::move(parent)) {}

    // The window is at the top and the text area at the very bottom. Links recur every seven
    // levels, at 3, 10, 17 and so on, to send the readers into more of their branches on the way.
    std::optional<std::string> role() const override {
        if (level_ == 0) return "AXWindow";
        if (level_ == depth_) return "AXTextArea";
        if (level_ % 7 == 3) return "AXLink";
        return "AXGroup";
    }
    // Articles fall on levels 1, 6, 11 and main landmarks on 2, 13, 24. Where both rules fit, as
    // at level 46, the article wins because it is tested first.
    std::optional<std::string> subrole() const override {
        if (level_ % 5 == 1) return "AXDocumentArticle";
        if (level_ % 11 == 2) return "AXLandmarkMain";
        return std::nullopt;
    }
    std::optional<std::string> stringValue() const override { return std::nullopt; }
    std::optional<std::string> axDescription() const override {
        // Only the text area at the bottom has a description, worded like a reply field.
        return level_ == depth_ ? std::optional<std::string>("Reply to Ann creating comment") : std::nullopt;
    }
    std::optional<std::string> placeholderValue() const override { return std::nullopt; }
    std::optional<platform::Range> selectedTextRange() const override { return std::nullopt; }
    std::optional<std::string> title() const override { return std::nullopt; }
    // Level 4 is the first "comments" container and level 8 the first single comment, "comment-8";
    // both recur every 13 levels.
    std::optional<std::string> domIdentifier() const override {
        if (level_ % 13 == 4) return "comments";
        if (level_ % 13 == 8) return "comment-" + std::to_string(level_);
        return std::nullopt;
    }
    // The top edge sinks by 0.01 per level, so at level 100,000 it reaches 1000, the top of the
    // input rectangle used in the depth test.
    std::optional<platform::Rect> frame() const override { return platform::Rect::make(0, level_ * 0.01, 600, 900); }
    std::optional<platform::Size> size() const override { return platform::Size{600, 900}; }
    std::vector<AXSourceElementPtr> children() const override {
        if (level_ >= depth_) return {};
        // The child is new on each call and is not stored here, so two calls return different
        // objects for the same level.
        return {std::make_shared<ChainElement>(level_ + 1, depth_, weak_from_this())};
    }
    AXSourceElementPtr parent() const override {
        if (auto held = parent_.lock()) return held;
        if (level_ == 0) return nullptr;
        return std::make_shared<ChainElement>(level_ - 1, depth_, std::weak_ptr<const ChainElement>());
    }
    AXSourceElementPtr window() const override { return std::make_shared<ChainElement>(0, depth_, std::weak_ptr<const ChainElement>()); }
    bool isValueSettable() const override { return true; }
    std::optional<std::string> string(platform::Range) const override { return std::nullopt; }
    bool isSameElement(const AXSourceElement& other) const override {
        const auto* chain = dynamic_cast<const ChainElement*>(&other);
        // Elements are rebuilt on demand, so the level is their identity and pointers cannot be
        // compared. The depth is not looked at, so elements of two different chains match when
        // their levels do.
        return chain && chain->level_ == level_;
    }

private:
    int level_;
    int depth_;
    // Because this is weak, releasing one element does not release the next, and no long run of
    // nested destructors can start.
    std::weak_ptr<const ChainElement> parent_;
};

// The focused element at the bottom of the chain, reached by walking down from the window.
AXSourceElementPtr bottomOf(const AXSourceElementPtr& window, std::vector<AXSourceElementPtr>& keep) {
    // Walks down in a loop, since recursion would use up the stack that the test is about. The
    // vector receives each element from the window to the bottom, depth + 1 in all, and the last
    // one is returned.
    AXSourceElementPtr at = window;
    keep.push_back(at);
    while (true) {
        auto kids = at->children();
        if (kids.empty()) return at;
        at = kids.front();
        keep.push_back(at);
    }
}

TEST(SiteReaderDepth, AChainOneHundredThousandDeepIsReadWithoutOverflow) {
    constexpr int depth = 100'000;
    const AXSourceElementPtr window = std::make_shared<ChainElement>(0, depth, std::weak_ptr<const ChainElement>());
    std::vector<AXSourceElementPtr> keep;  // holds the chain alive so parents are the walked ones
    const auto focused = bottomOf(window, keep);
    // Its top at 1000 is where the frame of the deepest element begins, so the input lies at the
    // end of the chain.
    const platform::Rect input = platform::Rect::make(0, 1000, 600, 30);
    const context::AppContextProvider* readers[] = {
        &context::FacebookContextProvider::instance(), &context::LinkedInContextProvider::instance(), &context::XContextProvider::instance(),
        &context::RedditContextProvider::instance(), &context::ProductHuntContextProvider::instance(),
    };
    // A reader that recursed once per level could exhaust the thread's stack and end the process,
    // so returning from all the calls is the result being tested.
    for (const auto* reader : readers) {
        // The answers do not matter here: every entry point must come back.
        (void)reader->extractContext(window, focused, input);
        (void)reader->isGroupChat(window, focused, input);
        (void)reader->publicCommentSurface(window, focused, input);
        (void)reader->isComposingReply(focused);
        (void)reader->draftIsAutoMention("Ann", focused);
        (void)reader->autoMentionPrefix("Ann hi", focused);
        (void)reader->signedInHandle(window, focused);
        (void)reader->appendReplyTarget("SENDER|MESSAGE\nA|b", window, focused, input);
        SUCCEED() << reader->name();
    }
    // Drop the chain from the top down without recursing through the destructors.
    while (!keep.empty()) keep.pop_back();
}

}  // namespace site_reader_ladder_tests
