/*
 * Checks a Unicode regular expression wrapper that hands back errors as values. Patterns mostly go
 * through compile(), and the resulting object then searches or rewrites short texts. Positions are
 * compared both as UTF-8 byte ranges and as UTF-16 unit ranges, each a start and a length, and
 * several texts hold multi-byte characters so that the two counts drift apart. The forms whose
 * names begin with "try" also report that a time limit ran out, where the plain forms return what
 * they have.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/foundation/Regex.hpp"

using platform::Regex;
using platform::RegexError;
using platform::RegexMatch;
using platform::RegexOptions;
using platform::Text::ByteRange;
using platform::Range;

namespace {

// A pattern that fails to compile is recorded as a test failure, and the caller gets "(?!)"
// instead, an empty negative lookahead that can never match. The test then runs on without
// dereferencing an error result.
Regex compile(std::string_view pattern, RegexOptions options = RegexOptions::none) {
    auto re = Regex::make(pattern, options);
    EXPECT_TRUE(re) << pattern;
    return re ? *re : *Regex::make("(?!)");
}

}  // namespace

TEST(Regex, InvalidPatternsAreErrorsNotExceptions) {
    // The last entry is refused for its encoding, not its syntax: the byte FF never occurs in
    // UTF-8. Ill-formed bytes are an error in a pattern but are accepted in the searched text, as
    // IllFormedInputKeepsOffsetsConsistent shows.
    const char* patterns[] = {"(", "[a-", "*a", "a{2,1}", "\\", "(?<n>a)(?<n>b)", "\\p{NoSuchProperty}", "a\xFF"};
    for (const char* p : patterns) {
        auto re = Regex::make(p);
        ASSERT_FALSE(re) << p;
        EXPECT_EQ(re.error(), RegexError::invalidPattern);
    }
    EXPECT_FALSE(platform::describe(RegexError::invalidPattern).empty());
}

TEST(Regex, MatchPositionsInBytesAndUTF16Units) {
    // 😀 is 4 bytes / 2 units, "é" decomposed is 3 bytes / 2 units.
    const std::string text = "\U0001F600e\u0301bb \U0001F469\u200D\U0001F4BB x";
    // Laid out as byte/unit starts, the text has the first emoji at 0/0, "e" at 4/2, its accent at
    // 5/3, "bb" at 7/4, the joined emoji at 10/7 and "x" at 22/13. The joined emoji is 4+3+4 = 11
    // bytes and 2+1+2 = 5 units, and the repeated group in the pattern keeps it one match.
    auto re = compile("b+|\\p{Extended_Pictographic}(?:\\u200D\\p{Extended_Pictographic})*|x");
    auto all = re.allMatches(text);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].text(), "\U0001F600");
    EXPECT_EQ(all[0].bytes(), (ByteRange{0, 4}));
    EXPECT_EQ(all[0].utf16(), (Range{0, 2}));
    EXPECT_EQ(all[1].text(), "bb");
    EXPECT_EQ(all[1].bytes(), (ByteRange{7, 2}));
    EXPECT_EQ(all[1].utf16(), (Range{4, 2}));
    EXPECT_EQ(all[2].text(), "\U0001F469\u200D\U0001F4BB");
    EXPECT_EQ(all[2].bytes(), (ByteRange{10, 11}));
    EXPECT_EQ(all[2].utf16(), (Range{7, 5}));
    EXPECT_EQ(all[3].bytes(), (ByteRange{22, 1}));
    EXPECT_EQ(all[3].utf16(), (Range{13, 1}));
    EXPECT_EQ(re.numberOfMatches(text), 4u);
}

TEST(Regex, CaptureGroupsWithTheirRanges) {
    auto re = compile("(\\d+)-(x)?(?<tail>\\p{L}+)");
    // The count leaves out the whole match, while the groups vector below has it at index 0, hence
    // 3 here and 4 there. A named group is numbered along with the unnamed ones.
    EXPECT_EQ(re.captureGroupCount(), 3u);
    EXPECT_EQ(re.groupNumber("tail"), 3u);
    EXPECT_FALSE(re.groupNumber("nope"));
    auto m = re.firstMatch("n\u00B0 12-\u00E9t\u00E9");  // "n° 12-été"
    ASSERT_TRUE(m);
    ASSERT_EQ(m->groups.size(), 4u);
    EXPECT_EQ(m->group(1), "12");
    // "n", the two-byte degree sign and the space put "12" at byte 4 but unit 3. The tail starts
    // at byte 7 and unit 6, and its two accented letters make 5 bytes of 3 units.
    EXPECT_EQ(m->groups[1]->bytes, (ByteRange{4, 2}));
    EXPECT_EQ(m->groups[1]->utf16, (Range{3, 2}));
    EXPECT_FALSE(m->hasGroup(2));  // did not take part
    // A group that took no part and a number beyond the last group both read as empty text, so
    // hasGroup() is what tells an absent group from one that matched nothing.
    EXPECT_EQ(m->group(2), "");
    EXPECT_EQ(m->group(3), "\u00E9t\u00E9");
    EXPECT_EQ(m->groups[3]->utf16, (Range{6, 3}));
    EXPECT_EQ(m->groups[3]->bytes, (ByteRange{7, 5}));
    EXPECT_EQ(m->group(9), "");
}

TEST(Regex, Options) {
    struct Case {
        const char* pattern;
        RegexOptions options;
        std::string text;
        bool found;
    };
    // Cases for an option mostly come in pairs, where the same pattern and text change their
    // result with the flag. U+2028 counts as a line end for "^" until useUnixLineSeparators
    // narrows line ends to "\n".
    const Case cases[] = {
        {"\u00C9T\u00C9", RegexOptions::none, "\u00E9t\u00E9", false},
        {"\u00C9T\u00C9", RegexOptions::caseInsensitive, "\u00E9t\u00E9", true},
        {"^b", RegexOptions::none, "a\nb", false},
        {"^b", RegexOptions::anchorsMatchLines, "a\nb", true},
        {"^b", RegexOptions::anchorsMatchLines, "a\u2028b", true},
        {"^b", RegexOptions::anchorsMatchLines | RegexOptions::useUnixLineSeparators, "a\u2028b", false},
        {"a.b", RegexOptions::none, "a\nb", false},
        {"a.b", RegexOptions::dotMatchesLineSeparators, "a\nb", true},
        {"a.b", RegexOptions::ignoreMetacharacters, "axb", false},
        {"a.b", RegexOptions::ignoreMetacharacters, "a.b", true},
        {"a b # comment", RegexOptions::allowCommentsAndWhitespace, "ab", true},
        {"(?i)x", RegexOptions::none, "X", true},  // scoped flags
        {"\\bwort\\b", RegexOptions::none, "ein wort.", true},
        {"\\bw\u00F6rd\\b", RegexOptions::useUnicodeWordBoundaries, "die w\u00F6rd!", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compile(c.pattern, c.options).containsMatch(c.text), c.found) << c.pattern << " in " << c.text;
    }
    EXPECT_EQ(compile("x", RegexOptions::caseInsensitive).options(), RegexOptions::caseInsensitive);
    EXPECT_EQ(compile("x+").pattern(), "x+");
}

TEST(Regex, EmptyMatchesAdvance) {
    auto all = compile("x*").allMatches("a\U0001F600");
    ASSERT_EQ(all.size(), 3u);
    // After an empty match the search steps over a whole character: from unit 1 it goes to 3, past
    // both halves of the surrogate pair, which is byte 1+4 = 5. The end of the text gives a match
    // too.
    EXPECT_EQ(all[0].utf16(), (Range{0, 0}));
    EXPECT_EQ(all[1].utf16(), (Range{1, 0}));
    EXPECT_EQ(all[2].utf16(), (Range{3, 0}));
    EXPECT_EQ(all[2].bytes(), (ByteRange{5, 0}));
    EXPECT_EQ(compile("x").allMatches("").size(), 0u);
}

TEST(Regex, FirstMatchFromAnOffsetSeesTheWholeText) {
    auto re = compile("(?<=a)b");
    // The offset moves the start of the search but does not cut the text: the lookbehind at byte 1
    // still sees the "a" at byte 0.
    auto m = re.firstMatch("abab", 1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->bytes().location, 1u);
    m = re.firstMatch("abab", 2);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->bytes().location, 3u);
    // An offset at the end or far past it finds nothing and is not an error.
    EXPECT_FALSE(re.firstMatch("abab", 4));
    EXPECT_FALSE(re.firstMatch("abab", 99));
    // An offset inside a scalar moves to the next one.
    m = compile(".").firstMatch("\u00E9x", 1);
    ASSERT_TRUE(m);
    // The accented letter fills bytes 0 and 1, so a start at 1 becomes 2.
    EXPECT_EQ(m->text(), "x");
}

TEST(Regex, MatchesWhole) {
    auto re = compile("\\d+");
    EXPECT_TRUE(re.matchesWhole("123"));
    EXPECT_FALSE(re.matchesWhole("123a"));
    EXPECT_FALSE(re.matchesWhole(""));
    EXPECT_TRUE(compile("\\X").matchesWhole("\U0001F469\u200D\U0001F4BB"));  // one grapheme
}

TEST(Regex, LiteralReplacementNeverExpands) {
    auto re = compile("\\d");
    EXPECT_EQ(re.replacingAll("a1b2", "$1\\"), "a$1\\b$1\\");
    EXPECT_EQ(re.replacingAll("\U0001F600" "1\u00E9", "<>"), "\U0001F600<>\u00E9");
    EXPECT_EQ(re.replacingAll("none", "x"), "none");
    // "x*" matches emptily at 0, 1 and 2, so a dash lands before each letter and at the end.
    EXPECT_EQ(compile("x*").replacingAll("ab", "-"), "-a-b-");
}

TEST(Regex, TemplateReplacement) {
    struct Case {
        const char* pattern;
        const char* replacementTemplate;
        const char* text;
        const char* expected;
    };
    // With one group, "$12" reads the 1, sees that 12 would name no group, and leaves the 2 as
    // text. A backslash makes the character after it literal, even one of several bytes.
    const Case cases[] = {
        {"(\\w+)@(\\w+)", "$2 at $1", "me@host, you@there", "host at me, there at you"},
        {"(\\w+)", "\\$1", "word", "$1"},
        {"(\\w+)", "[$0]", "a b", "[a] [b]"},
        {"(a)", "$12", "a", "a2"},            // digits are read while they name a group
        {"(a)(b)?", "<$2>", "a", "<>"},        // a group that did not take part is empty
        {"(a)", "cost: $", "a", "cost: $"},   // "$" without a digit is itself
        {"(a)", "$x", "a", "$x"},
        {"(\u00E9)", "\\\u00E9$1", "\u00E9", "\u00E9\u00E9"},
    };
    for (const auto& c : cases) {
        auto out = compile(c.pattern).replacingAllWithTemplate(c.text, c.replacementTemplate);
        ASSERT_TRUE(out) << c.replacementTemplate;
        EXPECT_EQ(*out, c.expected) << c.replacementTemplate;
    }
    // Here the first digit already names no group, so nothing shorter can be used and the template
    // is refused.
    auto bad = compile("(a)").replacingAllWithTemplate("a", "$2");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), RegexError::invalidTemplate);
}

TEST(Regex, ReplacementByCallback) {
    auto re = compile("\\p{Lu}+");
    // Locations refer to the source text. "CD" shrinks to one digit in the output, yet the next
    // match still reports 6.
    EXPECT_EQ(re.replacingAll("ab CD \u00C9F", [](const RegexMatch& m) { return std::to_string(m.utf16().location); }),
              "ab 3 6");
}

TEST(Regex, EscapingLiterals) {
    const std::string literals[] = {"a.b*c?", "[x](y){z}^$|\\/", "tab\there\nnew", "#c d e", "\u00E9+\U0001F600", "-&~"};
    for (const auto& literal : literals) {
        // With allowCommentsAndWhitespace a bare space or "#" would drop out of the pattern, so
        // escaping has to cover these as well.
        for (RegexOptions options : {RegexOptions::none, RegexOptions::allowCommentsAndWhitespace}) {
            auto re = compile(Regex::escapedPattern(literal), options);
            EXPECT_TRUE(re.matchesWhole(literal)) << literal;
            EXPECT_FALSE(re.matchesWhole(literal + "x")) << literal;
        }
        // "X" has no groups, so a "$1" left unescaped would make the template invalid instead of
        // coming out as text.
        auto out = compile("X").replacingAllWithTemplate("X", Regex::escapedTemplate(literal + "$1\\"));
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, literal + "$1\\");
    }
}

TEST(Regex, IllFormedInputKeepsOffsetsConsistent) {
    // The literal is split because a hex escape takes in all hex digits that follow, and "b" is
    // one. Each stray byte counts as one byte and one unit, so "b" is at 3 in both; the emoji then
    // adds 4 bytes but 2 units, giving 8 and 6 for "c".
    const std::string text = "a\xFF\xC3" "b\U0001F600c";
    auto all = compile("[bc]").allMatches(text);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].bytes(), (ByteRange{3, 1}));
    EXPECT_EQ(all[0].utf16(), (Range{3, 1}));
    EXPECT_EQ(all[1].bytes(), (ByteRange{8, 1}));
    EXPECT_EQ(all[1].utf16(), (Range{6, 1}));
}

TEST(Regex, OneCompiledPatternServesManyThreads) {
    auto re = compile("(\\p{L}+)(\\d*)");
    std::string text;
    for (int i = 0; i < 200; ++i) text += "w\u00F6rd" + std::to_string(i) + " \U0001F600 ";
    const auto expected = re.allMatches(text);
    ASSERT_EQ(expected.size(), 200u);
    // Each thread writes its own element, so the counters need no lock.
    std::vector<int> same(8, 0);
    {
        // The jthreads join when this block ends, so the counts are complete before they are read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 5; ++round) same[t] += re.allMatches(text) == expected ? 1 : 0;
            });
        }
    }
    for (int t = 0; t < 8; ++t) EXPECT_EQ(same[t], 5) << t;
    Regex copy = re;  // copies share the compiled pattern
    EXPECT_EQ(copy.allMatches(text), expected);
}

TEST(Regex, TimeLimitStopsPathologicalSearches) {
    // Lazy ".*?" from each of many unclosed "<!--" rescans the rest of the text: quadratic.
    std::string hostile;
    for (int i = 0; i < 20'000; ++i) hostile += "<!--";
    const auto unbounded = *Regex::make("<!--.*?-->");
    // The limit goes on a new object; the original keeps 0, which stands for no limit.
    const auto bounded = unbounded.withTimeLimit(50);
    EXPECT_EQ(bounded.timeLimit(), 50);
    EXPECT_EQ(unbounded.timeLimit(), 0);
    EXPECT_EQ(bounded.tryReplacingAll(hostile, "").error(), RegexError::timedOut);
    EXPECT_EQ(bounded.tryAllMatches(hostile).error(), RegexError::timedOut);
    EXPECT_EQ(bounded.tryFirstMatch(hostile).error(), RegexError::timedOut);
    EXPECT_EQ(bounded.tryReplacingAllWithTemplate(hostile, "$0").error(), RegexError::timedOut);
    // The quiet forms stop at the limit with what they found: here nothing.
    EXPECT_EQ(bounded.replacingAll(hostile, ""), hostile);
    EXPECT_FALSE(bounded.firstMatch(hostile));

    // Ordinary text is unaffected by the limit.
    EXPECT_EQ(bounded.tryReplacingAll("a<!-- x -->b<!--y-->c", "").value_or(""), "abc");
    // No match within the limit is a success that holds an empty optional, so two levels have to
    // be checked.
    auto found = bounded.tryFirstMatch("no comment");
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
    EXPECT_EQ(bounded.tryAllMatches("<!--1--><!--2-->")->size(), 2u);
    EXPECT_EQ(bounded.tryReplacingAllWithTemplate("<!--1-->", "$1").error(), RegexError::invalidTemplate);
    EXPECT_EQ(unbounded.withTimeLimit(-3).timeLimit(), 0);
}
