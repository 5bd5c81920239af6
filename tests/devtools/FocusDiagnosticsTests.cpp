/*
 * Checks the plain-text report that AccessibilityReader::diagnoseFocused gives about the focused
 * element, its subtree and the text of its window. The tests set up an application on the
 * simulated desktop, focus an element and look for exact pieces of the report, so labels, quoting
 * and line order are fixed by them. Frames in the report follow formatDiagnosticFrame, which is
 * tested on its own first.
 */
#include <unistd.h>

#include <cmath>
#include <limits>

#include "tests/Veilo/AXTestSupport.hpp"
#include "devtools/FocusDiagnostics.hpp"
#include "platform/desktop/Screens.hpp"
#include "platform/desktop/View.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"

namespace focus_diagnostics_tests {
using namespace marlow::accessibility;
using platform::Rect;
using platform::sim::SimElement;

// Numbers are cut toward zero, not rounded down: 12.7 becomes 12 and -3.7 becomes -3. A single
// component that is not finite, or too large for an integer such as 1e30, turns the whole frame
// into "?".
TEST(FocusDiagnostics, FrameFormat) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(AccessibilityReader::formatDiagnosticFrame(Rect::make(12.7, 40.2, 300, 20.5)), "12,40 300x20");
    EXPECT_EQ(AccessibilityReader::formatDiagnosticFrame(Rect::make(-3.7, 0, 1, 1)), "-3,0 1x1");
    EXPECT_EQ(AccessibilityReader::formatDiagnosticFrame(Rect::make(nan, 0, 1, 1)), "?");
    EXPECT_EQ(AccessibilityReader::formatDiagnosticFrame(Rect::make(0, 0, inf, 1)), "?");
    EXPECT_EQ(AccessibilityReader::formatDiagnosticFrame(Rect::make(0, 1e30, 1, 1)), "?");
}

struct Diagnose : AXTest {};

TEST_F(Diagnose, NoFocusedElement) {
    // The application is in front but has no focused element, so the header still names it.
    addApp(9911, "com.example.Notes", "Notes");
    EXPECT_EQ(AccessibilityReader::diagnoseFocused(), "=== AX DIAGNOSE (trusted=true) app=Notes ===\nno system-wide focused element\n");
    // This program in front: its own elements are never read.
    auto self = desktop->addApplication({static_cast<std::int32_t>(::getpid()), "com.marlow.Marlow", "Marlow", std::nullopt});
    self->addWindow(SimElement::make("AXWindow"));
    self->focus(self->windows().front()->addChild(SimElement::make("AXTextField")));
    desktop->activate(static_cast<std::int32_t>(::getpid()));
    EXPECT_EQ(AccessibilityReader::diagnoseFocused(), "=== AX DIAGNOSE (trusted=true) app=Marlow ===\nno system-wide focused element\n");
}

TEST_F(Diagnose, ReportOfAFieldAndItsWindow) {
    auto app = addApp(9912, "com.example.Notes", "Notes");
    auto window = app->windows().front();
    window->addChild(SimElement::make("AXStaticText"))->setDescription("Heading");
    auto field = window->addChild(SimElement::make("AXTextArea"));
    field->setFrame(Rect::make(12.7, 40.2, 300, 20.5));
    std::string value;
    // The alphabet repeated up to 500 characters, so that a cut in the wrong place shows up as
    // different text.
    for (int i = 0; i < 500; ++i) value += static_cast<char>('a' + i % 26);
    field->setText(value);
    field->setSelection({3, 0});
    // 249 elements below the field: 250 subtree lines.
    auto group = field->addChild(SimElement::make("AXGroup"));
    for (int i = 0; i < 248; ++i) group->addChild(SimElement::make("AXStaticText"));
    app->focus(field);
    const std::string report = AccessibilityReader::diagnoseFocused();
    EXPECT_NE(report.find("focused role=AXTextArea frame=12,40 300x20\n"), std::string::npos);
    // The length is that of the full value, while the quoted text stops after 120 characters. The
    // subtree line further down cuts at 40, and getActiveInputText() is not cut at all.
    EXPECT_NE(report.find("AXValue: len=500 \"" + value.substr(0, 120) + "\"\n"), std::string::npos);
    // The string before the caret: with the caret at 3 it is the half-open range 0..<3, "abc".
    EXPECT_NE(report.find("selectedTextRange: loc=3 len=0\nstringForRange(0..<3): \"abc\"\n"), std::string::npos);
    // An empty selection is printed as an empty string, which differs from the <nil> of an element
    // that has no selected text.
    EXPECT_NE(report.find("selectedText: \"\"\n"), std::string::npos);
    EXPECT_NE(report.find("--- getActiveInputText() -> \"" + value + "\"\n"), std::string::npos);
    EXPECT_NE(report.find("<AXTextArea 12,40 300x20> value=\"" + value.substr(0, 40) + "\" boundsForRange="), std::string::npos);
    EXPECT_NE(report.find(" selRange=3+0\n"), std::string::npos);
    // The field, the group and its 248 texts make 250 lines; 120 are printed and 250 - 120 = 130
    // are summed up after the ellipsis.
    EXPECT_NE(report.find("\n\xE2\x80\xA6 (130 more)\n--- text-bearing elements in focused window ---\n"), std::string::npos);
    // The heading is a sibling of the field, so it comes from the list for the window, not from
    // the field's subtree.
    EXPECT_NE(report.find("  <AXStaticText> desc=\"Heading\"\n"), std::string::npos);
}

TEST_F(Diagnose, FieldWithoutValue) {
    auto app = addApp(9913, "com.example.Notes", "Notes");
    auto group = addElement(app, "AXGroup");
    app->focus(group);
    const std::string report = AccessibilityReader::diagnoseFocused();
    // The group was given no frame, which prints as "?" just like an unusable one.
    EXPECT_NE(report.find("focused role=AXGroup frame=?\n"), std::string::npos);
    EXPECT_NE(report.find("AXValue: <nil>\nselectedTextRange: <nil>\nselectedText: <nil>\n"), std::string::npos);
    // The subtree line ends right after the tag: attributes that are missing are left out there,
    // not written as <nil>.
    EXPECT_NE(report.find("---\n<AXGroup ?>\n"), std::string::npos);
}

TEST_F(Diagnose, AnUnknownPageIsRecognisedFromItsOwnWindowOnly) {
    auto app = desktop->addApplication({9914, "com.google.Chrome", "Google Chrome", std::nullopt});
    auto window = SimElement::make("AXWindow");
    window->setFrame(Rect::make(100, 100, 800, 600));
    app->addWindow(window, 322);
    desktop->activate(9914);
    auto page = window->addChild(SimElement::make("AXWebArea"));
    page->setFrame(Rect::make(100, 120, 800, 580));
    page->set("AXURL", platform::AXURL{"https://example.com/form"});
    auto heading = page->addChild(SimElement::make("AXTextArea"));
    heading->setFrame(Rect::make(120, 150, 640, 60));
    // The words are set as drawn text, so the report has to get them from the picture of the
    // window.
    heading->setDrawnTextOnly("Meeting moved to Thursday afternoon");
    auto field = page->addChild(SimElement::make("AXTextArea"));
    // The focused field stays without text, so the sentence expected below can come only from the
    // heading.
    field->setFrame(Rect::make(120, 400, 640, 40));
    app->focus(field);
    // A panel of another window over the heading: only the page's own pixels are read.
    auto panel = env.desktop().windowServer().makePanel(env.sharedRunner());
    auto view = std::make_shared<platform::View>();
    view->setBackgroundColor(platform::Color{0.2, 0.4, 0.9, 1});
    panel->setContentView(view);
    panel->setLevel(platform::WindowLevel::forKey(14));
    // The panel spans 110 to 770 across and 140 to 220 down, which covers the heading (120 to 760,
    // 150 to 210) with 10 points to spare on each side. Accessibility frames count from the top
    // and screen frames from the bottom, hence the conversion with the screen height of 900.
    panel->setFrame(platform::ScreenGeometry::axToScreen(Rect::make(110, 140, 660, 80), 900));
    panel->orderFront();

    const std::string report = AccessibilityReader::diagnoseFocused();
    // Reading the composed screen would find the panel's plain colour here, not the heading.
    EXPECT_NE(report.find("--- getVisibleWindowText() -> \"Meeting moved to Thursday afternoon\"\n"), std::string::npos) << report;
}

}  // namespace focus_diagnostics_tests
