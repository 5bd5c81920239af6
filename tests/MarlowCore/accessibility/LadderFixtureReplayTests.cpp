// The recorded windows under fixtures/ax/ladder replayed through the readers they were recorded
// for; each fixture's "expect.kind" says which reader and "expect.context" what it must answer.
// The same windows put on the simulated desktop give the same answers on the live road.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "tests/Veilo/AXTestSupport.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/RecordedAXSource.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "Veilo/AXFixture+SimDesktop.hpp"

namespace ladder_fixture_replay_tests {
using namespace marlow;
using namespace marlow::accessibility;
using namespace veilo;

namespace {

using Identity = std::pair<std::optional<std::string>, std::optional<std::string>>;

AXFixture loadLadderFixture(const std::string& name) {
    auto fixture = AXFixture::load(std::string(MARLOW_FIXTURES_DIR) + "/ax/ladder/" + name);
    EXPECT_TRUE(fixture) << name << ": " << (fixture ? "" : fixture.error().describe());
    return fixture ? *fixture : AXFixture{};
}

// What the fixture's kind of reader answers on the recorded window.
std::string replay(RecordedAXSource& source) {
    const auto& expect = *source.fixture().expect;
    const auto root = source.root();
    const auto focused = source.systemWideFocusedElement();
    const auto frame = focused ? focused->frame() : std::nullopt;
    if (expect.kind == "windowText") return source.getVisibleWindowText();
    if (!frame) return "<no focused frame>";
    if (expect.kind == "columnWalk") {
        return AccessibilityReader::extractOrderedColumnText(root, {frame->minX(), frame->maxX()}, frame->minY(),
                                                             -std::numeric_limits<double>::infinity(), false, false, focused);
    }
    if (expect.kind == "chatPanel") {
        const auto panel = AccessibilityReader::chatPanelRoot(focused, *frame);
        return panel ? panel->identifier().value_or("<panel without identifier>") : "";
    }
    if (expect.kind == "genericWebsite") {
        return AccessibilityReader::genericWebsiteContext(root, focused, *frame, [](platform::Rect) { return std::string(); });
    }
    return "<unknown kind " + expect.kind + ">";
}

const char* const allFixtures[] = {
    "walk-list-and-toolbar.json",  "walk-duplicates.json",       "walk-y-limit.json",       "walk-links-images-buttons.json",
    "panel-exact-three-heights.json", "panel-half-point-short.json", "generic-form.json",     "generic-embedded-frame.json",
    "generic-narrow-area.json",    "ladder-notion-web.json",     "ladder-google-docs.json", "ladder-obsidian.json",
    "ladder-coda.json",            "ladder-native-chat.json",    "ladder-native-document.json", "ladder-web-chat-reply.json",
};

// The windows the whole ladder reads: its own fixtures and the unknown web pages (whose generic
// answer is the ladder's final answer).
const char* const windowFixtures[] = {
    "generic-form.json",       "generic-embedded-frame.json", "generic-narrow-area.json", "ladder-notion-web.json",
    "ladder-google-docs.json", "ladder-obsidian.json",        "ladder-coda.json",         "ladder-native-chat.json",
    "ladder-native-document.json", "ladder-web-chat-reply.json",
};

// The chat readers' windows, one folder per application (ladder/<app>/*.json), in name order. The
// mail and web-site readers' folders have replay tests of their own (with the identity store
// those pages teach).
const std::vector<const char*>& appReaderFixtures() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> found;
        const std::filesystem::path ladder = std::filesystem::path(MARLOW_FIXTURES_DIR) / "ax" / "ladder";
        for (const char* app : {"discord", "messages", "signal", "slack", "teams", "telegram", "whatsapp"}) {
            const auto folder = ladder / app;
            for (const auto& file : std::filesystem::directory_iterator(folder))
                if (file.path().extension() == ".json") found.push_back(std::string(app) + "/" + file.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }();
    static const std::vector<const char*> pointers = [] {
        std::vector<const char*> out;
        for (const auto& name : names) out.push_back(name.c_str());
        return out;
    }();
    return pointers;
}

}  // namespace

struct LadderFixture : AXTest, ::testing::WithParamInterface<const char*> {};

TEST_P(LadderFixture, ReplayGivesTheRecordedExpectations) {
    context::CodaCaretTracker coda;
    const AXFixture fixture = loadLadderFixture(GetParam());
    ASSERT_TRUE(fixture.expect && fixture.expect->context) << GetParam();
    RecordedAXSource source(fixture, coda);
    EXPECT_EQ(replay(source), *fixture.expect->context);
    if (fixture.expect->scrolledAwayFromLatest) {
        EXPECT_EQ(source.isScrolledAwayFromLatest(), fixture.expect->scrolledAwayFromLatest);
    }
    // An unknown page's generic answer is final: the whole ladder gives the same.
    if (fixture.expect->kind == "genericWebsite") {
        EXPECT_EQ(source.getVisibleWindowText(), *fixture.expect->context);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LadderFixture, ::testing::ValuesIn(allFixtures));
INSTANTIATE_TEST_SUITE_P(AppReaders, LadderFixture, ::testing::ValuesIn(appReaderFixtures()));

struct LadderLiveParity : AXTest, ::testing::WithParamInterface<const char*> {};

// With screen recording denied, every recognition step of the live road reads nothing, as the
// recorded source's step does: both roads must then answer alike.
TEST_P(LadderLiveParity, LiveAndRecordedRoadsAnswerAlikeWithoutScreenRecording) {
    context::CodaCaretTracker coda;
    AXFixture fixture = loadLadderFixture(GetParam());
    // A recorded reply band is recognised screen text, which the live road cannot read here.
    fixture.recordedReplyOCR.reset();
    fixture.recordedOCR.reset();
    RecordedAXSource recorded(fixture, coda);
    const std::string fromRecording = recorded.getVisibleWindowText();

    desktop->windowServer().setScreenCaptureAllowed(false);
    addFixtureToDesktop(fixture, *desktop, 9811);
    EXPECT_EQ(AccessibilityReader::getVisibleWindowText(), fromRecording);
    EXPECT_EQ(AX::axTimeouts(), 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LadderLiveParity, ::testing::ValuesIn(windowFixtures));
INSTANTIATE_TEST_SUITE_P(AppReaders, LadderLiveParity, ::testing::ValuesIn(appReaderFixtures()));

TEST_F(AXTest, LadderTellsTheIdentityStoreAboutReadersOnly) {
    context::CodaCaretTracker coda;
    struct Row {
        const char* fixture;
        std::vector<Identity> learned;
    };
    const Row rows[] = {
        // A page's reader: no handle on screen, the page's scope without "www.".
        {"ladder-notion-web.json", {{std::nullopt, "host:notion.so"}}},
        {"ladder-google-docs.json", {{std::nullopt, "host:docs.google.com"}}},
        // A reader of a desktop application, in document mode: the ladder ends before any reader rung.
        {"ladder-obsidian.json", {}},
        // No reader: nothing to learn.
        {"generic-form.json", {}},
        {"ladder-web-chat-reply.json", {}},
        {"ladder-native-chat.json", {}},
    };
    for (const auto& row : rows) {
        RecordedAXSource source(loadLadderFixture(row.fixture), coda);
        std::vector<Identity> learned;
        source.learnIdentity = [&](std::optional<std::string> handle, std::optional<std::string> scope) {
            learned.emplace_back(std::move(handle), std::move(scope));
        };
        source.getVisibleWindowText();
        EXPECT_EQ(learned, row.learned) << row.fixture;
    }
}

TEST_F(AXTest, ReplyPreviewIsLiftedOnlyWhenRecordedWithText) {
    context::CodaCaretTracker coda;
    AXFixture fixture = loadLadderFixture("ladder-web-chat-reply.json");
    const std::string withTarget = RecordedAXSource(fixture, coda).getVisibleWindowText();
    EXPECT_TRUE(withTarget.ends_with("\nREPLY_TARGET|Hi, are you coming tonight?")) << withTarget;

    for (std::optional<std::string> preview : {std::optional<std::string>(""), std::optional<std::string>()}) {
        fixture.recordedReplyOCR = preview;
        const std::string plain = RecordedAXSource(fixture, coda).getVisibleWindowText();
        EXPECT_EQ(plain.find("REPLY_TARGET|"), std::string::npos) << plain;
        EXPECT_TRUE(withTarget.starts_with(plain + "\nREPLY_TARGET|"));
        EXPECT_TRUE(plain.starts_with("SENDER|MESSAGE\n"));
    }
}

}  // namespace ladder_fixture_replay_tests
