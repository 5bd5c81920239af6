// The Yahoo Mail reader: rows read by avatar and by position, the user by address or name words,
// and the proactive rules.
#include <gtest/gtest.h>

#include "MarlowCore/context/YahooMailContextProvider.hpp"
#include "tests/MarlowCore/context/MailTestSupport.hpp"

namespace yahoo_mail_reader_tests {
using namespace marlow::context;
using mailtest::AXNode;

namespace yahootest {

using Yahoo = YahooMailContextProvider;

AXNode ytext(std::string value, double x, double y, double w = 300, double h = 16) {
    return AXNode("AXStaticText").value(std::move(value)).frame(x, y, w, h);
}

// A message row at `y`: avatar, the name and the time on the header line, an optional "To:" line,
// and the body inside a button that spans the row.
AXNode yrow(std::string sender, std::string body, double y, std::optional<std::string> to = std::nullopt) {
    // The sender stands both in the avatar's description and on the header line. Rows are 110 high
    // and the tests place them 120 apart, so they never overlap.
    std::vector<AXNode> children{AXNode("AXImage").description(sender).frame(10, y + 5, 32, 32), ytext(sender, 60, y + 5, 120),
                                 ytext("10:30 AM", 500, y + 5, 80)};
    // The recipient can change the sender shown: in the thread test a row from Sam Lee to "me"
    // keeps his name, while one to "Jane" becomes [USER].
    if (to) children.push_back(AXNode("AXGroup").children({ytext("To:", 200, y + 8, 20), ytext(*to, 225, y + 8, 40)}));
    // The button is as wide as the row, well above the 0.6 share that BodyByPosition shows is
    // needed for its text to be read.
    children.push_back(AXNode("AXButton").frame(0, y + 40, 600, 60).children({ytext(std::move(body), 60, y + 45)}));
    return AXNode("AXGroup").frame(0, y, 600, 110).children(std::move(children));
}

AXNode ycomposer(double y) {
    return AXNode("AXGroup").frame(0, y, 600, 200).children({AXNode("AXTextArea").frame(10, y + 10, 580, 150).focus()});
}

// The profile button is the page's source for the user's name and address, so every page built
// here belongs to Sam Lee.
AXNode ypage(std::vector<AXNode> threadChildren) {
    return AXNode("AXWindow").children({AXNode("AXWebArea").children({
        AXNode("AXPopUpButton").description("Profile: Sam Lee (sam.lee@example.com)"),
        AXNode("AXGroup").children(std::move(threadChildren)),
    })});
}

}  // namespace yahootest


TEST(YahooMailReader, ThreadAroundTheComposer) {
    mailtest::ScopedFullName name("");
    // The second and third rows are equal and adjacent, so they collapse into one line. "Lee, Sam"
    // is still recognised as the user although the words are reversed.
    const auto t = mailtest::tree(yahootest::ypage({yahootest::yrow("Jane Doe", "Can we meet?", 0), yahootest::yrow("Sam Lee", "Yes at noon", 120),
                                         yahootest::yrow("Sam Lee", "Yes at noon", 240), yahootest::yrow("Sam Lee", "Note to self", 360, "me"),
                                         yahootest::yrow("Lee, Sam", "Sent from phone", 480, "Jane"), yahootest::ycomposer(600)}));
    EXPECT_EQ(yahootest::Yahoo::instance().extractContext(t.root, t.focused, {}),
              "SENDER|MESSAGE\nJane Doe|Can we meet?\n[USER]|Yes at noon\nSam Lee|Note to self\n[USER]|Sent from phone");
    EXPECT_TRUE(yahootest::Yahoo::instance().isComposingReply(t.focused));
    // Focus and thread are the same in both calls; only the draft differs. A draft that opens like
    // a forwarded message turns proactive suggestions off.
    EXPECT_FALSE(yahootest::Yahoo::instance().suppressesProactive(t.focused, std::string("Sure")));
    EXPECT_TRUE(yahootest::Yahoo::instance().suppressesProactive(t.focused, std::string("------ Forwarded")));
}

// The two "Ok" rows from Ann are identical, but Bob's row lies between them, so both must stay.
// Removing repeats across the whole thread would lose a real message.
TEST(YahooMailReader, ConsecutiveDuplicatesOnly) {
    mailtest::ScopedFullName name("");
    const auto t = mailtest::tree(yahootest::ypage({yahootest::yrow("Ann", "Ok", 0), yahootest::yrow("Bob", "Hi", 120), yahootest::yrow("Ann", "Ok", 240), yahootest::ycomposer(360)}));
    EXPECT_EQ(yahootest::Yahoo::instance().extractContext(t.root, t.focused, {}), "SENDER|MESSAGE\nAnn|Ok\nBob|Hi\nAnn|Ok");
}

TEST(YahooMailReader, BodyByPosition) {
    struct Case {
        const char* name;
        std::vector<AXNode> children;
        std::string body;
    };
    // The header line: the time in a group of its own (middle at 13).
    const auto header = AXNode("AXGroup").children({yahootest::ytext("10:30 AM", 400, 5, 80, 16)});
    // Texts are compared with the header by their vertical middle. "Ann" at y 6 and 16 high has
    // its middle at 14, next to the time's 13, and is dropped; "Hello" at y 30 has its middle at
    // 38 and is kept.
    const std::vector<Case> cases = {
        {"a text with a clock time is dropped whatever its length",
         {header, yahootest::ytext("See you at 10:30 tomorrow, and bring the long report with you please", 60, 50), yahootest::ytext("Bye", 60, 70)}, "Bye"},
        {"a quoted header ends the body", {header, yahootest::ytext("Hi", 60, 50), yahootest::ytext("Jane <jane@example.com> wrote:", 60, 70), yahootest::ytext("Old", 60, 90)},
         "Hi"},
        {"beside the header time: dropped; a line lower: kept", {header, yahootest::ytext("Ann", 60, 6), yahootest::ytext("Hello", 60, 30)}, "Hello"},
        {"a button of 0.6 of the row is read", {header, AXNode("AXButton").frame(0, 40, 300, 20).children({yahootest::ytext("Read", 60, 45)})}, "Read"},
        {"a button of 0.59 of the row is skipped", {header, AXNode("AXButton").frame(0, 40, 295, 20).children({yahootest::ytext("Skip", 60, 45)})}, ""},
        {"outside the row or too narrow", {header, yahootest::ytext("Far", 600, 50), yahootest::ytext("Thin", 60, 50, 2), yahootest::ytext("Ok", 60, 70)}, "Ok"},
        {"a sibling of a time label is chrome", {header, AXNode("AXGroup").children({yahootest::ytext("Yesterday", 60, 50), yahootest::ytext("9:15", 200, 50)}), yahootest::ytext("Body", 60, 80)},
         "Body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row is 500 wide, which gives the cases their limits: a button of 300 is exactly 0.6
        // of it and is read, one of 295 is 0.59 and is not. The text at x 600 starts beyond the
        // right edge.
        const auto row = mailtest::tree(AXNode("AXGroup").frame(0, 0, 500, 120).children(c.children));
        EXPECT_EQ(yahootest::Yahoo::extractBody(row.root), c.body);
    }
}

TEST(YahooMailReader, UserMatching) {
    yahootest::Yahoo::UserIdentity identity{{"Jane Doe"}, "jane@example.com"};
    struct Case {
        const char* sender;
        bool matches;
    };
    // Names are compared by whole words: order, a comma and an extra middle initial do not matter,
    // but "Jane" alone is too little and "Janet" is not "Jane". An address matches whatever its
    // case and surrounding spaces.
    const Case cases[] = {{"Jane Doe", true},  {"Doe, Jane", true},         {"Jane M. Doe", true},
                          {"Jane", false},     {" JANE@example.com ", true}, {"Janet Doe", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sender);
        EXPECT_EQ(identity.matches(c.sender), c.matches);
    }
    EXPECT_FALSE((yahootest::Yahoo::UserIdentity{{"J D"}, std::nullopt}).matches("J D"));  // one-letter words only
    // This name is expected after the one from the profile button, so the user can be recognised
    // by either. The address comes from the parentheses in the button's description.
    mailtest::ScopedFullName name("Samuel");
    const auto t = mailtest::tree(yahootest::ypage({}));
    const auto read = yahootest::Yahoo::userIdentity(t.root);
    EXPECT_EQ(read.names, (std::vector<std::string>{"Sam Lee", "Samuel"}));
    EXPECT_EQ(read.email, "sam.lee@example.com");
}

// The row has a time and a body text, but its avatar is described only by the single letter "J".
// That does not count as a name, so the row is not read and the transcript stays empty.
TEST(YahooMailReader, RowsNeedAnAvatarName) {
    mailtest::ScopedFullName name("");
    const auto t = mailtest::tree(yahootest::ypage({AXNode("AXGroup").frame(0, 0, 600, 110).children({AXNode("AXImage").description("J"), yahootest::ytext("10:30", 500, 5, 80),
                                                                                          yahootest::ytext("Hi", 60, 50)}),
                                         yahootest::ycomposer(200)}));
    EXPECT_EQ(yahootest::Yahoo::instance().extractContext(t.root, t.focused, {}), "");
}

// With no rows above it the composer is not a reply, and proactive suggestions are suppressed even
// when no draft is given. A null focused element is accepted and does not suppress them.
TEST(YahooMailReader, NoThreadAboveTheComposer) {
    const auto t = mailtest::tree(yahootest::ypage({yahootest::ycomposer(0)}));
    EXPECT_FALSE(yahootest::Yahoo::instance().isComposingReply(t.focused));
    EXPECT_TRUE(yahootest::Yahoo::instance().suppressesProactive(t.focused, std::nullopt));
    EXPECT_FALSE(yahootest::Yahoo::instance().suppressesProactive(nullptr, std::nullopt));
    EXPECT_TRUE(yahootest::Yahoo::instance().requiresConfirmedEmptyDraft());
}

}  // namespace yahoo_mail_reader_tests
