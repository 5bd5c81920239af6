/*
 * Checks how the styles of an original text are carried onto a corrected one. The table of cases
 * takes align as a whole, with three rules asserted for each result; later tests go through the
 * parts one by one: style equality and hashing, coalesce, the generic alignTokens, and the
 * difference and pairing that say which characters were kept. The difference is compared with a
 * separate dynamic programming solution on random input. The last test pins the limits past which
 * no difference is computed.
 */
#include <gtest/gtest.h>

#include <random>
#include <unordered_set>

#include "MarlowCore/richtext/NotionRichText.hpp"

namespace notion_rich_text_tests {

namespace NRT = marlow::richtext::NotionRichText;
using NRT::InlineStyle;
using StyledRun = NRT::Run;

namespace {

const InlineStyle plain{};
const InlineStyle bold{.bold = true};
const InlineStyle italic{.italic = true};

// One row of the align table. The snap field is passed as the third argument, which gives each
// word a single style; the name is there to identify a failing row.
struct AlignCase {
    const char* name;
    std::vector<StyledRun> original;
    std::string corrected;
    bool snap;
    std::vector<StyledRun> expected;
};

// Used for failure messages only. It shows the first style that matches, so a run both bold and
// italic prints as "bold"; the checks themselves compare whole styles.
std::string describe(const std::vector<StyledRun>& runs) {
    std::string out;
    for (const auto& r : runs)
        out += "(\"" + r.text + "\"," + (r.style.isPlain() ? "plain" : r.style.bold ? "bold" : r.style.italic ? "italic" : "other") + ")";
    return out;
}

// Edit distance by dynamic programming, to check the difference is a shortest script.
std::size_t lcsLength(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    // t[i][j] is the length of the longest common subsequence of the first i elements of a and the
    // first j of b; the extra zero row and column stand for empty prefixes. For {1,2,3} and {1,3}
    // the last cell is 2, so a shortest script removes 3 - 2 = 1 element and inserts none.
    std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j)
            t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    return t[a.size()][b.size()];
}

}  // namespace

TEST(NotionRichTextAlign, CarriesStylesOntoTheCorrectedText) {
    // The results follow from which characters are kept. "cat" and "dog" share none, so "dog"
    // takes the plain style of the space before it, while "cart" keeps c, a and t, and its "r"
    // takes the bold of the "a". With no kept character in front, the style comes from the next
    // kept one. Snapping counts characters per style: in "hello" bold has three against two, and a
    // tie of one to one goes to the style seen first.
    const std::vector<AlignCase> cases = {
        {"empty corrected", {{"ab", bold}}, "", false, {}},
        {"no original runs", {}, "new", false, {{"new", plain}}},
        {"only empty styled runs", {{"", bold}, {"", italic}}, "new", false, {{"new", plain}}},
        {"identical text merges equal neighbours and drops empty runs",
         {{"ab", bold}, {"cd", bold}, {"", italic}, {"ef", plain}}, "abcdef", false, {{"abcd", bold}, {"ef", plain}}},
        {"nothing in common", {{"abc", bold}}, "xyz", false, {{"xyz", plain}}},
        {"inserted takes the style before it", {{"ab", bold}, {"cd", plain}}, "abXcd", false, {{"abX", bold}, {"cd", plain}}},
        {"inserted at the start takes the style after it", {{"ab", bold}}, "Xab", false, {{"Xab", bold}}},
        {"appended at the end", {{"ab", plain}, {"cd", italic}}, "abcdef", false, {{"ab", plain}, {"cdef", italic}}},
        {"word replaced after a plain space", {{"The ", plain}, {"cat", bold}, {" sat", plain}}, "The dog sat", false,
         {{"The dog sat", plain}}},
        {"word edited keeps its style", {{"The ", plain}, {"cat", bold}, {" sat", plain}}, "The cart sat", false,
         {{"The ", plain}, {"cart", bold}, {" sat", plain}}},
        {"leading word replaced takes the following space's style", {{"cat", bold}, {" sat", plain}}, "dog sat", false,
         {{"dog sat", plain}}},
        {"snapping picks the majority", {{"hel", bold}, {"lo", plain}}, "hello", true, {{"hello", bold}}},
        {"without snapping the runs stay split", {{"hel", bold}, {"lo", plain}}, "hello", false,
         {{"hel", bold}, {"lo", plain}}},
        {"snapping tie goes to the first style", {{"a", bold}, {"b", italic}}, "ab", true, {{"ab", bold}}},
        {"snapping leaves spaces alone", {{"ab", bold}, {" ", italic}, {"cd", plain}}, "ab cd", true,
         {{"ab", bold}, {" ", italic}, {"cd", plain}}},
        {"punctuation belongs to its word", {{"end", bold}, {".", plain}}, "end.", true, {{"end.", bold}}},
        {"line breaks keep what filling gave them", {{"a", bold}, {"\n", italic}, {"b", plain}}, "a\nb", true,
         {{"a", bold}, {"\n", italic}, {"b", plain}}},
        {"canonically equivalent characters are kept", {{"e\u0301", bold}, {"x", plain}}, "\u00E9x", false,
         {{"\u00E9", bold}, {"x", plain}}},
        {"a grapheme is one character", {{"\U0001F44D\U0001F3FD", bold}, {" ok", plain}}, "\U0001F44D\U0001F3FD ok!",
         false, {{"\U0001F44D\U0001F3FD", bold}, {" ok!", plain}}},
        // Two equally short scripts: the canonical search keeps "b" and inserts "a" after it.
        {"tie rule decides which character is kept", {{"a", bold}, {"b", italic}}, "ba", false, {{"ba", italic}}},
    };
    for (const auto& c : cases) {
        const auto got = NRT::align(c.original, c.corrected, c.snap);
        EXPECT_EQ(got, c.expected) << c.name << ": got " << describe(got);
        std::string joined;
        // Rules that hold whatever the case: no run is empty, the runs joined give exactly the
        // corrected text, and neighbours differ in style, since equal ones should have been
        // merged.
        for (const auto& r : got) {
            EXPECT_FALSE(r.text.empty()) << c.name;
            joined += r.text;
        }
        EXPECT_EQ(joined, c.corrected) << c.name;
        for (std::size_t i = 1; i < got.size(); ++i) EXPECT_FALSE(got[i - 1].style == got[i].style) << c.name;
    }
}

TEST(NotionRichTextAlign, CarriesOpaqueStyleTextsUnchanged) {
    // The link contains quotes and the font family is present but empty; both must come through as
    // they are, without escaping and without turning empty into absent.
    const InlineStyle linked{.link = "https://example.com/a?b=\"c\"", .color = "#ff0000", .fontFamily = ""};
    const auto got = NRT::align({{"see ", plain}, {"here", linked}}, "see here!", false);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].text, "here!");
    EXPECT_EQ(got[1].style.link, "https://example.com/a?b=\"c\"");
    // An absent value would not compare equal to an empty string, so this also proves that the
    // field is still set.
    EXPECT_EQ(got[1].style.fontFamily, "");
}

TEST(NotionRichTextStyle, PlainnessEqualityAndHash) {
    EXPECT_TRUE(plain.isPlain());
    EXPECT_FALSE(bold.isPlain());
    EXPECT_FALSE((InlineStyle{.color = ""}).isPlain());  // a present empty text is not absent
    EXPECT_FALSE(InlineStyle{.color = ""} == InlineStyle{});
    // The first name spells the last letter as "e" plus a combining accent, the second as one code
    // point. They are canonically equivalent, so the styles must be equal, and equal styles must
    // hash alike or the set below would hold both.
    const InlineStyle decomposed{.fontFamily = "Caf\u0065\u0301"};
    const InlineStyle composed{.fontFamily = "Caf\u00E9"};
    EXPECT_TRUE(decomposed == composed);
    EXPECT_EQ(std::hash<InlineStyle>{}(decomposed), std::hash<InlineStyle>{}(composed));
    // Five styles go in and three remain: plain, bold given twice, and the one font name in its
    // two spellings.
    std::unordered_set<InlineStyle> set{plain, bold, InlineStyle{.bold = true}, composed, decomposed};
    EXPECT_EQ(set.size(), 3u);
    // The same text in another field is another style, and the hash has to depend on the field as
    // well as on the text.
    EXPECT_FALSE(InlineStyle{.link = "a"} == InlineStyle{.color = "a"});
    EXPECT_NE(std::hash<InlineStyle>{}(InlineStyle{.link = "a"}), std::hash<InlineStyle>{}(InlineStyle{.color = "a"}));
}

TEST(NotionRichTextCoalesce, DropsEmptyRunsAndMergesEqualNeighbours) {
    // The empty italic run has to go before neighbours are compared; left in place it would keep
    // "a" and "b" apart although both are bold.
    EXPECT_EQ(NRT::coalesce({{"a", bold}, {"", italic}, {"b", bold}, {"c", plain}, {"", plain}}),
              (std::vector<StyledRun>{{"ab", bold}, {"c", plain}}));
    EXPECT_TRUE(NRT::coalesce({{"", bold}}).empty());
}

TEST(NotionRichTextAlignTokens, OneTokenPerCorrectedCharacter) {
    // The two lists run in parallel: tokens[i] belongs to orig[i]. The last argument of
    // alignTokens is the value used when no original character is kept.
    const std::vector<std::string> orig = {"a", "b", "c"};
    const std::vector<int> tokens = {1, 2, 3};
    EXPECT_TRUE(NRT::alignTokens(orig, tokens, {}, 0).empty());
    EXPECT_EQ(NRT::alignTokens({}, std::vector<int>{}, {"x", "y"}, 7), (std::vector<int>{7, 7}));
    // "a" keeps 1 and "X" copies it from the left; "c" keeps 3 and "d" copies that. In the next
    // call "X" has nothing to its left and takes the 1 of the "a" after it.
    EXPECT_EQ(NRT::alignTokens(orig, tokens, {"a", "X", "c", "d"}, 0), (std::vector<int>{1, 1, 3, 3}));
    EXPECT_EQ(NRT::alignTokens(orig, tokens, {"X", "a", "b"}, 0), (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(NRT::alignTokens(orig, tokens, {"x", "y", "z", "w"}, 9), (std::vector<int>{9, 9, 9, 9}));
    // Any token type works. The result also pins which "b" is matched: the first one keeps "q" and
    // the second copies it. Matching the second instead would have given the first "b" the "p" of
    // the "a".
    const std::vector<std::string> texts = NRT::alignTokens(orig, std::vector<std::string>{"p", "q", "r"},
                                                            {"a", "b", "b", "c"}, std::string("-"));
    EXPECT_EQ(texts, (std::vector<std::string>{"p", "q", "q", "r"}));
}

TEST(NotionRichTextDifference, IsAShortestScriptOnRandomSequences) {
    // The fixed seed repeats the same engine sequence on each run, so a failing round can be
    // reproduced.
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        std::uniform_int_distribution<int> len(0, 30);
        // Both bounds are inclusive: even rounds draw from three symbols and odd rounds from
        // seven. Few symbols give many equally short scripts, more symbols give sparser matches.
        // Lengths may be 0, so empty sequences are covered too.
        std::uniform_int_distribution<std::uint32_t> letter(0, round % 2 == 0 ? 2 : 6);
        std::vector<std::uint32_t> a(len(rng)), b(len(rng));
        for (auto& x : a) x = letter(rng);
        for (auto& x : b) x = letter(rng);
        const auto diff = NRT::difference(a, b);
        ASSERT_TRUE(diff);
        std::size_t removed = 0, inserted = 0;
        // Adding a bool counts the elements that are marked.
        for (bool r : diff->removed) removed += r;
        for (bool i : diff->inserted) inserted += i;
        const std::size_t lcs = lcsLength(a, b);
        // A shortest script keeps a longest common subsequence and nothing less. With 5 and 4
        // elements and a common length of 3 it removes 2 and inserts 1.
        EXPECT_EQ(removed, a.size() - lcs);
        EXPECT_EQ(inserted, b.size() - lcs);
        const auto pairs = NRT::pairing(*diff);
        for (std::size_t i = 0; i < b.size(); ++i) {
            // pairing gives each element of b the index of its partner in a, or no value for
            // exactly those elements the script inserts.
            EXPECT_EQ(pairs[i].has_value(), !diff->inserted[i]);
            if (pairs[i]) {
                EXPECT_EQ(a[*pairs[i]], b[i]);
            }
        }
    }
}

TEST(NotionRichTextDifference, GivesUpBeyondItsLimitsAndAlignFallsBackToPlain) {
    // Too many elements.
    std::vector<std::uint32_t> big(NRT::maxDifferenceElements / 2 + 1, 1);
    // The sequences are identical, so no edit is needed and only their combined size can be the
    // reason for giving up.
    EXPECT_FALSE(NRT::difference(big, big));
    // Too many edits: two texts with nothing in common, longer than the edit limit together.
    std::vector<std::uint32_t> a(NRT::maxEditDistance / 2 + 1, 1), b(NRT::maxEditDistance / 2 + 1, 2);
    // Each element is an edit here, since 1 never equals 2: the halves plus one on both sides add
    // up to more than the limit.
    EXPECT_FALSE(NRT::difference(a, b));
    std::vector<std::uint32_t> c(NRT::maxEditDistance / 2, 1), d(NRT::maxEditDistance / 2, 2);
    // One element less on each side brings the sum down to no more than the limit, which must
    // still succeed.
    EXPECT_TRUE(NRT::difference(c, d));

    const std::string original(1500, 'a');
    const std::string corrected(1500, 'b');
    // Replacing everything would take 1500 removals and 1500 insertions. The caller still gets the
    // whole corrected text as one plain run, not an empty result.
    EXPECT_EQ(NRT::align({{original, bold}}, corrected, false), (std::vector<StyledRun>{{corrected, plain}}));
    // A long text with a few edits is well within the limits.
    std::string longText;
    for (int i = 0; i < 400; ++i) longText += "word" + std::to_string(i) + " ";
    std::string edited = longText;
    // Three characters become four, at most seven edits in a text of 3090 characters. The new ones
    // follow bold text, so a single bold run is expected.
    edited.replace(100, 3, "XYZW");
    const auto runs = NRT::align({{longText, bold}}, edited, false);
    EXPECT_EQ(runs, (std::vector<StyledRun>{{edited, bold}}));
}

}  // namespace notion_rich_text_tests
