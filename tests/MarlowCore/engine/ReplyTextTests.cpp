// What a reply may bring to the screen: the characters that are drawn, within a bounded length,
// and a restatement test that looks only where a restatement can be.
#include <gtest/gtest.h>

#include <string>

#include "MarlowCore/engine/SuggestionEngine.hpp"

using marlow::engine::SuggestionEngine;

TEST(VisibleReplyText, DropsWhatIsNotDrawnAndKeepsWhatShapesTheText) {
    struct Case {
        const char* name;
        std::string reply, visible;
    };
    const Case cases[] = {
        {"plain text", "the launch plan", "the launch plan"},
        {"NUL", std::string("the launch plan\0 and the hidden tail", 36), "the launch plan and the hidden tail"},
        {"BS, ESC, DEL", "pl\ban\x1B[2J ok\x7F", "plan[2J ok"},
        {"C1 controls", "next \u0080\u009Bweek\u009F", "next week"},
        {"tab and line breaks stay", "a\tb\nc\rd\x0B\x0C\u0085e", "a\tb\nc\rd\x0B\x0C\u0085e"},
        {"zero-width spaces and joiners between Latin letters", "wo\u200Brd\u200C\u200D\u2060\uFEFFs", "words"},
        {"tag characters", "ok\U000E0001\U000E0069\U000E0067\U000E006E\U000E006F\U000E0072\U000E0065\U000E007F", "ok"},
        {"soft hyphen and other format characters", "co\u00ADoperate\u2061\u206A\uFFF9x", "cooperatex"},
        {"bidirectional overrides and isolates", "abc\u202Edef\u2066g\u2069\u202C", "abcdefg"},
        {"direction marks in Latin text", "x\u200Ey\u200F", "xy"},
        {"direction marks in right-to-left text", "\u05E9\u05DC\u05D5\u05DD 5\u200F!", "\u05E9\u05DC\u05D5\u05DD 5\u200F!"},
        {"emoji ZWJ sequences", "\U0001F469\u200D\U0001F4BB \u2764\uFE0F\u200D\U0001F525 \U0001F469\U0001F3FD\u200D\U0001F680",
         "\U0001F469\u200D\U0001F4BB \u2764\uFE0F\u200D\U0001F525 \U0001F469\U0001F3FD\u200D\U0001F680"},
        {"a joiner at the end of an emoji", "\U0001F469\u200D done", "\U0001F469 done"},
        {"Persian non-joiner", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
        {"Devanagari joiner after a virama", "\u0915\u094D\u200D\u0937", "\u0915\u094D\u200D\u0937"},
        {"keycap", "press #\uFE0F\u20E3 now", "press #\uFE0F\u20E3 now"},
        {"a run of variation selectors", "hi\U0001F600\uFE0F\U000E0100\U000E0101\U000E0102 there", "hi\U0001F600\uFE0F there"},
        {"a selector with no base", " \uFE0Fx", " x"},
        {"subdivision flag", "go \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F!",
         "go \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F!"},
        {"tags after a flag that spell more than a subdivision",
         "\U0001F3F4\U000E0069\U000E0067\U000E006E\U000E006F\U000E0072\U000E0065\U000E0020\U000E0061\U000E007F",
         "\U0001F3F4"},
        {"tags after a flag whose tail alone would spell a subdivision",
         "\U0001F3F4\U000E0069\U000E0067\U000E006E\U000E006F\U000E0072\U000E0065\U000E0061\U000E0062\U000E007F",
         "\U0001F3F4"},
        {"Arabic number sign", "\u0600\u0661\u0662", "\u0600\u0661\u0662"},
        {"Hangul filler", "name\u3164\u3164", "name"},
        {"noncharacters", "the \uFDD0plan\uFDEF \uFFFE\uFFFFon \U0001FFFE\U0010FFFF\U0010FFFEFriday", "the plan on Friday"},
        {"broken bytes, one U+FFFD each", "caf\xC3 \xEF\xB7\xEF\xB7\x90\x90" "done\xF0\x9F", "caf\uFFFD \uFFFD\uFFFDdone\uFFFD"},
        {"a broken byte and nothing else to drop", "x\xFF" "y", "x\uFFFDy"},
    };
    for (const auto& c : cases) EXPECT_EQ(SuggestionEngine::visibleReplyText(c.reply), c.visible) << c.name;
}

TEST(ReplyBound, CountsUnicodeScalarsUpToTwiceTheDraftLimit) {
    EXPECT_EQ(SuggestionEngine::maxReplyScalars, 8'000u);
    EXPECT_TRUE(SuggestionEngine::replyWithinBound(std::string(8'000, 'a')));
    EXPECT_FALSE(SuggestionEngine::replyWithinBound(std::string(8'001, 'a')));
    // 8,000 three-byte characters are 24,000 bytes and still within.
    std::string wide;
    for (int i = 0; i < 8'000; ++i) wide += "\u65E5";
    EXPECT_TRUE(SuggestionEngine::replyWithinBound(wide));
    EXPECT_FALSE(SuggestionEngine::replyWithinBound(wide + "x"));
    // A single character carrying many combining marks counts each one.
    std::string stacked = "e";
    for (int i = 0; i < 8'000; ++i) stacked += "\u0301";
    EXPECT_FALSE(SuggestionEngine::replyWithinBound(stacked));
}

// A 3,450-character draft against a 195 KB reply compared every draft word with every reply word
// (a minute of work). A restatement opens the reply and is about the draft's length, so only that
// much of the reply is looked at.
TEST(ReplyBound, RestatementIsLookedForAtTheReplysStart) {
    std::string draft;
    for (int i = 0; draft.size() < 3'450; ++i) draft += "word" + std::to_string(i % 97) + "x plan ";
    std::string filler;
    while (filler.size() < 195'000) filler += "unrelated filler text about nothing in particular ";
    EXPECT_TRUE(SuggestionEngine::responseRestatesDraft(draft, draft + filler));
    EXPECT_FALSE(SuggestionEngine::responseRestatesDraft(draft, filler + draft));
    EXPECT_FALSE(SuggestionEngine::responseRestatesDraft(draft, filler));
    // Within the window nothing changes: a rewrite followed by a short continuation.
    EXPECT_TRUE(SuggestionEngine::responseRestatesDraft("Thanks for teh update on the launch plan",
                                                        "Thanks for the update on the launch plan. I will read it tonight."));
}
