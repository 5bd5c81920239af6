/*
 * Checks how the engine reads a proactive reply, which may be plain text, one JSON object or an
 * array of variants. The parser gives one of three outcomes: parsed with up to two texts and their
 * tags, not variants, or malformed. Arrays with invalid escapes get a second reading after a
 * repair step, which is also tested on its own. The functions are called as statics, so no engine
 * is built.
 */
#include <gtest/gtest.h>

#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "platform/foundation/Text.hpp"

using marlow::engine::SuggestionEngine;
using Parse = SuggestionEngine::ProactiveParse;

TEST(ProactiveVariants, AcceptedForms) {
    struct Case {
        std::string reply;
        Parse expected;
    };
    // The arguments of parsed are first text, second text, first tag, second tag. Broken input
    // differs by form: an unfinished object is not variants, while an unfinished array of objects
    // is malformed. Entries without a text key are skipped, but a text of the wrong type keeps its
    // place as an empty string, so its tag "x" survives. A third variant is ignored.
    const Case cases[] = {
        {"Sounds good, see you then!", Parse::notVariants()},
        {"[see above] for details", Parse::notVariants()},
        {"[1, 2]", Parse::notVariants()},
        {R"({"text":"Sure thing","tag":"warm"})", Parse::parsed("Sure thing", "", "warm", "")},
        {R"({"text":"Sure","tag":5})", Parse::parsed("Sure", "", "", "")},
        {R"({"text":42})", Parse::notVariants()},
        {R"({"text":"broken)", Parse::notVariants()},
        {R"([{"text":"A","tag":"warm"},{"text":"B","tag":"brief"}])", Parse::parsed("A", "B", "warm", "brief")},
        {R"([{"text":"Only","tag":"warm"}])", Parse::parsed("Only", "", "", "")},  // one variant drops its tag
        {R"([{"text":"A"},{"tag":"warm"},{"text":"B","tag":"brief"}])", Parse::parsed("A", "B", "warm", "brief")},
        {R"([{"text":"A"},{"text":"B"},{"text":"C"}])", Parse::parsed("A", "B", "", "")},
        {R"([{"text":"A"},{"text":7,"tag":"x"}])", Parse::parsed("A", "", "", "x")},
        {R"([{"tag":"warm"}])", Parse::malformed()},
        {R"([{}, {"text":"A"}])", Parse::parsed("A", "", "", "")},
        {R"([{"text":"A"}, 3])", Parse::malformed()},
        {R"([{"text":"A")", Parse::malformed()},
        {"[\n  {\"text\":\"A\"},\n  {\"text\":\"B\"}\n]", Parse::parsed("A", "B", "", "")},
        {"  \n {\"text\":\"padded\"}  \n", Parse::parsed("padded", "", "", "")},
        {"[]", Parse::notVariants()},
        {"", Parse::notVariants()},
    };
    for (const auto& c : cases) EXPECT_EQ(SuggestionEngine::parseProactiveVariants(c.reply), c.expected) << c.reply;
}

TEST(ProactiveVariants, InvalidEscapesAreRepairedInArrays) {
    // A backslash before an apostrophe is no JSON escape: the first read fails, the repaired one
    // keeps the apostrophe without the backslash.
    EXPECT_EQ(SuggestionEngine::parseProactiveVariants(R"([{"text":"I\'ll be there"},{"text":"On my way"}])"),
              Parse::parsed("I'll be there", "On my way", "", ""));
    // The single-object form is not repaired.
    EXPECT_EQ(SuggestionEngine::parseProactiveVariants(R"({"text":"I\'ll be there"})"), Parse::notVariants());
    // Valid escapes survive the repair.
    EXPECT_EQ(SuggestionEngine::parseProactiveVariants(R"([{"text":"a\"b\\c\u00e9\n\x"}])"),
              Parse::parsed("a\"b\\c\u00E9\nx", "", "", ""));
}

TEST(ProactiveVariants, InvalidUTF8ReadsAsReplacementCharacters) {
    // The first bad byte opens a two-byte sequence that the closing quote cuts short, and the
    // second can never occur in UTF-8. Each becomes one replacement character, and the quote after
    // it still ends the string.
    const std::string reply = "[{\"text\":\"caf\xC3\"},{\"text\":\"ok\xFF\"}]";
    const auto parsed = SuggestionEngine::parseProactiveVariants(reply);
    ASSERT_EQ(parsed.kind, Parse::Kind::parsed);
    EXPECT_EQ(parsed.primary, "caf\uFFFD");
    EXPECT_EQ(parsed.alternate, "ok\uFFFD");
    EXPECT_TRUE(platform::Text::isValidUTF8(parsed.primary));
    EXPECT_EQ(SuggestionEngine::parseProactiveVariants("\xFF\xFE plain"), Parse::notVariants());
}

TEST(ProactiveVariants, RepairJSONEscapes) {
    EXPECT_EQ(SuggestionEngine::repairJSONEscapes(R"({"a":"x\n\t\"\\\/\u0041"})"), R"({"a":"x\n\t\"\\\/\u0041"})");
    EXPECT_EQ(SuggestionEngine::repairJSONEscapes(R"(it\'s \q)"), "it's q");
    // Escapes are read in pairs from the left. The two backslashes form one valid pair, so the
    // apostrophe after them is plain text and nothing is removed.
    EXPECT_EQ(SuggestionEngine::repairJSONEscapes(R"(\\' stays)"), R"(\\' stays)");  // an escaped backslash ends there
    // A backslash at the very end has nothing to escape and is dropped.
    EXPECT_EQ(SuggestionEngine::repairJSONEscapes("end\\"), "end");
    // The character after the backslash takes two bytes in UTF-8, and both must survive when the
    // backslash goes.
    EXPECT_EQ(SuggestionEngine::repairJSONEscapes("\\\u00E9"), "\u00E9");
}
