// The text filters of the social-site readers, as tables: each reader keeps its own forms and
// thresholds, so the same text may be chrome for one site and prose for another.
#include <gtest/gtest.h>

#include "MarlowCore/context/FacebookContextProvider.hpp"
#include "MarlowCore/context/LinkedInContextProvider.hpp"
#include "MarlowCore/context/ProductHuntContextProvider.hpp"
#include "MarlowCore/context/RedditContextProvider.hpp"
#include "MarlowCore/context/XContextProvider.hpp"

namespace site_reader_filter_tests {

using namespace marlow::context;
using FB = FacebookContextProvider;
using LI = LinkedInContextProvider;
using XR = XContextProvider;
using RD = RedditContextProvider;
using PH = ProductHuntContextProvider;

// One row of a filter table; the loops print the text when a row fails, so the failing input can
// be found.
struct Case {
    const char* text;
    bool expected;
};

TEST(FacebookFilters, NoiseCountsAndRelativeTimes) {
    // A clock needs two or three numeric parts: "12:" has an empty part and "1:2:3:4" has four.
    // Text that is empty, or empty once invisible characters are gone, is noise. A middle dot
    // counts only by itself, not in front of a digit.
    const Case noise[] = {
        {"\u2022", true},     {"12:30", true},  {"1:02:03", true}, {"1.2K", true},   {"3 h", true},   {"", true},
        {"\uFEFF", true},     {"+3", true},     {"3,400", true},   {"12:", false},   {"\u00B75", false}, {"ok then", false},
        {"1:2:3:4", false},   {"a:b", false},   {"\u0661\u0662:\u0663\u0660", true},  // Arabic-Indic digits are numbers
        {"\u00BD:30", true},  // a vulgar fraction has a numeric type too
    };
    for (const auto& c : noise) EXPECT_EQ(FB::isNoise(c.text), c.expected) << c.text;

    // A sign or a magnitude letter needs a number with it, so "+" and "k" fail while "+3" and
    // "1.2K" pass.
    const Case counts[] = {{"12", true}, {"+3", true}, {"1.2K", true}, {"3,400", true}, {"12a", false}, {"+", false}, {"k", false},
                           {"\u0663k", true}};
    for (const auto& c : counts) EXPECT_EQ(FB::isCountToken(c.text), c.expected) << c.text;

    // A unit is required, which keeps the year "2024" from passing as a time. Short units may end
    // in a full stop or a separator dot; the spelled-out "minutes" and a four-digit amount are
    // refused.
    const Case times[] = {{"5m", true},          {"3 h", true},   {"12w", true},       {"21 min.", true}, {"2 hrs \u00B7", true},
                          {"4w \u2022 ", true},  {"2024", false}, {"10", false},       {"5 minutes", false},
                          {"1000 h", false},     {"h", false},    {"\u00BDh", true}};
    for (const auto& c : times) EXPECT_EQ(FB::isRelativeTimestamp(c.text), c.expected) << c.text;
}

TEST(FacebookFilters, SharedNameAndNameWords) {
    struct Row {
        const char* first;
        const char* second;
        std::optional<std::string> expected;
    };
    // Either text may be the longer one. The shorter must end at a word boundary in the other: a
    // comma after "Jane Doe" is fine, but in "Jane Doering" the word goes on. "Al" is refused even
    // though it ends at a boundary in "Al B".
    const Row rows[] = {
        {"Jane Doe", "Jane Doe, 2", "Jane Doe"},
        {"Jane Doe", "Jane Doering", std::nullopt},
        {"Al", "Al B", std::nullopt},
        {"Jane Doe is at the park", "Jane Doe", "Jane Doe"},
        {"Jane\uFEFFDoe", "Jane Doe", "Jane Doe"},  // name form turns U+FEFF into a space
        {"Ann  Lee", "Ann Lee photo", "Ann Lee"},   // white space collapsed first
        {"Bob", "Alice", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(FB::sharedName(r.first, r.second), r.expected) << r.first << " / " << r.second;

    // Words are lowercased and split at the apostrophe and the hyphen; pieces of one or two
    // characters, here "o", "at" and "5", are dropped.
    EXPECT_EQ(FB::nameWords("Jane O'Doe-Smith at 5"), (std::set<std::string>{"jane", "doe", "smith"}));
    // No-break spaces, object placeholders, tabs and line breaks end up as single spaces, with
    // none left at the ends.
    EXPECT_EQ(FB::cleanedText("\u00A0a\uFFFC  b\n\tc\uFEFF "), "a b c");
}

TEST(FacebookFilters, MessengerMentionPrefix) {
    struct Row {
        const char* draft;
        std::optional<std::string> expected;
    };
    // The mention runs over capitalised words, so "see" ends it after "Doe" and "@jane" gives
    // nothing. It stops after four words, which is why "Eve" is left out. Capitals outside ASCII
    // count, and no-break spaces come back as plain ones.
    const Row rows[] = {
        {"  @Jane Doe see you", "@Jane Doe"},
        {"@jane", std::nullopt},
        {"@Ann Bea Cid Dee Eve", "@Ann Bea Cid Dee"},
        {"\u00A0@Jane\u00A0Doe", "@Jane Doe"},
        {"Jane", std::nullopt},
        {"@", std::nullopt},
        {"@\u00C9mile Zola", "@\u00C9mile Zola"},
    };
    for (const auto& r : rows) EXPECT_EQ(FB::messengerMentionPrefix(r.draft), r.expected) << r.draft;
}

TEST(LinkedInFilters, DegreesTimesChromeAndAuthors) {
    // The degree goes with or without a separator in front and with or without a plus sign after
    // it.
    for (const char* name : {"Jane Doe \u2022 2nd", "Jane Doe 3rd+", "Jane Doe \u00B7 1st", "Jane Doe"})
        EXPECT_EQ(LI::stripTrailingDegree(name), "Jane Doe") << name;
    EXPECT_EQ(LI::stripTrailingDegree("Agent 47"), "Agent 47");  // only 1 to 3 are degrees

    // A bare "42" passes here, while the Facebook filter refuses a bare "10". "5 days" passes but
    // "3 hours" does not, and the amount may not have four digits.
    const Case times[] = {{"3d", true},    {"12h", true},      {"1mo", true},     {"2 yr.", true}, {"5 days", true},
                          {"4w \u2022", true}, {"42", true},   {"1234d", false},  {"3 hours", false},
                          {"2d ago", false}, {"Edited", false}, {"\u0663d", true}};
    for (const auto& c : times) EXPECT_EQ(LI::isRelativeTimestamp(c.text), c.expected) << c.text;

    const Case lines[] = {{"3d \u2022 Edited", true}, {"1w \u00B7 visible", true}, {"Jane \u2022 3d", false}};
    for (const auto& c : lines) EXPECT_EQ(LI::isTimestampLine(c.text), c.expected) << c.text;

    // Direct-message chrome: clock lines in several scripts, the sender and the user.
    const Case chrome[] = {{"9:41 AM", true}, {"14.05", true}, {"\u5348\u5F8C 3:15", true}, {"\uC624\uD6C4 3:15", true},
                           {"Jane", true},    {"Me", true},    {"See you at 9:41", false}, {"\u2022", true}, {"", true}};
    // The two names passed in are the other person and the user, and a text equal to either is
    // chrome. A clock counts only when it is the whole line, so "See you at 9:41" stays a message.
    for (const auto& c : chrome) EXPECT_EQ(LI::isChrome(c.text, "Jane", std::string_view("Me")), c.expected) << c.text;

    // The same text and name give opposite answers here and on the next line; only the last
    // argument decides whether a name with its degree counts as chrome.
    EXPECT_TRUE(LI::isCommentChrome("Jane Doe \u2022 2nd", "Jane Doe", true));
    EXPECT_FALSE(LI::isCommentChrome("Jane Doe \u2022 2nd", "Jane Doe", false));
    EXPECT_TRUE(LI::isCommentChrome("5", "Jane", false));
    EXPECT_TRUE(LI::isCommentChrome("\u2022 Following", "Jane", false));

    struct Author {
        const char* actor;
        std::optional<std::string> label;
        const char* expected;
    };
    // The label confirms how many leading words of the actor line belong to the name: it contains
    // "Jane Doe" but not "Jane Doe Senior", so the job title is cut off. An empty label acts like
    // a missing one, and then only the degree is removed.
    const Author authors[] = {
        {"Jane Doe Senior Engineer at Acme", "View Jane Doe\u2019s profile", "Jane Doe"},
        {"Jane Doe Jane Doe", "Jane Doe", "Jane Doe"},
        {"Jane Doe \u2022 2nd", "", "Jane Doe"},
        {"Jane Doe \u2022 2nd", std::nullopt, "Jane Doe"},
        {"Bob Ray", "Someone else", "Bob Ray"},  // first word already fails: the base name
    };
    for (const auto& a : authors) EXPECT_EQ(LI::authorName(a.actor, a.label), a.expected) << a.actor;
}

TEST(LinkedInFilters, LabelContainsName) {
    struct Row {
        const char* label;
        const char* name;
        bool expected;
    };
    // The name must match whole words, without regard to case, and punctuation may border it. It
    // is not trimmed first, so a space at either end makes it fail, and "J. R." is not the same as
    // "JR".
    const Row rows[] = {
        {"View Jane Doe\u2019s profile", "Jane Doe", true},
        {"Jane Doe", "Jane Do", false},
        {"Jane Doe", " Jane", false},
        {"Jane Doe", "Jane ", false},
        {"Jane", "Jane Doe", false},
        {"J. R. Smith", "JR Smith", false},
        {"Dr. Jane Doe, PhD", "jane doe", true},
        {"", "Jane", false},
    };
    for (const auto& r : rows) EXPECT_EQ(LI::labelContainsName(r.label, r.name), r.expected) << r.label << " / " << r.name;
}

TEST(XFilters, ClockTimestampsAndChrome) {
    // Parts after the first need two digits and the first may not have three, so "9:4" and
    // "123:45" fail. Both a colon and a full stop separate parts, and digits of other scripts
    // count.
    const Case clocks[] = {{"9:41", true},  {"09.41", true}, {"1:02:03", true}, {"123:45", false},
                           {"9:4", false},  {"9:41:", false}, {"12", false},    {"\u0669:\u0664\u0661", true}};
    for (const auto& c : clocks) EXPECT_EQ(XR::isClockToken(c.text), c.expected) << c.text;

    // One clock-shaped word is enough, with words before or after it. "3.14 is pi" therefore
    // counts as a timestamp, because 3.14 has the form of a clock with a full stop. "Jan 2" has no
    // clock and does not.
    const Case stamps[] = {{"9:41 PM", true}, {"\u5348\u5F8C 3:15", true}, {"14:05 \u00B7 2 Jan", true}, {"Jan 2", false},
                           {"3.14 is pi", true}, {"\u2066" "9:41\u2069 PM", true}};
    for (const auto& c : stamps) EXPECT_EQ(XR::isAbsoluteTimestamp(c.text), c.expected) << c.text;

    // A handle or a lone symbol beside the author is chrome; a plain name is not, since it is what
    // the reader looks for.
    const Case author[] = {{"\u00B7", true}, {"@", true}, {"\u2713", true}, {"@jane", true}, {"Jane Doe", false}, {"", true}};
    for (const auto& c : author) EXPECT_EQ(XR::isAuthorChrome(c.text), c.expected) << c.text;

    // A count must be the whole text: "15" is chrome and "12 apples" is prose.
    const Case post[] = {{"1.2K", true}, {"15", true}, {"3,456", true}, {"2M", true}, {"9:41 PM", true}, {"\u00B7", true},
                         {"hello", false}, {"12 apples", false}};
    for (const auto& c : post) EXPECT_EQ(XR::isPostChrome(c.text), c.expected) << c.text;

    // Direction marks disappear without leaving a gap, while a no-break space or a line break
    // becomes one plain space.
    EXPECT_EQ(XR::xNormalized("\u2066@jane\u2069"), "@jane");
    EXPECT_EQ(XR::xNormalized(" a\u00A0\u200Fb \n c "), "a b c");
}

TEST(RedditFilters, TimesReadoutsAndChrome) {
    // The short unit may have "ago" behind it and a word before it, but "a b c d 5h" has too many
    // words. Spelled-out units are refused even with "ago".
    const Case times[] = {{"5h", true}, {"3 hr. ago", true}, {"2mo", true}, {"1 day ago", false}, {"5 hours", false},
                          {"just now", false}, {"edited 5h ago", true}, {"a b c d 5h", false}};
    for (const auto& c : times) EXPECT_EQ(RD::isRelativeTimestamp(c.text), c.expected) << c.text;

    // A readout is one clock, or two around a slash, and the side after the slash may be empty. A
    // plain number, a fourth part or a second slash fails.
    const Case readouts[] = {{"0:42", true}, {"1:02 / 3:45", true}, {"1:02:03", true}, {"12", false}, {"1:2:3:4", false},
                             {"", true},     {"1:02 /", true},      {"1:02 / x", false}, {"1/2/3", false}};
    for (const auto& c : readouts) EXPECT_EQ(RD::isPlayerReadout(c.text), c.expected) << c.text;

    // Post and comment filters disagree on purpose-built forms: "1.2k" is chrome only for a post
    // and a middle dot only for a comment, as the next table shows, so the two cannot be merged.
    const Case post[] = {{"r/cats", true}, {"u/alex", true}, {"1.2k", true}, {"5h", true}, {"0:42 / 3:15", true}, {"\u2022", true},
                         {"\u00B7", false}, {"Hello", false}};
    for (const auto& c : post) EXPECT_EQ(RD::isPostChrome(c.text), c.expected) << c.text;

    const Case comment[] = {{"12", true}, {"\u00B7", true}, {"\u0661\u0662", true}, {"1.2k", false}, {"Nice", false}};
    for (const auto& c : comment) EXPECT_EQ(RD::isCommentChrome(c.text), c.expected) << c.text;

    // The "Post title:" lead-in is removed along with outer spaces; text without it is just
    // trimmed.
    EXPECT_EQ(RD::stripPrefix(std::string("Post title: Hello there ")), "Hello there");
    EXPECT_EQ(RD::stripPrefix(std::string(" Hello ")), "Hello");
    // No title gives an empty string and not nullopt, so callers need no separate check.
    EXPECT_EQ(RD::stripPrefix(std::nullopt), "");
}

TEST(ProductHuntFilters, CondensedAtItsBudget) {
    const std::string body300(300, 'a');
    // Text of exactly the budget is returned untouched; shortening starts one character later.
    EXPECT_EQ(PH::condensed("Acme", body300, 300), body300);
    std::string words;
    while (words.size() < 301) words += "word ";
    // The loop stops at 61 * 5 = 305 characters; cutting back to 301 leaves the text one over the
    // budget of 300.
    words.resize(301);
    const std::string cut = PH::condensed("Acme", words, 300);
    EXPECT_NE(cut, words);
    // The spaced ellipsis marks where text was taken out, so the reader of the result can tell it
    // is not whole.
    EXPECT_NE(cut.find(" \u2026 "), std::string::npos) << cut;
    EXPECT_EQ(PH::cleanedBody("a\u200Bb\u00A0\uFEFFc\uFFFC"), "ab c");
    EXPECT_EQ(PH::cleanedProse("a\u200Bb"), "a\u200Bb");  // prose keeps zero-width spaces
    // Leading white space goes, including a no-break space, but the space after the mention is
    // kept.
    EXPECT_EQ(PH::normalizeMention("\u00A0 @jane "), "@jane ");
}

}  // namespace site_reader_filter_tests
