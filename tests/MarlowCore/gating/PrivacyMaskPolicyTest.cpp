/*
 * Checks the step that undoes masking where the hidden value is just a weekday name under a
 * date-of-birth or address placeholder. The fields and the restore map go in together and come
 * back together, because a token replaced in the text must also leave the map, while a token still
 * in the text needs its entry.
 */
#include <gtest/gtest.h>

#include "MarlowCore/gating/PrivacyMaskPolicy.hpp"

namespace privacy_mask_policy_test {
using namespace marlow;
using namespace marlow::gating;

using PrivacyMaskPolicy::Masked;
using PrivacyMaskPolicy::restoringSafeWeekdayFalsePositives;
using Map = Hushmark::RestoreMap;
using Fields = std::vector<std::string>;

TEST(PrivacyMaskPolicy, AWeekdayUnderADateOrAddressPlaceholderIsPutBack) {
    struct Case {
        std::string token, hidden;
        bool putBack;
    };
    // The literal in "S\xC3\xA1" "bado" is split on purpose: b, a and d are hex digits, so written
    // as one literal they would be read as part of the escape.
    const std::vector<Case> cases = {
        {"[DATE_OF_BIRTH_1]", "Monday", true},
        {"[DATE_OF_BIRTH_1]", "FRIDAY", true},
        {"[ADDRESS_12]", "S\xC3\xA1" "bado", true},       // Spanish, accent kept
        {"[ADDRESS_1]", "Mittwoch", true},               // German
        {"[ADDRESS_1]", "\xEF\xBC\xAD\xEF\xBD\x8F\xEF\xBD\x8E\xEF\xBD\x84\xEF\xBD\x81\xEF\xBD\x99", true},  // full width
        {"[DATE_OF_BIRTH_1]", "Mon", false},             // abbreviations are not names
        {"[DATE_OF_BIRTH_1]", "Monday 3pm", false},      // the whole value must be the name
        {"[DATE_OF_BIRTH_1]", "M\xC3\xB3nday", false},     // diacritics count
        {"[DATE_OF_BIRTH_1]", "Sun", false},
        {"[PERSON_1]", "Monday", false},
        {"[EMAIL_1]", "Monday", false},
        {"[ADDRESS]", "Monday", false},
        {"[ADDRESS_]", "Monday", false},
        {"[ADDRESS_x1]", "Monday", false},
        {"ADDRESS_1", "Monday", false},
    };
    for (const Case& c : cases) {
        const Masked result = restoringSafeWeekdayFalsePositives({"see you " + c.token}, {{c.token, c.hidden}});
        if (c.putBack) {
            EXPECT_EQ(result, (Masked{{"see you " + c.hidden}, {}})) << c.token << " " << c.hidden;
        } else {
            EXPECT_EQ(result, (Masked{{"see you " + c.token}, {{c.token, c.hidden}}})) << c.token << " " << c.hidden;
        }
    }
}

TEST(PrivacyMaskPolicy, EveryFieldIsRestoredAndOtherEntriesStay) {
    const Map map{{"[DATE_OF_BIRTH_1]", "Tuesday"}, {"[EMAIL_ADDRESS_1]", "a@b.c"}, {"[ADDRESS_2]", "Friday"}};
    const Masked result = restoringSafeWeekdayFalsePositives(
        {"on [DATE_OF_BIRTH_1] mail [EMAIL_ADDRESS_1]", "", "[DATE_OF_BIRTH_1] again, [DATE_OF_BIRTH_1]"}, map);
    EXPECT_EQ(result.fields, (Fields{"on Tuesday mail [EMAIL_ADDRESS_1]", "", "Tuesday again, Tuesday"}));
    // [ADDRESS_2] is in no field: it stays in the map.
    EXPECT_EQ(result.restore, (Map{{"[EMAIL_ADDRESS_1]", "a@b.c"}, {"[ADDRESS_2]", "Friday"}}));

    // With no fields no token is replaced, so the map comes back whole, weekday entries included.
    EXPECT_EQ(restoringSafeWeekdayFalsePositives({}, map), (Masked{{}, map}));
}

TEST(PrivacyMaskPolicy, WeekdayNamesComeFromManyLocales) {
    const auto& names = PrivacyMaskPolicy::fullWeekdayNames();
    for (const char* name : {"monday", "sunday", "mittwoch", "s\xC3\xA1" "bado", "dimanche", "\xE6\x98\x9F\xE6\x9C\x9F\xE4\xB8\x80"})
        EXPECT_TRUE(names.contains(name)) << name;
    // One language has seven names, so this bound fails if the set shrinks to a handful of
    // languages.
    EXPECT_GT(names.size(), 500u);
}

}  // namespace privacy_mask_policy_test
