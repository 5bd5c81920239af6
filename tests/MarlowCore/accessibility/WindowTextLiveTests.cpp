// The live entry of the window-text ladder on the simulated desktop: the frontmost window, the
// recognition steps over real pixels (the whole screen for the band above a field, the page's own
// window for a web page), and screen recording denied.
#include "tests/Veilo/AXTestSupport.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "platform/desktop/Screens.hpp"
#include "platform/desktop/View.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/LogCapture.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"

namespace window_text_live_tests {

using namespace marlow::accessibility;
using platform::Rect;
using platform::sim::SimElement;
using platform::sim::SimElementPtr;

namespace {

constexpr std::int32_t pid = 9821;

struct WindowTextLive : AXTest {
    platform::sim::SimApplicationPtr app;
    SimElementPtr window;
    platform::testkit::ScopedLogCapture log;

    SimElementPtr open(std::string bundleID, std::string name) {
        app = desktop->addApplication({pid, std::move(bundleID), std::move(name), std::nullopt});
        window = SimElement::make("AXWindow");
        window->setFrame(Rect::make(100, 100, 800, 600));
        app->addWindow(window, 321);
        desktop->activate(pid);
        return window;
    }
    static SimElementPtr add(const SimElementPtr& parent, std::string role, Rect frame) {
        auto e = parent->addChild(SimElement::make(std::move(role)));
        e->setFrame(frame);
        return e;
    }
    // An opaque panel of this program over a rectangle of the screen.
    std::shared_ptr<platform::Panel> coverWithPanel(Rect rect) {
        auto& server = env.desktop().windowServer();
        auto panel = server.makePanel(env.sharedRunner());
        auto view = std::make_shared<platform::View>();
        view->setBackgroundColor(platform::Color{0.2, 0.4, 0.9, 1});
        panel->setContentView(view);
        panel->setLevel(platform::WindowLevel::forKey(14));
        panel->setFrame(platform::ScreenGeometry::axToScreen(rect, 900));
        panel->orderFront();
        return panel;
    }
};

}  // namespace

TEST_F(WindowTextLive, WithoutAFrontmostWindowThereIsNothing) {
    EXPECT_EQ(AccessibilityReader::getVisibleWindowText(), "");
    EXPECT_TRUE(log.contains("getVisibleWindowText: no focused window"));
}

TEST_F(WindowTextLive, TextOnlyDrawnAboveTheFieldIsRecognisedFromTheScreen) {
    open("com.example.notes", "Notes");
    add(window, "AXTextArea", Rect::make(120, 150, 640, 60))->setDrawnTextOnly("Meeting moved to Thursday afternoon");
    add(window, "AXTextArea", Rect::make(120, 250, 640, 60))->setDrawnTextOnly("Bring the quarterly numbers please");
    app->focus(add(window, "AXTextArea", Rect::make(120, 500, 640, 40)));

    EXPECT_EQ(AccessibilityReader::getVisibleWindowText(), "Meeting moved to Thursday afternoon\nBring the quarterly numbers please");
    EXPECT_TRUE(log.contains("getVisibleWindowText: input column x=120-760 y<500"));

    // Without screen recording nothing is recognised, and the answer is empty.
    desktop->windowServer().setScreenCaptureAllowed(false);
    EXPECT_EQ(AccessibilityReader::getVisibleWindowText(), "");
}

TEST_F(WindowTextLive, UnknownPageIsRecognisedFromItsOwnWindowUnderThisProgramsPanels) {
    open("com.google.Chrome", "Google Chrome");
    auto page = add(window, "AXWebArea", Rect::make(100, 120, 800, 580));
    page->set("AXURL", platform::AXURL{"https://example.com/form"});
    // The page shows its heading only as pixels.
    add(page, "AXTextArea", Rect::make(120, 150, 640, 60))->setDrawnTextOnly("Meeting moved to Thursday afternoon");
    app->focus(add(page, "AXTextArea", Rect::make(120, 400, 640, 40)));
    // A panel of this program over the band above the field: the page's own pixels are read.
    auto panel = coverWithPanel(Rect::make(110, 140, 660, 80));

    EXPECT_EQ(AccessibilityReader::getVisibleWindowText(), "Meeting moved to Thursday afternoon");
    EXPECT_TRUE(log.contains("getVisibleWindowText (generic website): 35 chars"));
}

}  // namespace window_text_live_tests
