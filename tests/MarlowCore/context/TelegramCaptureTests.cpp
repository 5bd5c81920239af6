// The native Telegram client on the simulated desktop: it draws its bubbles and its header status
// without exposing them, so the reader captures its window and reads the pixels with text
// recognition. Recording hooks, denied screen recording and windows without a number.
#include "tests/Veilo/AXTestSupport.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/RecordedAXSource.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/TelegramContextProvider.hpp"
#include "MarlowCore/ScreenCaptureAccess.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "platform/desktop/Font.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/LogCapture.hpp"
#include "tests/support/AXFixtureBuilder.hpp"

namespace telegramcapturetest {

using namespace marlow;
using context::TelegramContextProvider;
using platform::Rect;
using platform::sim::SimElement;
using platform::sim::SimElementPtr;

constexpr std::int32_t telegramPid = 7301;
constexpr std::uint32_t telegramWindowNumber = 640;

// A native chat window: a header bar with its status line, two partner lines (a sender name and
// the message) on the left, the user's reply on the right, and the compose field.
struct NativeTelegram : AXTest {
    platform::sim::SimApplicationPtr app;
    SimElementPtr window;
    SimElementPtr compose;
    const Rect composeFrame = Rect::make(300, 680, 680, 40);
    platform::testkit::ScopedLogCapture log;

    void SetUp() override {
        AXTest::SetUp();
        app = desktop->addApplication({telegramPid, "ru.keepcoder.Telegram", "Telegram", std::nullopt});
        window = SimElement::make("AXWindow");
        window->setFrame(Rect::make(100, 100, 900, 640));
        window->setTitle("Hiking Club");
        app->addWindow(window, telegramWindowNumber);
        // The header bar's button spans the chat column: the message area starts below it.
        add("AXButton", Rect::make(300, 100, 700, 50));
        compose = add("AXTextArea", composeFrame);
        app->focus(compose);
        desktop->activate(telegramPid);
    }
    void TearDown() override {
        TelegramContextProvider::setFixtureRecordingSink({});
        ScreenCaptureAccess::setOnDenied({});
        AXTest::TearDown();
    }

    SimElementPtr add(std::string role, Rect frame) {
        auto e = window->addChild(SimElement::make(std::move(role)));
        e->setFrame(frame);
        return e;
    }
    // Text the window draws in Lato at a size recognition reads exactly, exposing none of it.
    SimElementPtr drawn(Rect frame, std::string text) {
        auto e = add("AXTextArea", frame);
        e->setDrawnTextOnly(std::move(text));
        desktop->windowServer().setTextStyle(e, platform::Font{"Lato-Regular", 16});
        return e;
    }
    void drawConversation() {
        drawn(Rect::make(320, 112, 300, 26), "1,234 members");
        drawn(Rect::make(260, 200, 300, 26), "Alice Stone");
        drawn(Rect::make(260, 232, 420, 26), "Are we still meeting tomorrow");
        drawn(Rect::make(700, 330, 280, 26), "Yes see you at noon");
    }
    veilo::AXSourceElementPtr liveWindow() { return veilo::liveAXElement(handle(window)); }
    veilo::AXSourceElementPtr liveCompose() { return veilo::liveAXElement(handle(compose)); }
    std::string extract() { return TelegramContextProvider::instance().extractContext(liveWindow(), liveCompose(), composeFrame); }
};

TEST_F(NativeTelegram, DrawnBubblesAndHeaderAreReadFromThePixels) {
    drawConversation();
    std::vector<std::vector<TelegramContextProvider::OCRLine>> recorded;
    std::vector<std::optional<std::string>> headers;
    TelegramContextProvider::setFixtureRecordingSink([&](const auto& rows, const auto& header) {
        recorded.push_back(rows);
        headers.push_back(header);
    });

    const std::string live = extract();
    EXPECT_EQ(live, "SENDER|MESSAGE\nAlice Stone|Are we still meeting tomorrow\n[USER]|Yes see you at noon");
    // The status line came from the header strip: cached for this window, so the chat is a group.
    EXPECT_EQ(TelegramContextProvider::headerCache(), (TelegramContextProvider::HeaderCache{telegramWindowNumber, "1,234 members"}));
    EXPECT_EQ(TelegramContextProvider::instance().isGroupChat(liveWindow(), liveCompose(), composeFrame), true);

    // The recording hook got the lines assembly got, once; replaying them gives the same transcript.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(headers.front(), "1,234 members");
    const auto& rows = recorded.front();
    std::string joined;
    for (const auto& row : rows) joined += (joined.empty() ? "" : "\n") + row.text;
    EXPECT_EQ(accessibility::AccessibilityReader::lastRawExtraction(), joined);
    EXPECT_EQ(TelegramContextProvider::buildMessages(rows, std::nullopt, true, true).size(), 2u);
    EXPECT_EQ(TelegramContextProvider::formatRecordedOCR(rows, "Hiking Club", headers.front(), "ru.keepcoder.Telegram"),
              live + "\nIS_GROUP|true");
    EXPECT_TRUE(log.contains("telegram capture decision: title=Hiking Club header=1,234 members groupOrChannel=true sidebarGap=200"));
    EXPECT_TRUE(log.contains("telegram capture: window=100,100 900x640 input=300,680 680x40 headerBottom=155 rect=240,155 760x525"));
    EXPECT_TRUE(log.contains("telegram recordedOCR row: { \"text\": \"Alice Stone\", \"xNorm\": "));

    // The whole window-text road through the registry gives the transcript and the group marker.
    EXPECT_EQ(accessibility::AccessibilityReader::getVisibleWindowText(), live + "\nIS_GROUP|true");
}

TEST_F(NativeTelegram, AnotherWindowDoesNotUseTheCachedHeader) {
    TelegramContextProvider::setHeaderCache({telegramWindowNumber + 1, "1,234 members"});
    EXPECT_EQ(TelegramContextProvider::instance().isGroupChat(liveWindow(), liveCompose(), composeFrame), false);
    TelegramContextProvider::setHeaderCache({telegramWindowNumber, "1,234 members"});
    EXPECT_EQ(TelegramContextProvider::instance().isGroupChat(liveWindow(), liveCompose(), composeFrame), true);
}

TEST_F(NativeTelegram, DeniedRecordingCallsTheHookAndReadsNothing) {
    // The status line is exposed here, so the message area is the one capture attempted.
    add("AXStaticText", Rect::make(320, 112, 300, 26))->set("AXValue", platform::AXValue(std::string("1,234 members")));
    drawn(Rect::make(260, 232, 420, 26), "Are we still meeting tomorrow");
    desktop->windowServer().setScreenCaptureAllowed(false);
    int denied = 0;
    ScreenCaptureAccess::setOnDenied([&] { ++denied; });
    accessibility::AccessibilityReader::setLastRawExtraction("before");

    EXPECT_EQ(extract(), "");
    EXPECT_EQ(denied, 1);
    EXPECT_TRUE(log.contains("telegram extractContext: screenshot failed"));
    EXPECT_EQ(accessibility::AccessibilityReader::lastRawExtraction(), "before");
    EXPECT_EQ(TelegramContextProvider::headerCache(), (TelegramContextProvider::HeaderCache{telegramWindowNumber, "1,234 members"}));
}

TEST_F(NativeTelegram, WithoutAWindowNumberNothingIsCaptured) {
    drawConversation();
    desktop->windowServer().setScreenCaptureAllowed(false);
    int denied = 0;
    ScreenCaptureAccess::setOnDenied([&] { ++denied; });
    bool sinkCalled = false;
    TelegramContextProvider::setFixtureRecordingSink([&](const auto&, const auto&) { sinkCalled = true; });

    // The same window as a recording: it has no window number.
    auto recordedWindow = veilo::RecordedAXElement::make(testsupport::AXNode("AXWindow").title("Hiking Club").frame(100, 100, 900, 640).build());
    EXPECT_EQ(TelegramContextProvider::instance().extractContext(recordedWindow, nullptr, Rect::make(300, 680, 680, 40)), "");
    EXPECT_TRUE(log.contains("telegram extractContext: no CGWindowID, refusing on-screen OCR fallback"));
    EXPECT_EQ(denied, 0);
    EXPECT_FALSE(sinkCalled);
    EXPECT_EQ(TelegramContextProvider::headerCache(), (TelegramContextProvider::HeaderCache{std::nullopt, std::nullopt}));

    // A message area 50 points high or less is not captured either (only the header strip is).
    log.sink().clear();
    EXPECT_EQ(TelegramContextProvider::instance().extractContext(liveWindow(), liveCompose(), Rect::make(300, 200, 680, 40)), "");
    EXPECT_TRUE(log.contains("rect=240,151 760x48"));
    EXPECT_FALSE(log.contains("screenshot failed"));
    EXPECT_FALSE(log.contains("no CGWindowID"));
}

TEST_F(NativeTelegram, LogsWriteNothingInProduction) {
    drawConversation();
    platform::Log::setDevelopmentEnvironment(false);
    EXPECT_FALSE(extract().empty());
    for (const auto& record : log.sink().records()) EXPECT_NE(record.category, "telegram-ctx") << record.message;
    platform::Log::setDevelopmentEnvironment(true);
    extract();
    EXPECT_TRUE(log.contains("telegram capture decision"));
}

}  // namespace telegramcapturetest

namespace telegramcapturetest {

TEST_F(AXTest, RecordedTelegramFixtureReplaysItsExpectation) {
    marlow::context::CodaCaretTracker coda;
    auto fixture = veilo::AXFixture::load(MARLOW_FIXTURES_DIR "/ax/telegram-recorded-ocr.json");
    ASSERT_TRUE(fixture && fixture->expect && fixture->expect->context);
    EXPECT_EQ(marlow::accessibility::RecordedAXSource(*fixture, coda).getVisibleWindowText(), *fixture->expect->context);
}

}  // namespace telegramcapturetest
