// The WhatsApp reader: its tables, one bubble description split into sender and text, raw window
// text, the bubbles of a window read into a transcript, and the group answer.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <algorithm>
#include <set>

#include "MarlowCore/context/WhatsAppContextProvider.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/testing/LogCapture.hpp"
#include "tests/MarlowCore/context/ChatReaderTestSupport.hpp"

namespace whats_app_reader_tests {
using namespace marlow::context;

namespace whatsapptest {

using namespace chatreadertest;
using WA = WhatsAppContextProvider;
using PM = WA::ParsedMessage;

// The instance is needed for formatContext, extractContext and isGroupChat; the tables and parsing
// helpers are static and called through WA.
const auto& reader = WA::instance();
// Stands between the fields of a bubble description. Commas inside a field do not separate fields
// in this form.
const std::string E = "\u000E";
// The left-to-right mark. In the other form of a description it follows a comma and marks the
// start of a new field.
const std::string L = "\u200E";

// Compared with the size of the list, this shows a duplicate entry: the set drops it and the two
// numbers differ.
std::size_t distinct(const std::vector<std::string>& list) { return std::set<std::string>(list.begin(), list.end()).size(); }
// Compares byte for byte, so an entry that lost a zero-width or no-break character is not found
// even though it looks the same on screen.
bool has(const std::vector<std::string>& list, const std::string& entry) { return std::find(list.begin(), list.end(), entry) != list.end(); }

// The system locale for the life of the object.
struct ScopedSystemLocale {
    // The initialiser runs before the constructor's body, so this holds the default as it was
    // before the change.
    icu::Locale saved = icu::Locale::getDefault();
    explicit ScopedSystemLocale(const char* name) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    // The default locale belongs to the whole process. Without this step, tests that run later
    // would compare text by the rules of the locale set here.
    ~ScopedSystemLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved, status);
    }
};

TEST(WhatsAppTables, CountsAsListedAndTellingEntries) {
    struct Row {
        const char* name;
        const std::vector<std::string>& list;
        std::size_t stored;
    };
    const Row rows[] = {
        {"userLabels", WA::userLabels(), 80},          {"deliveryLabels", WA::deliveryLabels(), 39},
        {"editedLabels", WA::editedLabels(), 31},      {"trailingStatusLabels", WA::trailingStatusLabels(), 70},
        {"mediaTypeWords", WA::mediaTypeWords(), 181}, {"membersLabels", WA::membersLabels(), 29},
        {"replyingToLabels", WA::replyingToLabels(), 34}, {"quotedMessageLabels", WA::quotedMessageLabels(), 31},
    };
    // Checking both numbers keeps an entry from being added twice or lost unnoticed. Changing a
    // table means changing its count above.
    for (const auto& row : rows) {
        EXPECT_EQ(row.list.size(), row.stored) << row.name;
        EXPECT_EQ(distinct(row.list), row.stored) << row.name;
    }
    EXPECT_EQ(WA::messageFromPatterns().size(), 40u);
    EXPECT_EQ(WA::receivedFromPatterns().size(), 41u);
    EXPECT_EQ(WA::sentToPatterns().size(), 40u);
    EXPECT_EQ(WA::bidiMarks().size(), 8u);
    // Unicode has U+000E as a control character and not as a direction mark, yet the set has to
    // hold it because bubble descriptions use it between fields.
    EXPECT_TRUE(WA::bidiMarks().contains(0x000E));
    EXPECT_TRUE(WA::bidiMarks().contains(0x061C));

    // Invisible characters inside entries, and no-break spaces around colons.
    EXPECT_TRUE(has(WA::deliveryLabels(), "\u0631\u0633\u0627\u0646\u062F\u0647\u200C\u0634\u062F\u0647"));
    EXPECT_TRUE(has(WA::membersLabels(), "\u010Clenov\u00E9:\u00A0"));
    EXPECT_TRUE(has(WA::membersLabels(), "Membres\u00A0:"));
    EXPECT_TRUE(has(WA::membersLabels(), "\u6210\u5458\uFF1A"));
    // Both halves have to match exactly, including the space next to the name. An empty half means
    // that the name stands at that end of the text.
    const auto hasPair = [](const WA::Patterns& list, std::string prefix, std::string suffix) {
        return std::find(list.begin(), list.end(), std::pair{prefix, suffix}) != list.end();
    };
    EXPECT_TRUE(hasPair(WA::sentToPatterns(), "\u0627\u0631\u0633\u0627\u0644\u200C\u0634\u062F\u0647 \u0628\u0647 ", ""));
    EXPECT_TRUE(hasPair(WA::receivedFromPatterns(), "", " \u0938\u0947 \u092A\u094D\u200D\u0930\u093E\u092A\u094D\u0924"));
    EXPECT_TRUE(hasPair(WA::messageFromPatterns(), "\u4F86\u81EA", "\u5605\u8A0A\u606F"));
    EXPECT_TRUE(hasPair(WA::sentToPatterns(), "\u0E2A\u0E48\u0E07\u0E44\u0E1B\u0E22\u0E31\u0E07 ", " \u0E41\u0E25\u0E49\u0E27"));
    // Checks the position as well as the pair, so inserting an entry before index 30 fails here
    // even when the count is adjusted.
    EXPECT_EQ(WA::receivedFromPatterns()[30], (std::pair<std::string, std::string>{"\u4F86\u81EA", ""}));
    EXPECT_EQ(WA::messageFromPatterns().back(), (std::pair<std::string, std::string>{"", "\u50B3\u4F86\u8A0A\u606F"}));

    // The media words longest first, equal lengths in listed order.
    std::vector<std::size_t> lengths;
    // The backslashes are regex escapes and not part of the words; counting them would make an
    // escaped word look longer than it is. A word that held an unescaped "|" would split in two
    // and break the count of 181.
    for (auto word : platform::Text::components(WA::mediaTypeAlternation(), "|")) {
        lengths.push_back(platform::Text::graphemeCount(platform::Text::replacingOccurrences(word, "\\", "")));
    }
    EXPECT_EQ(lengths.size(), 181u);
    // Reads the lengths from the back, so "sorted" here means that no word is longer than the one
    // before it.
    EXPECT_TRUE(std::is_sorted(lengths.rbegin(), lengths.rend()));
    const std::string& alternation = WA::mediaTypeAlternation();
    // In a backtracking regex the first branch that matches wins. With "Video" ahead of
    // "Videoclip", the shorter word would match and leave "clip" behind.
    EXPECT_LT(alternation.find("Videoclip"), alternation.find("|Video|"));
    // Both words have five characters, so their order comes from the table.
    EXPECT_LT(alternation.find("|Photo|"), alternation.find("|Video|"));
    EXPECT_TRUE(WA::mediaTypes().containsMatch("Contact card"));
    EXPECT_TRUE(WA::mediaTypes().containsMatch("Photos of the trip"));
    // The expression has to match at the start of the text, so a media word later in a sentence
    // does not turn a message into a media label.
    EXPECT_FALSE(WA::mediaTypes().containsMatch("A Photo"));
    for (const auto* regex : {&WA::partialTimestamp(), &WA::clockTime(), &WA::bareClockTime(), &WA::timestampFiller(),
                              &WA::dateFragmentLettersFirst(), &WA::dateFragmentDigitsFirst()})
        EXPECT_FALSE(regex->pattern().empty());
}

// A time may carry a short addition, such as "PM", "Uhr" or "and 5", or a day-part marker directly
// before the digits. Longer words after it, or words such as "at" before it, make it ordinary
// text.
TEST(WhatsAppDescriptions, TimestampsAndDateFragments) {
    for (const char* yes : {"10:32", "9.41", "10:32 PM", "22:05 Uhr", "10:32 a.m.", "\u5348\u5F8C3:15", "10:32 and 5", " 10:32 "})
        EXPECT_TRUE(WA::fieldIsTimestamp(yes)) << yes;
    for (const char* no : {"10:325", "10:32:45", "at 10:32 tomorrow", "10:32 in the very long afternoon", "hello", ""})
        EXPECT_FALSE(WA::fieldIsTimestamp(no)) << no;
    // A date fragment is letters and digits run together, with full stops allowed. "5 Mar" fails
    // for its space, "12:00" for having no letters and "Mar" for having no digits.
    for (const char* yes : {"Mar5", "5.Mar.", "12Okt", " Mar5 "}) EXPECT_TRUE(WA::fieldIsDateFragment(yes)) << yes;
    for (const char* no : {"5 Mar", "12:00", "Mar", "September123"}) EXPECT_FALSE(WA::fieldIsDateFragment(no)) << no;
    EXPECT_TRUE(WA::lineHasTimestampField("Message from Alice, Hello, 10:32"));
    // A time in the opening field does not count, because that place belongs to the label or the
    // text.
    EXPECT_FALSE(WA::lineHasTimestampField("10:32, Hello"));
}

// matchesLocale trims the name between prefix and suffix. In the overlap case below, prefix and
// suffix have three characters each but the text has five, so they would share one and the pattern
// is refused.
TEST(WhatsAppDescriptions, LocalizedMatchesAndNames) {
    EXPECT_EQ(WA::matchesLocale("Message from  Alice ", WA::messageFromPatterns()), "Alice");
    EXPECT_EQ(WA::matchesLocale("\u4F86\u81EAAlice\u5605\u8A0A\u606F", WA::messageFromPatterns()), "Alice");
    EXPECT_EQ(WA::matchesLocale("Alice\u53D1\u6765\u7684\u6D88\u606F", WA::messageFromPatterns()), "Alice");
    // An empty string means that the pattern matched without a name, while nullopt means that no
    // pattern matched. A caller has to keep the two apart.
    EXPECT_EQ(WA::matchesLocale("Message from ", WA::messageFromPatterns()), "");
    EXPECT_EQ(WA::matchesLocale("A message from Alice", WA::messageFromPatterns()), std::nullopt);
    // Prefix and suffix may not overlap.
    EXPECT_EQ(WA::matchesLocale("\u4F86\u81EA\u5605\u8A0A\u606F", WA::Patterns{{"\u4F86\u81EA\u5605", "\u5605\u8A0A\u606F"}}), std::nullopt);
    // Labels are taken off the end one after another: first "Edited", then "Delivered". A text
    // that is nothing but a label stays, as the next line shows.
    EXPECT_EQ(WA::stripTrailingStatusLabels("Bob, Delivered, Edited"), "Bob");
    EXPECT_EQ(WA::stripTrailingStatusLabels("Delivered"), "Delivered");
    EXPECT_EQ(WA::matchReceivedName("Received from Bob., Delivered"), "Bob");
    // Unlike matchesLocale, an empty name gives nullopt here, so a label without a name cannot
    // become a sender.
    EXPECT_EQ(WA::matchReceivedName("Received from , Delivered"), std::nullopt);
    EXPECT_EQ(WA::extractNameFromField(" Sent by Bob Smith. "), "Bob Smith");
    EXPECT_EQ(WA::extractNameFromField("Read by"), std::nullopt);
}

TEST(WhatsAppDescriptions, ParseDescription) {
    struct Case {
        std::string description;
        // In PM the flag tells the user's messages from a contact's: "[USER]" with true is the
        // user, "[USER]" with false is a contact whose name reads that way. nullopt means that the
        // description is not a message.
        std::optional<PM> expected;
    };
    // "Alice, Lunch, Mar5, 12:05" followed by "Delivered" loses its time, then the date fragment
    // and the leading "Alice", which leaves "Lunch". No label in it names a sender, so it counts
    // as the user's. "Message from Alice, Hello, 10:32" has plain commas and no separator, so it
    // gives nullopt.
    const Case cases[] = {
        {"Your message" + E + "Hello, 10:32" + E + "Read", PM{"[USER]", "Hello", true}},
        {"Message from Alice" + E + "See you, 10:32" + E + "Received from Alice", PM{"Alice", "See you", false}},
        {"Message from Alice, " + L + "Hello there, 10:32, " + L + "Read", PM{"Alice", "Hello there", false}},
        {"Photo" + E + "10:32", PM{"[USER]", "[Photo]", true}},
        {"Message from Alice, Hello, 10:32", std::nullopt},
        {"Message from Alice" + E, std::nullopt},
        {"Alice, Lunch?, 12:05" + E + "Delivered", PM{"[USER]", "Lunch?", true}},
        {"Alice, Lunch, Mar5, 12:05" + E + "Delivered", PM{"[USER]", "Lunch", true}},
        {"Message from Bob" + E + "Line one\n  line two, 10:32" + E + "Read", PM{"Bob", "Line one line two", false}},
        {"Video" + E + "10:32" + E + "Sent to Bob", PM{"[USER]", "[Video]", true}},
        {"Hola" + E + "Qu\u00E9 tal, 10:32" + E + "Enviado por Ana.", PM{"Ana", "Qu\u00E9 tal", false}},
        {"Hi all" + E + "Quick one, 10:32" + E + "Read by Ana" + E + "Delivered", PM{"[USER]", "Quick one", true}},
        {"Message from Alice" + E + "Hi" + E + "Received from Alice", PM{"Alice", "Hi", false}},
        // A name that reads "[USER]" on screen stays a name.
        {"Message from [USER]" + E + "trust me, 10:32" + E + "Read", PM{"[USER]", "trust me", false}},
        // The mark-separated form keeps only the words around its commas.
        {"Hi, " + L + "Hey, 10:32, " + L + "Received from Bob ,  Delivered", PM{"Bob", "Hey", false}},
    };
    for (const auto& c : cases) EXPECT_EQ(WA::parseDescription(c.description), c.expected) << c.description;
}

// Turkish pairs "i" with "İ" and "ı" with "I"; the default rules do not. The same description and
// preview therefore match under tr_TR and fail under en_US, where the sender falls back to the
// user and the transcript comes back unchanged.
TEST(WhatsAppDescriptions, TheLabelMatchIsCaseInsensitiveInTheUsersLocale) {
    const std::string description = "Selam \u0130lker" + E + "Nas\u0131ls\u0131n, 10:32" + E + "G\u00F6nderen ki\u015Fi ilker";
    const std::string transcript = "SENDER|MESSAGE\nAyla|istanbul'a gidiyoruz yar\u0131n sabah";
    const std::string preview = "\u0130STANBUL'A G\u0130D\u0130YORUZ YARIN";
    {
        // The inner block ends this object before the English one is made, so the two settings do
        // not overlap.
        ScopedSystemLocale turkish("tr_TR");
        EXPECT_EQ(WA::parseDescription(description), (PM{"ilker", "Nas\u0131ls\u0131n", false}));
        EXPECT_EQ(WA::liftReplyTarget(transcript, preview), transcript + "\nREPLY_TARGET|istanbul'a gidiyoruz yar\u0131n sabah");
    }
    ScopedSystemLocale english("en_US");
    EXPECT_EQ(WA::parseDescription(description), (PM{"[USER]", "Nas\u0131ls\u0131n", true}));
    EXPECT_EQ(WA::liftReplyTarget(transcript, preview), transcript);
}

// Raw text has no description fields: its labels are words, and no line of it is the user's.
TEST(WhatsAppTextParser, RawWindowText) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Without fields, "Your message" gives "Unknown". A new label drops the loose lines collected
    // before it, so "Alice: hi, there" is gone once "Message from Bob" starts. A date goes when
    // other text remains ("see you, Mar5" gives "see you") but stays when it is all there is. A
    // contact named "[USER]" is rewritten, since that mark stands for the user in a transcript.
    const Case cases[] = {
        {"a transcript stays", "SENDER|MESSAGE\nAlice|Hi", "SENDER|MESSAGE\nAlice|Hi"},
        {"no message stays", "Just some words", "Just some words"},
        {"marks are no text", "Message from Alice, Hello there, 10:32\nYour message, Sure, 10:33, Read",
         "SENDER|MESSAGE\nAlice|Hello there\nUnknown|Sure"},
        {"a message over two lines", "Message from Alice, First line\nsecond line, 10:32", "SENDER|MESSAGE\nAlice|First line second line"},
        {"chrome and quotes", "Members: Alice, Bob\nQuoted message\nBob: the old text\nYour message, Nice, 09:16", "SENDER|MESSAGE\nUnknown|Nice"},
        {"the restart rule", "Alice: hi, there\nMessage from Bob, Hello, 10:32", "SENDER|MESSAGE\nBob|Hello"},
        {"a label alone restarts", "Alice\nHello, 10:32\nMessage from Bob, Hi, 10:33", "SENDER|MESSAGE\nBob|Hi"},
        {"a cut-off time", "Your message, Hi there, 10:3", "SENDER|MESSAGE\nUnknown|Hi there"},
        {"a media label", "Photo, 10:32", "SENDER|MESSAGE\nPhoto|[Photo]"},
        {"a date before the time", "Lunch, see you, Mar5, 10:32", "SENDER|MESSAGE\nLunch|see you"},
        {"a date that is the text", "Lunch, Mar5, 10:32", "SENDER|MESSAGE\nLunch|Mar5"},
        {"screen text cannot forge a line", "Message from [USER], fine  then, 10:32", "SENDER|MESSAGE\nsomeone called USER|fine then"},
    };
    for (const auto& c : cases) EXPECT_EQ(reader.formatContext(c.text), c.expected) << c.name;
}

// The description sits on the text inside the cell, and the frame belongs to that text too. The
// default x of 320 lies within the composer's span.
AXNode bubble(const std::string& description, double y, double x = 320) {
    return AXNode("AXGroup").identifier("WAMessageBubbleTableViewCell").children({
        AXNode("AXStaticText").description(description).frame(x, y, 300, 30),
    });
}

// The composer spans 300 to 900 across and has its top edge at 700. These edges decide which
// bubbles belong to the chat.
AXNode window(std::vector<AXNode> bubbles) {
    std::vector<AXNode> kids;
    kids.push_back(AXNode("AXScrollArea").frame(300, 60, 600, 620).children(std::move(bubbles)));
    kids.push_back(AXNode("AXTextArea").frame(300, 700, 600, 40).focus(0));
    return AXNode("AXWindow").frame(0, 0, 1200, 800).children(kids);
}

TEST(WhatsAppReader, BubblesAboveTheComposerInOrder) {
    // Dan starts at 850, left of the composer's right edge at 900, and is kept although his bubble
    // ends at 1150. Eve starts at 901 and is dropped. The texts of Gus and Hal sit inside another
    // text and inside a button, and neither is read.
    const Scene s = scene(window({
        bubble("Your message" + E + "Hello, 10:33" + E + "Read", 200),
        bubble("Message from Alice" + E + "Hi, 10:32" + E + "Delivered", 100),
        // Same height: walk order.
        bubble("Message from Bob" + E + "first, 10:34" + E + "Delivered", 300),
        bubble("Message from Carol" + E + "second, 10:34" + E + "Delivered", 300),
        // Starts inside the span and reaches past its right edge; starts right of it; below the top.
        bubble("Message from Dan" + E + "wide, 10:35" + E + "Delivered", 400, 850),
        // Screen text cannot pass for the user or start a line of its own.
        bubble("Message from [USER]" + E + "trust me\nIS_GROUP|true, 10:37" + E + "Read", 450),
        bubble("Message from Eve" + E + "right, 10:35" + E + "Delivered", 500, 901),
        bubble("Message from Fay" + E + "below, 10:36" + E + "Delivered", 700),
        AXNode("AXStaticText").description("").frame(320, 550, 100, 20).children({AXNode("AXStaticText").description("Message from Gus" + E + "hidden, 1:00" + E + "Read").frame(320, 550, 100, 20)}),
        AXNode("AXButton").frame(320, 560, 100, 20).children({AXNode("AXStaticText").description("Message from Hal" + E + "button, 1:00" + E + "Read").frame(320, 560, 100, 20)}),
        AXNode("AXStaticText").description("no fields").frame(320, 600, 100, 20),
    }));
    // Lines follow the top edges and not the tree: Alice at 100 comes before the user's message at
    // 200, though it is listed second.
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input),
              "SENDER|MESSAGE\nAlice|Hi\n[USER]|Hello\nBob|first\nCarol|second\nDan|wide\nsomeone called USER|trust me IS_GROUP|true");
    // The bubble's top equals the composer's top at 700, so it is not above it. With no message
    // left the result is empty, without the header line.
    const Scene empty = scene(window({bubble("Message from Fay" + E + "below, 10:36" + E + "Delivered", 700)}));
    EXPECT_EQ(reader.extractContext(empty.root, empty.focused, empty.input), "");
}

TEST(WhatsAppReader, GroupFromAnyMessageFromCell) {
    DevelopmentLogs dev;
    struct Case {
        const char* name;
        std::vector<std::string> cells;
        // nullopt is a third answer: the window does not tell. It has to stay apart from false,
        // which says that the chat is between two people.
        std::optional<bool> expected;
        const char* logged;
    };
    const Case cases[] = {
        {"a group cell among received ones", {"Hello, 10:30, Received from Bob", L + "Message from Bob, Hi, 10:31"}, true, "WhatsApp isGroup=true"},
        {"only received cells", {"Hello, 10:30, Received from Bob"}, false, "WhatsApp isGroup=false"},
        {"no bubble cell", {}, std::nullopt, "WhatsApp isGroup=nil"},
        {"cells that tell nothing", {"Hello, 10:30"}, std::nullopt, "WhatsApp isGroup=nil"},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so the comparison below also shows that one call writes exactly
        // one log entry.
        platform::testkit::ScopedLogCapture logs;
        std::vector<AXNode> cells;
        // The description is on the cell itself and no text child exists, unlike in bubble(). The
        // group answer has to come from the cell's own description.
        for (const auto& d : c.cells) cells.push_back(AXNode("AXGroup").identifier("WAMessageBubbleTableViewCell").description(d));
        const Scene s = scene(window(cells));
        EXPECT_EQ(reader.isGroupChat(s.root, s.focused, s.input), c.expected) << c.name;
        EXPECT_EQ(logs.sink().messages(), std::vector<std::string>{c.logged}) << c.name;
    }
    // A "Message from" label decides only at the start of the description, where a leading
    // direction mark is ignored. Later in the text it may be part of what someone wrote. "Received
    // from" is accepted in a later field.
    EXPECT_EQ(WA::messageChatKind(L + "Message from Bob, Hi"), WA::ChatKind::group);
    EXPECT_EQ(WA::messageChatKind("Hi, Message from Bob"), WA::ChatKind::unknown);
    EXPECT_EQ(WA::messageChatKind("Hi, Received from Bob"), WA::ChatKind::oneToOne);
}

}  // namespace whatsapptest

}  // namespace whats_app_reader_tests
