/*
 * Builds small accessibility trees shaped like LinkedIn pages and checks what the LinkedIn reader
 * takes from them: posts, comments, direct messages, reply targets and mention prefixes. The
 * helpers nest content in a web area inside a window, and page() turns that tree into the root,
 * focused element and input frame that the reader's methods take. The composer's place in the tree
 * steers the answers, because the same text area can belong to a post, a nested comment or a
 * message thread. The tests share the reader instance and the tree helpers, but each builds its
 * own page.
 */
#include <gtest/gtest.h>

#include "MarlowCore/context/LinkedInContextProvider.hpp"
#include "tests/MarlowCore/context/SiteReaderTestSupport.hpp"

namespace linkedin_reader_tests {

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
const LinkedInContextProvider& li = LinkedInContextProvider::instance();

// The text area carries the focus itself, so a tree that holds it needs no other focused node. The
// value is the draft typed so far.
AXNode composer(std::string value = "") { return AXNode("AXTextArea").value(std::move(value)).frame(300, 700, 500, 30).focus(); }
AXNode avatarLink(std::string description) { return AXNode("AXLink").children({image(std::move(description))}); }
AXNode linkedInPage(std::vector<AXNode> content) { return window({webArea("https://www.linkedin.com/feed/", std::move(content))}); }

// A post article by Jane Doe whose comment section holds `comments` and then `tail`.
AXNode postArticle(std::vector<AXNode> tail) {
    // The degree mark, the job title, the age with its bullet and the Like button are noise around
    // one line of body. The expected turn keeps "Jane Doe" and the launch line and drops the rest.
    std::vector<AXNode> kids{link("Jane Doe \u2022 2nd"), text("Senior Engineer"), text("3d \u2022"), text("Launching our new product today"),
                             AXNode("AXButton").children({text("Like")})};
    // The tail goes behind the post's own text in its given order, as comments and composers
    // follow a post on the page.
    for (auto& t : tail) kids.push_back(std::move(t));
    return article(std::move(kids));
}

TEST(LinkedInReader, TopLevelCommentGetsThePostAlone) {
    const Page p = page(linkedInPage({postArticle({composer()})}));
    EXPECT_EQ(p.ladderText(li), "SENDER|MESSAGE\nJane Doe|Launching our new product today\nIS_GROUP|false\nPUBLIC_COMMENT|post");
    EXPECT_FALSE(li.isComposingReply(p.focused));
}

TEST(LinkedInReader, NestedReplyGetsThePostAndTheComment) {
    // The composer sits in the inner article, which makes it a reply to Bob. The doubled space in
    // his comment must come out single, and "(Edited) 2w" must not reach the message.
    const Page p = page(linkedInPage({postArticle({article({link("Bob Ray"), text("(Edited) 2w"), text("Congrats  on the launch"), composer()})})}));
    EXPECT_EQ(p.ladderText(li),
              "SENDER|MESSAGE\nJane Doe|Launching our new product today\nBob Ray|Congrats on the launch\n"
              "REPLY_TARGET|Congrats on the launch\nIS_GROUP|false\nPUBLIC_COMMENT|reply");
    EXPECT_TRUE(li.isComposingReply(p.focused));

    // A comment that repeats the post exactly is read once.
    const Page same = page(linkedInPage({postArticle({article({link("Jane Doe"), text("1d"), text("Launching our new product today"), composer()})})}));
    EXPECT_EQ(li.extractContext(same.root, same.focused, same.inputFrame), "SENDER|MESSAGE\nJane Doe|Launching our new product today");
}

// A feed item without articles: avatar links and names start the turns.
AXNode feedItem(std::string draft) {
    // Three turns in page order: Ann's post, then comments by Jane and Cy. "React" and "1
    // reaction" stand between the two comments and must not run into Jane's message. The composer
    // comes last, so Cy's comment is the nearest to it.
    return AXNode("AXList").children({group({
        avatarLink("View Ann Poe\u2019s profile"), link("Ann Poe \u2022 3rd+"), text("Designer"), text("Helping teams"), text("Our roadmap is out"),
        avatarLink("Jane Doe"), link("Jane Doe"), text("1d"), text("Looks promising"),
        AXNode("AXCheckBox").children({text("React")}), text("1 reaction"),
        avatarLink("Cy Dee"), link("Cy Dee"), text("5h"), text("Agreed"),
        composer(std::move(draft)),
    })});
}

TEST(LinkedInReader, ArticleLessReplyFindsTheAuthorNamedInTheDraft) {
    // The draft has a no-break space inside the name and a blank after it, and must still match
    // the sender "Jane Doe". Cy's comment is nearer to the composer but is left out.
    const Page named = page(linkedInPage({feedItem("Jane\u00A0Doe ")}));
    EXPECT_EQ(named.ladderText(li),
              "SENDER|MESSAGE\nAnn Poe|Our roadmap is out\nJane Doe|Looks promising\nREPLY_TARGET|Looks promising\nIS_GROUP|false\n"
              "PUBLIC_COMMENT|reply");
    // No author named: the comment just above the composer.
    const Page plain = page(linkedInPage({feedItem("")}));
    EXPECT_EQ(li.extractContext(plain.root, plain.focused, plain.inputFrame), "SENDER|MESSAGE\nAnn Poe|Our roadmap is out\nCy Dee|Agreed");
}

TEST(LinkedInReader, ReplyTargetIsCutAt240Characters) {
    const std::string longText(300, 'x');
    const Page p = page(linkedInPage({postArticle({article({link("Bob Ray"), text("1d"), text(longText), composer()})})}));
    const std::string context = li.extractContext(p.root, p.focused, p.inputFrame);
    // The label stands right before the 240 letters and the string ends after them, so this shows
    // that exactly 240 of the 300 were kept.
    EXPECT_TRUE(li.appendReplyTarget(context, p.root, p.focused, p.inputFrame).ends_with("\nREPLY_TARGET|" + std::string(240, 'x')));
    // Text without the SENDER|MESSAGE header comes back unchanged, with no target line added.
    EXPECT_EQ(li.appendReplyTarget("plain text", p.root, p.focused, p.inputFrame), "plain text");
}

// A message thread: the list above the composer, the composer in a form.
Page messageThread() {
    auto at = [](AXNode node, double x, double y) { return node.frame(x, y, 200, 20); };
    // Position decides which rows count. The composer's left edge is x = 300 and its top is y =
    // 610, so a row at (350, 130) is kept, the one at x = 100 is 200 points too far left, and the
    // one at y = 650 lies under the top edge.
    AXNode list = AXNode("AXList").frame(300, 100, 600, 500).children({
        AXNode("AXLink").frame(300, 110, 40, 40).children({image("Jane Doe")}),
        link("Jane Doe"),
        at(text("9:41 AM"), 350, 115),
        at(text("Hello there"), 350, 130),
        at(text("Me Myself is typing"), 350, 150),  // repeats the next sender's name: removed
        AXNode("AXGroup").subrole("AXTimeGroup").children({at(text("Today"), 350, 160)}),
        AXNode("AXLink").frame(300, 200, 40, 40).children({image("Me Myself")}),
        link("Me Myself"),
        at(text("Hi back"), 350, 210),
        at(text("Me Myself"), 350, 230),  // the user's own name
        at(text("far left"), 100, 240),   // more than 60 points left of the composer
        at(text("below"), 350, 650),      // at or below the composer's top
    });
    AXNode form = AXNode("AXGroup").subrole("AXLandmarkForm").frame(300, 600, 600, 60).children({
        AXNode("AXTextArea").frame(300, 610, 600, 40).focus()});
    // Outside the messages, this button is the one place that holds the user's name. It lets the
    // turn headed "Me Myself" come out as [USER].
    AXNode account = AXNode("AXButton").children({image("Me Myself"), text("Me")});
    return page(linkedInPage({account, AXNode("AXGroup").frame(0, 80, 1200, 820).children({list, form})}));
}

TEST(LinkedInReader, DirectMessagesAboveTheComposer) {
    const Page p = messageThread();
    // A direct thread adds no IS_GROUP or PUBLIC_COMMENT line, unlike the comment pages above. The
    // time, the "Today" divider and the typing notice are gone as well.
    EXPECT_EQ(p.ladderText(li), "SENDER|MESSAGE\nJane Doe|Hello there\n[USER]|Hi back");
    // Jane is a sender in this thread, yet her name in the draft does not count as an automatic
    // mention here.
    EXPECT_FALSE(li.draftIsAutoMention("Jane Doe", p.focused));
    EXPECT_EQ(li.autoMentionPrefix("Jane Doe hi", p.focused), std::nullopt);
}

TEST(LinkedInReader, CreatingCommentWithoutPanelIsACommentComposer) {
    // The tree holds no article and no message list. The form alone would look like the one in the
    // message thread, so the description has to mark this as a comment composer.
    const Page p = page(linkedInPage({AXNode("AXGroup").subrole("AXLandmarkForm").children({
        AXNode("AXTextArea").description("Text editor for creating comment").frame(300, 700, 500, 30).focus()})}));
    EXPECT_EQ(li.isGroupChat(p.root, p.focused, p.inputFrame), false);
    EXPECT_EQ(li.publicCommentSurface(p.root, p.focused, p.inputFrame), PublicCommentSurface::post);
    EXPECT_FALSE(li.isComposingReply(p.focused));
}

TEST(LinkedInMentions, NamesShownWithThePost) {
    // The draft is passed to the reader as an argument, so the composer stays empty and the labels
    // alone decide which names match.
    auto withLabels = [](std::vector<AXNode> labels) {
        std::vector<AXNode> kids = std::move(labels);
        kids.push_back(text("A post"));
        kids.push_back(composer());
        return page(linkedInPage({article(std::move(kids))}));
    };
    const Page avatar = withLabels({image("View Jane Doe\u2019s profile")});
    EXPECT_TRUE(li.draftIsAutoMention("Jane Doe", avatar.focused));
    EXPECT_EQ(li.autoMentionPrefix("Jane Doe thanks for sharing", avatar.focused), "Jane Doe");
    // Blanks before the name are skipped and are not part of the returned prefix.
    EXPECT_EQ(li.autoMentionPrefix("   Jane Doe thanks", avatar.focused), "Jane Doe");
    EXPECT_FALSE(li.draftIsAutoMention("Jane Doe?", avatar.focused));
    EXPECT_FALSE(li.draftIsAutoMention("Jane Doe!", avatar.focused));

    const Page heading = withLabels({AXNode("AXHeading").title("Jane Doe")});
    // A heading "Jane Doe" accepts the first name alone. The link with the same text below does
    // not.
    EXPECT_TRUE(li.draftIsAutoMention("Jane", heading.focused));
    EXPECT_EQ(li.autoMentionPrefix("Jane  Doe says hi", heading.focused), "Jane");  // 'Jane ' never matches
    const Page fullNameLink = withLabels({link("Jane Doe")});
    EXPECT_FALSE(li.draftIsAutoMention("Jane", fullNameLink.focused));
    EXPECT_TRUE(li.draftIsAutoMention("Jane Doe", fullNameLink.focused));
    const Page degreeLink = withLabels({link("Jane \u2022 2nd")});
    // What follows the bullet is not part of the name, so "Jane" is the full name in this link.
    EXPECT_TRUE(li.draftIsAutoMention("Jane", degreeLink.focused));
    // The first word alone matches nothing, the first two do.
    const Page twoWords = withLabels({link("Mary Ann Smith")});
    EXPECT_EQ(li.autoMentionPrefix("Mary Ann hello", twoWords.focused), "Mary Ann");

    // Limits: 8 words and 80 characters.
    const Page eight = withLabels({AXNode("AXHeading").title("Ana Bo Cy Di Ed Fa Gu Hi Io")});
    // The heading holds nine words. Its first eight match as a leading part, while all nine go
    // over the limit although the draft equals the heading.
    EXPECT_TRUE(li.draftIsAutoMention("Ana Bo Cy Di Ed Fa Gu Hi", eight.focused));
    EXPECT_FALSE(li.draftIsAutoMention("Ana Bo Cy Di Ed Fa Gu Hi Io", eight.focused));
    const std::string eighty = "Z" + std::string(79, 'a');
    const Page longName = withLabels({AXNode("AXHeading").title(eighty + "b")});
    // The temporary page lives until the end of the full expression, so its focused element is
    // still usable during the call. The heading here has 80 characters; with "b" added it has 81
    // and fails below.
    EXPECT_TRUE(li.draftIsAutoMention(eighty, withLabels({AXNode("AXHeading").title(eighty)}).focused));
    EXPECT_FALSE(li.draftIsAutoMention(eighty + "b", longName.focused));
}

}  // namespace linkedin_reader_tests
