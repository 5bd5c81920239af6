/*
 * Builds small accessibility trees of X pages and checks what the X reader makes of them: the
 * transcript, the group and public-comment answers, and whether the composer is a reply. Each test
 * composes nodes, turns them into a page with a root, a focused element and an input frame, and
 * hands those to one shared provider. The post tests turn on tree order and handles, while the
 * Messages tests turn on frames, so their coordinates are part of the input and not decoration.
 */
#include <gtest/gtest.h>

#include "MarlowCore/context/XContextProvider.hpp"
#include "tests/MarlowCore/context/SiteReaderTestSupport.hpp"

namespace x_reader_tests {

using namespace marlow::context;
using site_reader_test_support::AXNode;
using site_reader_test_support::Page;
using site_reader_test_support::page;
using site_reader_test_support::text;
using site_reader_test_support::link;
using site_reader_test_support::group;
using site_reader_test_support::article;
using site_reader_test_support::image;
using site_reader_test_support::webArea;
using site_reader_test_support::window;
const XContextProvider& xr = XContextProvider::instance();

AXNode composer() { return AXNode("AXTextArea").frame(300, 700, 500, 30).focus(); }
// The passed handle decides who the user is: with "@jane" here, a post by "@jane" comes out as
// [USER]. "@someone" stands before it, so a reader that simply took the first handle in the
// landmark would fail that test.
AXNode navigation(std::string handle) {
    return AXNode("AXGroup").subrole("AXLandmarkNavigation").children({text("Home"), text("@someone"), text(std::move(handle))});
}
AXNode engagementBar() {
    std::vector<AXNode> buttons;
    for (const char* label : {"Reply", "Repost", "Like", "Views"}) buttons.push_back(AXNode("AXButton").description(label));
    return group(buttons);
}
// A post by Jane Doe (@jane) with chrome, a quoted article and the action bar.
AXNode post(std::string name = "Jane Doe") {
    // Of all this, the expected transcripts keep only the author and "Shipping the new editor
    // today". The age, the count, the dot, the quoted article and the text after the action bar
    // must all drop out. The handle is wrapped in Unicode directional isolates, so it does not
    // begin with a plain "@".
    return article({
        AXNode("AXLink").children({image("avatar")}),
        group({text(std::move(name)), text("\u2066@jane\u2069"), AXNode("AXGroup").subrole("AXTimeGroup").children({text("2h")})}),
        text("Shipping the new editor today"),
        text("1.2K"),
        text("\u00B7"),
        article({link("Quoted"), text("quoted text")}),
        engagementBar(),
        text("after the bar"),
    });
}

TEST(XReader, ReplyDialogAnswersThePostBeforeTheComposer) {
    const Page p = page(window({webArea("https://x.com/home", {
        navigation("@me"),
        AXNode("AXGroup").subrole("AXApplicationDialog").children({post(), composer()}),
    })}));
    // The dialog around post and composer is what turns the surface into "reply"; the next test
    // has the same order without a dialog and gets "post".
    EXPECT_EQ(p.ladderText(xr), "SENDER|MESSAGE\nJane Doe|Shipping the new editor today\nIS_GROUP|false\nPUBLIC_COMMENT|reply");
    EXPECT_TRUE(xr.isComposingReply(p.focused));
}

TEST(XReader, InlineReplyIsAPostSurfaceAndTheUserIsFoundByHandle) {
    const Page p = page(window({webArea("https://x.com/jane/status/1", {navigation("@jane"), post("@jane"), composer()})}));
    EXPECT_EQ(p.ladderText(xr), "SENDER|MESSAGE\n[USER]|Shipping the new editor today\nIS_GROUP|false\nPUBLIC_COMMENT|post");
    EXPECT_FALSE(xr.isComposingReply(p.focused));
}

// Order in the tree matters: a post that follows the composer is not its context. Both questions
// then answer nullopt, meaning unknown, and not false. A composer inside the article gets no
// context either.
TEST(XReader, ComposerWithoutAPostBeforeItOrInsideOne) {
    const Page none = page(window({webArea("https://x.com/home", {composer(), post()})}));
    EXPECT_EQ(none.ladderText(xr), "");
    EXPECT_EQ(xr.publicCommentSurface(none.root, none.focused, none.inputFrame), std::nullopt);
    EXPECT_EQ(xr.isGroupChat(none.root, none.focused, none.inputFrame), std::nullopt);
    const Page inside = page(window({webArea("https://x.com/home", {article({link("Jane"), text("Hello"), composer()})})}));
    EXPECT_EQ(xr.extractContext(inside.root, inside.focused, inside.inputFrame), "");
}

// Two groups carry a time, and only the one that merely repeats the name is dropped whole. The
// other keeps its sentence but loses "2h", and the link's "x" is joined on with a space.
TEST(XReader, MetadataRowWithProseIsBody) {
    const Page p = page(window({webArea("https://x.com/home", {
        article({text("Jane Doe"), text("@jane"),
                 group({text("Jane Doe"), AXNode("AXGroup").subrole("AXTimeGroup").children({text("2h")})}),
                 group({text("A sentence of prose"), AXNode("AXGroup").subrole("AXTimeGroup").children({text("2h")})}),
                 AXNode("AXLink").description("@jane").children({text("x")})}),
        composer(),
    })}));
    EXPECT_EQ(xr.extractContext(p.root, p.focused, p.inputFrame), "SENDER|MESSAGE\nJane Doe|A sentence of prose x");
}

// The Messages page: a main landmark with a header band, a column of bubbles and the composer.
struct Bubble {
    // Left edge of the bubble. Bubbles are 250 wide in a column from 200 to 800, so 210 puts the
    // centre at 335, left of the middle at 500, and 540 puts it at 665, right of it.
    double x;
    std::string text;
    std::optional<std::string> label = std::nullopt;  // a sender label above the bubble, at its left edge
};

// The number of avatars drives the group answer: none gives unknown, one gives false, three give
// true. Mirroring moves the avatars to the right of the name, which is how the reader can tell
// that the sides are swapped.
Page messages(std::vector<Bubble> bubbles, int avatars, bool mirrored = false) {
    std::vector<AXNode> header;
    const double avatarX = mirrored ? 700 : 210, nameX = mirrored ? 500 : 260;
    for (int i = 0; i < avatars; ++i) header.push_back(AXNode("AXImage").frame(avatarX + i * 10, 90, 32, 32));
    header.push_back(text("Alex", nameX, 95, 60, 20));
    std::vector<AXNode> column;
    double y = 200;
    for (const auto& b : bubbles) {
        // The label is a sibling placed above the bubble and not a child of it, so it has to be
        // matched to the bubble from outside.
        if (b.label) column.push_back(text(*b.label, b.x, y, 80, 16));
        column.push_back(AXNode("AXGroup").frame(b.x, y + 20, 250, 40).children({text(b.text, b.x, y + 20, 200, 20), text("9:41 PM", b.x, y + 45, 60, 12)}));
        y += 80;
    }
    AXNode main = AXNode("AXGroup").subrole("AXLandmarkMain").frame(200, 80, 600, 800).children({
        group(header).frame(200, 80, 600, 60),
        AXNode("AXGroup").frame(200, 150, 600, 700).children({
            AXNode("AXGroup").subrole("AXSectionHeader").children({text("Today")}),
            group(column).frame(200, 160, 600, 680),
        }),
        AXNode("AXGroup").subrole("AXLandmarkForm").children({AXNode("AXTextArea").frame(210, 850, 580, 24).focus()}),
    });
    return page(window({webArea("https://x.com/messages/1", {main})}));
}

// The third bubble's centre is 375 + 125 = 500, exactly the middle of the column. A tie goes to
// the other person, whose name comes from the header.
TEST(XDirectMessages, SidesFromGeometryAndTheRoomName) {
    const Page p = messages({{210, "Hi there"}, {540, "Hello back"}, {375, "exactly centred"}}, 1);
    EXPECT_EQ(p.ladderText(xr), "SENDER|MESSAGE\nAlex|Hi there\n[USER]|Hello back\nAlex|exactly centred\nIS_GROUP|false");
    EXPECT_FALSE(xr.isComposingReply(p.focused));
}

// A label carries on to later bubbles on the left without one, even past a bubble of the user's.
// "9:41" is a time and not a name, so the last bubble still belongs to Sam.
TEST(XDirectMessages, GroupRoomsTakeSenderLabels) {
    const Page p = messages({{210, "Hi all", std::string("Sam")}, {210, "me too"}, {540, "mine"}, {210, "time", std::string("9:41")}}, 3);
    EXPECT_EQ(p.ladderText(xr), "SENDER|MESSAGE\nSam|Hi all\nSam|me too\n[USER]|mine\nSam|time\nIS_GROUP|true");
}

// Without images the IS_GROUP line is left out altogether, though the header name still serves as
// sender.
TEST(XDirectMessages, HeaderWithoutImagesLeavesTheGroupUnknown) {
    const Page p = messages({{210, "Hi"}}, 0);
    EXPECT_EQ(xr.isGroupChat(p.root, p.focused, p.inputFrame), std::nullopt);
    EXPECT_EQ(p.ladderText(xr), "SENDER|MESSAGE\nAlex|Hi");
}

TEST(XDirectMessages, MirroredLayoutPutsTheUserOnTheLeft) {
    const Page p = messages({{210, "mine"}, {540, "theirs"}}, 1, true);
    EXPECT_EQ(xr.extractContext(p.root, p.focused, p.inputFrame), "SENDER|MESSAGE\n[USER]|mine\nAlex|theirs");
}

// The side wins over a label: "Sam" stands above a bubble on the user's side, and the line is
// still [USER].
TEST(XDirectMessages, AllBubblesTheUsersMeansNoLead) {
    const Page p = messages({{540, "one", std::string("Sam")}, {540, "two"}}, 1);
    EXPECT_EQ(xr.extractContext(p.root, p.focused, p.inputFrame), "SENDER|MESSAGE\n[USER]|one\n[USER]|two");
}

// The group with a text and a time has the shape of a bubble, but the page is the home timeline.
// No chat pane is found, and the post is read instead.
TEST(XDirectMessages, TimelineIsNeverAChat) {
    const Page p = page(window({webArea("https://x.com/home", {AXNode("AXGroup").subrole("AXLandmarkMain").children({
        post(), group({text("Hello"), text("9:41 PM")}), composer()})})}));
    EXPECT_EQ(XContextProvider::chatPane(p.focused), nullptr);
    EXPECT_EQ(xr.extractContext(p.root, p.focused, p.inputFrame), "SENDER|MESSAGE\nJane Doe|Shipping the new editor today");
}

// A bubble needs a text of its own beside the time; a time alone, or a photo with a time, does not
// qualify.
TEST(XDirectMessages, BubbleShape) {
    auto bubble = [](std::vector<AXNode> kids) { return page(window({group(std::move(kids))})).root->childElements()[0]; };
    EXPECT_TRUE(XContextProvider::isBubble(bubble({text("See you soon"), text("9:41 PM")})));
    EXPECT_FALSE(XContextProvider::isBubble(bubble({text("9:41 PM")})));
    EXPECT_FALSE(XContextProvider::isBubble(bubble({image("photo"), text("9:41 PM")})));
    // Nested qualifying groups: only the inner one is a bubble.
    const auto outer = bubble({group({text("See you soon"), text("9:41 PM")})});
    // Counting the outer group as well would yield the same message twice.
    const auto found = XContextProvider::bubbles(outer, 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0]->isSameElement(*outer));
}

}  // namespace x_reader_tests
