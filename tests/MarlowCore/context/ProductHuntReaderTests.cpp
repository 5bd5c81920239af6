/*
 * Builds small accessibility trees shaped like Product Hunt pages and checks the exact text the
 * context reader makes of them. The builders nest into one another: controls and a body make a
 * comment, comments make a product page, and the focused composer's place in that tree decides
 * what is being answered. Each page yields a root, a focused element and an input frame, which the
 * tests hand to the reader. Checks through ladderText also see the IS_GROUP and PUBLIC_COMMENT
 * lines, while extractContext gives the transcript alone. The last tests leave the transcript and
 * match a draft against mention pills inside the composer.
 */
#include <gtest/gtest.h>

#include "MarlowCore/context/ProductHuntContextProvider.hpp"
#include "tests/MarlowCore/context/SiteReaderTestSupport.hpp"

namespace product_hunt_reader_tests {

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
const ProductHuntContextProvider& ph = ProductHuntContextProvider::instance();

// The description on the inner link is the signed-in user's name. The avatar test repeats it and
// expects [USER], so the two must change together.
AXNode accountBanner() {
    return AXNode("AXGroup").subrole("AXLandmarkBanner").children({
        AXNode("AXPopUpButton").title("Menu").children({AXNode("AXLink").description("Jane Roe").children({image("avatar")})})});
}

// Takes the focus, so the place where a test puts it is the place the user is writing. Pills
// become children of the text area itself.
AXNode composer(std::vector<AXNode> pills = {}) {
    return AXNode("AXTextArea").frame(300, 700, 500, 30).children(std::move(pills)).focus();
}

// A comment: its author control, optional extra controls, the body group and the action buttons.
AXNode comment(const std::string& id, std::vector<AXNode> controls, std::string body, std::vector<AXNode> after = {}) {
    // Child order is controls, body, Reply button, then extras. A composer passed as an extra
    // therefore lies inside this comment's group, which makes this the comment being answered.
    std::vector<AXNode> kids = std::move(controls);
    kids.push_back(group({text(std::move(body))}));
    kids.push_back(AXNode("AXButton").description("Reply"));
    for (auto& a : after) kids.push_back(std::move(a));
    return AXNode("AXGroup").domIdentifier(id).children(std::move(kids));
}
// The identifier is built from the comment's own: "comment-2" gives "comment-2-author-trigger".
// The name is carried by the title, not by a child text.
AXNode authorTrigger(const std::string& id, std::string name) { return AXNode("AXLink").domIdentifier(id + "-author-trigger").title(std::move(name)); }

AXNode makerByCompany() {
    // The company link differs from the page heading "Acme" in case and accent, yet the reply test
    // still expects this comment's line although the composer is in another comment.
    return comment("comment-1", {authorTrigger("comment-1", "Sam Maker"), AXNode("AXLink").domIdentifier("comment-1-company-trigger").children({text("ACM\u00C9")})},
                   "Thanks for the support!");
}

// A product page: name, tagline, a description group before the first list, then the comments.
Page productPage(std::string description, std::vector<AXNode> comments) {
    // The name is a heading's title and the tagline a heading's child text. The description shares
    // its group with a link whose text, "acme.com", must stay out of the product line.
    return page(window({accountBanner(), webArea("https://www.producthunt.com/posts/acme", {AXNode("AXGroup").subrole("AXLandmarkMain").children({
        AXNode("AXHeading").title("Acme"),
        AXNode("AXHeading").children({text("Notes for teams")}),
        group({text(std::move(description)), AXNode("AXLink").children({text("acme.com")})}),
        AXNode("AXList").children({text("Tag")}),
        AXNode("AXGroup").domIdentifier("comments").children(std::move(comments)),
    })})}));
}

// Sits exactly on the limit: all 40 characters are used as the description, while the first 39
// give way to the tagline.
const std::string forty = "A notes app that your whole team can use";  // 40 characters

TEST(ProductHuntReader, ReplyGetsProductMakerAndTheCommentAnswered) {
    // The composer is in the second comment, so both the maker's line and the answered one are
    // expected. The zero-width space in the body must be gone from the answer.
    const Page p = productPage(forty, {makerByCompany(), comment("comment-2", {authorTrigger("comment-2", "Bo Li")}, "Love\u200B it", {composer()})});
    EXPECT_EQ(p.ladderText(ph),
              "SENDER|MESSAGE\nAcme|" + forty + "\nSam Maker|Thanks for the support!\nBo Li|Love it\nIS_GROUP|false\nPUBLIC_COMMENT|reply");
    EXPECT_TRUE(ph.isComposingReply(p.focused));
}

TEST(ProductHuntReader, ShortDescriptionGivesWayToTheTagline) {
    // The composer's group is among the comments but has no comment identifier, so nothing is
    // being answered: no comment line follows, and the surface is a post.
    const Page p = productPage(forty.substr(0, 39), {AXNode("AXGroup").children({composer()})});
    EXPECT_EQ(p.ladderText(ph), "SENDER|MESSAGE\nAcme|Notes for teams\nIS_GROUP|false\nPUBLIC_COMMENT|post");
}

TEST(ProductHuntReader, MakerByLabelAndTheMakerAnsweredOnce) {
    // Here a plain "Maker" text marks the maker instead of a company link. The same comment is
    // also the one answered, and must give one line, not two; the other comment is left out.
    AXNode maker = comment("comment-7", {authorTrigger("comment-7", "Sam"), text("Maker")}, "We built it", {composer()});
    const Page p = productPage("short", {comment("comment-3", {authorTrigger("comment-3", "Bo")}, "first"), maker});
    EXPECT_EQ(ph.extractContext(p.root, p.focused, p.inputFrame), "SENDER|MESSAGE\nAcme|Notes for teams\nSam|We built it");
}

TEST(ProductHuntReader, AvatarAuthorAndTheSignedInUser) {
    // No author control: the avatar control names the author, here the signed-in user.
    const Page p = productPage("short", {comment("comment-4", {AXNode("AXLink").domIdentifier("comment-4-avatar-trigger").description("Jane Roe")},
                                                 "my own comment", {composer()})});
    // The avatar's description equals the name in the account banner, so the sender is written as
    // [USER] rather than by name.
    EXPECT_EQ(ph.extractContext(p.root, p.focused, p.inputFrame), "SENDER|MESSAGE\nAcme|Notes for teams\n[USER]|my own comment");
    // Neither author nor avatar: no line.
    const Page q = productPage("short", {comment("comment-5", {}, "anonymous", {composer()})});
    EXPECT_EQ(ph.extractContext(q.root, q.focused, q.inputFrame), "SENDER|MESSAGE\nAcme|Notes for teams");
}

TEST(ProductHuntReader, OutsideTheCommentsNothingIsRead) {
    const Page p = page(window({webArea("https://www.producthunt.com/posts/acme", {AXNode("AXGroup").subrole("AXLandmarkMain").children({
        AXNode("AXHeading").title("Acme"), composer()})})}));
    // The page has a product heading and a focused composer but no comments group. The answers are
    // empty or nullopt, which differs from a definite "not a group".
    EXPECT_EQ(p.ladderText(ph), "");
    EXPECT_EQ(ph.publicCommentSurface(p.root, p.focused, p.inputFrame), std::nullopt);
    EXPECT_EQ(ph.isGroupChat(p.root, p.focused, p.inputFrame), std::nullopt);
}

TEST(ProductHuntReader, ForumThreadQuestion) {
    const Page p = page(window({webArea("https://www.producthunt.com/p/general/1", {AXNode("AXGroup").subrole("AXLandmarkMain").children({
        group({AXNode("AXPopUpButton").description("Ana Forum").children({image("avatar")}),
               AXNode("AXHeading").title("How do you price?"),
               group({text("We are launching soon")}),
               AXNode("AXGroup").subrole("AXTimeGroup").children({text("2h")}),
               group({AXNode("AXButton").description("Upvote"), text("12")})}),
        AXNode("AXGroup").domIdentifier("comments").children({comment("comment-9", {authorTrigger("comment-9", "Bo")}, "Ask users", {composer()})}),
    })})}));
    // Title and body are joined by one blank under the name from the avatar button. The age "2h"
    // and the vote count "12" are left out.
    EXPECT_EQ(ph.extractContext(p.root, p.focused, p.inputFrame),
              "SENDER|MESSAGE\nAna Forum|How do you price? We are launching soon\nBo|Ask users");
}

TEST(ProductHuntMentions, PillsPrefilledInTheReply) {
    const Page p = productPage("short", {comment("comment-2", {authorTrigger("comment-2", "Jane")}, "hi",
                                                 {composer({AXNode("AXLink").description("@jane")})})});
    struct Row {
        const char* draft;
        std::optional<std::string> prefix;
        bool onlyMention;
    };
    // A pill counts after leading blanks, no-break space included, and only as a whole word:
    // "@janet" does not match "@jane". The flag is true when nothing but blanks follows the
    // mention.
    const Row rows[] = {
        {"@jane", "@jane", true},
        {"@jane ", "@jane", true},
        {"\u00A0 @jane thanks", "@jane", false},
        {"@janet", std::nullopt, false},
        {"hello", std::nullopt, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ph.autoMentionPrefix(r.draft, p.focused), r.prefix) << r.draft;
        EXPECT_EQ(ph.draftIsAutoMention(r.draft, p.focused), r.onlyMention) << r.draft;
    }
}

// The composer is depth 0; elements down to depth 5 are searched below, so a pill is found at
// depth 6 and no deeper.
TEST(ProductHuntMentions, PillsAreFoundDownToDepthSix) {
    for (const int depth : {1, 5, 6, 7}) {
        AXNode pill = AXNode("AXLink").description("@jane");
        // Wraps the pill in depth - 1 groups. For depth 6 that is five groups at depths 1 to 5 and
        // the pill at 6, the last one found; depth 7 adds a sixth group and the pill is missed.
        for (int level = depth - 1; level > 0; --level) pill = group({std::move(pill)});
        const Page p = productPage("short", {comment("comment-2", {authorTrigger("comment-2", "Jane")}, "hi", {composer({pill})})});
        const bool found = depth <= 6;
        EXPECT_EQ(ph.autoMentionPrefix("@jane hello", p.focused), found ? std::optional<std::string>("@jane") : std::nullopt) << depth;
        EXPECT_EQ(ph.draftIsAutoMention("@jane", p.focused), found) << depth;
    }
}

}  // namespace product_hunt_reader_tests
