/*
 * Drives AccessibilityReader's document side: deciding whether a field is a document, dumping a
 * subtree's text, finding the caret and font name of a canvas document, and reading text by screen
 * recognition. The first groups build recorded trees in memory, so frames, roles and nesting are
 * exact inputs. The later fixtures need a simulated desktop, because focus, the frontmost
 * application and window stacking exist only there. In those tests the order of statements
 * matters: each expectation reads the desktop as the lines above it left it.
 */
#include <unistd.h>

#include "tests/support/AXFixtureBuilder.hpp"
#include "tests/Veilo/AXTestSupport.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"

namespace document_and_canvas_tests {
using namespace marlow::accessibility;
using platform::Rect;
using platform::sim::SimElement;
using testsupport::AXNode;
using veilo::RecordedAXElement;

namespace {

std::shared_ptr<RecordedAXElement> tree(const AXNode& root) { return RecordedAXElement::make(root.build()); }

// The extractor appends to `text` and records what it has already written in `seen`. Both start
// empty on each call, so repeats are judged within one dump and two dumps of the same tree can be
// compared.
std::string dump(const veilo::AXSourceElementPtr& root, const AccessibilityReader::RoleSet& skip) {
    std::string text;
    std::set<std::string> seen;
    AccessibilityReader::extractAllText(root, text, seen, skip);
    return text;
}

}  // namespace

TEST(DocumentStyle, ByHeightAndShareOfTheWindow) {
    struct Case {
        std::string name;
        AXNode window;
        bool expected;
    };
    // Two separate limits are covered. A height of 2,001 is enough even when the window gives no
    // size to compare with. Otherwise the share decides and must exceed 80%: 810 of 1,000 passes,
    // 800 of 1,000 does not. A field without a frame fails even in a window only 10 points tall.
    const std::vector<Case> cases = {
        {"2,001 pt tall, window size unreadable", AXNode("AXWindow").children({AXNode("AXTextArea").frame(0, 0, 100, 2001)}), true},
        {"81% of the window", AXNode("AXWindow").frame(0, 0, 800, 1000).children({AXNode("AXTextArea").frame(0, 0, 100, 810)}), true},
        {"80% exactly", AXNode("AXWindow").frame(0, 0, 800, 1000).children({AXNode("AXTextArea").frame(0, 0, 100, 800)}), false},
        {"no frame", AXNode("AXWindow").frame(0, 0, 800, 10).children({AXNode("AXTextArea")}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = tree(c.window);
        EXPECT_EQ(AccessibilityReader::isDocumentStyle(root->childElements().at(0), nullptr), c.expected);
    }
    // The given window wins over the element's own.
    auto root = tree(AXNode("AXWindow").frame(0, 0, 800, 1000).children({AXNode("AXTextArea").frame(0, 0, 100, 810)}));
    // Against its own window the field covers 810 of 1,000 points and would count as a document.
    // Against this one it covers 810 of 2,000, about 40%, so the answer shows which window was
    // measured.
    auto big = tree(AXNode("AXWindow").frame(0, 0, 800, 2000));
    EXPECT_FALSE(AccessibilityReader::isDocumentStyle(root->childElements().at(0), big));
}

TEST(DocumentDump, SkipsChromeAndRepeats) {
    // The equal value and title must give one line, and the image described only by an object
    // replacement character must give none. The last literal is split after \x01 because a hex
    // escape would otherwise swallow the letters b and e of "bell".
    auto root = tree(AXNode("AXGroup").children({
        AXNode("AXStaticText").value("Name").title("Name"),
        AXNode("AXToolbar").children({AXNode("AXButton").title("Bold")}),
        AXNode("AXTable").children({AXNode("AXRow").children({AXNode("AXCell").value("cell one")})}),
        AXNode("AXImage").description("\xEF\xBF\xBC"),
        AXNode("AXStaticText").value("  tab\tand\x01" "bell\x07 "),
    }));
    EXPECT_EQ(dump(root, AccessibilityReader::skippedRoles()), "Name\ntab\tandbell\n");
    // The smaller role set lets the table through, so "cell one" appears. The toolbar's "Bold"
    // stays out under both sets.
    EXPECT_EQ(dump(root, AccessibilityReader::columnSkippedRoles()), "Name\ncell one\ntab\tandbell\n");
    // The sizes are pinned, so adding or removing a role in either set has to be matched here.
    EXPECT_EQ(AccessibilityReader::skippedRoles().size(), 18u);
    EXPECT_EQ(AccessibilityReader::columnSkippedRoles().size(), 14u);
    EXPECT_EQ(AccessibilityReader::stripControlChars("a\x01\xE2\x80\x8B" "b\n\tc"), "ab\n\tc");
}

TEST(DocumentDump, FiftyLevelsAtMost) {
    AXNode chain = AXNode("AXStaticText").value("level 60");
    // Built from the inside out: the last pass wraps everything in "level 0", which becomes the
    // root. Level 49 is therefore the fiftieth element from the top and the last one whose text
    // may appear.
    for (int depth = 59; depth >= 0; --depth) chain = AXNode("AXGroup").value("level " + std::to_string(depth)).children({chain});
    const std::string text = dump(tree(chain), AccessibilityReader::skippedRoles());
    EXPECT_NE(text.find("level 49\n"), std::string::npos);
    EXPECT_EQ(text.find("level 50"), std::string::npos);
}

TEST(DocumentText, ValueElseTheSubtreeOfATextRole) {
    auto root = tree(AXNode("AXWindow").children({
        AXNode("AXTextArea").value("  raw value  "),
        AXNode("AXTextArea").children({AXNode("AXList").children({AXNode("AXStaticText").value("item")}), AXNode("AXStaticText").value("para")}),
        AXNode("AXGroup").children({AXNode("AXStaticText").value("para")}),
    }));
    // A value is returned as it stands, with its outer spaces; trimming is left to the caller.
    EXPECT_EQ(AccessibilityReader::focusedDocumentText(root->childElements()[0], false), "  raw value  ");
    EXPECT_EQ(AccessibilityReader::focusedDocumentText(root->childElements()[1], false), "para\n");
    // The flag decides whether lists are read: with false the "item" under AXList is dropped, with
    // true it comes first, in document order. The plain group below gives nothing under either
    // kind of dump, because its role is not a text role.
    EXPECT_EQ(AccessibilityReader::focusedDocumentText(root->childElements()[1], true), "item\npara\n");
    EXPECT_EQ(AccessibilityReader::focusedDocumentText(root->childElements()[2], true), "");
}

// --- Canvas documents ---

TEST(CanvasCaret, LastPushedFirstWithinTheBudget) {
    const std::string id(AccessibilityReader::googleDocsCaretDOMIdentifier);
    auto twoCarets = tree(AXNode("AXWindow").children({
        AXNode("AXGroup").domIdentifier(id).frame(10, 10, 2, 18),
        AXNode("AXGroup").domIdentifier(id).frame(50, 10, 2, 18),
    }));
    // The search begins at the first child yet returns the second one's frame. It climbs to the
    // window first, and the child pushed last is the first to be looked at.
    EXPECT_EQ(AccessibilityReader::googleDocsCaretRect(twoCarets->childElements()[0]), Rect::make(50, 10, 2, 18));
    auto flat = tree(AXNode("AXWindow").children({
        AXNode("AXGroup").domIdentifier(id).frame(10, 10, 2, 1).children({AXNode("AXGroup").domIdentifier(id).frame(10, 10, 2, 17)}),
    }));
    // The outer match is only 1 point tall and is passed over, but its children are still
    // searched, so the nested match of 17 points is found.
    EXPECT_EQ(AccessibilityReader::googleDocsCaretRect(flat->childElements()[0]), Rect::make(10, 10, 2, 17));
    // The caret is the first child and so the last one visited. With 5,998 fillers it is element 1
    // + 5,998 + 1 = 6,000 and still within the budget; one more filler makes it the 6,001st and it
    // is missed.
    for (auto [fillers, found] : {std::pair{5998, true}, std::pair{5999, false}}) {
        // The window, then the fillers from the last one back, then the caret.
        std::vector<AXNode> kids{AXNode("AXGroup").domIdentifier(id).frame(1, 2, 3, 4)};
        for (int i = 0; i < fillers; ++i) kids.push_back(AXNode("AXGroup"));
        auto root = tree(AXNode("AXWindow").children(kids));
        EXPECT_EQ(AccessibilityReader::googleDocsCaretRect(root->childElements()[0]).has_value(), found) << fillers;
    }
}

struct CanvasLive : AXTest {};

TEST_F(CanvasLive, NoWindowNoCaretAndTheFontMenu) {
    auto app = addApp(9841, "com.google.Chrome");
    // An element outside any window.
    auto loose = SimElement::make("AXGroup");
    // Registered as a window of the application, but its role is AXGroup, so climbing from it
    // meets no AXWindow.
    app->addWindow(loose);
    EXPECT_FALSE(AccessibilityReader::googleDocsCaretRect(veilo::liveAXElement(handle(loose))));
    // Gives the live variant a focused element to start from; without it the empty answer would
    // show only that nothing had focus.
    app->focus(loose);
    EXPECT_FALSE(AccessibilityReader::googleDocsCaretRectLive());

    auto window = app->windows().front();
    auto& fonts = platform::Desktop::current()->fonts();
    // The popup check below depends on one name resolving to a font and the other not, so both are
    // asserted first.
    ASSERT_TRUE(fonts.font("Lato", 12));
    ASSERT_FALSE(fonts.font("Nonexistent Grotesk", 12));
    // The outer popup's value names no installed font. The search must go on into its child and
    // answer "Lato" instead of stopping at the first popup.
    auto unknown = window->addChild(SimElement::make("AXPopUpButton"));
    unknown->set("AXValue", "Nonexistent Grotesk");
    unknown->addChild(SimElement::make("AXPopUpButton"))->set("AXValue", "Lato");
    EXPECT_EQ(AccessibilityReader::canvasDocFontName(), "Lato");
    // This program frontmost: no font name.
    desktop->addApplication({static_cast<std::int32_t>(::getpid()), "com.marlow.Marlow", "Marlow", std::nullopt})
        ->addWindow(SimElement::make("AXWindow"));
    desktop->activate(static_cast<std::int32_t>(::getpid()));
    EXPECT_FALSE(AccessibilityReader::canvasDocFontName());
}

// --- Screen text recognition ---

struct ScreenText : AXTest {};

TEST_F(ScreenText, LinesTopToBottomAndOnlyWhatIsAsked) {
    // Regions only 10 points tall or 10 points wide give no text.
    EXPECT_EQ(AccessibilityReader::ocrScreenRegion(Rect::make(0, 0, 500, 10), true, 0, 0), "");
    EXPECT_EQ(AccessibilityReader::ocrScreenRegion(Rect::make(0, 0, 10, 500), true, 0, 0), "");
    auto app = desktop->addApplication({9842, "com.example.Notes", "Notes", std::nullopt});
    auto back = SimElement::make("AXWindow");
    back->setFrame(Rect::make(100, 100, 700, 300));
    app->addWindow(back, 401);
    auto area = back->addChild(SimElement::make("AXTextArea"));
    area->setFrame(Rect::make(120, 160, 640, 120));
    area->setText("Meeting moved to Thursday afternoon\nPlease bring the quarterly report\nThanks everyone");
    // Same frame as the Notes window, added later and activated, so it lies on top and covers the
    // text completely.
    auto other = desktop->addApplication({9843, "com.example.Cover", "Cover", std::nullopt});
    auto cover = SimElement::make("AXWindow");
    cover->setFrame(Rect::make(100, 100, 700, 300));
    other->addWindow(cover, 402);
    desktop->activate(9843);
    // Leaves a margin of 10 points around the text area on every side: 110 to 770 across and 150
    // to 290 down, around 120 to 760 and 160 to 280.
    const Rect region = Rect::make(110, 150, 660, 140);
    // The covering window hides the text on screen; the window itself still holds it.
    EXPECT_EQ(AccessibilityReader::ocrScreenRegion(region, false, 0, 0), "");
    // The last two arguments are window numbers, 402 for the cover and 401 for the Notes window.
    // Reading 401 itself brings back the three lines in order although the cover still hides them
    // on screen.
    EXPECT_EQ(AccessibilityReader::ocrScreenRegion(region, true, 402, 401),
              "Meeting moved to Thursday afternoon\nPlease bring the quarterly report\nThanks everyone");
    // No screen-recording permission: nothing.
    desktop->windowServer().setScreenCaptureAllowed(false);
    // Naming the window directly does not get round the permission.
    EXPECT_EQ(AccessibilityReader::ocrScreenRegion(region, true, 0, 401), "");
    EXPECT_FALSE(AccessibilityReader::isVirtualMachine());
}

}  // namespace document_and_canvas_tests
