/*
 * Checks the SuggestionEngine functions that interpret a conversation context, which is either a
 * transcript of "sender|text" lines under a header or raw text read from a screen. Marker lines
 * may trail the context, and each splitter returns the remaining context together with the value
 * it found, ready for the next splitter. Because a splitter looks at the last line alone, they
 * have to run in the reverse of the order in which the markers were appended. Further tests cover
 * who spoke last, whether a conversation moved on, and how the application, host and page title
 * decide authorship.
 */
#include <gtest/gtest.h>

#include "MarlowCore/engine/SuggestionEngine.hpp"

namespace context_markers_tests {

using marlow::engine::SuggestionEngine;

namespace {
// Ends in a line feed, so the first turn can be appended directly.
const std::string header = "SENDER|MESSAGE\n";
}

TEST(ContextMarkers, SplitInTheOrderPublicCommentGroupReplyTarget) {
    const std::string context = header + "Anna|hi\nREPLY_TARGET|see you\nIS_GROUP|true\nPUBLIC_COMMENT|post";
    // Each call takes the context returned by the one before. Removing PUBLIC_COMMENT makes
    // IS_GROUP the last line, and removing that exposes REPLY_TARGET.
    const auto publicComment = SuggestionEngine::splitPublicCommentMarker(context);
    EXPECT_EQ(publicComment.publicComment, "post");
    const auto group = SuggestionEngine::splitGroupMarker(publicComment.context);
    EXPECT_EQ(group.isGroup, true);
    const auto target = SuggestionEngine::splitReplyTarget(group.context);
    EXPECT_EQ(target.replyTarget, "see you");
    EXPECT_EQ(target.context, "SENDER|MESSAGE\nAnna|hi");
}

TEST(ContextMarkers, OnlyTheLastLineIsRead) {
    const std::string outOfOrder = header + "Anna|hi\nIS_GROUP|true\nREPLY_TARGET|x";
    // IS_GROUP is present but not last, so the splitter reports nothing and hands the context back
    // unchanged. Splitting the reply target afterwards leaves the group line in the context, where
    // later readers would take it for an ordinary line.
    EXPECT_EQ(SuggestionEngine::splitGroupMarker(outOfOrder).isGroup, std::nullopt);
    EXPECT_EQ(SuggestionEngine::splitGroupMarker(outOfOrder).context, outOfOrder);
    const auto target = SuggestionEngine::splitReplyTarget(outOfOrder);
    EXPECT_EQ(target.replyTarget, "x");
    EXPECT_EQ(target.context, header + "Anna|hi\nIS_GROUP|true");
}

TEST(ContextMarkers, RejectedValuesStillRemoveTheirLine) {
    const std::string body = header + "Anna|hi";
    // The prefix alone decides whether the line is removed; the value is judged separately. "yes"
    // is no accepted flag, so the line goes and the result stays unset, which is different from
    // false.
    auto g = SuggestionEngine::splitGroupMarker(body + "\nIS_GROUP|yes");
    EXPECT_EQ(g.isGroup, std::nullopt);
    EXPECT_EQ(g.context, body);
    // Blanks around the value are trimmed, although none are tolerated before the prefix.
    EXPECT_EQ(SuggestionEngine::splitGroupMarker(body + "\nIS_GROUP| false ").isGroup, false);
    // Values are case-sensitive: "Post" is refused where "post" is accepted.
    auto p = SuggestionEngine::splitPublicCommentMarker(body + "\nPUBLIC_COMMENT|Post");
    EXPECT_EQ(p.publicComment, std::nullopt);
    EXPECT_EQ(p.context, body);
    EXPECT_EQ(SuggestionEngine::splitPublicCommentMarker(body + "\nPUBLIC_COMMENT|reply").publicComment, "reply");
    // A target made up of blanks counts as no target, not as an empty one.
    auto r = SuggestionEngine::splitReplyTarget(body + "\nREPLY_TARGET|   ");
    EXPECT_EQ(r.replyTarget, std::nullopt);
    EXPECT_EQ(r.context, body);
    // The prefix is exact: no trimming, case-sensitive.
    EXPECT_EQ(SuggestionEngine::splitGroupMarker(body + "\n IS_GROUP|true").isGroup, std::nullopt);
    EXPECT_EQ(SuggestionEngine::splitGroupMarker(body + "\nis_group|true").isGroup, std::nullopt);
    EXPECT_EQ(SuggestionEngine::splitGroupMarker("").context, "");
}

TEST(ContextMarkers, EmptyLinesAreLinesOfTheirOwn) {
    struct Case {
        std::string context;
        std::string expectedContext;
        std::optional<bool> isGroup;
    };
    // Trimming goes with removing a marker. The lone "\n" has no marker and comes back as it is,
    // while the row with leading empty lines loses them because its marker was split off.
    const Case cases[] = {
        // The last line is the empty one after the final line feed: no marker.
        {"Anna|hi\nIS_GROUP|true\n", "Anna|hi\nIS_GROUP|true\n", std::nullopt},
        // Empty lines inside the rest stay.
        {"Anna|hi\n\nBo|yes\nIS_GROUP|false", "Anna|hi\n\nBo|yes", false},
        {"\n\nAnna|hi\n\nIS_GROUP|true", "Anna|hi", true},  // the rest is trimmed at both ends
        {"IS_GROUP|true", "", true},
        {"\n", "\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto split = SuggestionEngine::splitGroupMarker(c.context);
        EXPECT_EQ(split.context, c.expectedContext) << c.context;
        EXPECT_EQ(split.isGroup, c.isGroup) << c.context;
    }
    // The three splitters share the rule.
    const auto target = SuggestionEngine::splitReplyTarget("Anna|hi\n\nREPLY_TARGET|hi\n");
    EXPECT_EQ(target.context, "Anna|hi\n\nREPLY_TARGET|hi\n");
    EXPECT_EQ(target.replyTarget, std::nullopt);
    // The empty line between "a" and "b" is inside the rest, so trimming the ends does not touch
    // it.
    const auto comment = SuggestionEngine::splitPublicCommentMarker("a\n\nb\nPUBLIC_COMMENT|post");
    EXPECT_EQ(comment.context, "a\n\nb");
    EXPECT_EQ(comment.publicComment, "post");
}

TEST(ContextMarkers, MarkerLinesAfterCRLFLines) {
    // The turns end in CRLF but the last marker is set off by a bare LF, so both kinds of line
    // break occur in one context.
    const std::string context = "SENDER|MESSAGE\r\nAnna|hi\r\n[USER]|thanks\r\nREPLY_TARGET|hi\nIS_GROUP|false";
    const auto group = SuggestionEngine::splitGroupMarker(context);
    EXPECT_EQ(group.isGroup, false);
    const auto target = SuggestionEngine::splitReplyTarget(group.context);
    EXPECT_EQ(target.replyTarget, "hi");
    // CR and LF are separate line breaks: the empty pieces between them are skipped.
    EXPECT_EQ(SuggestionEngine::lastMessage(context), "thanks");
    EXPECT_EQ(SuggestionEngine::userMessages(context), "thanks");
    EXPECT_EQ(SuggestionEngine::lastUserMessage(context), "thanks");
    // "Delivered" is a status line and is passed over, which leaves the "[USER]" line to decide.
    EXPECT_TRUE(SuggestionEngine::userIsLastSpeaker("[USER] ok\r\nDelivered\r\n"));
}

TEST(ContextSpeakers, UserIsLastSpeaker) {
    struct Case {
        std::string context;
        bool user;
    };
    // In a transcript the sender of the last line decides, so markers must be split off first. In
    // raw text, lines such as times, delivery states and framed lines are passed over: in the
    // longest row "message actions", "9:41 AM" and "|framed line|" are skipped and "[USER] hi"
    // gives true. A header without turns has no speaker and gives false.
    const Case cases[] = {
        {header + "Anna|hi\n[USER]|thanks", true},
        {header + "Anna|hi\n[USER]|thanks\nIS_GROUP|false", false},  // a marker line counts as a line
        {header + "[USER]|hi\nAnna|thanks", false},
        {header, false},
        {"Tom\nsee you then 10:42 PM\nSent", false},
        {"[USER] ok\nDelivered", true},
        {"Anna\nYour message is pending\n", true},
        {"Anna\nYour message was sent\n", false},  // ends in a status word, skipped
        {"|framed|\n[USER] hi\n|framed line|\n9:41 AM\nmessage actions", true},
        {"just some text", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SuggestionEngine::userIsLastSpeaker(c.context), c.user) << c.context;
}

TEST(ContextSpeakers, LastMessages) {
    // Only the first bar separates sender from text; later bars belong to the message, and the
    // text is trimmed.
    EXPECT_EQ(SuggestionEngine::lastMessage(header + "Bob|x\nAnna|  hello |x"), "hello |x");
    // Markers need not be split off for this call, unlike for userIsLastSpeaker, which counts them
    // as lines.
    EXPECT_EQ(SuggestionEngine::lastMessage(header + "Anna|hello\nREPLY_TARGET|x\nIS_GROUP|true"), "hello");
    // The bare time "10:43" is skipped as a line, then the check mark and the time are cut from
    // the end of the line above it.
    EXPECT_EQ(SuggestionEngine::lastMessage("Jan 12\nsee you then \u2713 10:42 PM\n10:43"), "see you then");
    EXPECT_EQ(SuggestionEngine::lastRawMessage("Jan 12\nsee you then \u2713 10:42 PM\n10:43"), "see you then");
    // The last three lines are skipped as interface text. From "hello 3 12 10:42" the time and
    // then both numbers are stripped, leaving "hello".
    EXPECT_EQ(SuggestionEngine::lastRawMessage("hello 3 12 10:42\n[/CONTEXT]\nChannel created\n1,024 subscribers"),
              "hello");
    // A line that opens with a month name is taken for a date even when words follow, and the
    // other line is blank, so nothing is left.
    EXPECT_EQ(SuggestionEngine::lastRawMessage("December plans\n  \n"), "");
    EXPECT_EQ(SuggestionEngine::lastRawMessage("Mayday alert"), "Mayday alert");  // "May" needs a word boundary
    // User turns are joined by line feeds in their original order. The one without text adds
    // nothing, not even an empty line.
    EXPECT_EQ(SuggestionEngine::userMessages(header + "[USER]| one\nAnna|x\n [USER]|\n[USER]|two"), "one\ntwo");
    // The user's latest turn is found even when somebody else has spoken since.
    EXPECT_EQ(SuggestionEngine::lastUserMessage(header + "[USER]|one\nAnna|x"), "one");
    EXPECT_EQ(SuggestionEngine::lastUserMessage(header + "Anna|x"), "");
}

TEST(ContextSpeakers, ConversationAdvanced) {
    const std::string growing = header + "Anna|hel";
    // The earlier context is the first argument. A last message that merely grows from "hel" to
    // "hello" is the same turn still being read, not a new one.
    EXPECT_FALSE(SuggestionEngine::conversationAdvanced(growing, header + "Anna|hello"));
    EXPECT_TRUE(SuggestionEngine::conversationAdvanced(header + "Anna|hello", header + "Anna|hello\nBen|hi"));
    // A marker appearing at the end is not a new message.
    EXPECT_FALSE(SuggestionEngine::conversationAdvanced(header + "Anna|hello", header + "Anna|hello\nIS_GROUP|true"));
    EXPECT_FALSE(SuggestionEngine::conversationAdvanced("", header + "Anna|hello"));

    const std::string page = "WEBSITE_OBSERVATION\nFOCUS|AXTextArea Reply\nAXStaticText(50,10)|Hello";
    // Focus label and coordinates both change here, but the visible text does not, so the page has
    // not advanced. The next check changes only the text.
    EXPECT_FALSE(SuggestionEngine::conversationAdvanced(page, "WEBSITE_OBSERVATION\nFOCUS|AXTextArea x\nAXStaticText(5,90)|Hello"));
    EXPECT_TRUE(SuggestionEngine::conversationAdvanced(page, "WEBSITE_OBSERVATION\nFOCUS|AXTextArea Reply\nAXStaticText(50,10)|Hi"));
    // An empty context on either side gives no basis for comparison and yields false.
    EXPECT_FALSE(SuggestionEngine::conversationAdvanced(page, ""));
}

TEST(ProactiveAuthorship, UserIsAuthor) {
    const std::string transcript = header + "Anna|hi\n[USER]|thanks";
    struct Case {
        std::string context;
        std::optional<std::string> bundleID, host, title;
        bool author;
    };
    // A transcript is consulted first, so the second row is false in spite of its document host.
    // For raw text in a browser the host counts, and the title serves when the host is absent or
    // empty; a page recognised by neither is not the user's. Outside browsers an unlisted
    // application or a missing identifier defaults to true.
    const Case cases[] = {
        {transcript, "com.apple.Safari", "docs.google.com", std::nullopt, true},  // a transcript decides
        {header + "[USER]|hi\nAnna|yo", "com.apple.Safari", "docs.google.com", std::nullopt, false},
        {"raw text", "com.apple.Safari", "docs.google.com", std::nullopt, true},   // a document page
        {"raw text", "com.apple.Safari", "www.reddit.com", std::nullopt, false},
        {"raw text", "com.google.Chrome", std::nullopt, "Roadmap - Notion", true},
        {"raw text", "com.google.Chrome", "", "Inbox - Gmail", false},
        {"raw text", "com.google.Chrome", std::nullopt, "Some page", false},
        {"raw text", "com.apple.TextEdit", std::nullopt, std::nullopt, true},
        {"raw text", "com.example.Native", std::nullopt, std::nullopt, true},  // neither reader nor messenger
        {"Anna\nsee you 10:42 PM", "com.apple.mail", std::nullopt, std::nullopt, false},
        {"[USER] ok", "net.whatsapp.WhatsApp", std::nullopt, std::nullopt, true},
        {"raw text", std::nullopt, std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        // The parameter is a reference on purpose: the returned view points into the string held
        // by the case, which outlives the call. Taking it by value would leave the view dangling.
        auto opt = [](const std::optional<std::string>& s) {
            return s ? std::optional<std::string_view>(*s) : std::nullopt;
        };
        // In the failure message "-" stands for an absent value, which keeps it apart from an
        // empty host.
        EXPECT_EQ(SuggestionEngine::proactiveUserIsAuthor(c.context, "App", opt(c.bundleID), opt(c.host), opt(c.title)),
                  c.author)
            << c.context << " " << c.bundleID.value_or("-") << " " << c.host.value_or("-") << " " << c.title.value_or("-");
    }
}

TEST(ProactiveAuthorship, SkipSelfAuthored) {
    const std::string mine = header + "Anna|hi\n[USER]|thanks";
    EXPECT_TRUE(SuggestionEngine::proactiveShouldSkipSelfAuthored(mine, "Slack", "com.tinyspeck.slackmacgap", nullptr));
    // A transcript counts in any application; raw text only in chat applications.
    EXPECT_TRUE(SuggestionEngine::proactiveShouldSkipSelfAuthored(mine, "Safari", "com.apple.Safari", nullptr));
    EXPECT_FALSE(SuggestionEngine::proactiveShouldSkipSelfAuthored("[USER] hi", "Safari", "com.apple.Safari", nullptr));
    // Answering a particular message is never skipped, unless it is a public comment.
    EXPECT_FALSE(SuggestionEngine::proactiveShouldSkipSelfAuthored(mine + "\nREPLY_TARGET|hi", "Slack",
                                                                   "com.tinyspeck.slackmacgap", nullptr));
    // The context holds both markers, and the public comment outweighs the reply target that alone
    // would have prevented skipping.
    EXPECT_TRUE(SuggestionEngine::proactiveShouldSkipSelfAuthored(mine + "\nREPLY_TARGET|hi\nPUBLIC_COMMENT|reply",
                                                                  "X", "com.tinyspeck.slackmacgap", nullptr));
    // The resolver marks the user's turns.
    const std::string named = header + "Anna|hi\nAda|thanks";
    // Replaces the four characters "Ada|" at their first occurrence. It fits only contexts that
    // contain them, since replace throws when given the npos of a failed find. The lambda returns
    // a copy of the string, not a reference to its local.
    auto resolve = [](std::string_view ctx) {
        std::string s(ctx);
        return s.replace(s.find("Ada|"), 4, "[USER]|");
    };
    // Without a resolver "Ada" is just another sender, so the last turn is not recognised as the
    // user's.
    EXPECT_FALSE(SuggestionEngine::proactiveShouldSkipSelfAuthored(named, "Slack", "com.tinyspeck.slackmacgap", nullptr));
    EXPECT_TRUE(SuggestionEngine::proactiveShouldSkipSelfAuthored(named, "Slack", "com.tinyspeck.slackmacgap", resolve));
}

TEST(AppClasses, ChatEmailAndDocumentApplications) {
    EXPECT_TRUE(SuggestionEngine::isChatApp("Mail", "com.apple.mail"));
    EXPECT_TRUE(SuggestionEngine::isChatApp("Discord", "com.hnc.DiscordPTB"));
    EXPECT_TRUE(SuggestionEngine::isChatApp("Notion", "notion.id"));
    EXPECT_FALSE(SuggestionEngine::isChatApp("Safari", "com.apple.Safari"));
    // The display name is not enough; without an identifier the answer is false.
    EXPECT_FALSE(SuggestionEngine::isChatApp("Slack", std::nullopt));
    EXPECT_FALSE(SuggestionEngine::isChatApp("Slack", "com.tinyspeck.SlackMacGap"));  // exact identifiers

    EXPECT_TRUE(SuggestionEngine::isEmailApp("com.google.Chrome", "mail.google.com", std::nullopt));
    EXPECT_TRUE(SuggestionEngine::isEmailApp("com.google.chrome.canary", "MAIL.google.com", std::nullopt));
    // A known host outranks the title, so a page on another site is not mail whatever its title
    // says. An empty or absent host lets the title decide, as the next two checks show.
    EXPECT_FALSE(SuggestionEngine::isEmailApp("com.google.Chrome", "example.com", "Inbox - Gmail"));
    EXPECT_TRUE(SuggestionEngine::isEmailApp("com.google.Chrome", "", "Inbox - Gmail"));
    EXPECT_TRUE(SuggestionEngine::isEmailApp("com.google.Chrome", std::nullopt, "Mail - Outlook"));
    EXPECT_TRUE(SuggestionEngine::isEmailApp("com.google.Chrome", "outlook.office365.com", std::nullopt));
    // For a mail client the identifier settles it, and host and title have no say.
    EXPECT_TRUE(SuggestionEngine::isEmailApp("com.apple.mail", "example.com", "anything"));
    // Titles are considered for browsers only; here the same kind of title changes nothing.
    EXPECT_FALSE(SuggestionEngine::isEmailApp("com.example.Native", std::nullopt, "Outlook"));
    EXPECT_FALSE(SuggestionEngine::isEmailApp(std::nullopt, "mail.google.com", std::nullopt));

    // Either side suffices: a document editor qualifies despite a mail host, and a document host
    // qualifies in an application that is otherwise unknown. Subdomains such as "team.notion.so"
    // count too.
    EXPECT_TRUE(SuggestionEngine::isDocumentCompositionApp("com.apple.TextEdit", "mail.google.com"));
    EXPECT_TRUE(SuggestionEngine::isDocumentCompositionApp("com.google.Chrome", "team.notion.so"));
    EXPECT_TRUE(SuggestionEngine::isDocumentCompositionApp("com.example.Any", "docs.google.com"));
    EXPECT_FALSE(SuggestionEngine::isDocumentCompositionApp("com.example.Any", ""));
    EXPECT_FALSE(SuggestionEngine::isDocumentCompositionApp("com.example.Any", std::nullopt));
    // Application identifiers are matched with their case, whereas the host "MAIL.google.com" was
    // accepted above.
    EXPECT_FALSE(SuggestionEngine::isDocumentCompositionApp("com.apple.textedit", std::nullopt));
}

}  // namespace context_markers_tests
