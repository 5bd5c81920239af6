/*
 * Covers replacing text in a Facebook paragraph without touching its mentions. mentionSegments
 * splits markup into plain and mention segments, and protectedMentionPrefix gives the text up to
 * the end of the last mention. tailReplace and mentionSplitReplace then plan new text after a
 * mention or on both sides of it, and return no plan when nothing would change. sameParagraph
 * compares two texts apart from their white space.
 */
#include <gtest/gtest.h>

#include "MarlowCore/richtext/FacebookRichText.hpp"

namespace FB = marlow::richtext::FacebookRichText;
using FB::Segment;

// A span with spellcheck set to false, in either quote style, marks a mention, and a span nested
// in it does not end it. Other tags vanish without leaving a space, which is why "you" and "soon"
// run together. A mention that is never closed voids the whole result, while an unfinished tag
// just ends the text. Entities are decoded once.
TEST(FacebookRichText, MentionSegments) {
    EXPECT_EQ(FB::mentionSegments("Hi <span spellcheck='false' class='m'>Anna Lee</span>, thanks &amp; see you<br>soon"),
              (std::vector<Segment>{{"Hi ", false}, {"Anna Lee", true}, {", thanks & see yousoon", false}}));
    EXPECT_EQ(FB::mentionSegments("Hi <span spellcheck=\"false\">Anna"), std::vector<Segment>{});
    EXPECT_EQ(FB::mentionSegments("<span spellcheck=\"false\"><span>An</span>na</span> x&nbsp;y"),
              (std::vector<Segment>{{"Anna", true}, {" x\u00A0y", false}}));
    EXPECT_EQ(FB::mentionSegments(""), std::vector<Segment>{});
    EXPECT_EQ(FB::mentionSegments("a <b c"), (std::vector<Segment>{{"a ", false}}));
    EXPECT_EQ(FB::mentionSegments("</p>a<LINK rel=x>b<img/>c"), (std::vector<Segment>{{"abc", false}}));
    EXPECT_EQ(FB::mentionSegments("&amp;lt;"), (std::vector<Segment>{{"&lt;", false}}));
}

TEST(FacebookRichText, ProtectedPrefix) {
    EXPECT_EQ(FB::protectedMentionPrefix("<span spellcheck=\"false\">Anna Lee</span> thanks for the help"), "Anna Lee");
    // With two mentions the prefix also takes in the plain text before and between them.
    EXPECT_EQ(FB::protectedMentionPrefix("Hi <span spellcheck=\"false\">Anna</span> and <span "
                                         "spellcheck=\"false\">Bo</span> ok"),
              "Hi Anna and Bo");
    EXPECT_EQ(FB::protectedMentionPrefix("no mention here"), std::nullopt);
}

TEST(FacebookRichText, TailReplace) {
    struct Case {
        const char* paragraph;
        const char* finalText;
        const char* prefix;
        std::optional<FB::TailPlan> expected;
    };
    // The number is the length of the old text behind the prefix: " thanks for the help" is 20
    // long, and "bel hi" after "Anna" is 6. The prefix is matched without regard to case or the
    // kind of space. White space after it shrinks to one space, or to none before a comma.
    const Case cases[] = {
        {"Anna Lee thanks for the help", "Anna Lee, thanks for your help!", "Anna Lee",
         FB::TailPlan{20, ", thanks for your help!"}},
        {"Anna Lee thanks for the help", "Anna Lee thanks for your help", "Anna Lee",
         FB::TailPlan{20, " thanks for your help"}},
        {"Anna Lee thanks for the help", "Thanks for your help!", "Anna Lee", std::nullopt},
        {"Anna Lee thanks", "Anna Lee thanks", "Anna Lee", std::nullopt},  // nothing changes
        {"Anna Lee", "Anna Lee", "Anna Lee", std::nullopt},
        {"Anna\u00A0Lee hi", "anna lee, hi!", "Anna Lee", FB::TailPlan{3, ", hi!"}},
        {"Bo hi", "Bo hi", "", std::nullopt},
        {"Bo hi", "Bo, hey", "Al", std::nullopt},
        {"Annabel hi", "Anna hi", "Anna", FB::TailPlan{6, " hi"}},
        // Line breaks after the echo are white space too.
        {"Bo hi", "Bo\n\nthanks", "Bo", FB::TailPlan{3, " thanks"}},
        {"Bo hi", "Bo\r\n, thanks", "Bo", FB::TailPlan{3, ", thanks"}},
        {"Bo", "Bo\n", "Bo", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FB::tailReplace(c.paragraph, c.finalText, c.prefix), c.expected) << c.finalText;
}

TEST(FacebookRichText, MentionSplitReplace) {
    struct Case {
        const char* head;
        const char* tag;
        const char* tail;
        const char* finalText;
        std::optional<FB::SplitPlan> expected;
    };
    // A first name alone can stand for the whole tag, so "Anna" splits the text for "Anna Lee".
    // The match needs a whole word: "Ann" is passed over inside "Annual". A blank tag or an empty
    // final text gives no plan.
    const Case cases[] = {
        {"Thanks ", "Anna Lee", " for the help", "Thank you Anna, for all the help.",
         FB::SplitPlan{"Thank you ", ", for all the help."}},
        {"Thanks ", "Anna Lee", " for the help", "Thanks Anna Lee for all the help",
         FB::SplitPlan{"Thanks ", " for all the help"}},
        {"Thanks ", "Anna Lee", " for the help", "Thanks Anna Lee for the help", std::nullopt},
        {"", "Anna", "", "Great work on the project today, Anna", std::nullopt},
        {"", "Ann", " ok", "Annual Ann report", FB::SplitPlan{"Annual ", " report"}},
        {"Hi ", "Bo", "", "Hi Bo", std::nullopt},
        {"Hi ", "  ", "", "Hi", std::nullopt},
        {"Hi ", "Bo", "", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FB::mentionSplitReplace(c.head, c.tag, c.tail, c.finalText), c.expected) << c.finalText;
}

// Runs of white space count as one space, no-break spaces included, and a leading byte order mark
// or a trailing line feed is ignored.
TEST(FacebookRichText, SameParagraph) {
    EXPECT_TRUE(FB::sameParagraph("Hello\u00A0 world\n", "Hello world"));
    EXPECT_TRUE(FB::sameParagraph("\uFEFFa  b", "a b"));
    EXPECT_FALSE(FB::sameParagraph("a b", "a c"));
}
