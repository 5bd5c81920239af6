/*
 * Records windows of the simulated desktop as AXFixture trees and compares the result with the
 * scene it came from. Each test builds or names a scene, has it recorded by AXFixtureRecorder or
 * HarnessScenes, and then walks the recorded tree with `at`. Paths are child indexes counted from
 * the recorded root, and a caret is an offset into the focused element's text. The last test
 * closes the circle by encoding a recording, decoding it and reading the replay next to the live
 * desktop.
 */
#include <unistd.h>

#include "Veilo/AXFixture+SimDesktop.hpp"
#include "tests/support/AXFixtureBuilder.hpp"
#include "tests/Veilo/AXTestSupport.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/RecordedAXSource.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "devtools/AXFixtureRecorder.hpp"
#include "devtools/HarnessScenes.hpp"

namespace axfixture_recorder_tests {
using namespace marlow;
using namespace marlow::devtools;
using platform::Rect;
using platform::sim::SimElement;
using testsupport::AXNode;
using veilo::AXFixture;

namespace {

// The tree without the focused element's geometry, which the simulated host computes itself.
void dropGeometry(AXFixture::Node& node) {
    node.bounds.reset();
    node.stringRanges.reset();
    node.fontName.reset();
    node.fontSize.reset();
    // `children` is optional, so a node without it ends the recursion.
    if (node.children)
        for (auto& c : *node.children) dropGeometry(c);
}

// Follows the child indexes of `path` from the root; an empty path gives the root itself. Each
// node passed on the way must have `children`, since the optional is dereferenced unchecked, while
// an index beyond the end throws std::out_of_range. The result refers into `root`, which has to
// outlive it.
const AXFixture::Node& at(const AXFixture::Node& root, const std::vector<std::int64_t>& path) {
    const AXFixture::Node* n = &root;
    for (auto i : path) n = &n->children->at(static_cast<std::size_t>(i));
    return *n;
}

}  // namespace

struct Recorder : AXTest {};

TEST_F(Recorder, ASimulatedFixtureRecordsBackTheSameTreeAndFocus) {
    // The text area is at path {1, 0}: the group is the window's second child and the text area
    // the group's first. Caret 14 stands right after "Milk, eggs and", before the line break.
    const auto original = testsupport::makeFixture("Notes", "com.apple.Notes",
        AXNode("AXWindow").title("Groceries").frame(100, 80, 900, 640).children({
            AXNode("AXStaticText").value("Groceries").description("Heading"),
            AXNode("AXGroup").identifier("editor").children({
                AXNode("AXTextArea").value("Milk, eggs and\nbread").placeholder("Note").settable(true).frame(120, 140, 760, 500).focus(14),
            }),
            AXNode("AXButton").title("Share"),
        }));
    veilo::addFixtureToDesktop(original, *desktop, 9901);
    auto recorded = AXFixtureRecorder::recordFrontmostWindow(std::nullopt, std::nullopt, false, false);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->app, "Notes");
    EXPECT_EQ(recorded->bundleID, "com.apple.Notes");
    EXPECT_EQ(recorded->focused, original.focused);
    // Settable is written for text roles only.
    EXPECT_EQ(at(recorded->axTree, {1, 0}).settable, true);
    EXPECT_FALSE(at(recorded->axTree, {1}).settable);
    // A copy, because dropGeometry changes the tree in place. The comparison can hold only because
    // the original sets none of the four fields that are dropped.
    auto tree = recorded->axTree;
    dropGeometry(tree);
    EXPECT_EQ(tree, original.axTree);
    EXPECT_FALSE(recorded->expect);
}

TEST_F(Recorder, IdentityChecks) {
    // The name carries a zero-width space in front and a word joiner near the end, along with
    // ordinary spaces, so a plain comparison with "Writer" would fail.
    auto app = addApp(9902, "com.example.Writer", "\xE2\x80\x8B Writer\xE2\x81\xA0 ");
    app->focus(addElement(app, "AXTextField"));
    // Bundle identifiers are compared with regard to case: a small "w" is enough to refuse the
    // recording.
    EXPECT_FALSE(AXFixtureRecorder::recordFrontmostWindow(std::nullopt, "com.example.writer", false, false));
    // With a bundle identifier given, the name does not decide: "ignored" matches nothing here and
    // the recording still succeeds.
    EXPECT_TRUE(AXFixtureRecorder::recordFrontmostWindow("ignored", "com.example.Writer", false, false));
    // Names match regardless of case and of surrounding blanks and invisible characters, on either
    // side. The recording then keeps the name as the caller spelled it, tab included.
    auto byName = AXFixtureRecorder::recordFrontmostWindow("  WRITER\t", std::nullopt, false, false);
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->app, "  WRITER\t");
    // The whole name has to match; sharing the beginning "Writer" is not enough.
    EXPECT_FALSE(AXFixtureRecorder::recordFrontmostWindow("Writers", std::nullopt, false, false));
    // Comes last because, without trust, even a request that names no application yields nothing.
    desktop->setTrusted(false);
    EXPECT_FALSE(AXFixtureRecorder::recordFrontmostWindow(std::nullopt, std::nullopt, false, false));
}

TEST_F(Recorder, FlattenedWebAreaKeepsTheFocusedFieldAsTheLastChild) {
    auto app = addApp(9903, "com.google.Chrome", "Chrome");
    auto window = app->windows().front();
    auto area = window->addChild(SimElement::make("AXWebArea"));
    area->set("AXURL", platform::AXURL{std::string("https://mail.example.com/inbox")});
    // Window, web area, group, text area: unflattened, the field is at {0, 0, 0}, each step being
    // a first child.
    auto field = area->addChild(SimElement::make("AXGroup"))->addChild(SimElement::make("AXTextArea"));
    field->setText("Reply");
    field->setSelection({5, 0});
    app->focus(field);
    auto recorded = AXFixtureRecorder::recordFrontmostWindow(std::nullopt, std::nullopt, true, false);
    ASSERT_TRUE(recorded);
    ASSERT_TRUE(recorded->axTree.children);
    // The two children are the web area, now without a subtree, and the field lifted out of it.
    // The focus path therefore shrinks to {1}, while caret 5, the end of "Reply", stays the same.
    ASSERT_EQ(recorded->axTree.children->size(), 2u);
    const auto& web = recorded->axTree.children->at(0);
    EXPECT_EQ(web.url, "https://mail.example.com/inbox");
    EXPECT_FALSE(web.children);
    EXPECT_EQ(recorded->focused, (AXFixture::Focused{{1}, 5}));
    EXPECT_EQ(recorded->axTree.children->at(1).value, "Reply");
    // Unflattened, the field is found where it is.
    auto whole = AXFixtureRecorder::recordFrontmostWindow(std::nullopt, std::nullopt, false, false);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->focused, (AXFixture::Focused{{0, 0, 0}, 5}));
}

TEST_F(Recorder, GeometryAroundTheCaret) {
    auto app = addApp(9904, "com.example.Notes", "Notes");
    auto empty = addElement(app, "AXTextField");
    empty->setFrame(Rect::make(10, 10, 200, 20));
    app->focus(empty);
    auto recorded = AXFixtureRecorder::recordFrontmostWindow(std::nullopt, std::nullopt, false, false);
    ASSERT_TRUE(recorded);
    // This reference points into `recorded` and must not be used once `recorded` is assigned again
    // below.
    const auto& emptyNode = at(recorded->axTree, recorded->focused->path);
    ASSERT_TRUE(emptyNode.bounds);
    EXPECT_EQ(emptyNode.bounds->size(), 1u);
    // Keys read "location,length". An empty text has no character before the caret to measure, so
    // the empty range at 0 is the single entry.
    EXPECT_TRUE(emptyNode.bounds->contains("0,0"));
    EXPECT_FALSE(emptyNode.stringRanges);
    EXPECT_FALSE(emptyNode.fontName);
    EXPECT_EQ(recorded->focused->caret, 0);

    auto field = addElement(app, "AXTextArea");
    field->setFrame(Rect::make(10, 40, 700, 20));
    field->setText(std::string(100, 'x'));
    field->setSelection({45, 0});
    // The range covers the 40 characters that end at the caret: 45 - 40 = 5. The host's answer
    // differs from the x's of the value, which shows that the recording keeps what the host said.
    field->setStringForRange({5, 40}, "a host that reports other text");
    app->focus(field);
    recorded = AXFixtureRecorder::recordFrontmostWindow(std::nullopt, std::nullopt, false, false);
    ASSERT_TRUE(recorded);
    const auto& node = at(recorded->axTree, recorded->focused->path);
    ASSERT_TRUE(node.stringRanges);
    EXPECT_EQ(*node.stringRanges, (std::map<std::string, std::string>{{"5,40", "a host that reports other text"}}));
    ASSERT_TRUE(node.bounds);
    // The caret at 45, the character before it, the end of the text at 100 and the last character.
    // Further keys are allowed, as only presence is checked.
    for (auto key : {"45,0", "44,1", "100,0", "99,1"}) EXPECT_TRUE(node.bounds->contains(key)) << key;
}

TEST_F(Recorder, PasswordFieldIsRecordedWithoutText) {
    auto recorded = HarnessScenes::record("login-form", *desktop, {});
    ASSERT_TRUE(recorded);
    const auto& password = at(recorded->axTree, recorded->focused->path);
    EXPECT_EQ(password.subrole, "AXSecureTextField");
    EXPECT_FALSE(password.value);
    EXPECT_FALSE(password.stringRanges);
    // Searches the whole encoding, so the phrase would also be noticed in a node other than the
    // password field.
    EXPECT_EQ(recorded->encode().find("correct horse"), std::string::npos);
}

TEST_F(Recorder, AnElementThatIsItsOwnAncestorIsRecordedWithoutChildren) {
    auto recorded = HarnessScenes::record("cyclic-tree", *desktop, {});
    ASSERT_TRUE(recorded);
    // The node where the loop closes keeps its role, but `children` stays unset, which is what
    // makes the recorded tree finite.
    const auto& loop = at(recorded->axTree, {0, 1, 0});
    EXPECT_EQ(loop.role, "AXGroup");
    EXPECT_FALSE(loop.children);
}

// What the harness records replays to the answers of the live desktop.
TEST_F(Recorder, HarnessScenesReplayToTheSameAnswers) {
    for (const auto& name : HarnessScenes::names()) {
        SCOPED_TRACE(name);
        // All scenes share one desktop, so this application is removed before the next scene is
        // recorded.
        desktop->removeApplication(7001);
        auto recorded = HarnessScenes::record(name, *desktop, {});
        ASSERT_TRUE(recorded);
        auto decoded = AXFixture::decode(recorded->encode());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, *recorded);
        context::CodaCaretTracker coda;
        // Reads from the decoded copy, so the replay depends on what survives the encoding.
        accessibility::RecordedAXSource source(*decoded, coda);
        auto live = accessibility::AccessibilityReader::caretSplit();
        // The live answer names a host and the replayed one does not; the rest has to be equal.
        live.host.reset();
        EXPECT_EQ(source.caretSplit(), live);
    }
}

}  // namespace axfixture_recorder_tests
