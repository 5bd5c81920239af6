// The Spark reader: the expanded quote found in the compose window, the subject prefixes and the
// proactive decision.
#include <gtest/gtest.h>

#include "MarlowCore/context/SparkContextProvider.hpp"
#include "tests/MarlowCore/context/MailTestSupport.hpp"

namespace spark_reader_tests {
using namespace marlow::context;
using mailtest::AXNode;

namespace sparktest {

const std::string janeLine = "On 3 May 2024 at 10:15, Jane Doe <jane@example.com> wrote:\n";

// A compose window: From pop-up, recipient buttons, subject and quote text areas, the editor.
AXNode sparkWindow(std::vector<AXNode> recipients, std::string subject, std::optional<std::string> quote,
                   std::string from = "sam@example.com") {
    // The child order matters. The subject is the first text area, the focused draft the second
    // and the quote, when present, the last, so a test can tell whether the reader confuses them.
    // Recipient buttons sit between the From pop-up and the subject.
    std::vector<AXNode> children{AXNode("AXPopUpButton").value(std::move(from))};
    for (auto& r : recipients) children.push_back(std::move(r));
    children.push_back(AXNode("AXTextArea").value(std::move(subject)));
    children.push_back(AXNode("AXTextArea").value("My draft").focus());
    // Without a quote the third text area is missing altogether rather than empty, which is how
    // the tests express a thread that has not been expanded.
    if (quote) children.push_back(AXNode("AXTextArea").value(*quote));
    return AXNode("AXWindow").children(std::move(children));
}

AXNode recipient(std::string title) { return AXNode("AXButton").title(std::move(title)); }

}  // namespace sparktest


// Each text goes through format with no user name, so no sender turns into [USER]. Quoted mail
// runs newest first while the transcript runs oldest first: in "forward then reply" Jane's "New"
// comes first in the text but last in the result. A text that is already a transcript comes back
// unchanged, and one without an attribution gives an empty string.
TEST(SparkReader, ParsesQuotedThreads) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"time-zone offset after a digit is removed", "On 3 May 2024 at 10:15 +02:00, Jane <jane@example.com> wrote:\nHi",
         "SENDER|MESSAGE\nJane|Hi"},
        {"offset without colon", "On 3 May 2024 at 10:15+0200, Jane <jane@example.com> wrote:\nHi", "SENDER|MESSAGE\nJane|Hi"},
        {"a leading comma, word and colon is cut", "On 3 May 2024, at 10:15, Jane <jane@example.com>\n, schrieb: Hi there",
         "SENDER|MESSAGE\nJane|Hi there"},
        {"a block inside an attribution line loses", "On 3 May 2024 at 10:15, Ann <ann@example.com>\nwrote: bob@example.com\nSent: 10:15\nBody",
         "SENDER|MESSAGE\nAnn|bob@example.com Sent: 10:15 Body"},
        {"forward then reply", sparktest::janeLine + "New\n" + "From: Sam <sam@example.com>\nSent: 2/5/2024\nOld\n",
         "SENDER|MESSAGE\nSam|Old\nJane Doe|New"},
        {"already a transcript", "SENDER|MESSAGE\nA|b", "SENDER|MESSAGE\nA|b"},
        {"nothing quoted", "plain", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SparkContextProvider::format(c.text, {}), c.expected);
    }
    // The name passed in equals the sender in the attribution, so the answer is the [USER] marker
    // instead of "Jane Doe". Text before the attribution does not hide it, and without any
    // attribution there is no sender at all.
    EXPECT_EQ(SparkContextProvider::replySender("x\n" + sparktest::janeLine + "y", std::string("Jane Doe")), "[USER]");
    EXPECT_EQ(SparkContextProvider::replySender("no header", std::nullopt), std::nullopt);
}

TEST(SparkReader, OffsetsAfterALetterStay) {
    // An attribution line counts as a quote even with no body after it.
    EXPECT_TRUE(SparkContextProvider::isQuote(sparktest::janeLine));
    // "+0200" after a letter is not an offset: the header's time keeps its match as it was.
    EXPECT_EQ(SparkContextProvider::format("On 3 May 2024 at 10:15, Jane x+0200 <jane@example.com> wrote:\nHi", {}),
              "SENDER|MESSAGE\nJane x+0200|Hi");
}

// Both predicates run on each subject, so a prefix of one kind must not also pass as the other.
// The leading prefix decides: "Fwd: Re: Lunch" is a forward and not a reply. A counter as in
// "Re[2]", a space before the colon, a full-width colon and accented capitals are tolerated, but a
// word before a colon is not enough by itself.
TEST(SparkReader, SubjectPrefixes) {
    struct Case {
        std::string subject;
        bool reply;
        bool forward;
    };
    const std::vector<Case> cases = {
        {"Re: Lunch", true, false},
        {"RE\uFF1A Lunch", true, false},
        {"Re[2]: Lunch", true, false},
        {"R\u00C9P : d\u00E9jeuner", true, false},
        {"r\u00E9f: x", true, false},
        {"I: Pranzo", false, true},
        {"\u0130LT: x", false, true},
        {"Fwd: Re: Lunch", false, true},
        {"Abcdefghijklm: x", false, false},  // thirteen letters
        {"Lunch", false, false},
        {"  aw:  Termin", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(SparkContextProvider::subjectIsReply(c.subject), c.reply);
        EXPECT_EQ(SparkContextProvider::subjectIsForward(c.subject), c.forward);
    }
    // The list sizes are pinned, so adding or removing a prefix means changing these numbers too.
    EXPECT_EQ(SparkContextProvider::replyPrefixes().size(), 21u);
    EXPECT_EQ(SparkContextProvider::forwardPrefixes().size(), 20u);
}

TEST(SparkReader, FormatDocumentBodyReadsTheQuoteItself) {
    // This full name differs from the "Sam Lee" of the From pop-up, so the identity check below
    // can show that both names are collected, the pop-up's first.
    mailtest::ScopedFullName name("Samuel Lee");
    // The user follows up on their own message: its attribution opens the quote.
    const std::string quote = "On 4 May 2024 at 08:30, Sam Lee <sam@example.com> wrote:\nLet us plan.\n\n" + sparktest::janeLine + "Can we meet?";
    // The address in the pop-up is partly upper case while the quote has it in lower case. The
    // identity below is expected in lower case.
    const auto t = mailtest::tree(sparktest::sparkWindow({sparktest::recipient("Jane Doe <jane@example.com>")}, "Re: Plan", quote,
                                              "Sam Lee <SAM@example.com>"));
    const auto& reader = SparkContextProvider::instance();
    const std::string expected = "SENDER|MESSAGE\nJane Doe|Can we meet?\n[USER]|Let us plan.";
    // The same transcript is expected for two different editor texts, because the quote is taken
    // from the window and the text passed in has no influence. Sam's own message opens the quote
    // and so ends the transcript, marked [USER].
    EXPECT_EQ(reader.formatDocumentBody("whatever the editor holds", t.root, t.focused), expected);
    EXPECT_EQ(reader.formatDocumentBody("", t.root, t.focused), expected);
    EXPECT_EQ(SparkContextProvider::subjectText(t.root), "Re: Plan");

    const auto identity = SparkContextProvider::composeIdentity(t.root);
    EXPECT_EQ(identity.names, (std::vector<std::string>{"Sam Lee", "Samuel Lee"}));
    EXPECT_EQ(identity.email, "sam@example.com");
    EXPECT_EQ(identity.recipientEmail, "jane@example.com");
    EXPECT_EQ(identity.recipientNames, (std::vector<std::string>{"Jane Doe"}));

    // The text passed in looks like an attribution, yet the result is empty: with no quote in the
    // window the reader does not fall back to the editor's text.
    const auto noQuote = mailtest::tree(sparktest::sparkWindow({}, "Re: Plan", std::nullopt));
    EXPECT_EQ(reader.formatDocumentBody("On 3 May 2024 at 10:15, Jane wrote:\nx", noQuote.root, noQuote.focused), "");
}

TEST(SparkReader, RecipientHandles) {
    const auto t = mailtest::tree(sparktest::sparkWindow({sparktest::recipient("To: jane@example.com"), sparktest::recipient("Ann Bell <ANN@example.com>"),
                                               sparktest::recipient("Sam <sam@example.com>"), sparktest::recipient("Reply")},
                                              "Re: x", std::nullopt));
    // The "To: " label is cut from Jane's button, and "Reply" yields neither an address nor a
    // name. Jane's button has no name, so she appears among the addresses only. Sam matches the
    // default From address: the address goes, but the name "Sam" stays.
    const auto handles = SparkContextProvider::recipientHandles(t.root);
    ASSERT_TRUE(handles);
    EXPECT_EQ(handles->emails, (std::set<std::string>{"ann@example.com", "jane@example.com"}));  // the user's own address removed
    EXPECT_EQ(handles->names, (std::vector<std::string>{"Ann Bell", "Sam"}));
}

TEST(SparkProactive, Decisions) {
    const auto& reader = SparkContextProvider::instance();
    const std::string quote = sparktest::janeLine + "Hello";
    struct Case {
        const char* name;
        std::vector<AXNode> recipients;
        std::string subject;
        std::optional<std::string> quote;
        bool suppress;
    };
    const std::vector<Case> cases = {
        {"no expanded quote", {sparktest::recipient("jane@example.com")}, "Re: x", std::nullopt, true},
        {"forward prefix wins over a sparktest::recipient in the thread", {sparktest::recipient("jane@example.com")}, "Fwd: Re: x", quote, true},
        {"recipient address in the quote", {sparktest::recipient("JANE@example.com")}, "Lunch", quote, false},
        {"recipient name in the quote", {sparktest::recipient("Jane Doe <j@other.org>")}, "Lunch", quote, false},
        {"reply prefix without a sparktest::recipient match", {sparktest::recipient("ann@example.com")}, "Re: x", quote, false},
        {"neither", {sparktest::recipient("ann@example.com")}, "Lunch", quote, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The call receives the focused draft field, not the window root, so the subject,
        // recipients and quote have to be reached from there.
        const auto t = mailtest::tree(sparktest::sparkWindow(c.recipients, c.subject, c.quote));
        EXPECT_EQ(reader.suppressesProactive(t.focused, std::nullopt), c.suppress);
    }
    // With no focused element there is nothing to judge, and the answer is not to suppress.
    EXPECT_FALSE(reader.suppressesProactive(nullptr, std::nullopt));
    // White space alone does not count as a draft.
    EXPECT_EQ(reader.hasDraftAboveHistory(" \n\t"), false);
    EXPECT_EQ(reader.hasDraftAboveHistory("x"), true);
}

}  // namespace spark_reader_tests
