// The Outlook web reader: the conversation of the reading pane, the quoted history beside the
// composer, the user's identity on the page and the proactive decision.
#include <gtest/gtest.h>

#include "MarlowCore/context/OutlookWebContextProvider.hpp"
#include "tests/MarlowCore/context/MailTestSupport.hpp"

namespace outlook_web_reader_tests {
using namespace marlow::context;
using mailtest::AXNode;

namespace owatest {

using OWA = OutlookWebContextProvider;

// Frames matter in these trees because the reader places text by position; the default size is one
// line of text, 16 high.
AXNode otext(std::string value, double x, double y, double w = 300, double h = 16) {
    return AXNode("AXStaticText").value(std::move(value)).frame(x, y, w, h);
}

// One message of the reading pane: a heading naming the sender, the name again, a time, the body.
AXNode omessage(const std::string& sender, const std::string& body, double y, const std::string& time = "Mon 10:15") {
    // Heading, name and time share the same y and so form one row, with the body 35 below it. Only
    // the body may reach the transcript; the sender's name and the time must not turn up in the
    // message text.
    return AXNode("AXGroup").description("Message from " + sender).frame(400, y, 900, 90).children({
        AXNode("AXHeading").description("From: " + sender).frame(410, y + 5, 200, 20),
        otext(sender, 410, y + 5, 200),
        otext(time, 1100, y + 5, 100),
        otext(body, 410, y + 40, 600),
    });
}

// The title is the count label that marks a group as the conversation. It is not derived from the
// messages passed in, so a test with a single message sets its own label.
AXNode conversation(std::vector<AXNode> messages, std::string label = "2 messages") {
    return AXNode("AXGroup").title(std::move(label)).frame(400, 100, 900, 500).children(std::move(messages));
}

// The composer below the conversation: the user's From control, the recipients and the field.
AXNode composer(std::vector<std::string> recipients, std::vector<AXNode> extra = {}) {
    // The From control is present even without recipients, so pages built with this composer show
    // the user's address.
    std::vector<AXNode> children{AXNode("AXButton").value("From: sam@example.com").frame(400, 625, 300, 20)};
    double y = 650;
    for (auto& r : recipients) {
        // Recipients stack downwards from 650 in steps of 22. Three of them end at 714, above the
        // field at 720; a fourth would start at 716 and overlap it.
        children.push_back(AXNode("AXButton").value(std::move(r)).frame(420, y, 300, 20));
        y += 22;
    }
    // The field has the same left edge as the conversation, 400, which separates both from a
    // message list further left.
    children.push_back(AXNode("AXTextArea").value("").frame(400, 720, 900, 100).focus());
    for (auto& e : extra) children.push_back(std::move(e));
    return AXNode("AXGroup").frame(400, 610, 900, 280).children(std::move(children));
}

AXNode owaPage(std::vector<AXNode> content, std::string title = "Mail - Sam Lee - Outlook") {
    // The account button lies inside the web area, near its right edge, and its label "Sam Lee"
    // also occurs in the default title. Both are needed for the label to count as the user's name.
    content.insert(content.begin(), AXNode("AXButton").description("Sam Lee").frame(1350, 85, 40, 40));
    // The toolbar button "Sam" lies outside the web area and must not show up among the user's
    // names. The window takes a copy of the title because the web area moves the string away
    // afterwards.
    return AXNode("AXWindow").title(title).frame(0, 0, 1400, 900).children({
        AXNode("AXToolbar").children({AXNode("AXButton").description("Sam").frame(1360, 10, 30, 30)}),
        AXNode("AXWebArea").title(std::move(title)).frame(0, 80, 1400, 820).children(std::move(content)),
    });
}

std::string read(const mailtest::Tree& t) { return OWA::instance().extractContext(t.root, t.focused, {}); }

}  // namespace owatest


TEST(OutlookWebReader, ReadingPaneTranscript) {
    // An empty full name leaves the page as the only source of the user's identity.
    mailtest::ScopedFullName name("");
    const auto t = mailtest::tree(owatest::owaPage({owatest::conversation({owatest::omessage("Jane Doe", "Can we meet?", 110), owatest::omessage("Sam Lee", "Sure", 210)}),
                                           owatest::composer({"Jane Doe <jane@example.com>"})}));
    // Sam Lee becomes [USER] through the account button, as the From control holds an address
    // without a name.
    EXPECT_EQ(owatest::read(t), "SENDER|MESSAGE\nJane Doe|Can we meet?\n[USER]|Sure");
    // With an empty document body the transcript is taken from the page and equals the one read
    // directly.
    EXPECT_EQ(owatest::OWA::instance().formatDocumentBody("", t.root, t.focused), "SENDER|MESSAGE\nJane Doe|Can we meet?\n[USER]|Sure");
    EXPECT_EQ(owatest::OWA::instance().isGroupChat(t.root, t.focused, {}), false);
    EXPECT_TRUE(owatest::OWA::instance().isComposingReply(t.focused));

    const auto who = owatest::OWA::identity(t.root);
    // The user's address is listed among the names too, so a sender shown only by address can
    // still be recognised.
    EXPECT_EQ(who.names, (std::vector<std::string>{"Sam Lee", "sam@example.com"}));
    EXPECT_EQ(who.email, "sam@example.com");
    EXPECT_EQ(who.recipientNames, (std::vector<std::string>{"Jane Doe"}));
    EXPECT_EQ(who.recipientEmail, "jane@example.com");
}

TEST(OutlookWebReader, ChoosingTheConversation) {
    mailtest::ScopedFullName name("");
    // The message list left of the field holds more timed rows but is never the conversation.
    std::vector<AXNode> listRows;
    // Five rows, timed 9:00 to 9:04, stand against a single message in the conversation, so
    // choosing by the number of times alone would pick the list.
    for (int i = 0; i < 5; ++i)
        listRows.push_back(AXNode("AXGroup").children({owatest::otext("Folder mail " + std::to_string(i), 10, 100 + 40.0 * i, 180), owatest::otext("9:0" + std::to_string(i), 150, 100 + 40.0 * i, 40)}));
    // The list's frame reaches 405, five past the left edge of the field at 400, so a small
    // overlap must still count as being left of it.
    const auto left = mailtest::tree(owatest::owaPage({AXNode("AXList").frame(0, 100, 405, 700).children(listRows),
                                              owatest::conversation({owatest::omessage("Jane Doe", "Hi", 110)}, "1 message"), owatest::composer({})}));
    EXPECT_EQ(owatest::read(left), "SENDER|MESSAGE\nJane Doe|Hi");

    // A count label wins over a bigger list without one.
    const auto counted = mailtest::tree(owatest::owaPage({AXNode("AXGroup").frame(0, 100, 1400, 300).children({owatest::omessage("Ann", "Big", 110), owatest::omessage("Bob", "List", 150)}),
                                                 owatest::conversation({owatest::omessage("Jane Doe", "Labelled", 410)}, "1 message"), owatest::composer({})}));
    EXPECT_EQ(owatest::read(counted), "SENDER|MESSAGE\nJane Doe|Labelled");

    // The message holding the focus is the reply being written; a saved draft is left out too.
    const auto inline_ = mailtest::tree(owatest::owaPage({owatest::conversation({
        owatest::omessage("Jane Doe", "Question", 110),
        owatest::omessage("Sam Lee", "Draft text", 210, "Draft: 10:20"),
        AXNode("AXGroup").description("Message from Sam").frame(400, 310, 900, 200).children({owatest::otext("Sam Lee", 410, 315), owatest::otext("10:25", 1100, 315, 100),
                                                                                               AXNode("AXTextArea").frame(410, 340, 800, 100).focus()}),
    })}));
    // Three messages go in and one comes out: the second has a labelled time, the third contains
    // the focused field. The focus sits inside the conversation here, with no separate composer
    // below.
    EXPECT_EQ(owatest::read(inline_), "SENDER|MESSAGE\nJane Doe|Question");
}

TEST(OutlookWebReader, Bodies) {
    struct Case {
        const char* name;
        std::string raw;
        std::string clean;
    };
    // An attribution is cut from its lead-in to the end. "On" goes with the date, while the five
    // letters of "Sonst" are too long for a lead-in and stay, with the cut starting at "Mon".
    // Without a date the cut starts at the bracketed address and takes "said" along. The last row
    // has nothing to cut; its no-break spaces and runs of spaces shrink to single plain spaces.
    const std::vector<Case> cases = {
        {"a short reply above an attribution line", "Sounds good. On Mon, 3 May 2024 10:15 Jane Doe <jane@example.com> wrote: old",
         "Sounds good."},
        {"a lead-in of five letters stays", "Sounds good. Sonst Mon, 3 May 2024 10:15 Jane <jane@example.com>", "Sounds good. Sonst"},
        {"an address but no date", "Thanks Jane <jane@example.com> said", "Thanks Jane"},
        {"no bracketed address", "a\u00A0b\u202Fc   d", "a b c d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(owatest::OWA::cleanBody(c.raw), c.clean);
    }
    // The label is what tells a draft's time from that of a sent message, so a bare time must
    // fail. A single letter before the colon is not enough for a label.
    EXPECT_TRUE(owatest::OWA::isLabelledTimestamp("Draft: 10:20"));
    EXPECT_FALSE(owatest::OWA::isLabelledTimestamp("10:20"));
    EXPECT_FALSE(owatest::OWA::isLabelledTimestamp("D: 10:20"));
    // The full-width colon U+FF1A separates a label just as the ASCII one does. When only a
    // bracketed address follows the label, there is no name to return.
    EXPECT_EQ(owatest::OWA::nameAfterLabel("From\uFF1A Jane Doe"), "Jane Doe");
    EXPECT_EQ(owatest::OWA::nameAfterLabel("From: <jane@example.com>"), std::nullopt);
}

TEST(OutlookWebReader, QuotedHistoryBesideTheComposer) {
    mailtest::ScopedFullName name("");
    // The lines are 20 apart, so each stays a line of its own; the header can only be recognised
    // if its labels start separate lines.
    const std::vector<AXNode> quote{owatest::otext("From: Jane Doe <jane@example.com>", 400, 800), owatest::otext("Sent: Monday, 3 May 2024 10:15", 400, 820),
                                    owatest::otext("To: Sam Lee", 400, 840), owatest::otext("Subject: Plan", 400, 860), owatest::otext("Old message text", 400, 880)};
    // No conversation is on this page. The quote hangs inside the composer, after the still empty
    // field, and is the only source for the transcript.
    const auto t = mailtest::tree(owatest::owaPage({owatest::composer({"Jane Doe <jane@example.com>"}, {AXNode("AXGroup").children(quote)})}));
    EXPECT_EQ(owatest::read(t), "SENDER|MESSAGE\nJane Doe|Old message text");
    EXPECT_TRUE(owatest::OWA::instance().isComposingReply(t.focused));
    EXPECT_EQ(owatest::OWA::instance().isGroupChat(t.root, t.focused, {}), false);
    // A compose window with a quoted history fires: the recipients cannot be compared with a pane.
    EXPECT_FALSE(owatest::OWA::instance().suppressesProactive(t.focused, std::nullopt));
    // The body itself holding the history is formatted as it is.
    const std::string body = "Thanks\nFrom: Jane Doe <jane@example.com>\nSent: 10:15\nOld\n";
    // The history in the body wins over the quote on the page, which would have given "Old message
    // text". From and Sent are enough for a header here, and "Thanks" above it is dropped.
    EXPECT_EQ(owatest::OWA::instance().formatDocumentBody(body, t.root, t.focused), "SENDER|MESSAGE\nJane Doe|Old");
    // Text that already starts with the transcript header passes through unchanged, so formatting
    // it a second time does no harm.
    EXPECT_EQ(owatest::OWA::instance().formatDocumentBody("SENDER|MESSAGE\nx|y", t.root, t.focused), "SENDER|MESSAGE\nx|y");

    // With neither a conversation nor a quote, the group question has no answer at all, which
    // differs from the false given for a single sender. Such a page is a new mail: no reply, and
    // suppressed.
    const auto empty = mailtest::tree(owatest::owaPage({owatest::composer({})}));
    EXPECT_EQ(owatest::read(empty), "");
    EXPECT_EQ(owatest::OWA::instance().isGroupChat(empty.root, empty.focused, {}), std::nullopt);
    EXPECT_FALSE(owatest::OWA::instance().isComposingReply(empty.focused));
    EXPECT_TRUE(owatest::OWA::instance().suppressesProactive(empty.focused, std::nullopt));
}

TEST(OutlookWebReader, QuotesTooBigToBeAQuote) {
    // The headers stay the same short lines, so the filler alone decides the size of the quote.
    auto quoteOf = [](std::size_t characters) {
        return AXNode("AXGroup").children({owatest::otext("From: Jane <jane@example.com>", 0, 0), owatest::otext("Sent: 10:15", 0, 20), owatest::otext("Subject: x", 0, 40),
                                           owatest::otext(std::string(characters, 'a'), 0, 60)});
    };
    // The size limit lies somewhere between these two checks: 5000 characters of filler still pass
    // as a quote, 9000 do not.
    EXPECT_TRUE(owatest::OWA::smallestQuotedSubtreeText(mailtest::tree(quoteOf(5000)).root, 0));
    EXPECT_FALSE(owatest::OWA::smallestQuotedSubtreeText(mailtest::tree(quoteOf(9000)).root, 0));
    // A smaller quote inside a big subtree is the one returned.
    const auto nested = mailtest::tree(AXNode("AXGroup").children({owatest::otext(std::string(9000, 'b'), 0, 200), quoteOf(100)}));
    const auto found = owatest::OWA::smallestQuotedSubtreeText(nested.root, 0);
    // Stops the test here if nothing was found, as the next line dereferences the result.
    ASSERT_TRUE(found);
    // The outer group contains the quote as well but also 9000 letters b; none of them in the
    // result shows that the inner group was chosen.
    EXPECT_EQ(found->find("bbbb"), std::string::npos);
}

TEST(OutlookWebReader, AllTextGroupsLinesByPosition) {
    // "world" comes first in the tree and lies one unit lower than "Hello", yet both belong to one
    // line, ordered by x. "below" is 20 further down and starts a new line. Text without a frame
    // cannot be placed, so it goes last, trimmed.
    const auto t = mailtest::tree(AXNode("AXGroup").children({owatest::otext("world", 100, 11), owatest::otext("Hello", 0, 10), owatest::otext("below", 0, 30),
                                                              AXNode("AXStaticText").value(" no frame ")}));
    EXPECT_EQ(owatest::OWA::allText(t.root, 40), "Hello world\nbelow\nno frame");
}

TEST(OutlookWebIdentity, AccountButton) {
    mailtest::ScopedFullName name("");
    // The account button's label must occur in the page title.
    EXPECT_EQ(owatest::OWA::identity(mailtest::tree(owatest::owaPage({}, "Mail - Outlook")).root).names, std::vector<std::string>{});
    // Two qualifying buttons: the one further right wins; a narrow one is ignored.
    const auto two = mailtest::tree(owatest::owaPage({AXNode("AXButton").description("Outlook").frame(1320, 85, 40, 40),
                                             AXNode("AXButton").description("Lee").frame(1372, 85, 20, 20)}));
    EXPECT_EQ(owatest::OWA::identity(two.root).names, (std::vector<std::string>{"Sam Lee"}));
    // An address as the label is no name.
    const auto address = mailtest::tree(AXNode("AXWindow").title("sam@example.com").children(
        {AXNode("AXWebArea").title("sam@example.com").frame(0, 80, 1400, 820).children({AXNode("AXButton").description("sam@example.com").frame(1350, 85, 40, 40)})}));
    EXPECT_EQ(owatest::OWA::identity(address.root).names, std::vector<std::string>{});
}

TEST(OutlookWebIdentity, AddressesOnThePage) {
    mailtest::ScopedFullName name("Samuel");
    // Two From controls compete, at 100 and at 200. The static text has the address of the lower
    // one in other capitals and so adds "Samuel Lee" as a further name for the user.
    const auto t = mailtest::tree(owatest::owaPage({
        AXNode("AXPopUpButton").value("From: other@example.com").frame(0, 100, 300, 20),
        AXNode("AXPopUpButton").value("From: sam@example.com").frame(0, 200, 300, 20),
        AXNode("AXStaticText").value("Samuel Lee <SAM@example.com>"),
        AXNode("AXButton").value("To: Ann Bell <ann@example.com>").frame(0, 300, 300, 20),
    }));
    const auto who = owatest::OWA::identity(t.root);
    EXPECT_EQ(who.email, "sam@example.com");  // the lower one
    // The order is fixed: the account button's label, the name found beside the user's address,
    // the address itself, then the full name. The address of the upper From control is not among
    // them.
    EXPECT_EQ(who.names, (std::vector<std::string>{"Sam Lee", "Samuel Lee", "sam@example.com", "Samuel"}));
    // The "To:" label is removed before the name and the address are split.
    EXPECT_EQ(who.recipientNames, (std::vector<std::string>{"Ann Bell"}));
    EXPECT_EQ(who.recipientEmail, "ann@example.com");
    EXPECT_TRUE(who.matches("SAMUEL LEE"));
    EXPECT_FALSE(who.matches("Ann Bell"));
    // The converted identity must carry over the names and the recipient's address unchanged, so
    // that both forms describe the same user.
    const auto converted = who.emailIdentity();
    EXPECT_EQ(converted.names, who.names);
    EXPECT_EQ(converted.recipientEmail, who.recipientEmail);
}

TEST(OutlookWebProactive, RepliesToAConversationSender) {
    mailtest::ScopedFullName name("");
    // One sender is shown by name and the other only by address, so a recipient may match the pane
    // in either way.
    auto pane = [](std::vector<std::string> recipients) {
        return mailtest::tree(owatest::owaPage({owatest::conversation({owatest::omessage("Jane Doe", "Q", 110), owatest::omessage("bob@example.com", "A", 210)}), owatest::composer(std::move(recipients))}));
    };
    struct Case {
        const char* name;
        std::vector<std::string> recipients;
        bool suppress;
    };
    const std::vector<Case> cases = {
        {"by name and address", {"Jane Doe <jane@example.com>"}, false},
        {"by the whole text", {"jane doe"}, false},
        {"by the address alone", {"Robert <bob@example.com>"}, false},
        {"somebody else", {"Ann Bell <ann@example.com>"}, true},
        {"only one address below the conversation", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(owatest::OWA::instance().suppressesProactive(pane(c.recipients).focused, std::nullopt), c.suppress);
    }
    // As in the desktop reader, a missing focus does not suppress.
    EXPECT_FALSE(owatest::OWA::instance().suppressesProactive(nullptr, std::nullopt));
    // "Hi" stands above a header made of From and Sent alone, which already counts as history, so
    // it is reported as a draft.
    EXPECT_EQ(owatest::OWA::instance().hasDraftAboveHistory("Hi\nFrom: Jane <jane@example.com>\nSent: 10:15\n"), true);
}

}  // namespace outlook_web_reader_tests
