/*
 * Checks which application, host and window title decide the behaviour profile, and how little is
 * asked of applications on the way. Recorded element trees serve the host search, which climbs
 * from a field through its parents; a simulated desktop serves the tests that need a frontmost
 * application, focus or attribute writes. Expected profiles are composed directly through the
 * registry, so these tests check the routing and not the content of a profile. The application is
 * set up first, since the readers without arguments look at whatever is frontmost.
 */
#include "tests/support/AXFixtureBuilder.hpp"
#include "tests/Veilo/AXTestSupport.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "Veilo/RecordedAXElement.hpp"

namespace accessibility_routing_tests {

using namespace marlow;
using namespace marlow::accessibility;
using namespace marlow::context;
using namespace marlow::profiles;
using namespace veilo;

using platform::sim::SimElement;
using testsupport::AXNode;

namespace {

// The element at a child-index path below a recorded root.
AXSourceElementPtr at(const std::shared_ptr<RecordedAXElement>& root, std::vector<std::size_t> path) {
    // An empty path gives the root itself; each index then steps one level down.
    std::shared_ptr<RecordedAXElement> e = root;
    for (auto i : path) e = e->childElements().at(i);
    return e;
}

}  // namespace

using AccessibilityRouting = AXTest;

TEST_F(AccessibilityRouting, NoFrontmostApplication) {
    desktop->activate(std::nullopt);
    EXPECT_FALSE(AccessibilityReader::activeBundleID());
    EXPECT_FALSE(AccessibilityReader::activeBundleURL());
    // Having no application is not an error for the profile: it equals the registry's answer for a
    // missing bundle identifier.
    EXPECT_EQ(AccessibilityReader::activeProfile(), AppContextRegistry::profile(std::nullopt));
}

TEST_F(AccessibilityRouting, FrontmostApplication) {
    desktop->addApplication({9701, "com.example.Notes", "Notes", "file:///Applications/Notes.app"});
    desktop->activate(9701);
    EXPECT_EQ(AccessibilityReader::activeBundleID(), "com.example.Notes");
    EXPECT_EQ(AccessibilityReader::activeBundleURL(), "file:///Applications/Notes.app");
    // No focused element: the application's profile alone.
    EXPECT_EQ(AccessibilityReader::activeProfile(), AppContextRegistry::profile("com.example.Notes"));
}

TEST_F(AccessibilityRouting, WebAreaHostWinsOverTheElementsOwn) {
    auto root = RecordedAXElement::make(
        AXNode("AXWindow").title("Inbox - Mail").children({
            AXNode("AXWebArea").url("https://outer.example.com").children({
                AXNode("AXGroup").children({
                    AXNode("AXWebArea").url("https://Inner.Example.com").children({
                        AXNode("AXTextArea").url("https://field.example.org"),
                    }),
                }),
            }),
        }).build());
    // The path runs through the outer web area, the group and the inner web area to the text area.
    auto field = at(root, {0, 0, 0, 0});
    // Three hosts compete, and the nearest web area above the field wins over both the outer one
    // and the field's own URL. The host comes back in lower case: Inner.Example.com becomes
    // inner.example.com.
    EXPECT_EQ(AccessibilityReader::browserHostForRouting(field), "inner.example.com");
    EXPECT_EQ(AccessibilityReader::browserHostForRouting("com.google.Chrome", field), "inner.example.com");
    // Outside a browser there is no routing host, whatever the element reports.
    EXPECT_FALSE(AccessibilityReader::browserHostForRouting("com.apple.mail", field));
    EXPECT_FALSE(AccessibilityReader::browserHostForRouting(std::nullopt, field));
}

TEST_F(AccessibilityRouting, WebAreaWithoutHostPassesToTheNextOneUp) {
    auto root = RecordedAXElement::make(AXNode("AXWindow").children({
        AXNode("AXWebArea").url("https://docs.example.com/d/1").children({
            AXNode("AXWebArea").url("about:blank").children({AXNode("AXTextField")}),
        }),
    }).build());
    // about:blank has no host, so the search goes on from the inner web area rather than ending
    // there.
    EXPECT_EQ(AccessibilityReader::browserHostForRouting(at(root, {0, 0, 0})), "docs.example.com");
}

TEST_F(AccessibilityRouting, OnlySixtyElementsUpAreSearchedForAWebArea) {
    // The field, then `groups` groups, then the web area.
    for (auto [groups, expected] : {std::pair{58, "far.example.com"}, std::pair{59, "own.example.net"}}) {
        SCOPED_TRACE(groups);
        AXNode chain = AXNode("AXTextField").url("https://own.example.net");
        // Each round wraps the chain in one more group. With the field counted as the first
        // element, 58 groups make the web area the 60th, still within reach; with 59 it is the
        // 61st, and the field's own host is the fallback.
        for (int i = 0; i < groups; ++i) chain = AXNode("AXGroup").children({chain});
        auto root = RecordedAXElement::make(AXNode("AXWebArea").url("https://far.example.com").children({chain}).build());
        AXSourceElementPtr field = root;
        while (!field->children().empty()) field = field->children()[0];
        EXPECT_EQ(AccessibilityReader::browserHostForRouting(field), expected);
    }
    // No role and no parent: the element's own host.
    auto lone = RecordedAXElement::make(AXNode().url("https://alone.example").build());
    EXPECT_EQ(AccessibilityReader::browserHostForRouting(lone), "alone.example");
}

TEST_F(AccessibilityRouting, NativeApplicationsNeverReadTheFocusedElement) {
    auto app = addApp(9702, "com.example.Native");
    auto field = addElement(app, "AXTextArea");
    field->setLatency("AXRole", platform::Seconds(100));
    field->setLatency("AXWindow", platform::Seconds(100));
    field->setLatency("AXURL", platform::Seconds(100));
    field->setLatency("AXParent", platform::Seconds(100));
    // Taken after the setup, so the comparison below counts just the calls made while the profile
    // is worked out. Equal counts mean that none of the slow attributes was asked for.
    const auto calls = desktop->callCount();
    EXPECT_EQ(AccessibilityReader::profile("com.example.Native", std::nullopt, liveAXElement(handle(field))),
              AppContextRegistry::profile("com.example.Native"));
    EXPECT_EQ(desktop->callCount(), calls);
}

TEST_F(AccessibilityRouting, BrowserProfileUsesTheRoutingHostAndWindowTitle) {
    auto app = addApp(9703, "com.google.Chrome", "Chrome");
    auto window = app->windows().front();
    window->setTitle("General - Slack");
    auto web = window->addChild(SimElement::make("AXWebArea"));
    web->set("AXURL", platform::AXURL{"https://app.slack.com/client"});
    auto field = web->addChild(SimElement::make("AXTextArea"));
    app->focus(field);
    // Both the explicit call and the one that finds the focused element itself must arrive at this
    // profile, built from the host of the surrounding web area and the window's title.
    const auto expected = AppContextRegistry::profile("com.google.Chrome", "app.slack.com", "General - Slack");
    EXPECT_EQ(AccessibilityReader::profile("com.google.Chrome", std::nullopt, liveAXElement(handle(field))), expected);
    EXPECT_EQ(AccessibilityReader::activeProfile(), expected);
}

TEST_F(AccessibilityRouting, CanvasDocument) {
    auto app = addApp(9704, "com.google.Chrome");
    struct Case {
        const char* name;
        const char* role;
        std::optional<std::string> value;
        bool selectionReadable;
        bool canvas;
    };
    // The first case is the one canvas; each later one changes a single condition of it: a
    // readable selection, a text value or the role.
    const std::vector<Case> cases = {
        {"empty scroll area without selection", "AXScrollArea", std::nullopt, false, true},
        {"scroll area with a selection", "AXScrollArea", std::nullopt, true, false},
        {"scroll area with text", "AXScrollArea", "text", false, false},
        {"text area without value", "AXTextArea", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = addElement(app, c.role);
        if (c.value) e->set("AXValue", *c.value);
        // An empty range at 0 still counts as a readable selection.
        if (c.selectionReadable) e->set("AXSelectedTextRange", platform::Range{0, 0});
        e->setSettable("AXValue", false);
        EXPECT_EQ(AccessibilityReader::isCanvasDocument(handle(e)), c.canvas);
    }
}

TEST_F(AccessibilityRouting, EnhancedAccessibilityFollowsTheProfile) {
    // A profile that asks for it: written on every read.
    auto opera = addApp(9705, "com.operasoftware.Opera");
    AccessibilityReader::enableEnhancedAXIfNeeded();
    AccessibilityReader::enableEnhancedAXIfNeeded();
    // Two calls give two writes: the earlier one does not suppress the later.
    ASSERT_EQ(opera->applicationWrites().size(), 2u);
    EXPECT_EQ(opera->applicationWrites()[0].attribute, "AXEnhancedUserInterface");
    EXPECT_EQ(opera->applicationWrites()[1].value, platform::AXValue(true));

    // A profile without it: nothing is written.
    auto plain = addApp(9706, "com.example.Plain");
    AccessibilityReader::enableEnhancedAXIfNeeded();
    EXPECT_TRUE(plain->applicationWrites().empty());

    // This program is never switched, whatever its profile.
    auto self = desktop->addApplication({AX::selfPid(), "com.microsoft.Word", "Marlow", std::nullopt});
    // This process's own pid is paired with another application's bundle identifier, so the
    // identifier cannot be what marks it as this program.
    desktop->activate(AX::selfPid());
    AccessibilityReader::enableEnhancedAXIfNeeded();
    EXPECT_TRUE(self->applicationWrites().empty());
}

}  // namespace accessibility_routing_tests
