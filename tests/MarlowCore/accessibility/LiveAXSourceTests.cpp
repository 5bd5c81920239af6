/*
 * Checks the source that answers from the live accessibility tree, run against a simulated
 * desktop. Each test puts applications, windows and elements on that desktop, brings one process
 * to the front and then asks the source, whose answers follow whatever is in front at the time of
 * the call. A website observation joins text from the element tree with text recognised in the
 * focused window's pixels, so several tests compare it with the same observation read from the
 * tree alone. A minimal source shows what the interface answers by default.
 */
#include "Veilo/AXFixture+SimDesktop.hpp"
#include "tests/Veilo/AXTestSupport.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/LiveAXSource.hpp"
#include "MarlowCore/context/GenericWebsiteObservation.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/sim/SimWindowServer.hpp"

namespace live_ax_source_tests {

using namespace marlow;
using namespace marlow::accessibility;
using platform::Rect;
using platform::sim::SimElement;
using platform::sim::SimElementPtr;

namespace {

// A browser window whose page draws a notice above the reply field but exposes no text for it:
// the page observation has to read the notice from the screen.
struct Page {
    platform::sim::SimApplicationPtr app;
    SimElementPtr window;
    SimElementPtr field;
};

// The frames matter to the tests: the page starts at y 80, the notice covers 120 to 180 and the
// reply field starts at 420, so the notice lies in the strip between the page's top and the field.
Page browserPage(platform::sim::World& world, std::int32_t pid, std::uint32_t windowNumber) {
    Page page;
    page.app = world.addApplication({pid, "com.google.Chrome", "Google Chrome", std::nullopt});
    page.window = SimElement::make("AXWindow");
    page.window->setFrame(Rect::make(0, 40, 900, 560));
    page.app->addWindow(page.window, windowNumber);
    auto area = page.window->addChild(SimElement::make("AXWebArea"));
    area->set("AXURL", platform::AXURL{std::string("https://forum.example.com/thread/7")});
    area->setFrame(Rect::make(0, 80, 900, 500));
    area->addChild(SimElement::make("AXStaticText"))->set("AXValue", "Thread 7").setFrame(Rect::make(40, 90, 200, 20));
    auto notice = area->addChild(SimElement::make("AXTextArea"));
    notice->setFrame(Rect::make(40, 120, 800, 60));
    notice->setDrawnTextOnly("Welcome back to the forum");
    page.field = area->addChild(SimElement::make("AXTextArea"));
    page.field->setDescription("Reply");
    page.field->setFrame(Rect::make(40, 420, 800, 60));
    page.field->setText("");
    page.app->focus(page.field);
    // The browser is in front when this returns; a test that needs another application there
    // activates it afterwards.
    world.activate(pid);
    return page;
}

// A source that replaces only what it must.
class MinimalSource final : public AXSource {
public:
    explicit MinimalSource(veilo::AXSourceElementPtr focused) : focused_(std::move(focused)) {}
    std::string activeAppName() override { return "Minimal"; }
    veilo::AXSourceElementPtr systemWideFocusedElement() override { return focused_; }
    std::string getVisibleWindowText() override { return {}; }
    std::optional<bool> isScrolledAwayFromLatest() override { return std::nullopt; }

private:
    veilo::AXSourceElementPtr focused_;
};

}  // namespace

// One source serves a whole test while the desktop changes under it, so an answer kept from an
// earlier call would show up as a failure.
struct LiveSource : AXTest {
    LiveAXSource source;
};

TEST_F(LiveSource, TheFrontmostApplicationAndItsFocus) {
    // No frontmost application: an empty name, not an absent one.
    EXPECT_EQ(source.activeAppName(), "");
    // On an optional this checks that there is no value. The absent bundle ID is what tells an
    // empty desktop from the nameless application below, since both give an empty name.
    EXPECT_FALSE(source.activeBundleID());
    EXPECT_FALSE(source.systemWideFocusedElement());

    auto unnamed = desktop->addApplication({6101, "com.example.Unnamed", std::nullopt, std::nullopt});
    unnamed->addWindow(SimElement::make("AXWindow"));
    desktop->activate(6101);
    EXPECT_EQ(source.activeAppName(), "");
    EXPECT_EQ(source.activeBundleID(), "com.example.Unnamed");
    // Having a window is not enough: nothing in it has been given the focus.
    EXPECT_FALSE(source.systemWideFocusedElement());

    // There is no call to activate here: addApp already leaves its application in front, and the
    // assertions below depend on that.
    auto app = addApp(6102, "com.example.Notes", "Notes");
    auto field = addElement(app, "AXTextArea");
    field->setText("Milk and eggs");
    app->focus(field);
    EXPECT_EQ(source.activeAppName(), "Notes");
    EXPECT_EQ(source.activeBundleID(), "com.example.Notes");
    auto focused = source.systemWideFocusedElement();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->stringValue(), "Milk and eggs");
    // The two wrappers are obtained separately, so the comparison has to be about the element they
    // stand for.
    EXPECT_TRUE(focused->isSameElement(*veilo::liveAXElement(handle(field))));
}

TEST_F(LiveSource, ScrolledAwayIsTheLiveTest) {
    auto fixture = veilo::AXFixture::load(std::string(MARLOW_FIXTURES_DIR) + "/ax/scrolled-away/jump-button.json");
    ASSERT_TRUE(fixture);
    // The empty desktop must give no answer at all: an optional holding false would fail here. For
    // the same reason the check below compares with true, since a plain truth test would accept a
    // value of false.
    EXPECT_FALSE(source.isScrolledAwayFromLatest());
    veilo::addFixtureToDesktop(*fixture, *desktop, 6103);
    EXPECT_EQ(source.isScrolledAwayFromLatest(), true);
}

// Real pixels: the page's notice is recognised in a capture of the focused window alone, even
// while another window covers it.
TEST_F(LiveSource, WebsiteObservationReadsTheFocusedWindowsPixels) {
    auto page = browserPage(*desktop, 6104, 611);
    auto cover = desktop->addApplication({6105, "com.example.Cover", "Cover", std::nullopt});
    auto coverWindow = SimElement::make("AXWindow");
    // Spans y 40 to 340 and so hides the notice at 120 to 180. A capture of the screen instead of
    // the one window would show the cover in its place.
    coverWindow->setFrame(Rect::make(0, 40, 900, 300));
    cover->addWindow(coverWindow, 612);
    // A floating window of another application, above the frontmost application's windows.
    desktop->windowServer().setWindowLayer(612, 3);
    const auto focused = veilo::liveAXElement(handle(page.field));

    // The caller's own texts come out one per line in the order given, after the focus line.
    const std::string observation = source.getWebsiteObservation(focused, {"first reply", "second reply"});
    EXPECT_TRUE(observation.starts_with("WEBSITE_OBSERVATION\nFOCUS|AXTextArea Reply\nOWN_TEXT|first reply\nOWN_TEXT|second reply\n"))
        << observation;
    EXPECT_NE(observation.find("OCR|"), std::string::npos) << observation;
    // The tree exposes no text for the notice, so these words can only have come from the pixels.
    // Looking for a part of it leaves room for small differences in recognition.
    EXPECT_NE(observation.find("Welcome back"), std::string::npos) << observation;
}

TEST_F(LiveSource, NoScreenTextWhenThisProgramOrNoWindowIsInFront) {
    auto page = browserPage(*desktop, 6106, 621);
    const auto focused = veilo::liveAXElement(handle(page.field));
    // The baseline, read from the tree alone. The equalities below show that when recognition
    // gives nothing, the rest of the observation stays whole; the check that it is not empty keeps
    // them from holding trivially.
    const std::string withoutScreenText = context::GenericWebsiteObservation::read(focused, {"mine"});
    ASSERT_FALSE(withoutScreenText.empty());
    EXPECT_EQ(withoutScreenText.find("OCR|"), std::string::npos);

    // This program in front.
    auto self = desktop->addApplication({veilo::AX::selfPid(), "com.marlow.Marlow", "Marlow", std::nullopt});
    // With a window of its own, this case differs from the windowless application further down:
    // here it is the process in front that matters.
    self->addWindow(SimElement::make("AXWindow"));
    desktop->activate(veilo::AX::selfPid());
    // The strip runs from y 80 to 420 and contains the notice, so the empty answer is not for want
    // of something to read.
    EXPECT_EQ(LiveAXSource::recognizeInFocusedWindow(Rect::make(0, 80, 900, 340)), "");
    EXPECT_EQ(source.getWebsiteObservation(focused, {"mine"}), withoutScreenText);

    // An application without a focused window.
    desktop->addApplication({6107, "com.example.Windowless", "Windowless", std::nullopt});
    // The browser window is still on the desktop under the same rectangle. Recognition goes by the
    // focused window of the application in front, not by what lies at those coordinates.
    desktop->activate(6107);
    EXPECT_EQ(LiveAXSource::recognizeInFocusedWindow(Rect::make(0, 80, 900, 340)), "");
    EXPECT_EQ(source.getWebsiteObservation(focused, {"mine"}), withoutScreenText);

    // Nothing in front at all.
    desktop->activate(std::nullopt);
    EXPECT_EQ(LiveAXSource::recognizeInFocusedWindow(Rect::make(0, 80, 900, 340)), "");
}

TEST_F(LiveSource, DefaultsOfTheInterface) {
    auto page = browserPage(*desktop, 6108, 631);
    const auto focused = veilo::liveAXElement(handle(page.field));
    // MinimalSource overrides neither activeBundleID nor getWebsiteObservation, so both answers
    // come from the interface. The page has a drawn notice, yet the default observation reads the
    // tree alone and has no OCR line.
    MinimalSource minimal(focused);
    EXPECT_FALSE(minimal.activeBundleID());
    const std::string observation = minimal.getWebsiteObservation(focused, {"mine"});
    EXPECT_EQ(observation, context::GenericWebsiteObservation::read(focused, {"mine"}));
    EXPECT_TRUE(observation.starts_with("WEBSITE_OBSERVATION\n"));
    EXPECT_EQ(observation.find("OCR|"), std::string::npos);
}

TEST_F(LiveSource, VisibleWindowTextIsTheLiveLadder) {
    EXPECT_EQ(source.getVisibleWindowText(), "");
    auto fixture = veilo::AXFixture::load(std::string(MARLOW_FIXTURES_DIR) + "/ax/chat-conversation.json");
    ASSERT_TRUE(fixture);
    // An application no context reader knows: the text above the field is walked.
    fixture->bundleID = "com.example.Chat";
    // The bundle ID has to be replaced before this call, which puts the application described by
    // the fixture on the desktop.
    veilo::addFixtureToDesktop(*fixture, *desktop, 6109);
    const std::string text = source.getVisibleWindowText();
    EXPECT_EQ(text, AccessibilityReader::getVisibleWindowText());
    // Two empty texts would also be equal, so the messages themselves are looked for as well.
    EXPECT_NE(text.find("Are we still on for the demo tomorrow?"), std::string::npos) << text;
    EXPECT_NE(text.find("Yes, 10am in the big room."), std::string::npos) << text;
}

}  // namespace live_ax_source_tests
