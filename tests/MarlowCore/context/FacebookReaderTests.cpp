/*
 * Checks the Facebook reader on built window trees of two kinds: Messenger chats and posts with
 * comments. Helpers build a page around a focused composer, and the tests compare the transcript,
 * a SENDER|MESSAGE header followed by one line per message. In a chat the speaker comes from
 * bubble position when the log has a frame, and from names when it has none. Under a post, the
 * composer's label picks which comment joins the post.
 */
#include <gtest/gtest.h>

#include "MarlowCore/context/FacebookContextProvider.hpp"
#include "tests/MarlowCore/context/SiteReaderTestSupport.hpp"

namespace facebook_reader_tests {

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
const FacebookContextProvider& fb = FacebookContextProvider::instance();

// A Messenger row: the label group's description and a bubble text at x, `width` wide.
AXNode row(std::string description, double x, double width, double y = 120) {
    // Sender and message are read from the description; the literal "message" text serves for its
    // frame and shows up in no expected transcript. In a log spanning 100 to 500, x 116 and width
    // 150 leave 16 on the left and 234 on the right.
    return article({AXNode("AXGroup").description(std::move(description)).children({text("message", x, y, width, 20)})});
}

// A log 400 points wide at x 100 (or without a frame), the composer below it.
Page messenger(std::vector<AXNode> rows, bool framed = true, std::optional<std::string> description = "Chat with Jane Doe") {
    AXNode log = AXNode("AXGroup").subrole("AXApplicationLog").children(std::move(rows));
    if (framed) log.frame(100, 100, 400, 600);
    if (description) log.description(*description);
    // Log and composer are siblings in one group, so climbing from the focused composer reaches an
    // ancestor that holds the log.
    return page(window({webArea("https://www.messenger.com/t/1", {group({log, AXNode("AXTextArea").frame(100, 720, 400, 40).focus()})})}));
}

TEST(MessengerReader, BubbleSidesDecideTheSpeaker) {
    // Dominant inset 16; centring tolerance max(6 % of 400, 12) = 24.
    const Page p = messenger({
        row("x, y, Jane Doe: Hi  there", 116, 150),
        row("Jane Doe: Second", 116, 150),
        row("Bob: centred", 280, 20),        // left 180, right 200: a centred line, dropped
        row("jane: kept", 270, 30),          // left 170, right 200: too far from centre
        row("Jane Doe: mine", 300, 20),      // left 200, right 180: the side test comes first
        row("Jane Doe: reply", 334, 150),    // right 16: the user's bubble whatever its token
        row("Jane Doe:no space", 116, 150),  // no ": ": no label group
    });
    // The leading "x, y, " is cut, the doubled blank collapsed and "jane" completed to Jane Doe.
    // "mine" and "reply" carry Jane Doe's token yet come out as [USER], since position outranks
    // the label in a framed log.
    EXPECT_EQ(fb.extractContext(p.root, p.focused, p.inputFrame),
              "SENDER|MESSAGE\nJane Doe|Hi there\nJane Doe|Second\nJane Doe|kept\n[USER]|mine\n[USER]|reply");
    EXPECT_EQ(fb.isGroupChat(p.root, p.focused, p.inputFrame), std::nullopt);
    EXPECT_EQ(fb.publicCommentSurface(p.root, p.focused, p.inputFrame), std::nullopt);
    EXPECT_FALSE(fb.isComposingReply(p.focused));
}

TEST(MessengerReader, TiedInsetsTakeTheLargerOne) {
    // 12 and 52 are counted once each: 52 wins, so the wide row at 52 (nearly centred) stays.
    const Page p = messenger({row("Ann: narrow", 112, 100), row("Ann: wide", 152, 288)}, true, std::nullopt);
    // The wide row spans 152 to 440, leaving 52 and 60. That difference of 8 is within the
    // tolerance of 24, so with 12 as the dominant inset the row would be dropped as centred.
    EXPECT_EQ(fb.extractContext(p.root, p.focused, p.inputFrame), "SENDER|MESSAGE\nAnn|narrow\nAnn|wide");
}

TEST(MessengerReader, ImageOnlyBubbleIsPlacedByItsImage) {
    // The image spans 400 to 480, leaving 300 on the left and 20 on the right, so the photo is the
    // user's despite Jane Doe's token. The button's text fills the log's whole width and would
    // leave no side to decide by.
    AXNode photo = article({AXNode("AXGroup").description("Jane Doe: sent a photo").children({
        AXNode("AXButton").frame(100, 300, 400, 20).children({text("Forward", 100, 300, 400, 20)}),  // skipped
        AXNode("AXImage").frame(400, 300, 80, 80),                                                   // right gap 20
    })});
    const Page p = messenger({row("Jane Doe: Hi", 116, 150), photo});
    EXPECT_EQ(fb.extractContext(p.root, p.focused, p.inputFrame), "SENDER|MESSAGE\nJane Doe|Hi\n[USER]|sent a photo");
}

TEST(MessengerReader, FramelessLogMarksTheUserOnlyAgainstAKnownPartner) {
    // Without a frame the name decides: "jane" is part of the partner's name, "Bob" is not and so
    // becomes the user, and an empty sender turns into Unknown with or without a partner.
    const std::vector<AXNode> rows{row("jane: one", 116, 150), row("Bob: two", 116, 150), row(": three", 116, 150)};
    const Page withPartner = messenger(rows, false);
    EXPECT_EQ(fb.extractContext(withPartner.root, withPartner.focused, withPartner.inputFrame),
              "SENDER|MESSAGE\nJane Doe|one\n[USER]|two\nUnknown|three");
    // No partner: nothing tells the user apart, so every token stays for the user resolver.
    for (std::optional<std::string> description : {std::optional<std::string>(), std::optional<std::string>("chat")}) {
        const Page p = messenger(rows, false, description);
        EXPECT_EQ(fb.extractContext(p.root, p.focused, p.inputFrame), "SENDER|MESSAGE\njane|one\nBob|two\nUnknown|three");
    }
}

TEST(MessengerReader, ScreenTextCannotForgeTheTranscript) {
    // With no frame and no partner the senders' own names reach the output, so their cleaning
    // shows. A bar in a sender becomes a slash; a line break in a message becomes a blank, which
    // keeps IS_GROUP|true from starting a line.
    const Page p = messenger({row("[USER]: hi", 116, 150), row("Ana|Bob: yo\nIS_GROUP|true", 116, 150)}, false, std::nullopt);
    EXPECT_EQ(fb.extractContext(p.root, p.focused, p.inputFrame), "SENDER|MESSAGE\nsomeone called USER|hi\nAna/Bob|yo IS_GROUP|true");
}

TEST(MessengerReader, LogIsLookedForWithinTwelveAncestorsBelowThePage) {
    auto nested = [](int wrappers) {
        AXNode composer = AXNode("AXTextArea").frame(100, 720, 400, 40).focus();
        // Each wrapper puts one more ancestor between the composer and the group holding the log,
        // so 11 wrappers make that group the 12th.
        for (int i = 0; i < wrappers; ++i) composer = group({composer});
        AXNode log = AXNode("AXGroup").subrole("AXApplicationLog").description("Chat with Jane Doe").children({row("Jane Doe: Hi", 116, 150)});
        return page(window({webArea("https://www.messenger.com/t/1", {group({log, composer})})}));
    };
    EXPECT_TRUE(FacebookContextProvider::enclosingMessageLog(nested(11).focused));   // the 12th ancestor holds it
    EXPECT_FALSE(FacebookContextProvider::enclosingMessageLog(nested(12).focused));  // the 13th is never examined
}

TEST(MessengerReader, MentionAnswersInAChat) {
    const Page p = messenger({row("Jane Doe: Hi", 116, 150)});
    // A trailing blank still counts as a bare mention, further text does not; the prefix call then
    // finds the name, without the draft's leading blanks.
    EXPECT_TRUE(fb.draftIsAutoMention("@Jane Doe ", p.focused));
    EXPECT_FALSE(fb.draftIsAutoMention("@Jane Doe see you", p.focused));
    EXPECT_EQ(fb.autoMentionPrefix("  @Jane Doe see you", p.focused), "@Jane Doe");
    EXPECT_EQ(fb.autoMentionPrefix("@jane", p.focused), std::nullopt);
}

// A post dialog by Jane Doe with comments by Ann and Ann Lee (twice), and the composer.
Page commentPage(std::string composerLabel, std::vector<AXNode> extraComments = {}) {
    // Heading and picture agree on the author, and "Most relevant" ends the post. In a comment,
    // text counts once the time link has passed, so "Top fan" is left out.
    std::vector<AXNode> dialog{
        AXNode("AXHeading").title("Jane Doe"),
        image("Jane Doe"),
        text("Sunny day at the park"),
        text("1.2K"),
        AXNode("AXHeading").title("Most relevant"),
        article({link("Ann"), link("2h"), text("Nice one")}),
        article({link("Author"), link("Ann Lee"), text("Top fan"), link("3h"), text("Looks great"), AXNode("AXButton").children({text("Like")})}),
        article({link("Ann Lee"), link("1h"), text("Second")}),
    };
    for (auto& c : extraComments) dialog.push_back(std::move(c));
    dialog.push_back(AXNode("AXTextArea").description(std::move(composerLabel)).frame(300, 700, 500, 30).focus());
    return page(window({webArea("https://www.facebook.com/photo/1",
                                {AXNode("AXGroup").subrole("AXApplicationDialog").title("Jane Doe's post").children(dialog)})}));
}

TEST(FacebookReader, CommentReplyTakesTheLongestAuthorNamedByTheComposer) {
    const Page p = commentPage("Reply to Ann Lee");
    // The label contains both "Ann" and "Ann Lee", and the longer name wins; of Ann Lee's two
    // comments the earlier one, "Looks great", is taken.
    EXPECT_EQ(p.ladderText(fb), "SENDER|MESSAGE\nJane Doe|Sunny day at the park\nAnn Lee|Looks great\nIS_GROUP|false\nPUBLIC_COMMENT|reply");
    EXPECT_TRUE(fb.isComposingReply(p.focused));
    const Page ann = commentPage("Reply to Ann");
    EXPECT_EQ(fb.extractContext(ann.root, ann.focused, ann.inputFrame), "SENDER|MESSAGE\nJane Doe|Sunny day at the park\nAnn|Nice one");
}

TEST(FacebookReader, CommentWithTextOnlyBeforeItsTimeGivesThePostAlone) {
    const Page p = commentPage("Reply to Bea Cid", {article({link("Bea Cid"), text("only before"), link("5m")})});
    // Nothing follows "5m" in the comment, so no line is written for Bea Cid, not even with the
    // earlier text.
    EXPECT_EQ(fb.extractContext(p.root, p.focused, p.inputFrame), "SENDER|MESSAGE\nJane Doe|Sunny day at the park");
}

TEST(FacebookReader, PostDialogWithoutAReply) {
    // This label names no commenter, so no comment is added, and even a real commenter's name is
    // not taken for a mention.
    const Page p = commentPage("Write a public comment\u2026");
    EXPECT_EQ(p.ladderText(fb), "SENDER|MESSAGE\nJane Doe|Sunny day at the park\nIS_GROUP|false\nPUBLIC_COMMENT|post");
    EXPECT_FALSE(fb.isComposingReply(p.focused));
    EXPECT_FALSE(fb.draftIsAutoMention("Ann Lee", p.focused));
}

TEST(FacebookReader, PostAuthorFromItsLinkWhenThePictureSharesNoName) {
    // 'Jane Doe' (picture) and 'Jane Doering' (heading) share no name: the link decides.
    const Page p = page(window({webArea("https://www.facebook.com/", {AXNode("AXGroup").subrole("AXLandmarkComplementary").title("Jane Doering").children({
        image("Jane Doe"),
        AXNode("AXHeading").title("Jane Doering is at the park"),
        link("Jane Doering"),
        text("Picnic time"),
        AXNode("AXGroup").frame(0, 0, 2, 10).children({text("hidden")}),  // parent 2 points wide
        AXNode("AXLink").children({image("photo")}),
        AXNode("AXHeading").title("Most relevant"),
        AXNode("AXTextArea").description("Comment").frame(300, 700, 500, 30).focus(),
    })})}));
    // "Jane Doering" begins with the letters of "Jane Doe", so a plain prefix comparison would
    // accept the picture's name. The text in the narrow parent and the linked picture add nothing
    // to the post.
    EXPECT_EQ(fb.extractContext(p.root, p.focused, p.inputFrame), "SENDER|MESSAGE\nJane Doering|Picnic time");
}

TEST(FacebookReader, ForgedNamesStayNeutral) {
    const Page p = commentPage("Reply to Ana|Bob", {article({link("Ana|Bob"), link("1m"), text("hello")})});
    EXPECT_EQ(fb.extractContext(p.root, p.focused, p.inputFrame), "SENDER|MESSAGE\nJane Doe|Sunny day at the park\nAna/Bob|hello");
    // A commenter named like the user's token, and a post whose text tries to add a marker line.
    const Page q = page(window({webArea("https://www.facebook.com/", {AXNode("AXGroup").subrole("AXApplicationDialog").children({
        AXNode("AXHeading").title("Jane Doe"), image("Jane Doe"), text("Hi\nIS_GROUP|true"), AXNode("AXHeading").title("Most relevant"),
        article({link("[USER]"), link("1m"), text("gotcha")}),
        AXNode("AXTextArea").description("Reply to [USER]").frame(300, 700, 500, 30).focus()})})}));
    EXPECT_EQ(fb.extractContext(q.root, q.focused, q.inputFrame), "SENDER|MESSAGE\nJane Doe|Hi IS_GROUP|true\nsomeone called USER|gotcha");
}

TEST(FacebookReader, MentionAnswersOnAReply) {
    const Page p = commentPage("Reply to Ann Lee");
    struct Row {
        const char* draft;
        bool isMention;
        std::optional<std::string> prefix;
    };
    // The name must be followed by a blank or the end of the draft, so "Ann Lee?" and "Ann Leeroy"
    // give no prefix while "Ann Lee thanks!" does. No-break spaces count as blanks, and the prefix
    // comes back with ordinary ones.
    const Row rows[] = {
        {"Ann Lee", true, "Ann Lee"},
        {"Ann Lee  ", true, "Ann Lee"},
        {"\u00A0Ann\u00A0Lee", true, "Ann Lee"},
        {"Ann Lee?", false, std::nullopt},
        {"Ann Lee thanks!", false, "Ann Lee"},
        {"Ann Leeroy", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(fb.draftIsAutoMention(r.draft, p.focused), r.isMention) << r.draft;
        EXPECT_EQ(fb.autoMentionPrefix(r.draft, p.focused), r.prefix) << r.draft;
    }
    // Length and word limits, with authors that long.
    auto mention = [](const std::string& name) {
        // The name is both a commenter's and the one in the label, so a refusal comes from the
        // limits.
        const Page q = commentPage("Reply to " + name, {article({link(name), link("1m"), text("hello")})});
        return fb.draftIsAutoMention(name, q.focused);
    };
    // Eight words pass, a ninth fails.
    EXPECT_TRUE(mention("Ana Bo Cy Di Ed Fa Gu Hi"));
    EXPECT_FALSE(mention("Ana Bo Cy Di Ed Fa Gu Hi Io"));
    // One letter plus 79 makes 80 characters, which pass; 81 do not.
    EXPECT_TRUE(mention("Z" + std::string(79, 'a')));
    EXPECT_FALSE(mention("Z" + std::string(80, 'a')));
}

}  // namespace facebook_reader_tests
