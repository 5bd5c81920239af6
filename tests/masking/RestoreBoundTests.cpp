// Restoring with a bound on the restored text: a short reply that repeats a long value stops at
// the bound instead of growing.
#include <gtest/gtest.h>

#include "masking/PrivacyFilter.hpp"

using Hushmark::PrivacyFilter;
using Hushmark::RestoreMap;

TEST(RestoreBound, ARepeatedLongValueStopsAtTheBound) {
    // 48,000 characters of reply that would restore to 1.5 million.
    const RestoreMap map{{"[ADDRESS_1]", std::string(370, 'a')}};
    std::string reply;
    for (int i = 0; i < 4'000; ++i) reply += "[ADDRESS_1] ";
    EXPECT_EQ(PrivacyFilter::restore(reply, map, 8'000), std::nullopt);
    // Twenty repeats are 7,420 characters: within the bound, and as the unbounded restore has them.
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "[ADDRESS_1] ";
    const auto restored = PrivacyFilter::restore(twenty, map, 8'000);
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, PrivacyFilter::restore(twenty, map));
    EXPECT_EQ(restored->size(), 20u * 371u);
}

TEST(RestoreBound, CountsCharactersNotBytesAndHoldsWithoutAMap) {
    const RestoreMap map{{"[PERSON_1]", "Zo\u00EB"}};
    // "Zoë" is three characters in four bytes: three repeats and two spaces make 11 characters.
    EXPECT_EQ(PrivacyFilter::restore("[PERSON_1] [PERSON_1] [PERSON_1]", map, 11), "Zo\u00EB Zo\u00EB Zo\u00EB");
    EXPECT_EQ(PrivacyFilter::restore("[PERSON_1] [PERSON_1] [PERSON_1]", map, 10), std::nullopt);
    // Placeholders nobody issued are dropped before they count.
    EXPECT_EQ(PrivacyFilter::restore("[PERSON_9][PERSON_9]ok", map, 2), "ok");
    // With nothing to restore the text itself is held to the bound.
    EXPECT_EQ(PrivacyFilter::restore("\u65E5\u672C\u8A9E", {}, 3), "\u65E5\u672C\u8A9E");
    EXPECT_EQ(PrivacyFilter::restore("\u65E5\u672C\u8A9E", {}, 2), std::nullopt);
}
