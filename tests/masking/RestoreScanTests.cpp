// Restoring masked replies: placeholders next to runs of brackets, long runs of "[" and
// placeholders nobody issued.
#include <gtest/gtest.h>

#include "masking/PrivacyFilter.hpp"

using Hushmark::PrivacyFilter;
using Hushmark::RestoreMap;

TEST(RestoreScan, PlaceholdersAmongBracketsAndUnissuedOnes) {
    const RestoreMap map{{"[EMAIL_ADDRESS_1]", "ops@example.org"}, {"[PERSON_2]", "Tova Quill"}};
    struct Case {
        std::string masked, restored;
    };
    // A "[" that opens no complete placeholder stays as text, and the next one can still open one:
    // of the four in "[[[[PERSON_2]", three remain and the last starts the name. A missing "]" or
    // a space inside the brackets keeps the text as written.
    const Case cases[] = {
        {"Write to [EMAIL_ADDRESS_1].", "Write to ops@example.org."},
        {"[[PERSON_2]]", "[Tova Quill]"},
        {"[[[[PERSON_2]", "[[[Tova Quill"},
        {"[PERSON_2", "[PERSON_2"},
        {"[PERSON_9] left", " left"},                     // issued by nobody: dropped
        {"[A_LONG_PLACEHOLDER_NAME_THAT_NOBODY_ISSUED_12345] x", " x"},
        {"[not a placeholder]", "[not a placeholder]"},
        {"[PERSON_2 ] [ PERSON_2]", "[PERSON_2 ] [ PERSON_2]"},
        {"]][[", "]][["},
        {"[EMAIL_ADDRESS_1][PERSON_2]", "ops@example.orgTova Quill"},
        {"[[EMAIL_ADDRESS_1]x[PERSON_2", "[ops@example.orgx[PERSON_2"},
    };
    for (const auto& c : cases) EXPECT_EQ(PrivacyFilter::restore(c.masked, map), c.restored) << c.masked;
}

TEST(RestoreScan, LongRunsOfOpeningBracketsComeBackUnchanged) {
    const RestoreMap map{{"[PERSON_1]", "Tova"}};
    // Were the scan to run to the end from each "[", this would take about 20 billion steps.
    const std::string run(200'000, '[');
    EXPECT_EQ(PrivacyFilter::restore(run, map), run);
    EXPECT_EQ(PrivacyFilter::restore(run + "[PERSON_1]", map), run + "Tova");
    // Here each "[" is followed by the start of a name that the next "[" breaks off. The added "]"
    // closes only "[ABC_]", which has no number and so is kept, not dropped as unissued.
    const std::string words = [] {
        std::string s;
        for (int i = 0; i < 20'000; ++i) s += "[ABC_";
        return s;
    }();
    EXPECT_EQ(PrivacyFilter::restore(words + "]", map), words + "]");
}
