/*
 * Checks how the authorship memory decides whether the message a web page's focused field would
 * answer came from the user or from someone else. Small builders turn message data into a recorded
 * accessibility tree, and the tests hand its focused field to decide together with the page
 * context and host. The decisions draw on texts remembered per host, on the account handle seen on
 * a page and on where messages sit around the field. A mock clock drives expiry, so the calls in a
 * test build on what earlier calls remembered and on the time advanced so far.
 */
#include <gtest/gtest.h>

#include "MarlowCore/context/GenericWebsiteAuthorship.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "platform/testing/MockClock.hpp"
#include "tests/support/AXFixtureBuilder.hpp"

namespace generic_website_authorship_tests {
using namespace marlow::context;
using testsupport::AXNode;
using Author = GenericWebsiteAuthor;

namespace {

// Tests often take focused straight from a temporary Tree. The temporary lives to the end of the
// full expression, so root is still held while decide runs.
struct Tree {
    std::shared_ptr<veilo::RecordedAXElement> root;
    veilo::AXSourceElementPtr focused;
};

// Follows the fixture's child indexes from the root down to the focused node. The window must
// therefore contain a node marked with focus(), because the path is read directly.
Tree make(const AXNode& window) {
    const auto fixture = testsupport::makeFixture("Browser", "com.google.Chrome", window);
    Tree t{veilo::RecordedAXElement::make(fixture.axTree), nullptr};
    std::shared_ptr<veilo::RecordedAXElement> at = t.root;
    for (auto index : fixture.focused->path) at = at->childElements()[static_cast<std::size_t>(index)];
    t.focused = at;
    return t;
}

// GoogleTest builds a new fixture object for each test, so remembered texts, accounts and clock
// time do not carry over between tests.
class AuthorshipTest : public ::testing::Test {
protected:
    // Declared before memory, whose lambda reads it, so the clock is constructed first and
    // destroyed last.
    platform::MockClock clock;
    GenericWebsiteAuthorship memory{[this] { return clock.now(); }};
};

// A feed page: an account menu, posts above the composer, each with profile links.
Tree feed(std::optional<std::string> menuHandle, std::vector<AXNode> posts) {
    std::vector<AXNode> children;
    // Without a handle the page has no account menu at all, which leaves decide with whatever
    // handle it remembered earlier.
    if (menuHandle) children.push_back(AXNode("AXGroup").identifier("Account-Menu").children({AXNode("AXStaticText").value("@" + *menuHandle)}));
    for (auto& p : posts) children.push_back(std::move(p));
    // The field spans 800 to 860 vertically, and the tops passed to post() are chosen against that
    // range.
    children.push_back(AXNode("AXTextArea").frame(100, 800, 500, 60).focus());
    return make(AXNode("AXWindow").children({AXNode("AXWebArea").frame(0, 0, 1000, 1000).children(children)}));
}

// Adds one link per author, with the handle both in the title and at the end of the URL path, so
// two authors give a post with two links. The article is 100 high: a top of 500 spans 500 to 600,
// clear of the field.
AXNode post(double top, std::vector<std::string> authors, std::string body) {
    std::vector<AXNode> kids;
    for (const auto& a : authors) kids.push_back(AXNode("AXLink").title("@" + a).url("https://forum.example.com/u/" + a));
    kids.push_back(AXNode("AXStaticText").value(std::move(body)));
    return AXNode("AXArticle").frame(100, top, 500, 100).children(kids);
}

// A narrow chat column with two lines above the field.
Tree chatLines(double previousX, double latestX, const std::string& previous, const std::string& latest) {
    // Both lines share one 600-wide group. Their x positions give the sides, and the latest line
    // is the lower one, at 200 against 100.
    return make(AXNode("AXWindow").children({AXNode("AXWebArea").frame(0, 0, 1000, 1000).children({
        AXNode("AXGroup").frame(0, 0, 600, 900).children({
            AXNode("AXStaticText").value(previous).frame(previousX, 100, 150, 20),
            AXNode("AXStaticText").value(latest).frame(latestX, 200, 150, 20),
            AXNode("AXTextArea").frame(10, 800, 500, 60).focus(),
        }),
    })}));
}

// A two-column transcript: each turn's text and whether it sits on the right.
Tree transcript(std::vector<std::pair<std::string, bool>> turns) {
    // Bodies are 250 wide, so a left one covers 20 to 270 and a right one 320 to 570, and the two
    // columns do not overlap. Rows are 40 high and start 50 apart, which leaves a gap of 10.
    std::vector<AXNode> rows;
    double top = 10;
    for (const auto& [text, right] : turns) {
        rows.push_back(AXNode("AXGroup").frame(10, top, 650, 40).children({AXNode("AXTextArea").value(text).frame(right ? 320 : 20, top + 5, 250, 30)}));
        top += 50;
    }
    return make(AXNode("AXWindow").children({AXNode("AXWebArea").frame(0, 0, 1000, 1000).children({
        AXNode("AXGroup").frame(0, 0, 700, 900).children({
            AXNode("AXGroup").frame(5, 5, 690, 300).children(rows),
            AXNode("AXTextArea").frame(10, 800, 600, 40).focus(),
        }),
    })}));
}

}  // namespace

TEST_F(AuthorshipTest, RemembersOwnTexts) {
    // A two-character text is too short to be kept, so the host still has no texts.
    memory.rememberOwnText("hi", "chat.example.com");
    EXPECT_TRUE(memory.recentOwnTexts("chat.example.com").empty());
    // Stored text is trimmed, lowercased, stripped of accents and has its whitespace runs
    // collapsed. The host is lowercased as well, so the lookup below finds it under another
    // spelling.
    memory.rememberOwnText("  Héllo\n  THERE ", "Chat.Example.com");
    EXPECT_EQ(memory.recentOwnTexts("chat.example.com"), (std::vector<std::string>{"hello there"}));
    EXPECT_TRUE(memory.recentOwnTexts("www.chat.example.com").empty());  // "www." is not stripped
    EXPECT_TRUE(memory.recentOwnTexts(std::nullopt).empty());
    memory.rememberOwnText("ignored", "");
    memory.rememberOwnText("ignored", std::nullopt);
    // ownTexts holds one entry per host, so a size of 1 shows that the empty and the null host
    // created no entry.
    EXPECT_TRUE(memory.ownTexts().size() == 1);

    // One more than the limit of 20: "message 0" is dropped and the rest stay oldest first. The
    // limit applies per host, so the text for b.example pushes nothing out.
    for (int i = 0; i < 21; ++i) memory.rememberOwnText("message " + std::to_string(i), "a.example");
    memory.rememberOwnText("other host", "b.example");
    const auto a = memory.recentOwnTexts("a.example");
    ASSERT_EQ(a.size(), 20u);
    EXPECT_EQ(a.front(), "message 1");
    EXPECT_EQ(a.back(), "message 20");
    EXPECT_EQ(memory.recentOwnTexts("b.example").size(), 1u);
}

TEST_F(AuthorshipTest, MatchingOwnTexts) {
    memory.rememberOwnText("eleven char", "h");   // 11 characters
    memory.rememberOwnText("twelve chars", "h");  // 12 characters
    EXPECT_TRUE(memory.isRecentOwnText("Eleven  CHAR", "h"));
    // The remembered 11-character text is contained in this one, yet it does not match: below 12
    // characters the normalized texts must be equal. From 12 on, being contained is enough, as the
    // next check shows.
    EXPECT_FALSE(memory.isRecentOwnText("eleven chars", "h"));
    EXPECT_TRUE(memory.isRecentOwnText("I said: twelve chars!", "h"));
    EXPECT_TRUE(memory.isRecentOwnText("TWÉLVE chars", "h"));
    EXPECT_FALSE(memory.isRecentOwnText("twelve chars", "other"));
}

TEST_F(AuthorshipTest, TextsLiveNineHundredSeconds) {
    memory.rememberOwnText("see you soon", "h");
    // Exactly 900 seconds is still within the lifetime; one millisecond more ends it.
    clock.advance(platform::Seconds(900));
    EXPECT_EQ(memory.recentOwnTexts("h").size(), 1u);
    clock.advance(platform::Seconds(0.001));
    EXPECT_TRUE(memory.recentOwnTexts("h").empty());
    EXPECT_TRUE(memory.ownTexts().empty());  // an emptied host leaves the map
}

TEST_F(AuthorshipTest, HandlesOnLabels) {
    using A = GenericWebsiteAuthorship;
    // Handles are trimmed and lowercased but keep their accents, unlike remembered texts. Letters,
    // digits, dots and underscores are accepted, while a hyphen or a space after the @ rejects the
    // whole label.
    EXPECT_EQ(A::handle(" @Ana_S.99 "), "ana_s.99");
    EXPECT_EQ(A::handle("@Zoë"), "zoë");
    EXPECT_EQ(A::handle("@"), std::nullopt);
    EXPECT_EQ(A::handle("@ ana"), std::nullopt);
    EXPECT_EQ(A::handle("@ana-s"), std::nullopt);
    EXPECT_EQ(A::handle("ana"), std::nullopt);
    EXPECT_EQ(A::handle(std::nullopt), std::nullopt);
}

TEST_F(AuthorshipTest, TranscriptDecides) {
    // This text contains none of the turns, which shows that the transcript decision does not
    // depend on the context.
    const std::string context = "irrelevant";
    // Nothing remembered: the last turn's side decides.
    EXPECT_EQ(memory.decide(transcript({{"hello", false}, {"hi back", true}}).focused, context, "chat.example.com"), Author::user);
    EXPECT_EQ(memory.decide(transcript({{"hello", true}, {"hi back", false}}).focused, context, "chat.example.com"), Author::other);
    // The last turn on the left, but remembered as the user's: the user.
    memory.rememberOwnText("hi back", "chat.example.com");
    EXPECT_EQ(memory.decide(transcript({{"hello", true}, {"hi back", false}}).focused, context, "chat.example.com"), Author::user);
    // The user's remembered turn on the left: the left side is the user's.
    memory.rememberOwnText("my question", "chat.example.com");
    // "my question" marks the left as the user's side, so the unremembered "an answer" on the left
    // is the user's too. On the right it belongs to the other person, the reverse of the default.
    EXPECT_EQ(memory.decide(transcript({{"intro", true}, {"my question", false}, {"an answer", false}}).focused, context, "chat.example.com"), Author::user);
    EXPECT_EQ(memory.decide(transcript({{"intro", true}, {"my question", false}, {"an answer", true}}).focused, context, "chat.example.com"), Author::other);
    // These pages show no account menu, so no handle was stored for the host.
    EXPECT_TRUE(memory.accounts().empty());
}

TEST_F(AuthorshipTest, PostsByProfileLinks) {
    const std::string body = "Has anyone tried the new release yet?";
    const std::string context = "Forum\n" + body + "\nmore";
    const std::string host = "forum.example.com";
    EXPECT_EQ(memory.decide(feed("ana", {post(500, {"ana"}, body)}).focused, context, host), Author::user);
    EXPECT_EQ(memory.accounts().at(host).handle, "ana");
    // The menu still says "ana", so a post linked to "bob" has a known author who is not the user.
    EXPECT_EQ(memory.decide(feed("ana", {post(500, {"bob"}, body)}).focused, context, host), Author::other);
    // No handle shown now, but one remembered within its lifetime.
    EXPECT_EQ(memory.decide(feed(std::nullopt, {post(500, {"ana"}, body)}).focused, context, host), Author::user);
    clock.advance(platform::Seconds(901));
    // With the handle expired, the linked author has nothing to be compared with, so the answer is
    // unknown and not other.
    EXPECT_EQ(memory.decide(feed(std::nullopt, {post(500, {"ana"}, body)}).focused, context, host), Author::unknown);
    EXPECT_TRUE(memory.accounts().empty());
    // The post's body remembered as sent: the user, whoever the link names.
    memory.rememberOwnText(body, host);
    EXPECT_EQ(memory.decide(feed(std::nullopt, {post(500, {"bob"}, body)}).focused, context, host), Author::user);
}

TEST_F(AuthorshipTest, PostsThatCannotBeNamed) {
    const std::string host = "forum.example.com";
    const std::string body = "A long enough body text";
    // The 11-character text is part of the context on purpose, so the short post below is refused
    // for its length and not for being absent.
    const std::string context = body + " and " + "eleven char";
    using A = GenericWebsiteAuthorship;
    auto nearest = [&](const Tree& t) { return A::nearestAuthoredPost(t.focused, A::webArea(t.focused), context, host); };
    EXPECT_EQ(nearest(feed(std::nullopt, {post(500, {"ana"}, body)})), (A::Post{"ana", body}));
    // A second link rules the post out even when both name the same handle.
    EXPECT_FALSE(nearest(feed(std::nullopt, {post(500, {"ana", "ana"}, body)})));  // two links
    EXPECT_FALSE(nearest(feed(std::nullopt, {post(500, {"ana"}, "eleven char")})));  // 11 characters
    EXPECT_FALSE(nearest(feed(std::nullopt, {post(500, {"ana"}, "Not in the context at all")})));
    // This post spans 780 to 880 and so crosses the field's 800 to 860.
    EXPECT_FALSE(nearest(feed(std::nullopt, {post(780, {"ana"}, body)})));  // overlaps the field
    // A link to another host, or whose path does not end in the handle, names nobody.
    auto foreign = AXNode("AXArticle").frame(100, 500, 500, 100).children(
        {AXNode("AXLink").title("@ana").url("https://elsewhere.example/u/ana"), AXNode("AXStaticText").value(body)});
    // The path does end in the handle here, so the foreign host alone is what rules the link out.
    EXPECT_FALSE(nearest(feed(std::nullopt, {foreign})));
    // The nearest of two posts wins; below the field counts too.
    auto result = nearest(feed(std::nullopt, {post(100, {"far"}, body), post(690, {"near"}, body), post(870, {"below"}, body)}));
    // "near" ends at 790 and "below" starts at 870, both 10 away from the field, so the tie goes
    // to the one above, which also comes first in the tree. "far" is 600 away.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->author, "near");
}

TEST_F(AuthorshipTest, ChatLinesAboveTheField) {
    const std::string host = "chat.example.com";
    // The previous line on the right, the latest on the left: someone else answered last.
    EXPECT_EQ(memory.decide(chatLines(400, 20, "are you there?", "yes I am here").focused, "x are you there? yes I am here", host), Author::other);
    // The latest line is not at the end of the context: nothing from this ancestor.
    EXPECT_EQ(memory.decide(chatLines(400, 20, "are you there?", "yes I am here").focused, "yes I am here are you there?", host),
              Author::unknown);
    memory.rememberOwnText("yes I am here", host);
    EXPECT_EQ(memory.decide(chatLines(20, 400, "are you there?", "yes I am here").focused, "are you there? yes I am here", host), Author::user);
    memory.rememberOwnText("are you there?", host);
    // The remembered line on the left makes that the user's side, so the new line on the right is
    // the other person's, although the right is the user's side by default.
    EXPECT_EQ(memory.decide(chatLines(20, 400, "are you there?", "a new answer").focused, "are you there? a new answer", host), Author::other);
    // Lines too close together horizontally are no chat.
    EXPECT_FALSE(GenericWebsiteAuthorship::nearestChatTurn(chatLines(20, 100, "first line", "second line").focused,
                                                           "first line second line"));
}

TEST_F(AuthorshipTest, NoHostNoAnswer) {
    const auto t = transcript({{"a", false}, {"b", true}});
    // A null and an empty host give the same answer, and neither leaves an entry in the two maps
    // checked below.
    EXPECT_EQ(memory.decide(t.focused, "", std::nullopt), Author::unknown);
    EXPECT_EQ(memory.decide(t.focused, "", ""), Author::unknown);
    EXPECT_TRUE(memory.accounts().empty());
    EXPECT_TRUE(memory.ownTexts().empty());
}

}  // namespace generic_website_authorship_tests
