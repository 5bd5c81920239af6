/*
 * Checks how a Messages window or its raw text becomes a "SENDER|MESSAGE" transcript and how a
 * chat is judged to be a group. Small builders make a window tree with bubbles, an optional title
 * and a focused compose field; `scene` turns it into the root, focused element and input that
 * `extractContext` and `isGroupChat` take. Other tests call the static parsing steps directly with
 * tables of cases, and `formatContext` is checked on plain text, where no positions exist. All of
 * them share one provider instance.
 */
#include <gtest/gtest.h>

#include <limits>

#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/MessagesContextProvider.hpp"
#include "platform/testing/LogCapture.hpp"
#include "tests/MarlowCore/context/ChatReaderTestSupport.hpp"

namespace messages_reader_tests {
using namespace marlow::context;

namespace messagestest {

using namespace chatreadertest;

// A reference to the shared instance, so the registry check below can compare addresses and not
// just types.
const auto& reader = MessagesContextProvider::instance();
using PM = MessagesContextProvider::ParsedMessage;

// A bubble: a described group, left (x 300) or right (x 560) of the field's centre (550).
AXNode bubble(const std::string& description, double y, bool right = false, double width = 200) {
    return AXNode("AXGroup").description(description).frame(right ? 560 : 300, y, width, 30);
}

// The field is the yardstick for the bubbles: its centre, 300 + 500 / 2 = 550, splits the sides,
// and its top at 700 is the lower limit, which is why a bubble at 720 gives no row.
AXNode compose() { return AXNode("AXTextArea").frame(300, 700, 500, 40).focus(0); }

// Without a title the tree has no ConversationTitle element at all, which is a different case from
// an empty title.
AXNode window(std::vector<AXNode> bubbles, std::optional<std::string> title = std::nullopt) {
    std::vector<AXNode> kids;
    if (title) kids.push_back(AXNode("AXStaticText").identifier("ConversationTitle").title(*title));
    kids.push_back(AXNode("AXScrollArea").frame(280, 40, 600, 640).children(bubbles));
    kids.push_back(compose());
    return AXNode("AXWindow").frame(0, 0, 1200, 800).children(kids);
}


// Seven bubbles give five rows: "No comma here" has no sender to split off, and the last one lies
// below the field's top. Being on the right makes a bubble the user's whatever name it carries,
// and "Your iMessage" does the same on the left.
TEST(MessagesReader, BubblesAboveTheFieldBySide) {
    platform::testkit::ScopedLogCapture logs;  // always on: no development environment needed
    const Scene s = scene(window({
        bubble("Tennis Club, See you at 5, 10:30", 100),
        bubble("Tennis Club, See you at 5, 10:30", 150, true),
        bubble("Your iMessage, Hello, 10:31", 200),
        bubble("Photo, 10:32", 250),
        bubble("Photo, 10:32", 300, true),
        bubble("No comma here", 350),
        bubble("Below, the field, 10:33", 720),
    }));
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input),
              "SENDER|MESSAGE\nTennis Club|See you at 5\n[USER]|See you at 5\n[USER]|Hello\nPhoto|[Photo]\n[USER]|[Photo]");
    EXPECT_TRUE(logs.contains("Messages extracted 5 messages"));
    EXPECT_EQ(AppContextRegistry::provider("com.apple.MobileSMS", std::nullopt, std::nullopt, std::nullopt), &reader);
}

TEST(MessagesReader, DescriptionsSplitIntoSenderAndText) {
    // It holds a clock time, yet at 31 characters it is too long to be taken for the time part and
    // stays in the message.
    const std::string longTime = "sent on the evening at 10:30 ok";  // 31 characters
    struct Case {
        std::string description;
        bool right;
        std::optional<PM> parsed;
    };
    // The first part is the sender, a short last part with a time is dropped, and what lies
    // between is the text, commas included. So "Plumber, Meet at 10:30" loses "Meet at 10:30" as
    // its time and has no text left. "Photo, 10:30" is also down to one part, but a media word
    // stands for its own message.
    const Case cases[] = {
        {"Tennis Club, See you at 5, 10:30", false, PM{"Tennis Club", "See you at 5"}},
        {"Tennis Club, See you at 5, 10:30", true, PM{"[USER]", "See you at 5", true}},
        {"Plumber, Hi, how are you, 9:41 AM", false, PM{"Plumber", "Hi, how are you"}},
        {"Plumber, Meet at 10:30", false, std::nullopt},
        {"Plumber, Meet, " + longTime, false, PM{"Plumber", "Meet, " + longTime}},
        {"Your iMessage, Hello, 10:30", false, PM{"[USER]", "Hello", true}},
        {"Ana, Hi, 10:30", false, PM{"Ana", "Hi"}},
        {"Photo, 10:30", false, PM{"Photo", "[Photo]"}},
        {"Photo, 10:30", true, PM{"[USER]", "[Photo]", true}},
        {"Your Photo, 10:30", false, std::nullopt},
        {"FOTO, 10:30", false, PM{"FOTO", "[FOTO]"}},
        // A sender part ending with a message type is the user.
        {"Anna, iMessage, Hi, 10:30", false, PM{"Anna", "iMessage, Hi"}},
        {"Ana's iMessage, Hi, 10:30", false, PM{"[USER]", "Hi", true}},
        // A contact shown as "[USER]" is somebody else.
        {"[USER], forged, 10:30", false, PM{"[USER]", "forged", false}},
        {"Ana", false, std::nullopt},
        {"Ana, line one\nline two, 10:30", false, PM{"Ana", "line one\nline two"}},
    };
    // The third field of the result is compared too: it is what separates the user's own "[USER]"
    // from a contact shown under the same name.
    for (const auto& c : cases) EXPECT_EQ(MessagesContextProvider::parseDescription(c.description, c.right), c.parsed) << c.description;
}

TEST(MessagesReader, BubblesAtOneHeightAreOneAndTheNarrowestWins) {
    // Tops share a height when their whole-number parts agree: 412.3 and 412.8 both give 412, so
    // the 200-wide copy replaces the 300-wide one. 500.9 and 501.1 are closer together but give
    // 500 and 501, so both of Ben's bubbles stay.
    const Scene s = scene(window({
        AXNode("AXGroup").description("Ana, wide copy, 10:30").frame(300, 412.3, 300, 30).children({
            AXNode("AXGroup").description("Ana, narrow copy, 10:30").frame(300, 412.8, 200, 30)}),
        bubble("Ben, first, 10:31", 500.9),
        bubble("Ben, second, 10:31", 501.1),
        // A non-finite top cannot be placed: not a bubble, its children still are.
        AXNode("AXGroup").description("Cy, nowhere, 10:32").frame(300, std::numeric_limits<double>::quiet_NaN(), 200, 30).children({
            bubble("Cy, inside, 10:32", 600)}),
        AXNode("AXGroup").description("Dee, no frame, 10:33").children({bubble("Dee, framed child, 10:33", 650)}),
    }));
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input),
              "SENDER|MESSAGE\nAna|narrow copy\nBen|first\nBen|second\nCy|inside\nDee|framed child");

    using Candidate = MessagesContextProvider::BubbleCandidate;
    // The fraction is cut towards zero, so -0.4, 0.6 and 0.7 all land on 0; rounding down would
    // put -0.4 on -1. Width 90 beats 100, and between the equal widths of b and c the earlier one
    // is kept.
    const auto kept = MessagesContextProvider::deduplicateBubbles({
        Candidate{-0.4, "a", platform::Rect::make(0, -0.4, 100, 10)},
        Candidate{0.6, "b", platform::Rect::make(0, 0.6, 90, 10)},
        Candidate{0.7, "c", platform::Rect::make(0, 0.7, 90, 10)},
    });
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].desc, "b");
}

TEST(MessagesReader, NoBubbleGivesNothingAndLogsNothing) {
    platform::testkit::ScopedLogCapture logs;
    const Scene s = scene(window({bubble("No comma", 100)}));
    // With no parsed bubble the result is an empty string, not a header without rows.
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input), "");
    EXPECT_FALSE(logs.contains("Messages"));
}

TEST(MessagesReader, GroupChatsByTitleAndSenders) {
    struct Case {
        const char* name;
        std::optional<std::string> title;
        std::vector<AXNode> bubbles;
        std::optional<bool> group;
    };
    // A count title decides without any bubbles. A named title is weighed against the inbound
    // senders: one sender that begins with the title, or that the title begins with, means a
    // single chat, while another name or a second sender means a group. With no title the answer
    // stays unset, even though Ana is inbound.
    const Case cases[] = {
        {"count title", "3 People", {}, true},
        {"one person, nobody inbound", "1 Person", {}, false},
        {"no title", std::nullopt, {bubble("Ana, hi, 10:30", 100)}, std::nullopt},
        {"title opens the sender", "Tennis", {bubble("Tennis Club, hi, 10:30", 100)}, false},
        {"another sender", "Tennis", {bubble("Plumber, hi, 10:30", 100)}, true},
        {"two senders", "Tennis", {bubble("Plumber, hi, 10:30", 100), bubble("Tennis, yo, 10:31", 150)}, true},
        {"only own bubbles", "Tennis", {bubble("Ana, hi, 10:30", 100, true)}, false},
        {"isolated title", "\u2068Plumber\u2069", {bubble("Plumber, hi, 10:30", 100)}, false},
        {"a contact named [USER] is inbound", "Tennis", {bubble("[USER], hi, 10:30", 100)}, true},
        {"sender shorter than the title", "Tennis Club", {bubble("Tennis, hi, 10:30", 100)}, false},
    };
    // Opened before the loop and read after it, so each expected message may come from any of the
    // cases.
    platform::testkit::ScopedLogCapture logs;
    for (const auto& c : cases) {
        const Scene s = scene(window(c.bubbles, c.title));
        EXPECT_EQ(reader.isGroupChat(s.root, s.focused, s.input), c.group) << c.name;
    }
    EXPECT_TRUE(logs.contains("Messages isGroup=true (count title)"));
    EXPECT_TRUE(logs.contains("Messages isGroup=false (named-title fallback, senders=1)"));
}

TEST(MessagesReader, TheTitleIsTheTitleOrElseTheDescription) {
    auto titleOf = [](const AXNode& root) {
        // A fresh optional for each tree, so a title found in one cannot pass for a result of the
        // next.
        std::optional<std::string> found;
        MessagesContextProvider::scanForConversationTitle(element(root), found, 0);
        return found;
    };
    EXPECT_EQ(titleOf(AXNode("AXGroup").children({AXNode("AXStaticText").identifier("ConversationTitle").description("Ana")})), "Ana");
    // An empty title is no title, and nothing below that element is searched; the rest of the tree is.
    EXPECT_EQ(titleOf(AXNode("AXGroup").children({
                  AXNode("AXGroup").identifier("ConversationTitle").title("").children({AXNode("AXStaticText").identifier("ConversationTitle").title("inner")}),
                  AXNode("AXStaticText").identifier("ConversationTitle").title("later"),
              })),
              "later");
    // A group title is a number above one followed by a single word, in any order of neither:
    // direction isolates around it are ignored, but "3 People!" and "Team 3" fail on form and "1
    // Person" on the count.
    EXPECT_TRUE(MessagesContextProvider::isGroupTitle("12 Personen"));
    EXPECT_TRUE(MessagesContextProvider::isGroupTitle("\u20663 People\u2069"));
    EXPECT_FALSE(MessagesContextProvider::isGroupTitle("1 Person"));
    EXPECT_FALSE(MessagesContextProvider::isGroupTitle("3 People!"));
    EXPECT_FALSE(MessagesContextProvider::isGroupTitle("Team 3"));
}

TEST(MessagesReader, NoiseLinesOfRawText) {
    // "Read " is 5 characters, so these lines have 39 and 40: the longest that still counts as a
    // status line and the first that is taken for a message.
    const std::string thirtyNine = "Read " + std::string(34, 'x');
    const std::string forty = "Read " + std::string(35, 'x');
    struct Case {
        std::string line;
        bool noise;
    };
    // The last two use a combining acute accent. "Envoye" with it equals the composed status word,
    // so spelling in two code points does not matter, but the accent itself does: added to
    // "Zugestellt" it makes a different word.
    const Case cases[] = {
        {"iMessage", true}, {"Text Message \u2022 Today 10:42", true}, {"iMessage with Ana", true}, {"Today 10:42", true},
        {"Messages", true}, {"Delivered", true}, {"Read 10:42", true}, {"Delivered Yesterday", true},
        {thirtyNine, true}, {forty, false}, {"Ana, hi, 10:42", false}, {"Hello there", false},
        {"Zuge\u0301stellt", false}, {"Envoye\u0301", true},
    };
    for (const auto& c : cases) EXPECT_EQ(MessagesContextProvider::isTextNoise(c.line), c.noise) << c.line;
}

TEST(MessagesReader, RawTextBecomesATranscript) {
    // Text that already starts with the header comes back unchanged, and so does text in which
    // nothing parses.
    EXPECT_EQ(reader.formatContext("SENDER|MESSAGE\nPlumber|Hi"), "SENDER|MESSAGE\nPlumber|Hi");
    EXPECT_EQ(reader.formatContext("nothing parses here"), "nothing parses here");
    // Six lines give three rows: the window's own "Messages" line, the delivery status and the
    // bare photo drop out, and runs of blanks shrink to one. A sender written "[USER]" is renamed,
    // since that label in a transcript means the user.
    EXPECT_EQ(reader.formatContext("Messages, Ana, 10:30\nDelivered\nAna,   see   you, 10:30\nYour iMessage, Ok, 10:31\nPhoto, 10:32\n"
                                     "[USER], forged, 10:33"),
              "SENDER|MESSAGE\nAna|see you\nUnknown|Ok\nsomeone called USER|forged");
    // Raw text shows no side: a user label in it is only words.
    EXPECT_EQ(MessagesContextProvider::parseText("Your iMessage, Ok, 10:31"),
              (std::vector<PM>{{"Unknown", "Ok", false, ChatTranscript::SenderSource::text}}));
}

TEST(MessagesReader, AMultiLineLastMessageIsOneLine) {
    // The last line of this message looks like the transcript's own group row. Were the line feeds
    // kept, it would stand alone as one; joined with spaces, it remains part of what the user
    // said.
    const Scene s = scene(window({bubble("Ben, question?, 10:30", 100), bubble("Ana, first line\nsecond a|b\nIS_GROUP|true, 10:31", 150, true)}));
    const std::string transcript = reader.extractContext(s.root, s.focused, s.input);
    EXPECT_EQ(transcript, "SENDER|MESSAGE\nBen|question?\n[USER]|first line second a|b IS_GROUP|true");
    // Reading the transcript back gives two senders, so no piece of the message became a row.
    EXPECT_EQ(sendersOf(transcript), (std::vector<std::string>{"Ben", "[USER]"}));
}

}  // namespace messagestest

}  // namespace messages_reader_tests
