/*
 * Builds small simulated chat windows and checks the transcript, the group decision and the log
 * lines that the Teams reader derives from them. The helpers lay out posts, a compose field and a
 * window; a test turns the window into a scene and hands its root, focused element and input frame
 * to the reader. Those frames steer the result, since posts are chosen and ordered by their
 * position relative to the compose field. Further tests call the parsing steps directly with rows,
 * headings or raw text, and the last one passes a transcript on to the user resolver.
 */
#include <gtest/gtest.h>

#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/TeamsContextProvider.hpp"
#include "MarlowCore/context/UserResolver.hpp"
#include "platform/testing/LogCapture.hpp"
#include "tests/MarlowCore/context/ChatReaderTestSupport.hpp"

namespace teams_reader_tests {
using namespace marlow::context;

namespace teamstest {

using namespace chatreadertest;

// This has to be a reference to the shared instance: one test compares its address with the
// provider the registry returns, which a copy would fail.
const auto& reader = TeamsContextProvider::instance();

// A chat post: its row holds the sender's group (and an image when the user sent it) beside the
// post, whose first described group is the message.
AXNode post(const std::string& sender, const std::string& message, double x, double y, bool sent = false, double w = 500) {
    // The image that marks a sent post lies in the row beside the application group, not inside
    // it. The reader therefore has to go from a post up to its parent to learn who wrote it and
    // whether the user sent it.
    std::vector<AXNode> row;
    if (sent) row.push_back(AXNode("AXImage").frame(x - 30, y, 20, 20));
    row.push_back(AXNode("AXGroup").frame(x, y - 20, 200, 16).children({text(sender, x, y - 20)}));
    row.push_back(AXNode("AXGroup").subrole("AXApplicationGroup").frame(x, y, w, 30).children({
        AXNode("AXGroup").description(message).frame(x, y, w, 30),
    }));
    // The row frame encloses its parts: it starts 40 to the left of the post, which leaves room
    // for the image at x - 30, and runs from the sender's top at y - 20 to the post's bottom at y
    // + 30. It is thus wider than the post itself, which matters where a test checks horizontal
    // limits.
    return AXNode("AXGroup").frame(x - 40, y - 20, w + 40, 50).children(row);
}

// Tests choose their coordinates against this frame: it spans 300 to 700 horizontally and its top
// is at 700, so a post at y = 720 lies below it.
AXNode compose() { return AXNode("AXTextArea").frame(300, 700, 400, 40).focus(0); }

// Extra elements such as a roster or a participant button become siblings of the message list and
// stand before the compose field, which comes last.
AXNode window(std::vector<AXNode> list, std::vector<AXNode> more = {}) {
    std::vector<AXNode> kids = {AXNode("AXGroup").frame(0, 0, 1200, 690).children(std::move(list))};
    for (auto& m : more) kids.push_back(std::move(m));
    kids.push_back(compose());
    return AXNode("AXWindow").frame(0, 0, 1200, 800).children(kids);
}


TEST(TeamsReader, ChatPostsAboveTheFieldWithTheSentRowNamingTheUser) {
    // The reader's log lines appear only with development logging on, so this object must exist
    // before the extraction for the log checks below to hold.
    DevelopmentLogs dev;
    platform::testkit::ScopedLogCapture logs;
    const Scene s = scene(window({
        post("Ana", "Morning all", 300, 100),
        post("Ben", "Hi Ana", 300, 200, true),
        post("Ana", "Standup in 5", 300, 300),
        post("Cy", "Below the field", 300, 720),
    }));
    // Ben's row carries the image, so his name becomes [USER]. Cy's post at 720 starts below the
    // field's top at 700 and is left out, which is why the log counts three messages and not four.
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input), "SENDER|MESSAGE\nAna|Morning all\n[USER]|Hi Ana\nAna|Standup in 5");
    EXPECT_TRUE(logs.contains("Teams: userName=Ben"));
    EXPECT_TRUE(logs.contains("Teams extracted 3 messages"));
    EXPECT_EQ(AppContextRegistry::provider("com.microsoft.teams2", std::nullopt, std::nullopt, std::nullopt), &reader);
}

TEST(TeamsReader, TheBandReachesOneFieldWidthPastTheFieldsRightEdge) {
    // The field spans 300-700, so the band is 300-1100.
    const Scene s = scene(window({
        post("Ana", "left of the field", 20, 100, false, 200),     // ends at 220
        post("Ben", "inside the widened band", 1050, 150, false, 100),
        post("Cy", "right of the band", 1120, 200, false, 60),
        post("Dee", "same top, first", 300, 250),
        post("Eve", "same top, second", 320, 250),
    }));
    // The post's own frame is measured, not its row's: Cy's row starts at 1080, inside the band,
    // but the post starts at 1120, outside it. Ben's post runs from 1050 to 1150 and is kept
    // although it sticks out past 1100, so overlapping the band is enough.
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input),
              "SENDER|MESSAGE\nBen|inside the widened band\nDee|same top, first\nEve|same top, second");
}

TEST(TeamsReader, PostsWithoutContentParentOrSenderAreDropped) {
    // The first described group is empty: the next one is the message.
    AXNode secondGroup = AXNode("AXGroup").frame(260, 80, 540, 50).children({
        AXNode("AXGroup").frame(300, 80, 200, 16).children({text("Ana", 300, 80)}),
        AXNode("AXGroup").subrole("AXApplicationGroup").frame(300, 100, 500, 30).children({
            AXNode("AXGroup").description(""),
            AXNode("AXGroup").description("Second group speaks"),
        }),
    });
    // The sender's group is there but holds no text, so this message has nobody to be attributed
    // to and is dropped instead of getting a placeholder name.
    AXNode noSender = AXNode("AXGroup").frame(260, 180, 540, 50).children({
        AXNode("AXGroup").frame(300, 180, 200, 16),
        AXNode("AXGroup").subrole("AXApplicationGroup").frame(300, 200, 500, 30).children({AXNode("AXGroup").description("orphan")}),
    });
    const Scene s = scene(window({secondGroup, noSender}));
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input), "SENDER|MESSAGE\nAna|Second group speaks");

    // A post with no parent gives nothing.
    const auto lonely = element(AXNode("AXGroup").subrole("AXApplicationGroup").children({AXNode("AXGroup").description("x")}));
    // The sender is looked up beside the post, so a post without a parent cannot have one.
    EXPECT_EQ(TeamsContextProvider::extractFromAppGroup(lonely), std::nullopt);
}

TEST(TeamsReader, OnlyTheChosenNameIsMarked) {
    // Ana's first row is sent and gives the user's name. Her third post has no image, yet it is
    // marked too, because the marking goes by the name and not by the row.
    const Scene first = scene(window({post("Ana", "one", 300, 100, true), post("Ben", "two", 300, 200), post("Ana", "three", 300, 300)}));
    EXPECT_EQ(reader.extractContext(first.root, first.focused, first.input), "SENDER|MESSAGE\n[USER]|one\nBen|two\n[USER]|three");
    // The topmost sent row decides: a later sent row from another sender keeps its name.
    const Scene second = scene(window({post("Ben", "one", 300, 100, true), post("Ana", "two", 300, 200, true)}));
    EXPECT_EQ(reader.extractContext(second.root, second.focused, second.input), "SENDER|MESSAGE\n[USER]|one\nAna|two");
}

TEST(TeamsReader, WithoutPostsTheAnswerIsEmptyAndOnlyTheNameIsLogged) {
    DevelopmentLogs dev;
    platform::testkit::ScopedLogCapture logs;
    const Scene s = scene(window({}));
    // An empty result means no header line either, so a caller can test for emptiness.
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input), "");
    EXPECT_TRUE(logs.contains("Teams: userName=<nil>"));
    EXPECT_FALSE(logs.contains("extracted"));
}

TEST(TeamsReader, TheLogWritesNothingOutsideDevelopment) {
    platform::testkit::ScopedLogCapture logs;
    const Scene s = scene(window({post("Ana", "secret words", 300, 100)}));
    // The non-empty result proves that the extraction ran in full, so the missing log lines come
    // from the logging switch and not from an early return.
    EXPECT_FALSE(reader.extractContext(s.root, s.focused, s.input).empty());
    EXPECT_FALSE(logs.contains("Teams"));
}

TEST(TeamsReader, TheUserRowScanNamesTheUserWhenNoRowWasSent) {
    // The row's title carries a "Chat " prefix and a "(You)" suffix, and both must go before the
    // name can equal the sender "Jane Doe". No post in this window has the sent image.
    AXNode roster = AXNode("AXOutline").children({AXNode("AXRow").title("Chat Jane Doe (You)")});
    const Scene s = scene(window({post("Jane Doe", "hello", 300, 100), post("Ben", "hi", 300, 200)}, {roster}));
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input), "SENDER|MESSAGE\n[USER]|hello\nBen|hi");
}

TEST(TeamsReader, RowTitlesNameTheUser) {
    struct Case {
        const char* title;
        std::optional<std::string> name;
    };
    // The suffix is required and may be localized, while the prefix is optional. A title with
    // nothing left between the two yields no name rather than an empty one.
    const Case cases[] = {
        {"Chat Jane Doe (You)", "Jane Doe"},
        {"Jane Doe (You)", "Jane Doe"},
        {"Unterhaltung Max Muster (Du)", "Max Muster"},
        {"Jane Doe", std::nullopt},
        // The prefix needs its space: "Chat" alone is a name.
        {"Chat (You)", "Chat"},
        {" (You)", std::nullopt},
        // The suffix in decomposed form is the same suffix.
        {"Chat Ana (Tu\u0301)", "Ana"},
    };
    for (const auto& c : cases) EXPECT_EQ(TeamsContextProvider::extractUserNameFromRow(c.title), c.name) << c.title;
}

TEST(TeamsReader, ParticipantCountsMakeAGroup) {
    struct Case {
        const char* label;
        double top;
        bool group;
    };
    // More than one participant makes a group. The same "12" counts at the top of the window but
    // not at 700, level with the compose field. A number too long for an integer is treated as no
    // count, so it cannot wrap round to a plausible value.
    const Case cases[] = {
        {"12", 20, true}, {"1", 20, false}, {"1 of 12", 20, false}, {"12", 700, false}, {"Participants: 3", 20, true},
        // Digits of another script are not a count.
        {"\u0661\u0662", 20, false},
        {"99999999999999999999999", 20, false},
    };
    for (const auto& c : cases) {
        const Scene s = scene(window({}, {AXNode("AXPopUpButton").title(c.label).frame(900, c.top, 60, 20)}));
        // The comparison is with a filled optional: a window without a usable count gives a
        // definite false, not an unknown.
        EXPECT_EQ(reader.isGroupChat(s.root, s.focused, s.input), std::optional<bool>(c.group)) << c.label << " at " << c.top;
    }
    // The description and value are read when the title is absent.
    const Scene byValue = scene(window({}, {AXNode("AXPopUpButton").value("4").frame(900, 20, 60, 20)}));
    EXPECT_EQ(reader.isGroupChat(byValue.root, byValue.focused, byValue.input), std::optional<bool>(true));
}

TEST(TeamsReader, ThreadModeReadsTheReplyChain) {
    // The field sits inside a channel post's reply chain: its posts are read, not the chat band.
    auto threadPost = [](const std::string& heading, std::vector<std::string> texts, double y) {
        // The time group and the "Like" button are distractors: neither "10:42" nor "Like" may end
        // up in the message.
        std::vector<AXNode> kids = {AXNode("AXGroup").subrole("AXTimeGroup").children({text("10:42", 0, y)}),
                                    AXNode("AXButton").title("Like")};
        if (!heading.empty()) kids.push_back(AXNode("AXHeading").title(heading));
        for (auto& t : texts) kids.push_back(AXNode("AXGroup").children({text(t, 0, y)}));
        // Text that shares a group with a toolbar is not part of the message, so "toolbar text"
        // must be missing from the expected transcript.
        kids.push_back(AXNode("AXGroup").children({AXNode("AXToolbar"), text("toolbar text", 0, y)}));
        return AXNode("AXGroup").subrole("AXApplicationGroup").frame(300, y, 500, 60).children(kids);
    };
    // The later reply, at y = 300, is listed before the post at y = 150, so the expected order can
    // come only from sorting by position. The compose field inside this chain is what selects
    // thread mode.
    AXNode chain = AXNode("AXGroup").subrole("AXApplicationGroup").frame(300, 100, 600, 600).children({
        threadPost("", {"Ben", "second reply"}, 300),
        threadPost("Release", {"Jane Doe", "ships", "Friday"}, 150),
        AXNode("AXGroup").children({compose()}),
    });
    AXNode w = AXNode("AXWindow").frame(0, 0, 1200, 800).children({
        post("Zed", "a chat post outside the chain", 300, 60),
        chain,
        AXNode("AXRow").title("Jane Doe (You)"),
    });
    const Scene s = scene(w);
    // Zed's post is above the field and within its horizontal span, so reading the chat band would
    // have included it. In a chain post the first text is the sender and the rest follow the
    // heading: "Release", "ships" and "Friday" become "Release: ships Friday".
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input), "SENDER|MESSAGE\n[USER]|Release: ships Friday\nBen|second reply");
    // A reply chain counts as a group even though this window has no participant button.
    EXPECT_EQ(reader.isGroupChat(s.root, s.focused, s.input), std::optional<bool>(true));
}

TEST(TeamsReader, PostBodiesCombineHeadingAndTexts) {
    auto body = [](std::vector<AXNode> kids) { return TeamsContextProvider::parsePostMessageBody(element(AXNode("AXGroup").children(kids))); };
    using PM = TeamsContextProvider::ParsedMessage;
    // The heading stands before the sender here, so the sender is the first text outside the
    // heading, not the first child. The no-break space in the name becomes a plain one, which name
    // comparisons rely on.
    EXPECT_EQ(body({AXNode("AXHeading").title("Release"), AXNode("AXGroup").children({text("Jane\u00A0Doe", 0, 0)}),
                    AXNode("AXGroup").children({text("ships", 0, 0), text("Friday", 0, 0)})}),
              (PM{"Jane Doe", "Release: ships Friday"}));
    // A heading without a title gives the text of its child, and with no further text it stands
    // alone, without a colon.
    EXPECT_EQ(body({AXNode("AXGroup").children({text("Jane", 0, 0)}), AXNode("AXHeading").children({text("Only heading", 0, 0)})}),
              (PM{"Jane", "Only heading"}));
    // Both halves are needed: a sender with no content and a heading with no sender each give no
    // message.
    EXPECT_EQ(body({AXNode("AXGroup").children({text("Jane", 0, 0)})}), std::nullopt);
    EXPECT_EQ(body({AXNode("AXHeading").title("No sender")}), std::nullopt);
}

TEST(TeamsReader, HeadingsSplitAtTheLongestLastByWord) {
    using PM = TeamsContextProvider::ParsedMessage;
    struct Case {
        const char* line;
        std::optional<PM> parsed;
    };
    // In "Fin de de Ana" the two " de " share a space. A search that resumed after the first match
    // would miss the second and give "de Ana" as the sender. A split needs text on both sides, so
    // "by Jane" and "Only content by " give nothing.
    const Case cases[] = {
        {"Stand by me by Jane", PM{"Jane", "Stand by me"}},
        // " door " is longer than " by ": it wins wherever it stands.
        {"Open the door by hand door Piet", PM{"Piet", "Open the door by hand"}},
        {"by Jane", std::nullopt},
        {"Nothing here", std::nullopt},
        {"Only content by ", std::nullopt},
        // Overlapping occurrences: the last one counts.
        {"Fin de de Ana", PM{"Ana", "Fin de"}},
        {"Bericht von Max", PM{"Max", "Bericht"}},
    };
    for (const auto& c : cases) EXPECT_EQ(TeamsContextProvider::parseHeading(c.line), c.parsed) << c.line;
}

TEST(TeamsReader, RawTextBecomesATranscript) {
    EXPECT_EQ(reader.formatContext("SENDER|MESSAGE\nAna|hi"), "SENDER|MESSAGE\nAna|hi");
    // When no line can be parsed the text is returned as it came, line breaks included.
    EXPECT_EQ(reader.formatContext("no structure at all\nreally"), "no structure at all\nreally");
    // Once some line parses, lines that do not are dropped. A sender written as "[USER]" is
    // renamed so it cannot pass for the user's marker, and a "|" in a name becomes "/" because the
    // first bar in a transcript line ends the sender.
    EXPECT_EQ(reader.formatContext("  Lunch   plans by Ana \n\nnoise line\nOk by [USER]\nSee you by Ana|Bob"),
              "SENDER|MESSAGE\nAna|Lunch plans\nsomeone called USER|Ok\nAna/Bob|See you");
    EXPECT_EQ(AppContextRegistry::formatContext("Hi by Ana", "com.microsoft.teams"), "SENDER|MESSAGE\nAna|Hi");
}

TEST(TeamsReader, AMultiLineLastMessageIsOneLineAndStaysTheUsers) {
    // No sent row and no user row: the user's name stays on screen for the resolver to find.
    const Scene s = scene(window({post("Ben", "question?", 300, 100), post("Ana Silva", "first line\nsecond a|b\nIS_GROUP|true", 300, 200)}));
    const std::string transcript = reader.extractContext(s.root, s.focused, s.input);
    // Line breaks inside a message must be flattened: otherwise "IS_GROUP|true" would stand on its
    // own line and read as the group marker or as another sender. The bars in the content can
    // stay, since only the first one separates the columns.
    EXPECT_EQ(transcript, "SENDER|MESSAGE\nBen|question?\nAna Silva|first line second a|b IS_GROUP|true");
    EXPECT_EQ(sendersOf(transcript), (std::vector<std::string>{"Ben", "Ana Silva"}));
    const auto resolved = UserResolver("Ana", "Silva", {}).resolve(transcript);
    // The checks below dereference the result, so the test has to stop here if nothing was
    // resolved.
    ASSERT_TRUE(resolved);
    EXPECT_TRUE(resolved->isUserAuthor);
    EXPECT_EQ(resolved->lastMessage, "first line second a|b IS_GROUP|true");
}

}  // namespace teamstest

}  // namespace teams_reader_tests
