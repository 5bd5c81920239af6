// A pause until the platform's "distant future" (year 4001) shows as that date, not as one the
// clock wrapped around to.
#include <gtest/gtest.h>

#include "MarlowCore/gating/PauseState.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/Dates.hpp"

namespace pause_distant_future_tests {
using namespace marlow;
using namespace marlow::gating;

using platform::Calendar;
using platform::Dates::distantFutureReferenceSeconds;

// One instant is read in three time zones, so the expected texts differ by UTC offset and by
// locale while the pause itself stays the same.
TEST(PauseDistantFuture, StatusShowsTheYear4001AndThePauseStaysActive) {
    const Calendar utc("UTC", "en_US");
    const Calendar newYork("America/New_York", "en_US");
    const Calendar berlin("Europe/Berlin", "de_DE");
    const auto now = platform::Dates::fromReferenceSeconds(770000000);
    const PauseUntil until = PauseUntil::untilReferenceSeconds(distantFutureReferenceSeconds);

    EXPECT_TRUE(until.isActive(now));
    EXPECT_EQ(until.statusDescription(utc, now), "until midnight");  // 4001-01-01 00:00 UTC
    // New York is five hours behind UTC in winter, so the end falls on December 31, 4000, and the
    // two-digit year reads 00. A narrow no-break space precedes PM.
    EXPECT_EQ(until.statusDescription(newYork, now), "until 12/31/00, 7:00\u202FPM");
    EXPECT_EQ(until.statusDescription(berlin, now), "until 01.01.01, 01:00");
    // The short form's 01 could belong to any century; the medium style spells out all four
    // digits.
    EXPECT_EQ(berlin.formatReferenceSeconds(distantFutureReferenceSeconds, Calendar::Style::medium, Calendar::Style::none),
              "01.01.4001");
}

}  // namespace pause_distant_future_tests
