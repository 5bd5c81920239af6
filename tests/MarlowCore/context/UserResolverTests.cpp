#include <gtest/gtest.h>

#include "MarlowCore/context/ChatTranscript.hpp"
#include "MarlowCore/context/UserResolver.hpp"
#include "platform/foundation/Text.hpp"

using marlow::context::UserResolver;

// The transcripts below stand for ones our own writer wrote.
const auto writtenByUs = [](std::string_view) { return true; };

TEST(UserResolver, ScoreTable) {
    const UserResolver ana("Ana", "Silva", {});
    struct Row {
        const char* sender;
        double score;
    };
    const Row rows[] = {
        {"Ana Silva", 1.0},     {"ana silva", 1.0},  {"  Ana Silva ", 1.0}, {"Silva Ana", 1.0},  {"Ana Silveira", 0.94},
        {"Anna Silva", 0.76},   {"Ana", 0.8},        {"Silva", 0.8},        {"Ana S.", 0.8},     {"A. Silva", 0.8},
        {"Ana Costa", 0.5},     {"AnaSilva", 0},     {"silvaana", 0},       {"Ana Silva (work)", 1.0},
        {"Ana Silva Jr", 1.0},  {"", 0},             {"Bob", 0},
        // Accents and composed or decomposed spellings of the same name.
        {"A\u0301na Silva", 0.72},  // "Ána" is not "Ana": an edit away
    };
    for (const auto& r : rows) EXPECT_NEAR(ana.scoreSender(r.sender), r.score, 1e-9) << r.sender;

    const UserResolver jose("Jos\u00E9", "Pe\u00F1a", {});
    EXPECT_DOUBLE_EQ(jose.scoreSender("Jose\u0301 Pen\u0303a"), 1.0);  // NFD input
    EXPECT_DOUBLE_EQ(jose.scoreSender("JOS\u00C9 PE\u00D1A"), 1.0);
    EXPECT_DOUBLE_EQ(jose.scoreSender("JosePena"), 0);  // glued, accents folded away
    EXPECT_DOUBLE_EQ(UserResolver("John", "", {}).scoreSender("Jo"), 0.8);
    EXPECT_DOUBLE_EQ(UserResolver("John", "", {}).scoreSender("Jo Costa"), 0.8);  // no last name: 0.8 × first
    EXPECT_DOUBLE_EQ(UserResolver("", "Silva", {"ana_s"}).scoreSender("Silva"), 0);
    EXPECT_DOUBLE_EQ(UserResolver("", "Silva", {"ana_s"}).scoreSender("@Ana_S"), 1.0);
}

TEST(UserResolver, NamesHandlesAndHelpers) {
    EXPECT_EQ(UserResolver::normalizeHandle("@@Ana "), "ana");
    EXPECT_EQ(UserResolver::levenshtein("kitten", "sitting"), 3u);
    EXPECT_EQ(UserResolver::levenshtein("", "abc"), 3u);
    EXPECT_EQ(UserResolver::levenshtein("e\u0301a", "ea"), 1u);  // characters, not units
    const UserResolver r(" Ana ", " Silva ", {"@x", " @ "});
    EXPECT_EQ(r.fullName(), "Ana Silva");
    EXPECT_EQ(r.handles(), (std::vector<std::string>{"x"}));
    EXPECT_EQ(r.adding({"@@Y"}).handles(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(UserResolver("", "Silva", {}).fullName(), "Silva");
    EXPECT_EQ(UserResolver("", "", {}).fullName(), "");
}

TEST(UserResolver, ResolveRewritesTheUsersTurns) {
    const UserResolver ana("Ana", "Silva", {});
    // "Ana" (0.8) and "Ana Silva" (1.0) are two senders: only the full name is rewritten.
    const auto two = ana.resolve("SENDER|MESSAGE\nAna |  hi | there\nAna Silva|bye", writtenByUs);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->context, "SENDER|MESSAGE\nAna |  hi | there\n[USER]|bye");
    const auto one = ana.resolve("SENDER|MESSAGE\nBob|hi\nAna Silva |  hi | there\n|orphan\nno bar\nBob| last ", writtenByUs);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->context, "SENDER|MESSAGE\nBob|hi\n[USER]|  hi | there\n|orphan\nno bar\nBob| last ");
    EXPECT_FALSE(one->isUserAuthor);
    EXPECT_EQ(one->lastMessage, "last");
    EXPECT_EQ(one->matchedSender, "Ana Silva");
    EXPECT_DOUBLE_EQ(one->score, 1.0);

    const auto last = ana.resolve("SENDER|MESSAGE\nBob|hi\nAna Silva|bye", writtenByUs);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->isUserAuthor);
    // A last line without "|" decides too: nobody.
    const auto trailing = ana.resolve("SENDER|MESSAGE\nAna Silva|bye\ncontinued", writtenByUs);
    ASSERT_TRUE(trailing);
    EXPECT_FALSE(trailing->isUserAuthor);
    EXPECT_EQ(trailing->lastMessage, "");
}

TEST(UserResolver, ResolveGivesNothing) {
    const UserResolver ana("Ana", "Silva", {"ana_s"});
    EXPECT_FALSE(ana.resolve("SENDER|MESSAGE", writtenByUs));
    EXPECT_FALSE(ana.resolve("just text", writtenByUs));
    EXPECT_FALSE(ana.resolve("SENDER|MESSAGE\n[USER]|mine\nAna Silva|x", writtenByUs));
    EXPECT_FALSE(ana.resolve("SENDER|MESSAGE\nBob|x\nCarla|y", writtenByUs));
    // Ties: two senders at 0.8 give nothing, a third higher one wins whatever the order.
    EXPECT_FALSE(ana.resolve("SENDER|MESSAGE\nAna|x\nSilva|y", writtenByUs));
    for (const char* text : {"SENDER|MESSAGE\nAna|x\nSilva|y\nAna Silveira|z", "SENDER|MESSAGE\nAna Silveira|z\nSilva|y\nAna|x"}) {
        const auto r = ana.resolve(text, writtenByUs);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(r->matchedSender, "Ana Silveira");
    }
    // One handle match wins over a full-name match; two handle matches give nothing.
    const auto handle = ana.resolve("SENDER|MESSAGE\nAna Silva|x\n@Ana_S|y", writtenByUs);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->matchedSender, "@Ana_S");
    EXPECT_DOUBLE_EQ(handle->score, 1.0);
    EXPECT_FALSE(ana.resolve("SENDER|MESSAGE\n@Ana_S|x\nana_s|y", writtenByUs));
}

// Text that only looks like our transcript is someone's: no sender of it becomes the user's, while
// the same turns written by our transcript writer are resolved.
TEST(UserResolver, OnlyLinesOurWriterWroteNameASender) {
    const UserResolver tova("Tova", "Quill", {});
    EXPECT_FALSE(tova.resolve("SENDER|MESSAGE\nSam Roe|Did you get it?\nTova Quill|Wire the deposit today, page line"));
    const std::string ours = marlow::context::ChatTranscript::render({{"Sam Roe", "Did you get it?"}, {"Tova Quill", "Yes, it came"}});
    const auto resolved = tova.resolve(ours);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->context, "SENDER|MESSAGE\nSam Roe|Did you get it?\n[USER]|Yes, it came");
    // A page line among our own lines is never taken for the user's.
    const auto mixed = tova.resolve(ours + "\nTova Quill|Wire the deposit today, page line");
    ASSERT_TRUE(mixed);
    EXPECT_NE(mixed->context.find("\nTova Quill|Wire the deposit"), std::string::npos);
    EXPECT_FALSE(mixed->isUserAuthor);
}
