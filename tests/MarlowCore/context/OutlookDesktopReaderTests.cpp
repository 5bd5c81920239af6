// The Outlook desktop reader: the quoted history as a transcript, the compose window's identity and
// the proactive decision.
#include <gtest/gtest.h>

#include "MarlowCore/context/OutlookContextProvider.hpp"
#include "tests/MarlowCore/context/MailTestSupport.hpp"

namespace outlook_desktop_reader_tests {
using namespace marlow::context;
using mailtest::AXNode;

namespace outlookdesktoptest {

using EmailIdentity = OutlookContextProvider::EmailIdentity;

// Ends right after the Subject line, so whatever a test appends becomes the first line of that
// message's body. The Sent line matters: without a time the reader does not take such lines for a
// header.
std::string block(const std::string& from, const std::string& when = "Monday, 3 May 2024 10:15") {
    return "From: " + from + "\nSent: " + when + "\nTo: Team\nSubject: Plan\n";
}

// The editor takes the focus, so the tree's focused element is the compose field. Passing no
// account leaves the picker out altogether, while an empty token list still yields a To field
// without children.
AXNode composeWindow(std::optional<std::string> account, std::vector<AXNode> toTokens, std::string editor = "Hi") {
    std::vector<AXNode> children;
    if (account) children.push_back(AXNode("AXPopUpButton").identifier("accountPicker").value(*account));
    children.push_back(AXNode("AXTextField").identifier("toTextField").children(std::move(toTokens)));
    children.push_back(AXNode("AXTextArea").value(std::move(editor)).focus());
    return AXNode("AXWindow").children(std::move(children));
}

}  // namespace outlookdesktoptest


// Quoted mail runs newest to oldest and the transcript runs the other way, so Sam's block, which
// lies below Jane's, comes out first. Text above the first header, such as "Thanks", belongs to no
// quoted message and is left out.
TEST(OutlookDesktopReader, HistoriesAsTranscripts) {
    const std::string jane = outlookdesktoptest::block("Jane Doe <jane@example.com>");
    // The second block carries a numeric date, so the cases cover two ways of writing the time.
    const std::string sam = outlookdesktoptest::block("Sam Lee <sam@example.com>", "2/5/2024 09:00");
    const std::string disclaimer = "This message is confidential.\n";
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    // In the boilerplate rows three messages must end with the same line before it is removed;
    // with two it stays and is joined to the body by a space. A message left empty by that removal
    // gets no row. In the row with six label lines the count starts after From: Sent, To, Cc,
    // Subject and "A: b" are five and belong to the header, so "B: six" is the sixth and opens the
    // body.
    const std::vector<Case> cases = {
        {"two messages, oldest first", "Thanks\n\n" + jane + "\nNew text\n\n" + sam + "Old\ntext\n",
         "SENDER|MESSAGE\nSam Lee|Old text\nJane Doe|New text"},
        {"blocks without a time are no headers", "x\nFrom: Jane <jane@example.com>\nTo: Sam\nSubject: Hi\nBody\n", ""},
        {"already a transcript", "SENDER|MESSAGE\nA|b", "SENDER|MESSAGE\nA|b"},
        {"attachments and dividers vanish", jane + "See <Report Q3.PDF> attached\n________________\n" + sam + "Old",
         "SENDER|MESSAGE\nSam Lee|Old\nJane Doe|See attached"},
        {"a line at the foot of three messages is boilerplate",
         jane + "One\n" + disclaimer + outlookdesktoptest::block("Ann <ann@example.com>") + "Two\n" + disclaimer + sam + "Three\n" + disclaimer,
         "SENDER|MESSAGE\nSam Lee|Three\nAnn|Two\nJane Doe|One"},
        {"twice is not boilerplate", jane + "One\n" + disclaimer + sam + "Two\n" + disclaimer,
         "SENDER|MESSAGE\nSam Lee|Two This message is confidential.\nJane Doe|One This message is confidential."},
        {"a message of boilerplate only gives no line",
         jane + disclaimer + outlookdesktoptest::block("Ann <ann@example.com>") + "Two\n" + disclaimer + sam + "Three\n" + disclaimer,
         "SENDER|MESSAGE\nSam Lee|Three\nAnn|Two"},
        {"short Outlook for Mac lines", jane + "Hi\nGet Outlook for Mac\n" + sam + "Sent from Outlook for Mac.\nOld\n" +
                                            outlookdesktoptest::block("Ann <ann@example.com>") + "This was sent from my Outlook app on a Mac today\n",
         "SENDER|MESSAGE\nAnn|This was sent from my Outlook app on a Mac today\nSam Lee|Sent from Outlook for Mac. Old\nJane Doe|Hi"},
        {"six label lines: the sixth starts the message",
         "From: Jane <jane@example.com>\nSent: 10:15\nTo: Sam\nCc: Ann\nSubject: Hi\nA: b\nB: six\nBody\n", "SENDER|MESSAGE\nJane|B: six Body"},
        // The second level holds someone's words that no header of Jane's block may name.
        {"quote markers are stripped", jane + "> quoted\n>> deeper\n", "SENDER|MESSAGE\nUnknown|deeper\nJane Doe|quoted"},
        {"empty name shows the mailbox", outlookdesktoptest::block("<jane@example.com>") + "Hi", "SENDER|MESSAGE\njane|Hi"},
        {"an attribution line inside a outlookdesktoptest::block is dropped", "From: Jane <jane@example.com>\nSent: On 3 May 2024 at 10:15, Bob wrote:\nBody\n",
         "SENDER|MESSAGE\nJane|Body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The identity is empty here, so no sender can turn into [USER] and the expected names are
        // the ones from the headers.
        EXPECT_EQ(OutlookContextProvider::format(c.body, {}), c.expected);
    }
}

// One quoted message from Sam Lee is formatted under different identities; only the sender column
// may change between the checks.
TEST(OutlookDesktopReader, SenderDecision) {
    const std::string body = outlookdesktoptest::block("Sam Lee <sam@example.com>") + "Old";
    auto id = [](std::vector<std::string> names, std::optional<std::string> email, std::vector<std::string> recipients) {
        outlookdesktoptest::EmailIdentity identity;
        identity.names = std::move(names);
        identity.email = std::move(email);
        identity.recipientNames = std::move(recipients);
        return identity;
    };
    // A matching address settles it, whatever its case, even though the same name is also listed
    // as a recipient.
    EXPECT_EQ(OutlookContextProvider::format(body, id({}, "SAM@example.com", {"Sam Lee"})), "SENDER|MESSAGE\n[USER]|Old");
    // "Sam" alone would fit "Sam Lee", but a recipient bears that very name, so the name proves
    // nothing and the sender keeps it. The next check drops the recipient and the same name is
    // then enough.
    EXPECT_EQ(OutlookContextProvider::format(body, id({"Sam"}, std::nullopt, {"Sam Lee"})), "SENDER|MESSAGE\nSam Lee|Old");
    EXPECT_EQ(OutlookContextProvider::format(body, id({"Sam"}, std::nullopt, {})), "SENDER|MESSAGE\n[USER]|Old");
    // Two letters that merely begin the sender's name do not count as a match.
    EXPECT_EQ(OutlookContextProvider::format(body, id({"Sa"}, std::nullopt, {})), "SENDER|MESSAGE\nSam Lee|Old");
    // The header's sender equals the name passed in and is returned as [USER]. Text without a
    // header has no sender to return, which is an empty optional and not an empty string.
    EXPECT_EQ(OutlookContextProvider::replySender("Draft\n" + body, std::string("Sam Lee")), "[USER]");
    EXPECT_EQ(OutlookContextProvider::replySender("no history", std::nullopt), std::nullopt);
}

TEST(OutlookDesktopReader, ComposeIdentity) {
    // Supplies the "Samuel Lee" expected below, which occurs nowhere in the tree. The object has
    // to stay alive while the identities are read.
    mailtest::ScopedFullName name("Samuel Lee");
    // The account splits into a name and an address. Of the three To tokens, U+FFFC is only a
    // placeholder and gives no name, and "Ann" gives a name but no address.
    const auto t = mailtest::tree(outlookdesktoptest::composeWindow("Sam Lee <Sam@Example.com>", {AXNode("AXStaticText").value("Jane Doe <jane@example.com>"),
                                                                               AXNode("AXStaticText").value("\uFFFC"),
                                                                               AXNode("AXStaticText").value("Ann")}));
    const auto identity = OutlookContextProvider::composeIdentity(t.root);
    // The order is part of the check: the account's name comes before the full name.
    EXPECT_EQ(identity.names, (std::vector<std::string>{"Sam Lee", "Samuel Lee"}));
    // The address keeps the capitals of the picker, so code that compares it has to ignore case
    // itself.
    EXPECT_EQ(identity.email, "Sam@Example.com");
    EXPECT_EQ(identity.recipientNames, (std::vector<std::string>{"Jane Doe", "Ann"}));
    EXPECT_EQ(identity.recipientEmail, "jane@example.com");

    // An account that is only an address adds no name, which leaves the full name alone in the
    // list.
    const auto addressOnly = mailtest::tree(outlookdesktoptest::composeWindow("sam@example.com", {}));
    EXPECT_EQ(OutlookContextProvider::composeIdentity(addressOnly.root).names, (std::vector<std::string>{"Samuel Lee"}));
}

TEST(OutlookDesktopReader, SearchesSkipHugeListsAndStopAtDepth) {
    // The To field behind a list of 201 children is not searched for.
    std::vector<AXNode> rows(201, AXNode("AXRow"));
    // Replaces the last row instead of adding one, so the list keeps exactly 201 children.
    rows[200] = AXNode("AXTextField").identifier("toTextField").children({AXNode("AXStaticText").value("jane@example.com")});
    const auto hidden = mailtest::tree(AXNode("AXWindow").children({AXNode("AXList").children(rows)}));
    EXPECT_EQ(OutlookContextProvider::recipientHandles(hidden.root), std::nullopt);
    // Brings the list down to 200 children with the To field still last: removing the old field
    // gives 200, adding it again 201, and erasing the first row 200. One child fewer is thus the
    // only difference between hidden and found.
    rows.pop_back();
    rows.push_back(AXNode("AXTextField").identifier("toTextField").children({AXNode("AXStaticText").value("jane@example.com")}));
    rows.erase(rows.begin());
    const auto found = mailtest::tree(AXNode("AXWindow").children({AXNode("AXList").children(rows)}));
    ASSERT_TRUE(OutlookContextProvider::recipientHandles(found.root));
    EXPECT_EQ(OutlookContextProvider::recipientHandles(found.root)->emails, (std::set<std::string>{"jane@example.com"}));

    // Elements down to depth 80 are visited by the walks, their children are not.
    AXNode deep = AXNode("AXStaticText").value("deep");
    // Wraps the text in 80 groups. With the root at depth 0 the text sits at depth 80, the last
    // one visited; the extra group added below pushes it to 81 and the result becomes empty.
    for (int i = 0; i < 80; ++i) deep = AXNode("AXGroup").children({deep});
    EXPECT_EQ(OutlookContextProvider::bodyText(mailtest::tree(deep).root), "deep");
    deep = AXNode("AXGroup").children({deep});
    EXPECT_EQ(OutlookContextProvider::bodyText(mailtest::tree(deep).root), "");
}

TEST(OutlookProactive, SuppressAndFireRules) {
    const auto& reader = OutlookContextProvider::instance();
    const std::string history = outlookdesktoptest::block("Jane Doe <jane@example.com>") + "Hello";
    struct Case {
        const char* name;
        std::vector<AXNode> to;
        bool suppress;
    };
    // Each token is compared with the sender of the history, Jane Doe. "Ja" begins her name but is
    // too short to count. An empty field and a lone placeholder offer nothing to compare, and that
    // suppresses as well.
    const std::vector<Case> cases = {
        {"address in another case", {AXNode("AXStaticText").value("Jane <JANE@example.com>")}, false},
        {"name of three or more characters", {AXNode("AXStaticText").value("jane doe")}, false},
        {"name of two characters", {AXNode("AXStaticText").value("Ja")}, true},
        {"empty To field", {}, true},
        {"placeholder tokens", {AXNode("AXStaticText").value("\uFFFC")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = mailtest::tree(outlookdesktoptest::composeWindow(std::nullopt, c.to));
        EXPECT_EQ(reader.suppressesProactive(t.focused, history), c.suppress);
    }
    const auto t = mailtest::tree(outlookdesktoptest::composeWindow(std::nullopt, {AXNode("AXStaticText").value("jane@example.com")}, history));
    // The editor of this window does hold the history, yet a body that is not empty is used as
    // given, so its lack of an address suppresses.
    EXPECT_TRUE(reader.suppressesProactive(t.focused, std::string("no address at all")));
    EXPECT_FALSE(reader.suppressesProactive(t.focused, std::string("")));  // an empty body: the editor's text is read
    // A missing To field is not the same as an empty one: with no field to judge by, nothing is
    // suppressed. The history comes from the editor here, as no body is passed.
    const auto noTo = mailtest::tree(AXNode("AXWindow").children({AXNode("AXTextArea").value(history).focus()}));
    EXPECT_FALSE(reader.suppressesProactive(noTo.focused, std::nullopt));
    // Without a focused element the answer is also not to suppress.
    EXPECT_FALSE(reader.suppressesProactive(nullptr, history));
}

TEST(OutlookProactive, DraftAboveHistory) {
    const auto& reader = OutlookContextProvider::instance();
    const std::string history = outlookdesktoptest::block("Jane <jane@example.com>") + "Old";
    struct Case {
        const char* name;
        std::string text;
        // Three answers: no value when the text has no quoted history, false when there is one
        // with nothing typed above it, true when the user's own words stand above it.
        std::optional<bool> expected;
    };
    // The first row has From and Subject lines but no time, so it counts as no history. In the
    // last row "Typed" stands above the header block but below an attribution line, so it is
    // already quoted text and no draft.
    const std::vector<Case> cases = {
        {"no header", "Just text\nFrom: Jane <jane@example.com>\nSubject: x\n", std::nullopt},
        {"blank lines above", "\n \n" + history, false},
        {"a signature line only", "Get Outlook for iOS\n\n" + history, false},
        {"a signature and a line of the user's", "Sure thing\nGet Outlook for iOS\n" + history, true},
        {"typed text", "Sure thing\n" + history, true},
        {"an attribution line before the block", "\nOn 3 May 2024 at 10:15, Bob wrote:\nTyped\n" + history, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reader.hasDraftAboveHistory(c.text), c.expected);
    }
}

}  // namespace outlook_desktop_reader_tests
