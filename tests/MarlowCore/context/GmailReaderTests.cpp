// The Gmail reader: the thread list, the bodies of its rows, the user, the reply target and the
// proactive decision.
#include <gtest/gtest.h>

#include "MarlowCore/context/GmailContextProvider.hpp"
#include "tests/MarlowCore/context/MailTestSupport.hpp"

namespace gmail_reader_tests {
using namespace marlow::context;
using mailtest::AXNode;

namespace gmailtest {

using Gmail = GmailContextProvider;

AXNode text(std::string value) { return AXNode("AXStaticText").value(std::move(value)); }

// The sender comes first and the time second, as the reader expects of a message row. The time
// matters even where a test ignores it, because rows are recognised by their timestamp.
AXNode row(std::string sender, std::vector<std::string> body, std::string time = "10:30") {
    std::vector<AXNode> children{text(sender), text(std::move(time))};
    for (auto& line : body) children.push_back(text(std::move(line)));
    return AXNode("AXGroup").children(std::move(children));
}

// The inline composer of a reply: a form landmark with its recipient chip and the field.
AXNode composer(std::vector<std::string> chips, std::string draft = "") {
    std::vector<AXNode> children;
    // Chips come before the field and are plain static texts, so the surrounding form landmark is
    // what keeps them out of the message body.
    for (auto& chip : chips) children.push_back(text(std::move(chip)));
    // This is the page's focused node, so a page that contains a composer needs no other focused
    // field.
    children.push_back(AXNode("AXTextArea").value(std::move(draft)).frame(100, 600, 500, 80).focus());
    return AXNode("AXGroup").subrole("AXLandmarkForm").children(std::move(children));
}

// The AXContentList subrole marks the list as a candidate for the thread.
AXNode thread(std::vector<AXNode> rows) { return AXNode("AXList").subrole("AXContentList").children(std::move(rows)); }

// Puts the account button first on each page, which makes Sam Lee the signed-in user in these
// tests. The extra spaces and the newline before the address check that the label is parsed
// despite them.
AXNode page(std::vector<AXNode> children) {
    children.insert(children.begin(), AXNode("AXButton").description("Google Account: Sam Lee  \n(sam@example.com)"));
    return AXNode("AXWindow").children({AXNode("AXWebArea").children(std::move(children))});
}

std::string context(const mailtest::Tree& t) { return Gmail::instance().extractContext(t.root, t.focused, {}); }

}  // namespace gmailtest


TEST(GmailReader, ThreadAsTranscriptWithTheUserMarked) {
    // This name differs from the sender "Sam Lee", so that row can be recognised as the user's
    // through the account button alone.
    mailtest::ScopedFullName name("Samuel L");
    const auto t = mailtest::tree(gmailtest::page({gmailtest::thread({
        gmailtest::row("Jane Doe", {"Can we meet on Friday?"}),
        gmailtest::row("Sam Lee", {"Yes, at noon."}),
        AXNode("AXGroup").children({gmailtest::text("Jane Doe"), gmailtest::text("10:45"), gmailtest::text("Great"), gmailtest::composer({"Jane Doe"})}),
    })}));
    // The third row contains the composer, yet its chip "Jane Doe" does not show up in the message
    // text "Great".
    EXPECT_EQ(gmailtest::context(t), "SENDER|MESSAGE\nJane Doe|Can we meet on Friday?\n[USER]|Yes, at noon.\nJane Doe|Great");
    EXPECT_TRUE(gmailtest::Gmail::instance().isComposingReply(t.focused));
    // Apart from the user, Jane is the one sender, so this is not a group.
    EXPECT_EQ(gmailtest::Gmail::instance().isGroupChat(t.root, t.focused, {}), false);
    // The target is the body of the row that holds the composer. The transcript passed in is
    // unrelated to the page and is merely extended by one line.
    EXPECT_EQ(gmailtest::Gmail::instance().appendReplyTarget("SENDER|MESSAGE\nx|y", t.root, t.focused, {}), "SENDER|MESSAGE\nx|y\nREPLY_TARGET|Great");
    // Text without the transcript header is returned unchanged, although the page does offer a
    // reply target.
    EXPECT_EQ(gmailtest::Gmail::instance().appendReplyTarget("no transcript", t.root, t.focused, {}), "no transcript");
}

TEST(GmailReader, PicksTheListWithTheMostTimestampedRows) {
    // With an empty full name the account button is the one source of the user's identity, and
    // neither Ann nor Bob matches it.
    mailtest::ScopedFullName name("");
    auto rows = [](int n, const std::string& who) {
        std::vector<AXNode> out;
        for (int i = 0; i < n; ++i) out.push_back(gmailtest::row(who, {"message " + std::to_string(i)}));
        return out;
    };
    // The focused field is outside both lists: the window walk picks the one with five rows.
    const auto t = mailtest::tree(gmailtest::page({gmailtest::thread(rows(3, "Ann")), gmailtest::thread(rows(5, "Bob")), AXNode("AXTextArea").focus()}));
    const std::string got = gmailtest::context(t);
    EXPECT_TRUE(got.starts_with("SENDER|MESSAGE\nBob|message 0")) << got;
    // One header line and five messages, joined without a trailing newline, so none of the three
    // rows of the other list got in.
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 5);
    // A tie keeps the first in tree order.
    const auto tie = mailtest::tree(gmailtest::page({gmailtest::thread(rows(2, "Ann")), gmailtest::thread(rows(2, "Bob")), AXNode("AXTextArea").focus()}));
    EXPECT_TRUE(gmailtest::context(tie).starts_with("SENDER|MESSAGE\nAnn|")) << gmailtest::context(tie);
    // With the field in no message row the answer stays undecided, which is different from a
    // definite false.
    EXPECT_EQ(gmailtest::Gmail::instance().isGroupChat(t.root, t.focused, {}), std::nullopt);
}

TEST(GmailReader, Bodies) {
    struct Case {
        const char* name;
        AXNode row;
        std::string body;
    };
    // Each row starts with the sender "Ana" and a time, and neither belongs in the expected body.
    // In the first case the later "Ana" stays because the parts begin with "to me". In the second,
    // "Bob" and "bob" stand at both ends and are equal apart from case, so both go. In the menu
    // case the group just before the pop-up button is dropped and the one after it is kept. The
    // quote case cuts at the "<", so the words before the address remain.
    const std::vector<Case> cases = {
        {"only the first sender occurrence is dropped", AXNode("AXGroup").children({gmailtest::text("Ana"), gmailtest::text("10:30"), gmailtest::text("to me"), gmailtest::text("Hello"), gmailtest::text("Ana")}),
         "to me Hello Ana"},
        {"a sender name at both ends of the parts goes",
         AXNode("AXGroup").children({gmailtest::text("Ana"), gmailtest::text("10:30"), gmailtest::text("Bob"), gmailtest::text("Hello"), gmailtest::text("bob")}), "Hello"},
        {"nothing after a splitter",
         AXNode("AXGroup").children({gmailtest::text("Ana"), gmailtest::text("10:30"), AXNode("AXGroup").children({gmailtest::text("Hi"), AXNode("AXSplitter")}), gmailtest::text("Old")}), "Hi"},
        {"landmarks, buttons and a group before a menu are chrome",
         AXNode("AXGroup").children({gmailtest::text("Ana"), gmailtest::text("10:30"), gmailtest::text("Hi"), AXNode("AXGroup").subrole("AXLandmarkRegion").children({gmailtest::text("x")}),
                                     AXNode("AXButton").children({gmailtest::text("Reply")}), AXNode("AXGroup").children({gmailtest::text("chip")}),
                                     AXNode("AXPopUpButton"), AXNode("AXGroup").children({gmailtest::text("there")})}),
         "Hi there"},
        {"quoted history is cut at the bracketed address",
         AXNode("AXGroup").children({gmailtest::text("Ana"), gmailtest::text("10:30"), gmailtest::text("Thanks! On Mon, Jane <jane@example.com> wrote: old text")}),
         "Thanks! On Mon, Jane"},
        {"no-break spaces and runs of spaces", AXNode("AXGroup").children({gmailtest::text("Ana"), gmailtest::text("10:30"), gmailtest::text("a\u00A0\u00A0b \n c")}), "a b c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row itself is the root here, and extractBody is told the sender so that it can drop
        // that name once.
        EXPECT_EQ(gmailtest::Gmail::extractBody(mailtest::tree(c.row).root, "Ana"), c.body);
    }
}

TEST(GmailReader, TimeLabelsAndDeepTimestamps) {
    // Other words may surround the time, and a dot may separate hours and minutes.
    EXPECT_TRUE(gmailtest::Gmail::isTimeLabel("Mon, 10:30 (2 hours ago)"));
    EXPECT_TRUE(gmailtest::Gmail::isTimeLabel("14.30"));
    // A digit directly before the time means it is part of a longer number. A letter there is
    // accepted, as the 60-character label below shows.
    EXPECT_FALSE(gmailtest::Gmail::isTimeLabel("110:30"));
    EXPECT_FALSE(gmailtest::Gmail::isTimeLabel(std::string(56, 'x') + "10:30"));  // 61 characters
    // 55 letters and the five characters of the time make 60, the longest label accepted.
    EXPECT_TRUE(gmailtest::Gmail::isTimeLabel(std::string(55, 'x') + "10:30"));
    // Wraps the label in 30 groups to show that the search for a timestamp reaches at least that
    // deep.
    AXNode deep = gmailtest::text("10:30");
    for (int i = 0; i < 30; ++i) deep = AXNode("AXGroup").children({deep});
    EXPECT_TRUE(gmailtest::Gmail::hasTimestamp(mailtest::tree(deep).root));
}

TEST(GmailReader, RepeatedAllCapsTokens) {
    // CONFIDENTIAL occurs in the first, second and fourth body, which meets the minimum of 3. FYI
    // occurs three times but within a single body, ACME in two bodies, and CONFIDENTIALITY is a
    // different word.
    const std::vector<std::string> bodies = {"CONFIDENTIAL Hello ACME", "CONFIDENTIAL CONFIDENTIAL FYI FYI FYI", "Hi CONFIDENTIALITY ACME",
                                             "x CONFIDENTIAL"};
    const auto tokens = gmailtest::Gmail::repeatedAllCapsTokens(bodies, 3);
    EXPECT_EQ(tokens, (std::set<std::string>{"CONFIDENTIAL"}));
    // Whole words are removed, so CONFIDENTIALITY survives, and the double space left in the text
    // is collapsed.
    EXPECT_EQ(gmailtest::Gmail::stripping(tokens, "CONFIDENTIAL Hello  CONFIDENTIALITY"), "Hello CONFIDENTIALITY");
    // Capitals outside ASCII count as well.
    EXPECT_TRUE(gmailtest::Gmail::repeatedAllCapsTokens({"ÄÖÜSS x", "ÄÖÜSS", "ÄÖÜSS", "日本語日本語"}, 3).contains("ÄÖÜSS"));

    mailtest::ScopedFullName name("");
    // Boilerplate in three of four bodies leaves every body; an empty body leaves the transcript.
    const auto t = mailtest::tree(gmailtest::page({gmailtest::thread({gmailtest::row("Ann", {"CONFIDENTIAL"}), gmailtest::row("Bob", {"Hi CONFIDENTIAL"}),
                                                gmailtest::row("Ann", {"CONFIDENTIAL Yes"}), gmailtest::row("Bob", {"No"}), AXNode("AXTextArea").focus()})}));
    // Ann's first message consisted of the repeated word alone, so nothing is left of it and its
    // line is omitted. The other three keep their order.
    EXPECT_EQ(gmailtest::context(t), "SENDER|MESSAGE\nBob|Hi\nAnn|Yes\nBob|No");
}

TEST(GmailReader, UserIdentity) {
    // A one-letter full name, chosen to show that it is listed among the names but not used for
    // matching.
    mailtest::ScopedFullName name("S");
    EXPECT_EQ(gmailtest::Gmail::parseAccountLabel("Google Account: Sam Lee  (sam@example.com)"),
              (std::pair<std::string, std::optional<std::string>>{"Sam Lee", "sam@example.com"}));
    const auto t = mailtest::tree(gmailtest::page({}));
    const auto identity = gmailtest::Gmail::userIdentity(t.root);
    // The name from the account button comes before the full name.
    EXPECT_EQ(identity.names, (std::vector<std::string>{"Sam Lee", "S"}));
    // Matching ignores case and surrounding spaces but needs the whole name, so "Sam" alone fails
    // below.
    EXPECT_TRUE(identity.matches(" sam lee "));
    EXPECT_FALSE(identity.matches("S"));  // one letter never matches
    EXPECT_FALSE(identity.matches("Sam"));
}

TEST(GmailReader, ReplyTargetIsCutAt240Characters) {
    std::string longBody;
    // Nine characters repeated 30 times give 270, which is over the limit. The 240th character is
    // the "v" of a "vit", so the cut does not end on a space that trimming could remove. The
    // accented letter takes more than one byte, so a limit counted in bytes would give another
    // length.
    for (int i = 0; i < 30; ++i) longBody += "élan vit ";
    const auto t = mailtest::tree(gmailtest::page({gmailtest::thread({AXNode("AXGroup").children({gmailtest::text("Jane"), gmailtest::text("10:30"), gmailtest::text(longBody), gmailtest::composer({})})})}));
    const std::string got = gmailtest::Gmail::instance().appendReplyTarget("SENDER|MESSAGE\nJane|x", t.root, t.focused, {});
    // 13 is the length of "REPLY_TARGET|", so the count covers the target text alone.
    const std::string target = got.substr(got.find("REPLY_TARGET|") + 13);
    EXPECT_EQ(platform::Text::graphemeCount(target), 240u);
}

TEST(GmailProactive, Decisions) {
    const auto& reader = gmailtest::Gmail::instance();
    // The thread has two senders, Jane Doe and the user Sam Lee, and the composer sits inside the
    // second row. The chips decide whether the draft is addressed to someone in the thread.
    auto inThread = [](std::vector<std::string> chips) {
        return mailtest::tree(gmailtest::page({gmailtest::thread({gmailtest::row("Jane Doe", {"Can we meet?"}),
                                            AXNode("AXGroup").children({gmailtest::text("Sam Lee"), gmailtest::text("10:40"), gmailtest::text("Sure"), gmailtest::composer(std::move(chips))})})}));
    };
    // The case holds the whole tree and not just the focused element, so root stays alive until
    // the loop below has used it.
    struct Case {
        const char* name;
        mailtest::Tree tree;
        std::optional<std::string> body;
        bool suppress;
    };
    // A draft with a forwarding separator is suppressed even though its recipient is in the
    // thread. Missing chips do not suppress, since there is no recipient to contradict the thread.
    // In the last case the recipient fits, but the composer lies outside the message rows, and
    // that is enough to suppress.
    const std::vector<Case> cases = {
        {"recipient with an address is a participant", inThread({"Jane Doe <jane@example.com>"}), std::string("ok"), false},
        {"recipient by name", inThread({"jane doe"}), std::nullopt, false},
        {"nobody of the thread", inThread({"Ann Bell"}), std::nullopt, true},
        {"forwarded separator", inThread({"Jane Doe"}), std::string("---------- Forwarded"), true},
        {"no recipient readable", inThread({}), std::nullopt, false},
        {"a gmailtest::composer outside any row", mailtest::tree(gmailtest::page({gmailtest::thread({gmailtest::row("Jane Doe", {"Hi"})}), gmailtest::composer({"Jane Doe"})})), std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reader.suppressesProactive(c.tree.focused, c.body), c.suppress);
    }
    // Without a focused element there is nothing to judge, and the answer is not to suppress.
    EXPECT_FALSE(reader.suppressesProactive(nullptr, std::nullopt));
    EXPECT_EQ(gmailtest::Gmail::displayNameStrippingAddress("Jane Doe (jane@example.com) "), "Jane Doe");
    // A label that is just an address is returned whole, because stripping it would leave an empty
    // name.
    EXPECT_EQ(gmailtest::Gmail::displayNameStrippingAddress("<jane@example.com>"), "<jane@example.com>");
}

}  // namespace gmail_reader_tests
