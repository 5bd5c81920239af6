/*
 * Checks the Reddit context reader on two kinds of page built as small accessibility trees: a post
 * with comments, and a chat room. The post builder mixes wanted text with flair, ages, counts,
 * awards and nested replies, so an exact match of the transcript also proves what is left out.
 * Moving the focused composer into or out of a comment switches between a reply and a comment on
 * the post. The chat builder varies the header and its avatars, from which the tests expect the
 * room's kind and which sender is the user.
 */
#include <gtest/gtest.h>

#include "MarlowCore/context/RedditContextProvider.hpp"
#include "tests/MarlowCore/context/SiteReaderTestSupport.hpp"

namespace reddit_reader_tests {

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
const RedditContextProvider& rd = RedditContextProvider::instance();

// Holds the focus, so its parent decides the case: inside an article it answers that comment,
// directly in the main region it writes on the post.
AXNode composer() { return AXNode("AXTextArea").frame(300, 700, 500, 30).focus(); }
// The handle stands between "u/" and the next blank of a longer label: "Expand user menu u/alex
// karma" must give "alex".
AXNode accountMenu(std::string handle) { return AXNode("AXPopUpButton").description("Expand user menu u/" + handle + " karma"); }
// The age is nested in a time group within a link, so it is a link with text that must not be
// taken for an author or for body text.
AXNode timeLink(std::string time) { return AXNode("AXLink").children({AXNode("AXGroup").subrole("AXTimeGroup").children({text(std::move(time))})}); }
AXNode avatarLink(std::string description) { return AXNode("AXLink").children({image(std::move(description))}); }
// Marks the end of the post's content: the text that postMain places after it is missing from
// every expected transcript.
AXNode voteBar() { return group({AXNode("AXCheckBox").subrole("AXToggleButton").description("Upvote"), text("42")}); }

// A post by u/sam (or by `author`) whose comment by bob holds the composer when `inComment`.
AXNode postMain(bool inComment, std::vector<AXNode> before = {link("r/cats"), avatarLink("sam"), link("u/sam")}) {
    // The byline comes first and can be replaced, which is how the author tests try a page with no
    // user link or with two.
    std::vector<AXNode> kids = std::move(before);
    // Of all this, only "Great point" is expected for bob, with its double blank reduced to one.
    // Flair, age, the bare count, the award's text and the nested reply are noise.
    AXNode comment = article({avatarLink("u/bob avatar"), link("bob"), text("flair"), timeLink("3h"), text("Great  point"), text("12"),
                              AXNode("AXGroup").description("Awarded").children({text("hidden")}),
                              article({link("carl"), timeLink("1h"), text("nested reply")})});
    // The expected post text is the heading, "Body text here" and "a link in the text", joined by
    // blanks. The age "5h", the count "1.2k" and the "Open link" preview are dropped from between
    // them.
    for (auto& k : std::vector<AXNode>{
             AXNode("AXHeading").children({text("Why cats sit in boxes")}),
             text("Body text here"),
             text("5h"),
             text("1.2k"),
             AXNode("AXLink").description("Open link").children({text("example.com")}),
             link("a link in the text"),
             voteBar(),
             text("after the bar"),
         })
        kids.push_back(std::move(k));
    if (inComment) {
        // Repeats the comment's children with the composer as the last one, inside the article.
        // Keep this list in step with the one above, or the two modes no longer test the same
        // comment.
        auto commentKids = std::vector<AXNode>{avatarLink("u/bob avatar"), link("bob"), text("flair"), timeLink("3h"), text("Great  point"),
                                               text("12"), AXNode("AXGroup").description("Awarded").children({text("hidden")}),
                                               article({link("carl"), timeLink("1h"), text("nested reply")}), composer()};
        kids.push_back(article(std::move(commentKids)));
    } else {
        // The composer is a sibling placed before the comment, so no article encloses it and the
        // comment adds no line.
        kids.push_back(composer());
        kids.push_back(comment);
    }
    return AXNode("AXGroup").subrole("AXLandmarkMain").children(std::move(kids));
}

TEST(RedditReader, ReplyInsideACommentGetsThePostAndTheComment) {
    const Page p = page(window({accountMenu("alex"), webArea("https://www.reddit.com/r/cats/1", {postMain(true)})}));
    EXPECT_EQ(p.ladderText(rd),
              "SENDER|MESSAGE\nsam|Why cats sit in boxes Body text here a link in the text\nbob|Great point\nIS_GROUP|false\nPUBLIC_COMMENT|reply");
    EXPECT_TRUE(rd.isComposingReply(p.focused));
    EXPECT_EQ(rd.signedInHandle(p.root, p.focused), "alex");
}

TEST(RedditReader, TopComposerWritesOnThePost) {
    const Page p = page(window({accountMenu("sam"), webArea("https://www.reddit.com/r/cats/1", {postMain(false)})}));
    // The account menu names the post's author, so the post's sender becomes [USER].
    EXPECT_EQ(p.ladderText(rd), "SENDER|MESSAGE\n[USER]|Why cats sit in boxes Body text here a link in the text\nIS_GROUP|false\nPUBLIC_COMMENT|post");
    EXPECT_FALSE(rd.isComposingReply(p.focused));
}

TEST(RedditReader, AuthorFallsBackToOPAndTheLaterLinkWins) {
    const Page op = page(window({webArea("https://www.reddit.com/r/cats/1", {postMain(false, {link("r/cats")})})}));
    // A subreddit link such as "r/cats" is no author, so the sender falls back to OP.
    EXPECT_EQ(rd.extractContext(op.root, op.focused, op.inputFrame), "SENDER|MESSAGE\nOP|Why cats sit in boxes Body text here a link in the text");
    const Page later = page(window({webArea("https://www.reddit.com/r/cats/1", {postMain(false, {link("u/first"), link("second")})})}));
    // Of two candidate links the second wins, and it needs no "u/" before the name.
    EXPECT_TRUE(rd.extractContext(later.root, later.focused, later.inputFrame).starts_with("SENDER|MESSAGE\nsecond|"));
}

TEST(RedditReader, WithoutAMainLandmarkNoHeadingIsATitle) {
    // The same content without the landmark: the whole window is the region, and nothing is a title.
    AXNode bare = group({AXNode("AXHeading").children({text("Why cats sit in boxes")}), text("Body"), composer()});
    const Page p = page(window({webArea("https://www.reddit.com/r/cats/1", {bare})}));
    // The heading and body are there, but without the landmark no title is found, so even the
    // ladder's marker lines are missing.
    EXPECT_EQ(p.ladderText(rd), "");
    EXPECT_EQ(rd.publicCommentSurface(p.root, p.focused, p.inputFrame), std::nullopt);
    EXPECT_EQ(rd.isGroupChat(p.root, p.focused, p.inputFrame), std::nullopt);
}

TEST(RedditReader, CommentWithOnlyAnAvatarTakesItsHandle) {
    const Page p = page(window({webArea("https://www.reddit.com/r/cats/1", {AXNode("AXGroup").subrole("AXLandmarkMain").children({
        AXNode("AXHeading").children({text("Title")}),
        article({avatarLink("u/alex avatar"), timeLink("2h"), text("\u00B7"), text("nice"), composer()}),
    })})}));
    // "u/alex avatar" is cut down to "alex", and the lone middle dot is skipped. The post has no
    // author link, hence OP.
    EXPECT_EQ(rd.extractContext(p.root, p.focused, p.inputFrame), "SENDER|MESSAGE\nOP|Title\nalex|nice");
}

// A chat room: a header with the room's title and member avatars, message rows, the composer.
AXNode chatRow(std::vector<AXNode> kids, double y) {
    return AXNode("AXGroup").description("message").frame(0, y, 600, 50).children(std::move(kids));
}

// The header text "alex" is the room's title. Each avatar is a 24 by 24 group holding an image;
// the Settings group has the same size but holds a button, so it must not add to the count.
AXNode chatRoom(int avatars, bool withHeader = true) {
    std::vector<AXNode> header{text("alex")};
    for (int i = 0; i < avatars; ++i) header.push_back(AXNode("AXGroup").frame(10 + i * 30, 10, 24, 24).children({image("member")}));
    header.push_back(AXNode("AXGroup").frame(200, 10, 24, 24).children({AXNode("AXButton").description("Settings")}));  // no slot
    std::vector<AXNode> kids;
    if (withHeader) kids.push_back(AXNode("AXGroup").subrole("AXSectionHeader").children(header));
    kids.push_back(chatRow({avatarLink("alex"), link("alex"), AXNode("AXGroup").subrole("AXTimeGroup").children({text("2:30 PM")}), text("hey there")}, 100));
    // Has no avatar or author link, so it continues the previous row and is expected under "alex".
    // The bullet and the age "5m" are not part of the message.
    kids.push_back(chatRow({text("second"), text("\u2022"), text("5m")}, 150));
    // "Today" is a centred label inside the row: it starts at x 280 and is 40 wide, so its middle
    // is 300, half of the row's 600. It must not join the message "hi alex".
    kids.push_back(chatRow({avatarLink("sam"), link("sam"), AXNode("AXGroup").subrole("AXTimeGroup").children({text("2:31 PM")}), text("hi alex"),
                            text("Today", 280, 200, 40, 12)},
                           200));
    kids.push_back(AXNode("AXGroup").subrole("AXLandmarkForm").children({composer()}));
    return AXNode("AXGroup").subrole("AXLandmarkMain").children(std::move(kids));
}

TEST(RedditChatRooms, OneToOneRoomFindsTheUserFromTheTitle) {
    const Page p = page(window({accountMenu("zed"), webArea("https://chat.reddit.com/room/1", {chatRoom(1)})}));
    // One avatar makes a one-to-one room titled after the other person, so the remaining sender,
    // sam, is the user. The account menu's "zed" matches no sender and changes nothing. A chat
    // gets no PUBLIC_COMMENT line.
    EXPECT_EQ(p.ladderText(rd), "SENDER|MESSAGE\nalex|hey there\nalex|second\n[USER]|hi alex\nIS_GROUP|false");
    EXPECT_EQ(rd.signedInHandle(p.root, p.focused), std::nullopt);  // a chat room without a post title
}

TEST(RedditChatRooms, GroupRoomsAndUnknownRooms) {
    const Page group2 = page(window({webArea("https://chat.reddit.com/room/1", {chatRoom(2)})}));
    // Two avatars make a group. The title no longer tells who the user is, and there is no account
    // menu, so every sender keeps their own name.
    EXPECT_EQ(rd.isGroupChat(group2.root, group2.focused, group2.inputFrame), true);
    EXPECT_EQ(rd.extractContext(group2.root, group2.focused, group2.inputFrame), "SENDER|MESSAGE\nalex|hey there\nalex|second\nsam|hi alex");

    // No header: the account menu's handle is the user only when it is one of the senders.
    const Page stranger = page(window({accountMenu("zed"), webArea("https://chat.reddit.com/room/1", {chatRoom(0, false)})}));
    // Nullopt means the kind of room is unknown, which is not the same as false. With "zed" absent
    // from the senders, no line may be given to the user.
    EXPECT_EQ(rd.isGroupChat(stranger.root, stranger.focused, stranger.inputFrame), std::nullopt);
    EXPECT_EQ(rd.extractContext(stranger.root, stranger.focused, stranger.inputFrame), "SENDER|MESSAGE\nalex|hey there\nalex|second\nsam|hi alex");
    const Page known = page(window({accountMenu("sam"), webArea("https://chat.reddit.com/room/1", {chatRoom(0, false)})}));
    // Now the menu's handle is one of the two senders. That settles both questions: sam is written
    // as [USER], and the room counts as one-to-one even without a header.
    EXPECT_EQ(rd.isGroupChat(known.root, known.focused, known.inputFrame), false);
    EXPECT_TRUE(rd.extractContext(known.root, known.focused, known.inputFrame).ends_with("\n[USER]|hi alex"));
}

TEST(RedditChatRooms, APostTitleMakesItAPostPage) {
    const Page p = page(window({webArea("https://www.reddit.com/r/cats/1", {AXNode("AXGroup").subrole("AXLandmarkMain").children({
        AXNode("AXHeading").children({text("A title")}), chatRow({link("alex"), AXNode("AXGroup").subrole("AXTimeGroup").children({text("1h")}), text("x")}, 10),
        composer()})})}));
    // The main region holds a row shaped like a chat message, but also a heading with text, so it
    // is not taken for a chat room and the composer counts as writing on a post.
    EXPECT_EQ(RedditContextProvider::chatMain(p.focused), nullptr);
    EXPECT_EQ(rd.publicCommentSurface(p.root, p.focused, p.inputFrame), PublicCommentSurface::post);
}

}  // namespace reddit_reader_tests
