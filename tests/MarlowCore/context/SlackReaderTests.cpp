// The Slack readers: the tables, title parsing, the message groups of a window read into a
// transcript, the user and the conversation kind; and the web reader's host and header sigil.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/SlackContextProvider.hpp"
#include "MarlowCore/context/SlackWebContextProvider.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/testing/LogCapture.hpp"
#include "tests/MarlowCore/context/ChatReaderTestSupport.hpp"

namespace slack_reader_tests {
using namespace marlow::context;

namespace slacktest {

using namespace chatreadertest;

// Bound to the singletons themselves, not copies: the registry test compares the addresses of
// these two references with the pointers the registry returns.
const auto& reader = SlackContextProvider::instance();
const auto& webReader = SlackWebContextProvider::instance();
using PM = SlackContextProvider::ParsedMessage;

// Counts entries after duplicates collapse in a set, so the result equals the list's size exactly
// when no entry is repeated.
std::size_t distinct(const std::vector<std::string>& list) { return std::set<std::string>(list.begin(), list.end()).size(); }
bool has(const std::vector<std::string>& list, const std::string& entry) { return std::find(list.begin(), list.end(), entry) != list.end(); }

// A message group: wide, its author's button, its time link, its body.
AXNode group(double y, std::vector<AXNode> body, std::optional<std::string> title = std::nullopt, double height = 40) {
    // The default height of 40 leaves a 10-point gap between groups placed 50 points apart, as the
    // tests do with 80, 130, 180. The title is set only when one is given, so an untitled group
    // has no title attribute from here and must be read through its children.
    AXNode node = AXNode("AXGroup").frame(300, y, 600, height).children(std::move(body));
    if (title) node.title(*title);
    return node;
}
// The parts are placed relative to the group's y: author and time link 2 points down, body 20
// points down. For a group at 80 that puts the name line at 82 and the body at 100, so the name
// comes before the text in position as well as in child order.
AXNode author(const std::string& name, double y) { return AXNode("AXButton").title(name).frame(310, y + 2, 80, 14); }
AXNode timeLink(const std::string& time, double y) { return AXNode("AXLink").description(time).frame(400, y + 2, 50, 14); }
AXNode body(const std::string& text, double y) { return chatreadertest::text(text, 310, y + 20, 400); }
AXNode composer(std::optional<std::string> description = std::nullopt) {
    // The focused field marks where the conversation ends. Its top edge is at 700, so a group
    // placed at 710 lies beneath that edge, while the message pane built by window() stops at 690.
    AXNode field = AXNode("AXTextArea").frame(300, 700, 600, 40).focus(0);
    if (description) field.description(*description);
    return field;
}
AXNode row(const std::string& id, std::vector<std::string> texts, std::optional<std::string> description = std::nullopt) {
    std::vector<AXNode> kids;
    for (const auto& t : texts) kids.push_back(AXNode("AXStaticText").value(t));
    // The conversation id goes into the DOM identifier, where its first letter tells a direct
    // message (D) from a channel (C). The texts are separate children because a row's name may
    // arrive in pieces, and the description carries marks such as "Tovi (you)".
    AXNode node = AXNode("AXRow").domIdentifier(id).children(kids);
    if (description) node.description(*description);
    return node;
}
// Builds a whole client window: sidebar on the left, header items, message pane, then the
// composer. The header items are direct children of the window, outside the message pane, so a
// test can place a button at any height without it being part of a message.
AXNode window(std::vector<AXNode> messages, std::vector<AXNode> sidebar = {}, std::optional<std::string> composerDescription = std::nullopt,
              std::vector<AXNode> header = {}) {
    std::vector<AXNode> kids;
    kids.push_back(AXNode("AXGroup").frame(0, 40, 250, 700).children(std::move(sidebar)));
    for (auto& h : header) kids.push_back(std::move(h));
    kids.push_back(AXNode("AXGroup").frame(300, 60, 600, 630).children(std::move(messages)));
    kids.push_back(composer(std::move(composerDescription)));
    return AXNode("AXWindow").frame(0, 0, 1200, 800).children(kids);
}

TEST(SlackTables, CountsAsListedAndTellingEntries) {
    struct Row {
        const char* name;
        const std::vector<std::string>& list;
        std::size_t stored;
    };
    const Row rows[] = {
        {"contentNoise", SlackContextProvider::contentNoise(), 10},
        {"actionButtons", SlackContextProvider::actionButtons(), 68},
        {"timeContextSuffixes", SlackContextProvider::timeContextSuffixes(), 10},
        {"selfLabelPrefixes", SlackContextProvider::selfLabelPrefixes(), 10},
        {"selfWords", SlackContextProvider::selfWords(), 9},
    };
    for (const auto& row : rows) {
        // Both checks are needed. A list of 10 with one entry repeated and another lost still has
        // size 10, but only 9 distinct entries, so the second check fails.
        EXPECT_EQ(row.list.size(), row.stored) << row.name;
        EXPECT_EQ(distinct(row.list), row.stored) << row.name;
    }
    const auto& buttons = SlackContextProvider::actionButtons();
    // One ellipsis character, three full stops, and German's space before the ellipsis.
    EXPECT_TRUE(has(buttons, "Add reaction\u2026"));
    EXPECT_FALSE(has(buttons, "Add reaction..."));
    EXPECT_TRUE(has(buttons, "Reenviar mensaje..."));
    EXPECT_TRUE(has(buttons, "Reenviar mensaje\u2026"));
    EXPECT_TRUE(has(buttons, "Reaktion hinzuf\u00FCgen \u2026"));
    // Full-width colons in Chinese, spaces around the colon in French and Japanese.
    EXPECT_EQ(SlackContextProvider::selfLabelPrefixes()[7], "\u7528\u6237\uFF1A");
    // These lookups are by position, so inserting or reordering entries in a table fails here even
    // if its size stays right. Change the index together with the table.
    EXPECT_EQ(SlackContextProvider::selfLabelPrefixes()[3], "Utilisateur : ");
    EXPECT_EQ(SlackContextProvider::timeContextSuffixes()[7], " \u05D1-");
    // begin() and end() come from two separate calls, so the function has to hand out the same
    // stored string both times; a copy returned by value would give iterators into two different
    // strings.
    EXPECT_EQ(std::count(SlackContextProvider::memberWordPattern().begin(), SlackContextProvider::memberWordPattern().end(), '|'), 10);
    // Every pattern compiles (a failure would have stopped the process).
    for (const auto* regex : {&SlackContextProvider::titleTimeRegex(), &SlackContextProvider::clockTimeRegex(),
                              &SlackContextProvider::fileExtensionRegex(), &SlackContextProvider::fileNameRegex(),
                              &SlackContextProvider::memberCountRegex()})
        EXPECT_FALSE(regex->pattern().empty());
}

// A title has the form "sender: text time." and parses only if a ": " separates the sender, a
// usable time closes the text, and some text is left between them. Otherwise the result is
// nullopt, and the caller has to read the group's children instead.
TEST(SlackTitles, ParseMessageTitle) {
    struct Case {
        const char* title;
        std::optional<std::string> user;
        std::optional<PM> expected;
    };
    // With two times, the last one ends the text: in "see you at 10:30. Sure 11:02." the 11:02 is
    // cut and 10:30 stays as part of the message. A title holding nothing but a time after the
    // sender gives nullopt, and a sender equal to the known user's name comes back as "[USER]".
    const Case cases[] = {
        {"Alice: Lunch? 12:05 PM.", std::nullopt, PM{"Alice", "Lunch?"}},
        // The only time follows " at ": it belongs to the text.
        {"Alice: see you at 10:30.", std::nullopt, std::nullopt},
        {"Alice: see you at 10:30. Sure 11:02.", std::nullopt, PM{"Alice", "see you at 10:30. Sure"}},
        {"Bob: \u5348\u5F8C3:15.", std::nullopt, std::nullopt},
        {"Bob: \u4E86\u89E3 \u5348\u5F8C3:15.", std::nullopt, PM{"Bob", "\u4E86\u89E3"}},
        {"Alice: Lunch? 12:05 PM.", "Alice", PM{"[USER]", "Lunch?"}},
        {"Alice Lunch? 12:05 PM.", std::nullopt, std::nullopt},
        {"Alice: no time here", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SlackContextProvider::parseMessageTitle(c.title, c.user), c.expected) << c.title;
}

TEST(SlackTitles, ImagePlaceholders) {
    // A described image becomes "[image: ...]" with the stray full stops around it removed, and
    // "No alt text" shrinks to a bare "[image]". An empty description, as in "Image: .", leaves
    // the whole string untouched, as does the word "image" in ordinary prose.
    const std::pair<const char*, const char*> cases[] = {
        {"Image: sunset", "[image: sunset]"},
        {"Look at this. Image: No alt text", "Look at this [image]"},
        {"Look at this. Image: .", "Look at this. Image: ."},
        {"..Image: a cat.", "[image: a cat]"},
        {"No image here.", "No image here."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(SlackContextProvider::cleanImagePlaceholder(in), out) << in;
}

TEST(SlackDetection, MemberCountsIdentifiersAndSelfLabels) {
    // Thousands commas are dropped, so "1,234" gives 1234, and the member word matches in any
    // letter case. Twenty nines do not fit in a signed 64-bit integer; the answer is then nullopt,
    // not a wrapped or clamped number.
    const std::pair<const char*, std::optional<std::int64_t>> counts[] = {
        {"12 members", 12},
        {"1,234 members", 1234},
        {"3 Mitglieder", 3},
        {"1 member", 1},
        {"5 MEMBERS", 5},
        {"4 \uBA64\uBC84", 4},
        {"members", std::nullopt},
        {"99999999999999999999 members", std::nullopt},
    };
    for (const auto& [label, count] : counts) EXPECT_EQ(SlackContextProvider::memberCount(label), count) << label;
    // An abbreviated count is not worked out to 1200. It is reported as the largest 64-bit value,
    // which is enough for the group test to see many members. Code that shows or adds up the count
    // must allow for this value.
    EXPECT_EQ(SlackContextProvider::memberCount("1.2K members"), std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(SlackContextProvider::isGroupOrChannel("2.3K members"));
    EXPECT_FALSE(SlackContextProvider::isGroupOrChannel("1 member"));
    EXPECT_FALSE(SlackContextProvider::isGroupOrChannel(std::nullopt));

    // An identifier is D, C or G followed by at least eight capitals or digits. "D12345678" has
    // eight and passes, "D1234567" has seven and fails. A lower-case letter anywhere rejects it.
    const std::pair<const char*, bool> ids[] = {
        {"D01ABC2DEF", true}, {"C0123ABCDE", true}, {"G0123ABCDE", true}, {"D1234567", false},
        {"D12345678", true},  {"d01abc2def", false}, {"X0123ABCDE", false}, {"C0123abcde", false},
    };
    for (const auto& [id, expected] : ids) EXPECT_EQ(SlackContextProvider::isConversationIdentifier(id), expected) << id;

    // A label counts only if it starts with a listed prefix and a name remains after it, so "User:
    // " alone gives nullopt. The colon is part of the prefix: the Chinese label written with an
    // ASCII colon does not match the entry with the full-width one.
    const std::pair<const char*, std::optional<std::string>> labels[] = {
        {"User: Alice", "Alice"},         {"User: ", std::nullopt},     {"Utilisateur : Jean Dupont", "Jean Dupont"},
        {"\u7528\u6237\uFF1A\u674E\u96F7", "\u674E\u96F7"}, {"\u7528\u6237: \u674E\u96F7", std::nullopt}, {"Alice", std::nullopt},
    };
    for (const auto& [label, name] : labels) EXPECT_EQ(SlackContextProvider::userNameFromSelfLabel(label), name) << label;

    // The word in the brackets must be a whole self word in some language: "(you, away)" and
    // "(vous)" qualify, while "(youth club)" and "(yours)" merely begin with one. With nothing
    // before the bracket there is no name to return.
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"Alice Smith (you)", "Alice Smith"}, {"Alice Smith (You)", "Alice Smith"}, {"Alice Smith (you, away)", "Alice Smith"},
        {"Alice (youth club)", std::nullopt}, {"Alice Smith (yours)", std::nullopt}, {"Jean (vous)", "Jean"},
        {" (you)", std::nullopt},             {"Alice Smith", std::nullopt},
    };
    for (const auto& [description, name] : rows) EXPECT_EQ(SlackContextProvider::extractUserNameFromRowDesc(description), name) << description;
}

TEST(SlackDetection, RowNamesJoinSeparatedNames) {
    // Names are joined as long as a separator text stands between them. The "3" follows "Carol"
    // with no ", " before it, so it is taken as a badge and left out; the "12" after "general"
    // goes the same way.
    const auto groupRow = element(row("G0123ABCDE", {"Alice", ", ", "Bob", ", ", "Carol", "3"}));
    EXPECT_EQ(SlackContextProvider::rowName(groupRow), "Alice, Bob, Carol");
    EXPECT_EQ(SlackContextProvider::rowName(element(row("C0123ABCDE", {"general", "12"}))), "general");
    EXPECT_EQ(SlackContextProvider::rowName(element(AXNode("AXRow"))), "");
}

TEST(SlackExtraction, TitlesChildrenContinuationsNoticesAndFiles) {
    DevelopmentLogs dev;
    // The capture has to be in place before the reader runs, because the lines checked at the end
    // are read from its sink. The development setting above is needed as well: in production the
    // desktop reader's lines are not written.
    platform::testkit::ScopedLogCapture logs;
    // Nine groups go in and six messages come out. The first is readable from its title. The
    // second title has its only time after " at ", so it does not parse and the text comes from
    // the body child. The groups at 230 and 280 are dropped as notices, and the one at 710 by its
    // position.
    const Scene s = scene(window(
        {
            group(80, {author("Ana Lee", 80), timeLink("10:02 AM", 80), body("Lunch at noon?", 80)}, "Ana Lee: Lunch at noon? 10:02 AM."),
            group(130, {author("Ana Lee", 130), timeLink("10:05 AM", 130), body("see you at 10:30", 130)}, "Ana Lee: see you at 10:30."),
            // A continuation: no author of its own.
            group(180, {timeLink("10:06 AM", 180), body("Bring the slides", 180), AXNode("AXLink").description("@Tovi"),
                        AXNode("AXImage").description("thumbs up emoji"), AXNode("AXGroup").description("Reactions").children({body("2", 180)})}),
            // Two known names as buttons: a notice that people joined.
            group(230, {AXNode("AXButton").title("Bob Ray"), body("and", 230), AXNode("AXButton").title("Ana Lee"), timeLink("10:07 AM", 230)}),
            // A line that names its own author.
            group(280, {author("Bob Ray", 280), timeLink("10:08 AM", 280), body("Bob Ray has joined the channel", 280)}),
            group(330, {AXNode("AXButton").title("Add reaction\u2026"), author("Bob Ray", 330), timeLink("10:09 AM", 330), body("Here is the report", 330),
                        AXNode("AXGroup").children({AXNode("AXButton").title("Download"), AXNode("AXStaticText").value("report.pdf")}),
                        AXNode("AXButton").title("Reply in thread"), body("after the buttons", 330)}),
            group(380, {author("Tovi", 380), timeLink("10:10 AM", 380), body("On my way", 380)}, "Tovi: On my way 10:10 AM."),
            group(430, {author("Bob Ray", 430), timeLink("10:11 AM", 430), AXNode("AXImage").description("Image: sunset")}),
            // Below the composer's top: not read.
            group(710, {author("Bob Ray", 710), timeLink("10:12 AM", 710), body("hidden", 710)}),
        },
        {row("C0123ABCDE", {"general"}), row("D01ABC2DEF", {"Bob Ray"}), row("D0SELF0001", {"Tovi"}, "Tovi (you)")}, "Message #general"));
    // The third line takes its sender from the group above it, keeps the emoji as ":thumbs up:"
    // and loses the reaction count "2". In the fourth, the file block turns into "[image]" and the
    // text after "Reply in thread" is cut. Tovi appears as "[USER]" both as sender and inside the
    // mention.
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input),
              "SENDER|MESSAGE\nAna Lee|Lunch at noon?\nAna Lee|see you at 10:30\nAna Lee|Bring the slides @\xEF\xB7\x91[USER] :thumbs up:\n"
              "Bob Ray|Here is the report [image]\n[USER]|On my way\nBob Ray|[image: sunset]");
    EXPECT_EQ(reader.isGroupChat(s.root, s.focused, s.input), true);
    const auto lines = logs.sink().messages();
    // The name can only have come from the sidebar row described as "Tovi (you)": the composer
    // names a channel here, which says nothing about the user.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Slack: userName=Tovi"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Slack extracted 6 messages"), lines.end());
}

TEST(SlackExtraction, GroupsThatAreNotMessages) {
    // Two time links in one group: neither group rule takes it, the walk goes on inside.
    const Scene twoLinks = scene(window({AXNode("AXGroup").frame(300, 80, 600, 120).children({
        group(80, {author("Ana", 80), timeLink("10:02", 80), body("first", 80)}),
        group(130, {author("Ben", 130), timeLink("10:03", 130), body("second", 130)}),
    })}));
    // The outer group holds both messages. Taking it as one would merge two authors' texts, so the
    // reader must descend and read the inner groups separately, in order.
    EXPECT_EQ(reader.extractContext(twoLinks.root, twoLinks.focused, twoLinks.input), "SENDER|MESSAGE\nAna|first\nBen|second");

    // A continuation before any authored group, a group without a link, a file-named link, and a
    // sender before ": " that is a sentence.
    const Scene orphans = scene(window({
        group(80, {timeLink("10:02", 80), body("nobody wrote this", 80)}),
        group(130, {author("Ana", 130), AXNode("AXLink").description("notes 10.22.pdf").frame(400, 132, 50, 14), body("no time", 130)}),
        group(180, {group(180, {author("Ana", 180), timeLink("10:04", 180), body("kept", 180)})}, "Ana said so. Really: yes 10:04."),
        group(230, {author("Ana", 230), timeLink("10:05", 230), body("Ana", 230)}),
    }));
    // Four groups give two lines. The first has no earlier author to inherit, and "10.22" in the
    // second belongs to a file name, so it is not a time. The third's title is rejected and its
    // inner group read instead. In the last, a body that is exactly the author's name stays,
    // unlike one that begins with the name and continues as a notice.
    EXPECT_EQ(reader.extractContext(orphans.root, orphans.focused, orphans.input), "SENDER|MESSAGE\nAna|kept\nAna|Ana");

    // Development logging is switched on so that the missing "extracted" line below proves
    // something; in production it would be missing anyway.
    DevelopmentLogs dev;
    platform::testkit::ScopedLogCapture logs;
    const Scene empty = scene(window({}));
    // With no messages the result is an empty string, without even the "SENDER|MESSAGE" header, so
    // a caller can test for emptiness directly.
    EXPECT_EQ(reader.extractContext(empty.root, empty.focused, empty.input), "");
    for (const auto& line : logs.sink().messages()) EXPECT_EQ(line.find("extracted"), std::string::npos) << line;
}

TEST(SlackExtraction, ScreenTextCannotForgeLinesOrTheUser) {
    const Scene s = scene(window({
        group(80, {author("[USER]", 80), timeLink("10:02", 80), body("line one\nIS_GROUP|true", 80)}),
        group(130, {author("Ana|Lee", 130), timeLink("10:03", 130), body("a|b", 130)}),
    }));
    // Each message must stay on one line, with the first bar ending the sender. A line break in a
    // body therefore becomes a space, so "IS_GROUP|true" cannot start a line of its own, and a bar
    // in a name becomes "/". Bars in the body are kept, since they come after the separator. An
    // author literally named "[USER]" is reworded so as not to pass for the user.
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input), "SENDER|MESSAGE\nsomeone called USER|line one IS_GROUP|true\nAna/Lee|a|b");
}

TEST(SlackDetection, UserFromTheComposerDescription) {
    const auto ana = group(80, {author("Ana", 80), timeLink("10:02", 80), body("hello", 80)});
    const auto ben = group(130, {author("Ben", 130), timeLink("10:03", 130), body("hi", 130)});
    struct Case {
        std::optional<std::string> description;
        std::vector<AXNode> groups;
        const char* expected;
    };
    // "Message Ben" names the other person, so when Ben and one more author are present, the other
    // one is the user. If only Ben has written, there is nobody to label, and a channel name or a
    // missing description gives no hint; the names then stay as they are.
    const Case cases[] = {
        {"Message Ben", {ana, ben}, "SENDER|MESSAGE\n[USER]|hello\nBen|hi"},
        {"Message #general", {ana, ben}, "SENDER|MESSAGE\nAna|hello\nBen|hi"},
        {"Message Ben", {ben}, "SENDER|MESSAGE\nBen|hi"},
        {std::nullopt, {ana, ben}, "SENDER|MESSAGE\nAna|hello\nBen|hi"},
    };
    for (const auto& c : cases) {
        const Scene s = scene(window(c.groups, {}, c.description));
        EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input), c.expected) << c.description.value_or("-");
    }
    // A self label inside a dialog is never seen.
    const Scene dialog = scene(window({ana, ben}, {AXNode("AXDialog").children({AXNode("AXButton").description("User: Ben")})}));
    EXPECT_EQ(reader.extractContext(dialog.root, dialog.focused, dialog.input), "SENDER|MESSAGE\nAna|hello\nBen|hi");
    // The first label has an empty name and must not end the search; the second one supplies
    // "Ben". The composer has no description here, so the label is the sole clue.
    const Scene label = scene(window({ana, ben}, {AXNode("AXButton").description("User: "), AXNode("AXButton").description("User: Ben")}));
    EXPECT_EQ(reader.extractContext(label.root, label.focused, label.input), "SENDER|MESSAGE\nAna|hello\n[USER]|hi");
}

TEST(SlackDetection, ConversationKindFromRowsOrTheHeader) {
    // The height is a parameter because it decides whether the button counts: the window starts at
    // 0, so 140 falls within the header band and 151 just outside it.
    const auto members = [](const std::string& title, double y) { return AXNode("AXButton").title(title).frame(900, y, 80, 20); };
    struct Case {
        const char* name;
        std::vector<AXNode> sidebar;
        std::string description;
        std::vector<AXNode> header;
        bool expected;
    };
    // The sidebar row matching the composer's name is asked first, and the header's member count
    // is used when the rows give no clear answer. So a D row yields false despite "12 members"
    // above. For "Message Bob Smith" the row "Bob Smith" beats the shorter "Bob"; two rows named
    // "Bob" with different kinds cancel out, and "3 Mitglieder" settles it.
    const Case cases[] = {
        {"a direct message row", {row("D01ABC2DEF", {"Bob"}), row("C0123ABCDE", {"general"})}, "Message Bob", {members("12 members", 10)}, false},
        {"a channel row", {row("C0123ABCDE", {"Bob"})}, "Message Bob", {}, true},
        {"the longest name wins", {row("C0123ABCDE", {"Bob"}), row("D01ABC2DEF", {"Bob Smith"})}, "Message Bob Smith", {}, false},
        {"rows that disagree leave it to the header", {row("C0123ABCDE", {"Bob"}), row("D01ABC2DEF", {"Bob"})}, "Message Bob",
         {members("3 Mitglieder", 10)}, true},
        {"a header member count", {}, "Message design", {members("2.3K members", 140)}, true},
        {"one member", {}, "Message design", {members("1 member", 10)}, false},
        {"a member button below the header band", {}, "Message design", {members("12 members", 151)}, false},
    };
    for (const auto& c : cases) {
        const Scene s = scene(window({}, c.sidebar, c.description, c.header));
        EXPECT_EQ(reader.isGroupChat(s.root, s.focused, s.input), c.expected) << c.name;
    }
}

TEST(SlackWeb, ChosenByHostOnly) {
    EXPECT_TRUE(webReader.matchesHost("app.slack.com"));
    EXPECT_TRUE(webReader.matchesHost("edu.app.slack.com"));
    EXPECT_FALSE(webReader.matchesHost("slack.com"));
    EXPECT_FALSE(webReader.matchesBrowserTitle("general - acme - app slack"));
    // The host alone selects the web reader, under an ordinary browser's bundle identifier. The
    // next check passes a title and no host, and must not reach it; the last shows the desktop app
    // being found by bundle identifier alone.
    EXPECT_EQ(AppContextRegistry::provider(std::string("com.google.Chrome"), std::nullopt, std::string("app.slack.com"), std::nullopt), &webReader);
    EXPECT_NE(AppContextRegistry::provider(std::string("com.google.Chrome"), std::nullopt, std::nullopt, std::string("Slack | general | app")),
              &webReader);
    EXPECT_EQ(AppContextRegistry::provider(std::string("com.tinyspeck.slackmacgap"), std::nullopt, std::nullopt, std::nullopt), &reader);
}

TEST(SlackWeb, HeaderSigilWithinAHundredAndFiftyPointsOfThePage) {
    // The toolbar takes the top 60 points, so the page starts at 60 and not at the window's edge.
    // This offset is what shows whether the header band is measured from the page or from the
    // window.
    const auto page = [](std::vector<AXNode> header) {
        std::vector<AXNode> kids = std::move(header);
        kids.push_back(composer());
        return AXNode("AXWindow").frame(0, 0, 1200, 800).children({
            AXNode("AXToolbar").frame(0, 0, 1200, 60),
            AXNode("AXWebArea").url("https://app.slack.com/client/T1/C1").frame(0, 60, 1200, 740).children(kids),
        });
    };
    struct Case {
        const char* name;
        AXNode button;
        bool expected;
    };
    // The limit is inclusive and counted from the page's top: 60 + 150 = 210 is accepted, 211 is
    // not. The "#" may stand in a title or a description, and need not come first, but it has to
    // be on a button or pop-up button that is not nested in another button.
    const Case cases[] = {
        {"at 150 points", AXNode("AXButton").title("#general").frame(300, 210, 100, 20), true},
        {"at 151 points", AXNode("AXButton").title("#general").frame(300, 211, 100, 20), false},
        {"a pop-up button's description", AXNode("AXPopUpButton").description("Channel #design").frame(300, 80, 100, 20), true},
        {"a static text", AXNode("AXStaticText").value("#general").frame(300, 80, 100, 20), false},
        {"inside another button", AXNode("AXButton").title("Channel").frame(300, 80, 100, 20).children({AXNode("AXButton").title("#general")}),
         false},
    };
    for (const auto& c : cases) {
        const Scene s = scene(page({c.button}));
        EXPECT_EQ(webReader.isGroupChat(s.root, s.focused, s.input), c.expected) << c.name;
    }
    // A tied row decides without the header.
    const Scene tied = scene(AXNode("AXWindow").frame(0, 0, 1200, 800).children({
        AXNode("AXWebArea").frame(0, 60, 1200, 740).children({
            row("D01ABC2DEF", {"Bob"}), AXNode("AXButton").title("#general").frame(300, 80, 100, 20), composer("Message Bob")})}));
    // The D row matches "Bob" and answers false, although the "#general" button sits only 20
    // points below the page's top and would have meant a channel by itself.
    EXPECT_EQ(webReader.isGroupChat(tied.root, tied.focused, tied.input), false);
    // The web area's top is preferred, then the window's own top when there is no web area (25),
    // and 0 when no frame is known.
    EXPECT_EQ(SlackWebContextProvider::pageTop(tied.root), 60);
    EXPECT_EQ(SlackWebContextProvider::pageTop(element(AXNode("AXWindow").frame(0, 25, 10, 10))), 25);
    EXPECT_EQ(SlackWebContextProvider::pageTop(element(AXNode("AXWindow"))), 0);
}

TEST(SlackLogs, GatedLinesWriteNothingInProductionTheWebAnswerAlways) {
    platform::testkit::ScopedLogCapture logs;
    platform::Log::setDevelopmentEnvironment(false);
    const Scene s = scene(window({group(80, {author("Ana", 80), timeLink("10:02", 80), body("hello", 80)})}, {}, "Message design"));
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input), "SENDER|MESSAGE\nAna|hello");
    // Called for their logging alone; the answers are checked in other tests. One call to the web
    // reader must leave exactly one record, so a second call here would change the expected count.
    reader.isGroupChat(s.root, s.focused, s.input);
    webReader.isGroupChat(s.root, s.focused, s.input);
    std::vector<std::string> categories;
    for (const auto& record : logs.sink().records()) categories.push_back(record.category);
    // Records are counted by exact category, so lines from other parts of the program do not
    // disturb the result. Both desktop calls have run by now, and neither may have written
    // anything.
    EXPECT_EQ(std::count(categories.begin(), categories.end(), "slack-ctx"), 0);
    EXPECT_EQ(std::count(categories.begin(), categories.end(), "slackweb-ctx"), 1);
}

}  // namespace slacktest

}  // namespace slack_reader_tests
