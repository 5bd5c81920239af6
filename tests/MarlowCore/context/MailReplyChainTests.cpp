// The Apple Mail reader: the quoted history of a reply as a transcript, who the user is in the
// compose window, and the proactive decision.
#include <gtest/gtest.h>

#include "MarlowCore/context/MailContextProvider.hpp"
#include "platform/testing/LogCapture.hpp"
#include "tests/MarlowCore/context/MailTestSupport.hpp"

namespace mail_reply_chain_tests {
using namespace marlow::context;
using mailtest::AXNode;

namespace replychaintest {

using Identity = MailContextProvider::MailIdentity;

// The trailing newline belongs to the constant, so whatever a test appends starts the quoted
// message itself. The three attributions carry dates of 2, 3 and 4 May, and a body puts the newer
// one higher up, as a reply does; the expected transcripts run the other way.
const std::string janeHeader = "On 3 May 2024 at 10:15, Jane Doe <jane@example.com> wrote:\n";
const std::string samHeader = "On 2 May 2024 at 09:00, Sam Lee <sam@example.com> wrote:\n";
// The user's own message followed up on: its attribution opens the history.
const std::string samFollowUp = "On 4 May 2024 at 08:30, Sam Lee <sam@example.com> wrote:\n";

// An argument left out stays empty or nullopt, so a case states just the evidence it wants
// weighed.
Identity identity(std::vector<std::string> names, std::optional<std::string> email = std::nullopt,
                  std::vector<std::string> recipientNames = {}, std::optional<std::string> recipientEmail = std::nullopt) {
    Identity id;
    id.names = std::move(names);
    id.email = std::move(email);
    id.recipientNames = std::move(recipientNames);
    id.recipientEmail = std::move(recipientEmail);
    return id;
}

// A compose window: From pop-up, To field with tokens, and the editor.
AXNode composeWindow(AXNode fromPopup, std::vector<AXNode> toTokens, std::string editor = "Hi") {
    // The focus mark sits on the text area inside the web area: mailtest::tree returns that node
    // as `focused` and the window as `root`. A test without a From pop-up passes a plain AXGroup,
    // which keeps the other children in their places.
    return AXNode("AXWindow").children({
        std::move(fromPopup),
        AXNode("AXTextField").identifier("Mail.toField").children(std::move(toTokens)),
        AXNode("AXWebArea").children({AXNode("AXTextArea").value(std::move(editor)).focus()}),
    });
}

// Sets the signed-in address for one scope. The address is static state of MailContextProvider,
// and the destructor clears it instead of bringing back an earlier value, so two of these guards
// must not overlap: the end of the inner one would also end the outer one's address.
class SignedInEmail {
public:
    explicit SignedInEmail(std::optional<std::string> email) { MailContextProvider::setSignedInEmail(std::move(email)); }
    ~SignedInEmail() { MailContextProvider::setSignedInEmail(std::nullopt); }
};

}  // namespace replychaintest


TEST(MailReplyChain, FormatsTheQuotedHistoryOldestFirst) {
    // The top line is the draft and must not show up in the transcript. Jane's message holds a
    // blank line, which has to fold into a single space so that the message stays on one row: "Can
    // we meet\n\non Friday?" becomes "Can we meet on Friday?".
    const std::string body = "Sounds good\n\n" + replychaintest::samFollowUp + "Let us plan.\n\n" + replychaintest::janeHeader + "Can we meet\n\non Friday?\n";
    struct Case {
        const char* name;
        replychaintest::Identity id;
        std::string expected;
    };
    // The body is the same throughout and the identity varies. An address match ignores case and
    // outranks the recipients; a recipient name outranks the user's names, so "Sam" as recipient
    // keeps "Sam Lee" from becoming [USER]. The name "Sa" is part of "Sam Lee" but no whole word
    // of it, and so does not match.
    const std::vector<Case> cases = {
        {"nobody known", {}, "SENDER|MESSAGE\nJane Doe|Can we meet on Friday?\nSam Lee|Let us plan."},
        {"the user by address in another case", replychaintest::identity({}, "SAM@example.com"), "SENDER|MESSAGE\nJane Doe|Can we meet on Friday?\n[USER]|Let us plan."},
        {"the user by name", replychaintest::identity({"Sam Lee"}), "SENDER|MESSAGE\nJane Doe|Can we meet on Friday?\n[USER]|Let us plan."},
        {"a recipient is never the user", replychaintest::identity({"Sam Lee"}, std::nullopt, {"Sam"}),
         "SENDER|MESSAGE\nJane Doe|Can we meet on Friday?\nSam Lee|Let us plan."},
        {"recipients checked before names, address still wins", replychaintest::identity({"Sam Lee"}, "sam@example.com", {"Sam"}),
         "SENDER|MESSAGE\nJane Doe|Can we meet on Friday?\n[USER]|Let us plan."},
        {"a short name inside another is not the user", replychaintest::identity({"Sa"}), "SENDER|MESSAGE\nJane Doe|Can we meet on Friday?\nSam Lee|Let us plan."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MailContextProvider::format(body, c.id), c.expected);
    }
}

TEST(MailReplyChain, EdgesOfTheHistory) {
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    // Input that already opens with the transcript heading comes back unchanged, and a body
    // without an attribution gives an empty string, not a bare heading. In the zero-width case
    // U+200B is dropped while U+00A0 turns into a plain space. A bar inside a message may stay,
    // because the first bar of the row has already ended the sender.
    const std::vector<Case> cases = {
        {"already a transcript", "SENDER|MESSAGE\nA|b", "SENDER|MESSAGE\nA|b"},
        {"no history", "Just my draft", ""},
        {"empty name shows the mailbox", "On 3 May 2024 at 10:15, <jane@example.com> wrote:\nHi", "SENDER|MESSAGE\njane|Hi"},
        {"a name that is an address", "On 3 May 2024 at 10:15, jane@example.com wrote:\nHi", "SENDER|MESSAGE\njane@example.com|Hi"},
        {"nothing between two headers gives no line", replychaintest::janeHeader + " \n\n" + replychaintest::samHeader + "Old", "SENDER|MESSAGE\nSam Lee|Old"},
        {"zero-width and no-break spaces", "On 3 May 2024 at 10:15, Ja\u200Bne\u00A0Doe wrote:\nHi\u00A0there", "SENDER|MESSAGE\nJane Doe|Hi there"},
        {"a correspondent named like the marker is not the user", "On 3 May 2024 at 10:15, [USER] wrote:\nHi | there",
         "SENDER|MESSAGE\nsomeone called USER|Hi | there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty identity means no row here may carry the marker, whatever the sender is
        // called.
        EXPECT_EQ(MailContextProvider::format(c.body, {}), c.expected);
    }
}

TEST(MailReplyChain, ForwardMarkersAndOutlookBlocks) {
    // A header block in Outlook's style, without an "On ... wrote:" line. Whether it opens a
    // message of its own depends on what stands above it, which the cases below vary.
    const std::string block = "From: Ann Bell <ann@example.com>\nSent: Monday 08:00\nTo: Sam\n";
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    // With a marker line above, the block is plain text of Jane's message. In "see: begin
    // forwarded message:" other words share the line, so it is no marker, and the block becomes an
    // older message from Ann Bell. A marker followed by a block alone leaves no history at all. In
    // the last case the attribution wraps onto a second line, and what follows "wrote:" there is
    // already message text.
    const std::vector<Case> cases = {
        {"a block below a forward marker stays in the message above",
         "FYI\n\nBegin forwarded message:\n\n" + replychaintest::janeHeader + "Fwd text\n" + block + "Deep text",
         "SENDER|MESSAGE\nJane Doe|Fwd text From: Ann Bell <ann@example.com> Sent: Monday 08:00 To: Sam Deep text"},
        {"the marker in mid-line does not cut", replychaintest::janeHeader + "see: begin forwarded message:\n" + block + "Deep",
         "SENDER|MESSAGE\nAnn Bell|Deep\nJane Doe|see: begin forwarded message:"},
        {"marker lines are compared without case", "BEGIN FORWARDED MESSAGE:\n" + block + "Deep", ""},
        {"a block that starts inside an attribution line is dropped",
         "On 3 May 2024 at 10:15, Ann <ann@example.com>\nwrote: bob@example.com\nSent: 10:15\nBody",
         "SENDER|MESSAGE\nAnn|bob@example.com Sent: 10:15 Body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MailContextProvider::format(c.body, {}), c.expected);
    }
}

TEST(MailReplyChain, ReplySenderAndParseThread) {
    const std::string body = "Draft\n" + replychaintest::janeHeader + "Newer\n" + replychaintest::samHeader + "Old";
    // The sender comes from the topmost attribution, Jane's; it turns into the marker when it
    // matches the name passed in. Sam's older header lower down has no say, and a body without a
    // header yields nullopt instead of an empty name.
    EXPECT_EQ(MailContextProvider::replySender(body, std::string("Jane Doe")), "[USER]");
    EXPECT_EQ(MailContextProvider::replySender(body, std::nullopt), "Jane Doe");
    EXPECT_EQ(MailContextProvider::replySender("no header", std::nullopt), std::nullopt);
    // Sam's header stands inside Jane's message: it names Sam, and decides nothing.
    const auto messages = MailContextProvider::parseThread(body, std::string("Sam Lee"));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], (MailReaderSupport::ParsedMessage{"Sam Lee", "Old", false, false}));
    EXPECT_EQ(messages[1], (MailReaderSupport::ParsedMessage{"Jane Doe", "Newer", false, true}));
    // The same name at the topmost attribution does decide: the sender becomes the marker and both
    // flags are true.
    const auto own = MailContextProvider::parseThread("Bump\n" + replychaintest::samFollowUp + "Old", std::string("Sam Lee"));
    EXPECT_EQ(own, (std::vector<MailReaderSupport::ParsedMessage>{{"[USER]", "Old", true, true}}));
    EXPECT_TRUE(MailContextProvider::parseThread("nothing quoted", std::nullopt).empty());
}

TEST(MailReplyChain, FormatContextUsesTheSystemFullName) {
    const std::string body = replychaintest::samHeader + "Old";
    {
        // formatContext takes no identity, so the name has to come from the installed full-name
        // provider. The inner scope ends this guard before the next one is made, so each restores
        // the provider it replaced.
        mailtest::ScopedFullName name("Sam Lee");
        EXPECT_EQ(MailContextProvider::instance().formatContext(body), "SENDER|MESSAGE\n[USER]|Old");
    }
    // An empty full name matches no sender. Installing it also keeps the account name of the
    // machine that runs the test out of the result.
    mailtest::ScopedFullName nobody("");
    EXPECT_EQ(MailContextProvider::instance().formatContext(body), "SENDER|MESSAGE\nSam Lee|Old");
}

TEST(MailIdentity, FromLabelsAndAccountValues) {
    struct Label {
        std::optional<std::string> title;
        bool isLabel;
    };
    // The colon may be absent, and spaces around the label or a no-break space before the colon do
    // not matter. Two letters, "Fr", are enough for a label cut short, while "F" is too little.
    // "Sender:" shows that a word of similar meaning does not count.
    const Label labels[] = {{"From:", true},       {"From", true},    {"Fr", true},        {"F", false},   {"  Von:  ", true},
                            {"De\u00A0:", true},    {"Sender:", false}, {std::nullopt, false}, {"   ", false}};
    for (const auto& l : labels) {
        SCOPED_TRACE(l.title.value_or("<none>"));
        // The view points into the string held by `labels`, which outlives the call; a missing
        // title is passed on as nullopt, not as an empty string.
        EXPECT_EQ(MailContextProvider::isFromLabel(l.title ? std::optional<std::string_view>(*l.title) : std::nullopt), l.isLabel);
    }
    using Account = MailContextProvider::Account;
    // Quotes around the name and angle brackets around the address are taken off, but the address
    // keeps its case, so comparing it without case is left to the code that matches addresses. The
    // next value separates the two parts with an en dash instead.
    EXPECT_EQ(MailContextProvider::parseAccountValue("\"Sam Lee\" <Sam@Example.com>"), (Account{"Sam Lee", "Sam@Example.com"}));
    EXPECT_EQ(MailContextProvider::parseAccountValue("Sam Lee \u2013 sam@example.com"), (Account{"Sam Lee", "sam@example.com"}));
    EXPECT_EQ(MailContextProvider::parseAccountValue("Sam Lee"), (Account{"Sam Lee", std::nullopt}));
}

TEST(MailIdentity, ComposeWindowIdentity) {
    mailtest::ScopedFullName name("Samuel Lee");
    // The three tokens differ in what they can give: Jane's has a name and an address, the object
    // replacement character has no text to use, and Ann's has a name alone.
    const auto withId = mailtest::tree(replychaintest::composeWindow(AXNode("AXPopUpButton").identifier("popup_from").value("Sam <sam@example.com>"),
                                                     {AXNode("AXStaticText").value("Jane Doe <jane@example.com>"),
                                                      AXNode("AXStaticText").value("\uFFFC"), AXNode("AXStaticText").value("Ann")}));
    const auto id = MailContextProvider::composeIdentity(withId.root);
    // The pop-up's name comes first and the system's full name is added after it, so a message
    // signed either way can be matched.
    EXPECT_EQ(id.names, (std::vector<std::string>{"Sam", "Samuel Lee"}));
    EXPECT_EQ(id.email, "sam@example.com");
    EXPECT_EQ(id.recipientNames, (std::vector<std::string>{"Jane Doe", "Ann"}));
    EXPECT_EQ(id.recipientEmail, "jane@example.com");

    // Without an identifier the pop-up is found by its label, less its colon.
    const auto byTitle = mailtest::tree(replychaintest::composeWindow(AXNode("AXPopUpButton").title("From").value("sam@example.com"), {}));
    // A value that is a bare address leaves the name empty, where a bare name leaves the address
    // nullopt.
    EXPECT_EQ(MailContextProvider::fromAccount(byTitle.root), (MailContextProvider::Account{"", "sam@example.com"}));
    const auto oneLetter = mailtest::tree(replychaintest::composeWindow(AXNode("AXPopUpButton").title("F").value("sam@example.com"), {}));
    EXPECT_EQ(MailContextProvider::fromAccount(oneLetter.root), std::nullopt);
}

TEST(MailIdentity, SignedInAndInferredAddresses) {
    EXPECT_EQ(MailContextProvider::baseMailbox("Sam+Work@Example.com"), "sam@example.com");
    EXPECT_EQ(MailContextProvider::baseMailbox("no-at"), "no-at");
    {
        replychaintest::SignedInEmail signedIn("Sam@example.com");
        EXPECT_EQ(MailContextProvider::signedInUserEmail("x sam+lists@example.com y"), "sam+lists@example.com");
        EXPECT_EQ(MailContextProvider::signedInUserEmail("x SAM@example.com"), "sam@example.com");
        EXPECT_EQ(MailContextProvider::signedInUserEmail("only other@example.com"), std::nullopt);
    }
    // The guard has ended, so no address is signed in, and the same address in the text proves
    // nothing.
    EXPECT_EQ(MailContextProvider::signedInUserEmail("sam@example.com"), std::nullopt);

    const replychaintest::Identity toJane = replychaintest::identity({}, std::nullopt, {}, "jane@example.com");
    EXPECT_EQ(MailContextProvider::inferUserEmail("jane@example.com", toJane), std::nullopt);
    EXPECT_EQ(MailContextProvider::inferUserEmail("jane@example.com sam@example.com", toJane), "sam@example.com");
    EXPECT_EQ(MailContextProvider::inferUserEmail("jane@example.com sam+x@example.com sam@example.com", toJane), "sam@example.com");
    EXPECT_EQ(MailContextProvider::inferUserEmail("jane@example.com sam@example.com ann@example.com", toJane), std::nullopt);
    // By recipient name: the header of the named recipient gives the other party.
    const replychaintest::Identity toJaneByName = replychaintest::identity({}, std::nullopt, {"Jane Doe"});
    EXPECT_EQ(MailContextProvider::inferUserEmail(replychaintest::janeHeader + "x\n" + replychaintest::samHeader + "y", toJaneByName), "sam@example.com");
}

TEST(MailIdentity, FormatDocumentBodyResolvesTheUser) {
    // Without a full name the user can be settled by address alone, which is what this test
    // compares.
    mailtest::ScopedFullName name("");
    const std::string body = "Draft\n" + replychaintest::samFollowUp + "Newer\n" + replychaintest::janeHeader + "Old";
    const auto noPopup = mailtest::tree(replychaintest::composeWindow(AXNode("AXGroup"), {AXNode("AXStaticText").value("Jane Doe <jane@example.com>")}));
    const auto& reader = MailContextProvider::instance();
    {
        // The signed-in address shows only in the history.
        replychaintest::SignedInEmail signedIn("sam@example.com");
        EXPECT_EQ(reader.formatDocumentBody(body, noPopup.root, noPopup.focused), "SENDER|MESSAGE\nJane Doe|Old\n[USER]|Newer");
    }
    // No signed-in address: inferred from the addresses left once the recipient's is taken out.
    EXPECT_EQ(reader.formatDocumentBody(body, noPopup.root, noPopup.focused), "SENDER|MESSAGE\nJane Doe|Old\n[USER]|Newer");
    // A From address is used as it is.
    const auto popup = mailtest::tree(replychaintest::composeWindow(AXNode("AXPopUpButton").identifier("popup_from").value("Other <other@example.com>"), {}));
    EXPECT_EQ(reader.formatDocumentBody(body, popup.root, popup.focused), "SENDER|MESSAGE\nJane Doe|Old\nSam Lee|Newer");
}

TEST(MailProactive, SuppressAndFireRules) {
    const auto& reader = MailContextProvider::instance();
    const std::string history = replychaintest::janeHeader + "Hello Sam";
    struct Case {
        const char* name;
        std::vector<AXNode> to;
        std::optional<std::string> body;
        bool suppress;
    };
    // In each row true means that nothing is offered. A body without any address suppresses
    // whatever the To field says. Otherwise a recipient has to turn up in the history: the address
    // is compared without case, and "sam" is found in "Hello Sam". "Sa" stands in that text too,
    // but two characters are too few to count.
    const std::vector<Case> cases = {
        {"no address anywhere", {AXNode("AXStaticText").value("jane@example.com")}, std::string("no addresses"), true},
        {"the To address is in the history", {AXNode("AXStaticText").value("JANE@example.com")}, history, false},
        {"a To name of three characters", {AXNode("AXStaticText").value("sam")}, history, false},
        {"a To name of two characters never counts", {AXNode("AXStaticText").value("Sa")}, history, true},
        {"somebody else", {AXNode("AXStaticText").value("ann@example.com")}, history, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = mailtest::tree(replychaintest::composeWindow(AXNode("AXGroup"), c.to));
        // The call gets the focused text area, not the window, so the To field has to be reached
        // from there.
        EXPECT_EQ(reader.suppressesProactive(t.focused, c.body), c.suppress);
    }
    // Addresses but no To field: fire.
    const auto noTo = mailtest::tree(AXNode("AXWindow").children({AXNode("AXTextArea").value(history).focus()}));
    EXPECT_FALSE(reader.suppressesProactive(noTo.focused, std::nullopt));  // the history is read below the focus
}

TEST(MailProactive, DraftAboveHistory) {
    const auto& reader = MailContextProvider::instance();
    EXPECT_EQ(reader.hasDraftAboveHistory("just text"), std::nullopt);
    // Three answers are kept apart: nullopt when there is no history, false when nothing but blank
    // space stands above it, true when there is a draft. The no-break space counts as blank.
    EXPECT_EQ(reader.hasDraftAboveHistory(" \n\u00A0\n" + replychaintest::janeHeader + "x"), false);
    EXPECT_EQ(reader.hasDraftAboveHistory("Thanks!\n" + replychaintest::janeHeader + "x"), true);
}

TEST(MailProactive, TheDevelopmentLogNamesNobody) {
    platform::testkit::ScopedLogCapture capture;
    // The development flag is global to the process, so its value is saved here and put back after
    // the call.
    const bool wasDevelopment = platform::Log::isDevelopmentEnvironment();
    platform::Log::setDevelopmentEnvironment(true);
    const auto t = mailtest::tree(replychaintest::composeWindow(AXNode("AXGroup"), {AXNode("AXStaticText").value("Jane Doe <jane@example.com>"),
                                                                   AXNode("AXStaticText").value("Ann Bell")}));
    // The returned decision is ignored; the call is made for the line it logs.
    MailContextProvider::instance().suppressesProactive(t.focused, replychaintest::janeHeader + "cc sam@example.com");
    // Restored before the assertions, because a failing ASSERT leaves the function at once and
    // would otherwise carry the flag into later tests.
    platform::Log::setDevelopmentEnvironment(wasDevelopment);
    std::vector<std::string> lines;
    for (const auto& record : capture.sink().records())
        if (record.category == "mail-ctx") lines.push_back(record.message);
    ASSERT_EQ(lines.size(), 1u);
    // The line holds counts instead of values. Jane's token counts as an address and Ann Bell's as
    // a name, one each, and the history has two addresses: Jane's in the attribution and the one
    // after "cc".
    EXPECT_EQ(lines[0], "suppressesProactive: reply=true recipientEmails=1 recipientNames=1 historyEmails=2");
    for (const auto& line : lines) {
        EXPECT_EQ(line.find('@'), std::string::npos);
        EXPECT_EQ(line.find("Ann"), std::string::npos);
    }
}

}  // namespace mail_reply_chain_tests
