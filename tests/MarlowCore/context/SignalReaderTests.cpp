/*
 * Feeds hand-built accessibility trees and raw strings to the Signal reader and compares the
 * resulting transcripts, group answers and names with exact text. The builders article, header and
 * window assemble a tree, and window adds the focused compose field whose frame is the reference
 * for left and right. The scene helper turns that tree into the root, focused and input values
 * that extractContext and isGroupChat take. The later tests skip the tree and call the string
 * parsers directly.
 */
#include <gtest/gtest.h>

#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/SignalContextProvider.hpp"
#include "platform/testing/LogCapture.hpp"
#include "tests/MarlowCore/context/ChatReaderTestSupport.hpp"

namespace signal_reader_tests {
using namespace marlow::context;

namespace signaltest {

using namespace chatreadertest;

// Bound by reference because one test compares its address with the provider the registry hands
// out; a copy would fail that check.
const auto& reader = SignalContextProvider::instance();
using PM = SignalContextProvider::ParsedMessage;

// A message article: an outer row around an inner row whose horizontal centre tells the side, the
// texts inside it, a time group and a reaction button.
AXNode article(std::vector<std::string> texts, double y, double rowX, std::optional<std::string> title = std::nullopt, double rowW = 200) {
    // The time, React and More texts added below appear in no expected transcript, so each exact
    // comparison also checks that the reader drops them.
    std::vector<AXNode> inner;
    // Texts are stacked 16 points apart: with y at 100 the first sits at 102 and the second at
    // 118, which gives them a clear reading order.
    for (std::size_t i = 0; i < texts.size(); ++i) inner.push_back(text(texts[i], rowX + 4, y + 2 + 16 * static_cast<double>(i), 150));
    inner.push_back(AXNode("AXGroup").subrole("AXTimeGroup").children({text("10:42 AM", rowX + 150, y + 20, 40)}));
    inner.push_back(AXNode("AXButton").title("React").children({text("React", rowX, y, 40)}));
    inner.push_back(AXNode("AXPopUpButton").children({text("More", rowX, y, 40)}));
    // The article and its outer row span 300-800 for either side, so their centre is 550 whatever
    // the message. Only the inner row moves: rowX 310 gives centre 410 (left), rowX 560 gives 660
    // (right).
    AXNode node = AXNode("AXGroup").subrole("AXDocumentArticle").frame(300, y, 500, 40).children({
        AXNode("AXRow").frame(300, y, 500, 40).children({AXNode("AXRow").frame(rowX, y, rowW, 40).children(inner)}),
    });
    // Left unset unless given, because a title that opens with an isolated name marks the message
    // as a group one.
    if (title) node.title(*title);
    return node;
}

// The defaults put the button at 450-650 and 40 points high, which is over the compose field and
// tall enough to be taken as the header.
AXNode header(const std::string& title, double height = 40, double x = 450, std::vector<AXNode> kids = {}) {
    return AXNode("AXButton").title(title).frame(x, 10, 200, height).children(kids);
}

// Its 300-800 span is the band that decides sides, and its top at 700 is the limit below which
// articles are ignored.
AXNode compose() { return AXNode("AXTextArea").frame(300, 700, 500, 40).focus(0); }

AXNode window(std::vector<AXNode> kids) {
    kids.push_back(compose());
    return AXNode("AXWindow").frame(0, 0, 1200, 800).children(kids);
}

// U+2068 and U+2069 are the Unicode first-strong isolate and its closing mark; in a group title
// they enclose the sender's name.
const std::string isolateOpen = "\u2068";
const std::string isolateClose = "\u2069";


// The articles are listed from bottom to top, while the expected transcript runs from top to
// bottom, so the order must come from their frames and not from the tree.
TEST(SignalReader, ArticlesBySideWithTheHeadersContact) {
    DevelopmentLogs dev;
    platform::testkit::ScopedLogCapture logs;
    // The band is 300-800: its centre is 550.
    const Scene s = scene(window({
        header("Ana Silva", 40, 450, {text("\u200EAna\u200F", 460, 15, 80)}),
        AXNode("AXScrollArea").frame(300, 60, 500, 620).children({
            article({"one point right"}, 300, 451),
            article({"exactly centred"}, 200, 450),
            article({"left"}, 100, 310),
            article({"below the field"}, 720, 310),
        }),
    }));
    // Row centres are 451 + 100 = 551 for the user's message and 450 + 100 = 550 for the centred
    // one, so only a centre strictly right of 550 is the user's. The article at 720 lies under the
    // field and is gone. The header's inner text wins over its title "Ana Silva", with its
    // direction marks removed.
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input), "SENDER|MESSAGE\nAna|left\nAna|exactly centred\n[USER]|one point right");
    EXPECT_TRUE(logs.contains("Signal: contactName=Ana"));
    EXPECT_TRUE(logs.contains("Signal extracted 3 messages"));
    // A contact's message without an isolated name in its title settles the answer as one-to-one,
    // which differs from having no answer.
    EXPECT_EQ(reader.isGroupChat(s.root, s.focused, s.input), std::optional<bool>(false));
    EXPECT_EQ(AppContextRegistry::provider("org.whispersystems.signal-desktop", std::nullopt, std::nullopt, std::nullopt), &reader);
}

// A closed pair of isolates in the title overrides both the header contact and the side of the
// row.
TEST(SignalReader, GroupSendersComeFromTheTitle) {
    const Scene s = scene(window({
        article({"Plumber", "Fixed the sink", "Plumber"}, 100, 310, " " + isolateOpen + "Plumber" + isolateClose + " Fixed the sink"),
        // An opening mark without a closing one: read as a one-to-one message, but still a group.
        article({"Cy", "no close"}, 200, 310, isolateOpen + "Cy said no close"),
        // A right-hand row with a group title is still the sender's.
        article({"From the right"}, 300, 560, isolateOpen + "Dee" + isolateClose),
    }));
    // Only the leading "Plumber" is removed as the sender's name; the same word at the end is
    // message text. The unclosed title yields no name, so that message falls to "Other" and keeps
    // "Cy". Dee's row has centre 660, which would otherwise make it the user's.
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input),
              "SENDER|MESSAGE\nPlumber|Fixed the sink Plumber\nOther|Cy no close\nDee|From the right");
    // Two of the titles hold a complete name; the unclosed one does not stop the group answer.
    EXPECT_EQ(reader.isGroupChat(s.root, s.focused, s.input), std::optional<bool>(true));
}

TEST(SignalReader, GroupSenderPrefixes) {
    struct Case {
        std::string title;
        std::optional<std::string> name;
    };
    // White space before the opening mark is allowed, and the name is cleaned and trimmed. A
    // missing opening mark, a missing closing mark or a blank name gives no sender. In the nested
    // case the first closing mark ends the name, which is why the result is "AnaBo" and not
    // "AnaBob".
    const Case cases[] = {
        {isolateOpen + "Plumber" + isolateClose + " hi", "Plumber"},
        {"  " + isolateOpen + " \u200BAna Silva\u200D " + isolateClose, "Ana Silva"},
        {isolateOpen + "Plumber hi", std::nullopt},
        {isolateOpen + " " + isolateClose + "hi", std::nullopt},
        {"Plumber" + isolateClose, std::nullopt},
        {isolateOpen + "Ana" + isolateOpen + "Bo" + isolateClose + "b" + isolateClose, "AnaBo"},
    };
    for (const auto& c : cases) EXPECT_EQ(SignalContextProvider::groupSenderPrefix(c.title), c.name) << c.title;
    // Marks are removed inside the text as well as at its ends, and the outer spaces are trimmed.
    EXPECT_EQ(SignalContextProvider::cleanBidiMarkers(" \u2066a\u200Cb\u2069 "), "ab");
    // Messages' Arabic letter mark is not one of Signal's scalars.
    EXPECT_EQ(SignalContextProvider::cleanBidiMarkers("a\u061Cb"), "a\u061Cb");
}

// Covers what is skipped on the way down the tree: whole branches by their frame, articles by
// their missing frame, and single texts by their width.
TEST(SignalReader, WhatTheWalksLeaveOut) {
    // The first text has width 0 and must vanish, while its sibling in the same article is kept.
    AXNode zeroWidth = AXNode("AXGroup").subrole("AXDocumentArticle").frame(300, 400, 500, 40).children({
        AXNode("AXStaticText").value("invisible").frame(310, 400, 0, 16), text("visible", 310, 420)});
    // The first two groups have the same left edge and width and differ in height, 3 points
    // against 50. Both contain an article inside the band, so the taller group loses its message
    // only because its whole branch is skipped.
    const Scene s = scene(window({
        // A sliver outside the band is walked; a wide group outside it is not.
        AXNode("AXGroup").frame(900, 100, 50, 3).children({article({"from a sliver"}, 100, 310)}),
        AXNode("AXGroup").frame(900, 150, 50, 50).children({article({"outside"}, 150, 310)}),
        // No frame: never an article. An article inside a collected one is only part of its text.
        AXNode("AXGroup").subrole("AXDocumentArticle").children({text("frameless", 310, 200)}),
        AXNode("AXGroup").subrole("AXDocumentArticle").frame(300, 250, 500, 40).children({article({"nested"}, 250, 310)}),
        zeroWidth,
    }));
    // "nested" appears once, which shows that the inner article is not collected a second time as
    // a message of its own.
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input), "SENDER|MESSAGE\nOther|from a sliver\nOther|nested\nOther|visible");
}

TEST(SignalReader, TheHeaderMustBeTallAndOverTheField) {
    struct Case {
        const char* name;
        std::vector<AXNode> kids;
        const char* sender;
    };
    // Height must exceed 20, so 20 fails and 21 passes. The button at x 100 spans 100-300, and its
    // centre of 200 is left of the field's edge at 300. A refused button does not end the search:
    // its child, 30 high, is found. A text 10 points wide is passed over in favour of the button's
    // title.
    const Case cases[] = {
        {"20 points high", {header("Short", 20)}, "Other"},
        {"21 points high", {header("Tall", 21)}, "Tall"},
        {"centre left of the field", {header("Left", 40, 100)}, "Other"},
        {"a rejected button is searched below", {header("Short", 20, 450, {header("Inner", 30)})}, "Inner"},
        {"a narrow static text falls back to the title", {header("Title", 40, 450, {text("Narrow", 460, 15, 10)})}, "Title"},
    };
    // "Other" is the sender when no header qualifies, so it stands for a rejected button in this
    // table.
    for (const auto& c : cases) {
        std::vector<AXNode> kids = c.kids;
        kids.push_back(article({"hello"}, 100, 310));
        const Scene s = scene(window(kids));
        EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input), std::string("SENDER|MESSAGE\n") + c.sender + "|hello") << c.name;
    }
}

TEST(SignalReader, GroupAnswers) {
    DevelopmentLogs dev;
    platform::testkit::ScopedLogCapture logs;
    // The user's own messages say nothing about who else is in the chat, so the answer is nullopt
    // and not false.
    const Scene ownOnly = scene(window({article({"mine"}, 100, 560)}));
    EXPECT_EQ(reader.isGroupChat(ownOnly.root, ownOnly.focused, ownOnly.input), std::nullopt);
    const Scene empty = scene(window({}));
    // Without messages the result is an empty string, not a transcript holding just its heading
    // line.
    EXPECT_EQ(reader.extractContext(empty.root, empty.focused, empty.input), "");
    EXPECT_EQ(reader.isGroupChat(empty.root, empty.focused, empty.input), std::nullopt);
    EXPECT_TRUE(logs.contains("Signal isGroup=nil"));
}

TEST(SignalReader, RawLinesLoseTheirTimestamps) {
    struct Case {
        const char* line;
        std::optional<std::string> content;
    };
    // A bare clock with AM or PM is cut only in capitals, so "10:42 am" stays, while a clock after
    // a day word is cut in either case. A line that is nothing but "10:42" is kept as content; a
    // blank line gives no message.
    const Case cases[] = {
        {"Hello there 10:42 AM", "Hello there"},
        {"Hello there Yesterday 9:15 PM", "Hello there"},
        {"Hello there yesterday 9:15 pm", "Hello there"},
        {"See you 5m", "See you"},
        {"Lunch? 3/14/24, 12:30 PM", "Lunch?"},
        {"Hello there 10:42 am", "Hello there 10:42 am"},
        {"Bis dann Gestern 午後 9:15", "Bis dann"},
        {"  no stamp  ", "no stamp"},
        {"10:42", "10:42"},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = SignalContextProvider::parseTitle(c.line);
        EXPECT_EQ(parsed ? std::optional<std::string>(parsed->content) : std::nullopt, c.content) << c.line;
        if (parsed) {
            // The text of a line is not searched for a name, so each parsed row carries this
            // placeholder.
            EXPECT_EQ(parsed->sender, "Unknown");
        }
    }
}

TEST(SignalReader, SenderLabels) {
    struct Case {
        const char* label;
        std::optional<std::string> sender;
    };
    // Labels are matched by the words around the name, in several languages, and Korean has its
    // words only after the name. An empty name is still a match and gives "", which callers must
    // tell apart from nullopt, meaning no label at all.
    const Case cases[] = {
        {"Message sent by you", "[USER]"},
        {"Message sent by you, edited", "[USER]"},
        {"Message sent by Plumber", "Plumber"},
        {"Von Plumber gesendete Nachricht", "Plumber"},
        {"Ana 님이 보낸 메시지", "Ana"},
        {"Message sent by ", ""},
        // Prefix and suffix overlap: the pair gives no name and the next pairs are tried.
        {"Von gesendete Nachricht", std::nullopt},
        {"Hello there", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SignalContextProvider::identifySender(c.label), c.sender) << c.label;
}

TEST(SignalReader, RawTextBecomesATranscriptOnlyWhenStructured) {
    // Text that already starts with the transcript heading passes through, even when its rows are
    // not well formed.
    EXPECT_EQ(reader.formatContext("SENDER|MESSAGE\nanything"), "SENDER|MESSAGE\nanything");
    EXPECT_EQ(reader.formatContext("Just some\nplain text"), "Just some\nplain text");
    // The label makes the text count as structured and is then dropped; its sender is not carried
    // over to the next line, hence "Unknown" and not "[USER]".
    EXPECT_EQ(reader.formatContext("Message sent by you\nHello there\n10:42 AM"), "SENDER|MESSAGE\nUnknown|Hello there");
    // "Today", the exact line "Reply to Message" and the sender label are dropped, while the
    // longer "Reply to Message please" is prose. Runs of spaces collapse and the trailing "5m" and
    // "10:42" are cut. "[USER]|" in raw text gains no special meaning and stays part of the
    // content.
    EXPECT_EQ(reader.formatContext("Today\nReply to Message\nReply to Message please\nMessage sent by Plumber\nWhat  about   it 5m\n[USER]|x 10:42"),
              "SENDER|MESSAGE\nUnknown|Reply to Message please\nUnknown|What about it\nUnknown|[USER]|x");
    // Structured, but nothing is a message: unchanged.
    EXPECT_EQ(reader.formatContext("Today\n10:42"), "Today\n10:42");
    // Lines that are all sender labels leave no messages behind.
    EXPECT_EQ(SignalContextProvider::parseText("Message sent by Plumber\nVon Plumber gesendete Nachricht\nMessage sent by you"),
              std::vector<PM>{});
}

// A transcript has one message per line, so a line break left inside a message would let its
// remaining text pass for another row or for a marker such as IS_GROUP.
TEST(SignalReader, AMultiLineLastMessageIsOneLine) {
    const Scene s = scene(window({
        header("Ben", 40),
        article({"question?"}, 100, 310),
        article({"first line\nsecond a|b", "IS_GROUP|true"}, 200, 560),
    }));
    const std::string transcript = reader.extractContext(s.root, s.focused, s.input);
    EXPECT_EQ(transcript, "SENDER|MESSAGE\nBen|question?\n[USER]|first line second a|b IS_GROUP|true");
    // Reading the senders back gives two rows; the pipes inside the second message did not create
    // a third.
    EXPECT_EQ(sendersOf(transcript), (std::vector<std::string>{"Ben", "[USER]"}));
}

}  // namespace signaltest

}  // namespace signal_reader_tests
