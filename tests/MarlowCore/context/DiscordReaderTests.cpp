/*
 * Tests how a tree of Discord accessibility nodes becomes a transcript: a SENDER|MESSAGE header,
 * then one sender|message row per article. Small builders make the articles, account panel,
 * message field and window; scene() turns a window into the root, focused element and input that
 * extractContext takes. Some cases run that whole path, while others call one step directly, such
 * as splitting a title, cutting suffixes or inferring the user. Expected rows depend on the frames
 * as well as the texts, so a changed coordinate in a builder can change which articles count and
 * in what order.
 */
#include <gtest/gtest.h>

#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/DiscordContextProvider.hpp"
#include "MarlowCore/context/UserResolver.hpp"
#include "platform/testing/LogCapture.hpp"
#include "tests/MarlowCore/context/ChatReaderTestSupport.hpp"

namespace discord_reader_tests {
using namespace marlow::context;

namespace discordtest {

using namespace chatreadertest;

// Held by reference because the registry check below compares addresses, not just types.
const auto& reader = DiscordContextProvider::instance();

// A message article: its heading holds the sender button (the hint) and the time group; the
// message is its static text.
AXNode article(const std::string& title, const std::string& message, double y, std::optional<std::string> hint = std::nullopt,
               std::vector<AXNode> more = {}) {
    std::vector<AXNode> heading;
    if (hint) heading.push_back(AXNode("AXButton").title(*hint).frame(300, y, 60, 16));
    heading.push_back(AXNode("AXGroup").subrole("AXTimeGroup").children({text("Today at 10:42", 370, y)}));
    std::vector<AXNode> kids = {AXNode("AXHeading").frame(300, y, 400, 16).children(heading)};
    // An empty message adds no text node, so a test can supply the article's only content through
    // more.
    if (!message.empty()) kids.push_back(text(message, 300, y + 18, 400));
    for (auto& m : more) kids.push_back(std::move(m));
    return AXNode("AXGroup").subrole("AXDocumentArticle").title(title).frame(300, y, 500, 40).children(kids);
}

// The height applies to the name text alone. At 1 the name is too thin to be read, which is how a
// test switches this source of the user's name off.
AXNode accountPanel(const std::string& name, double height = 16) {
    return AXNode("AXGroup").subrole("AXLandmarkRegion").frame(0, 740, 240, 50).children({
        AXNode("AXGroup").children({AXNode("AXCheckBox").title("Mute")}),
        AXNode("AXStaticText").value(name).frame(10, 750, 100, height),
    });
}

// The field spans x 300 to 800 with its top at y 700. Articles must start above that line to be
// collected, and groups beside that span are skipped.
AXNode compose(const std::string& label = "Message #general") {
    return AXNode("AXTextArea").description(label).frame(300, 700, 500, 40).focus(0);
}

// The default title stands for a group; a direct chat needs one that starts with @.
AXNode window(std::vector<AXNode> kids, const std::string& title = "general | Server") {
    return AXNode("AXWindow").title(title).frame(0, 0, 1200, 800).children(kids);
}


// The articles are listed at y 300, 100 and 200 but come out from top to bottom. The sender ana
// equals the panel's name and becomes [USER], the hint Ben replaces the title's Ben Bot, and
// lowercase ben has no hint, so it keeps its own spelling.
TEST(DiscordReader, ArticlesWithTheAccountPanelsName) {
    DevelopmentLogs dev;
    platform::testkit::ScopedLogCapture logs;
    const Scene s = scene(window({
        accountPanel("ana"),
        AXNode("AXGroup").frame(280, 40, 600, 600).children({
            article("ben , later article , Today at 10:44", "later article", 300),
            article("ana , hello there , Today at 10:40", "hello there", 100, "ana"),
            article("Ben Bot , yo , Today at 10:41", "yo", 200, "Ben"),
        }),
        compose(),
    }));
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input), "SENDER|MESSAGE\n[USER]|hello there\nBen|yo\nben|later article");
    EXPECT_TRUE(logs.contains("Discord: userName=ana"));
    EXPECT_TRUE(logs.contains("Discord extracted 3 messages"));
    EXPECT_EQ(AppContextRegistry::provider("com.hnc.DiscordPTB", std::nullopt, std::nullopt, std::nullopt), &reader);
}

// The second article has no heading button. Its title's Ana Bot is looked up among the hints
// already given, and the first article mapped that name to Ana.
TEST(DiscordReader, HintsMapLaterArticlesOfTheSameDisplayName) {
    const Scene s = scene(window({
        article("Ana Bot , hi , 10:40", "hi", 100, "Ana"),
        article("Ana Bot , again , 10:41", "again", 150),
        article("Cy , plain , 10:42", "plain", 200, "Cy"),
        compose(),
    }));
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input), "SENDER|MESSAGE\nAna|hi\nAna|again\nCy|plain");
}

TEST(DiscordReader, WhatTheArticleWalkEntersAndCollects) {
    const Scene s = scene(window({
        // Only the labels of its own controls inside: not a message.
        article("Ana , Photo , 10:40", "", 100, std::nullopt,
                {AXNode("AXButton").title("Photo").frame(300, 120, 40, 16), AXNode("AXStaticText").value("Photo").frame(300, 120, 40, 16)}),
        // No children at all: collected.
        AXNode("AXGroup").subrole("AXDocumentArticle").title("Ben , bare article , 10:41").frame(300, 150, 500, 40),
        // The actions bar is never entered.
        AXNode("AXGroup").subrole("AXApplicationGroup").description("Message Actions").frame(300, 200, 500, 40).children({
            article("Cy , hidden , 10:42", "hidden", 200)}),
        // A sliver outside the band is still searched.
        AXNode("AXGroup").frame(900, 250, 50, 0).children({article("Dee , in a sliver , 10:43", "in a sliver", 250)}),
        // A normal group outside the band is not.
        AXNode("AXGroup").frame(900, 300, 50, 50).children({article("Eve , outside , 10:44", "outside", 300)}),
        // At the field's top edge: not above it.
        article("Fay , at the top edge , 10:45", "at the top edge", 700),
        // An empty title is no message.
        article("", "untitled", 350),
        compose(),
    }));
    // Ben's text can only come from the title, as that article has no children. Dee is found
    // because her group has zero height, while Eve's 50 by 50 group at the same x is passed over.
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input), "SENDER|MESSAGE\nBen|bare article\nDee|in a sliver");
}

TEST(DiscordReader, TimeGroupTextsAndLongButtonTitlesAreStrippedOnce) {
    struct Case {
        const char* content;
        std::vector<std::string> suffixes;
        const char* stripped;
    };
    // Each listed suffix is cut at most once, along with the space before it, so a doubled
    // (edited) keeps its first copy. The last case has e plus a combining accent in the content
    // and the single composed letter as suffix: they must match as equal text, and both code
    // points go.
    const Case cases[] = {
        {"see you (edited)", {"(edited)"}, "see you"},
        {"ok 10:42 (edited)", {"10:42", "(edited)"}, "ok"},
        {"ok (edited) (edited)", {"(edited)"}, "ok (edited)"},
        {"nothing to cut", {"(edited)"}, "nothing to cut"},
        {"caf\u0065\u0301", {"\u00E9"}, "caf"},
    };
    for (const auto& c : cases) EXPECT_EQ(DiscordContextProvider::strippingSuffixes(c.content, c.suffixes), c.stripped) << c.content;

    // The facts of one article: the heading button is the hint, the time group's texts and a long
    // button title are suffixes, a short button title is only a label.
    const auto facts = DiscordContextProvider::articleFacts(element(article("Ana , hi , 10:42", "hi there", 100, "Ana", {
        AXNode("AXGroup").children({AXNode("AXGroup").subrole("AXTimeGroup"), text("(edited)", 0, 0)}),
        AXNode("AXButton").title("Add Reaction"),
        AXNode("AXButton").title("Reply"),
    })));
    EXPECT_EQ(facts.senderHint, std::optional<std::string>("Ana"));
    EXPECT_TRUE(facts.hasTextContent);
    // The (edited) text is collected because it sits beside a time group. The heading's own time,
    // Today at 10:42, is not listed, and neither is the short title Reply.
    EXPECT_EQ(facts.strippableSuffixes, (std::vector<std::string>{"(edited)", "Add Reaction"}));
}

TEST(DiscordReader, TitlesSplitIntoSenderAndContent) {
    using PM = DiscordContextProvider::ParsedMessage;
    const std::string longTime = "posted on a very long day at 10:42 indeed!";  // 42 characters
    struct Case {
        std::string title;
        std::optional<PM> parsed;
    };
    // The first part is the sender, and the last is dropped only if it is a short text with a time
    // in it. So 10:30 inside the message survives, while later and the 42-character ending stay in
    // the content. Two parts, a time right after the sender or blank content give no message.
    // Spaces before the name and line breaks are kept at this stage.
    const Case cases[] = {
        {"ana , see you at 10:30 , Today at 10:42", PM{"ana", "see you at 10:30"}},
        {"ana , 10:42 , hi", std::nullopt},
        {"ana , hi", std::nullopt},
        {"ana , hi there , later", PM{"ana", "hi there , later"}},
        {"ana , hi , " + longTime, PM{"ana", "hi , " + longTime}},
        {" ana ,   , 10:42", std::nullopt},
        {" ana , a\nb , 10:42", PM{" ana", "a\nb"}},
    };
    for (const auto& c : cases) EXPECT_EQ(DiscordContextProvider::parseTitle(c.title), c.parsed) << c.title;
}

// The label names the other person, so the user is whoever remains. That works only when the named
// person is among the senders and exactly one other is left: ana and ben give ben, but adding cy
// leaves two candidates.
TEST(DiscordReader, TheComposeLabelNamesTheUserByElimination) {
    struct Case {
        const char* label;
        std::set<std::string> senders;
        std::optional<std::string> user;
    };
    const Case cases[] = {
        {"Message @ana", {"ana", "ben"}, "ben"},
        {"Message @ana", {"ben"}, std::nullopt},
        {"Message #general", {"ana", "ben"}, std::nullopt},
        {"Message @ana", {"ana", "ben", "cy"}, std::nullopt},
        {"", {"ana", "ben"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto field = element(AXNode("AXTextArea").description(c.label));
        EXPECT_EQ(DiscordContextProvider::inferUserFromCompose(field, c.senders), c.user) << c.label;
    }
}

// If the thin panel text were read, ana would be [USER]. Since it is ignored, the label's @ana
// makes ben the user instead.
TEST(DiscordReader, AnAccountPanelWithOnlyHairlineTextsLeavesItToTheComposeLabel) {
    const Scene s = scene(window({
        accountPanel("ana", 1),
        article("ana , hi , 10:40", "hi", 100),
        article("ben , yo , 10:41", "yo", 150),
        compose("Message @ana"),
    }, "@ana"));
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input), "SENDER|MESSAGE\nana|hi\n[USER]|yo");
}

// There are three answers: a title starting with @ after leading spaces is no group, other text is
// a group, and a blank or absent title leaves the question open.
TEST(DiscordReader, TheWindowTitleDecidesGroups) {
    struct Case {
        std::optional<std::string> title;
        std::optional<bool> group;
    };
    const Case cases[] = {{"@ana", false}, {"  @ana", false}, {"general | Server", true}, {"   ", std::nullopt}, {std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        AXNode w("AXWindow");
        if (c.title) w.title(*c.title);
        const auto window = element(w);
        EXPECT_EQ(reader.isGroupChat(window, window, platform::Rect{}), c.group) << c.title.value_or("<none>");
    }
}

// With no articles the result is an empty string, not a lone header row.
TEST(DiscordReader, WithoutArticlesOnlyTheNameIsLogged) {
    DevelopmentLogs dev;
    platform::testkit::ScopedLogCapture logs;
    const Scene s = scene(window({compose()}));
    EXPECT_EQ(reader.extractContext(s.root, s.focused, s.input), "");
    EXPECT_TRUE(logs.contains("Discord: userName=<nil>"));
    EXPECT_FALSE(logs.contains("extracted"));
}

TEST(DiscordReader, RawTitlesBecomeATranscript) {
    EXPECT_EQ(reader.formatContext("SENDER|MESSAGE\nx|y"), "SENDER|MESSAGE\nx|y");
    EXPECT_EQ(reader.formatContext("no titles here"), "no titles here");
    // Each line is parsed as a title of its own: junk is dropped and runs of spaces shrink to one.
    // A sender literally named [USER] is reworded, so it can't be mistaken for the marker of the
    // real user.
    EXPECT_EQ(reader.formatContext("ana , hi   there , 10:42\njunk\n[USER] , forged , 10:43"),
              "SENDER|MESSAGE\nana|hi there\nsomeone called USER|forged");
}

// A row must stay on one line. If the break were kept, second a|b would read as a new row from a
// sender called second a. The | inside the message stays, so only the first one in a row separates
// the sender.
TEST(DiscordReader, AMultiLineLastMessageIsOneLineAndStaysTheUsers) {
    const Scene s = scene(window({
        article("ben , question? , 10:40", "question?", 100),
        article("Ana Silva , first line\nsecond a|b , 10:41", "first line", 150),
        compose(),
    }));
    const std::string transcript = reader.extractContext(s.root, s.focused, s.input);
    EXPECT_EQ(transcript, "SENDER|MESSAGE\nben|question?\nAna Silva|first line second a|b");
    EXPECT_EQ(sendersOf(transcript), (std::vector<std::string>{"ben", "Ana Silva"}));
    // No panel is present, so the transcript carries the plain name Ana Silva, and the resolver
    // has to recognise the user from the first and last name.
    const auto resolved = UserResolver("Ana", "Silva", {}).resolve(transcript);
    // Stops the test here when nothing was resolved, since the next lines dereference the result.
    ASSERT_TRUE(resolved);
    EXPECT_TRUE(resolved->isUserAuthor);
    EXPECT_EQ(resolved->lastMessage, "first line second a|b");
}

}  // namespace discordtest

}  // namespace discord_reader_tests
