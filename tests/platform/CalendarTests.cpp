/*
 * Checks a calendar made from a zone name and a locale name. Instants are written in UTC through
 * one helper, while the expected parts, day limits and texts are those of the calendar's own zone
 * and locale.
 */
#include "platform/foundation/Calendar.hpp"

#include <gtest/gtest.h>

#include <chrono>

using platform::Calendar;
using platform::WallTime;
namespace calendar_tests {
using namespace std::chrono;

namespace {
WallTime utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0) {
    return WallTime(sys_days(year{y} / month{mo} / day{d}) + hours{h} + minutes{mi});
}
}  // namespace

TEST(CalendarTest, WallClockInTheCalendarsZone) {
    // Tokyo is nine hours ahead of UTC, so 20:15 on 31 December reads 05:15 on 1 January and even
    // the year changes.
    const Calendar tokyo("Asia/Tokyo", "ja_JP");
    auto c = tokyo.components(utc(2025, 12, 31, 20, 15));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->year, 2026);
    EXPECT_EQ(c->month, 1);
    EXPECT_EQ(c->day, 1);
    EXPECT_EQ(c->hour, 5);
    EXPECT_EQ(c->minute, 15);
    EXPECT_EQ(tokyo.date(*c), utc(2025, 12, 31, 20, 15));
    EXPECT_TRUE(tokyo.isSameDay(utc(2025, 12, 31, 15), utc(2026, 1, 1, 14, 59)));
    EXPECT_FALSE(tokyo.isSameDay(utc(2025, 12, 31, 14, 59), utc(2025, 12, 31, 15)));
}

TEST(CalendarTest, DaysAcrossClockChanges) {
    const Calendar berlin("Europe/Berlin", "de_DE");
    // 30 March 2025 starts at 00:00 CET and lasts 23 hours.
    EXPECT_EQ(berlin.startOfDay(utc(2025, 3, 30, 20)), utc(2025, 3, 29, 23));
    // A calendar day, not 24 hours: from midnight CET (23:00 UTC) to the next midnight, now CEST
    // (22:00 UTC), is 23 hours.
    EXPECT_EQ(berlin.addingDays(utc(2025, 3, 29, 23), 1), utc(2025, 3, 30, 22));
    // A skipped midnight: the day starts at the first instant after the jump (01:00).
    const Calendar saoPaulo("America/Sao_Paulo", "pt_BR");
    EXPECT_EQ(saoPaulo.startOfDay(utc(2018, 11, 4, 12)), utc(2018, 11, 4, 3));
}

TEST(CalendarTest, FormatsInItsLocale) {
    const WallTime t = utc(2025, 6, 11, 13, 5);
    using S = Calendar::Style;
    // New York is four hours behind UTC in June; U+202F is the narrow no-break space before AM.
    EXPECT_EQ(Calendar("America/New_York", "en_US").format(t, S::shortStyle, S::shortStyle), "6/11/25, 9:05\u202FAM");
    EXPECT_EQ(Calendar("Europe/Berlin", "de_DE").format(t, S::none, S::shortStyle), "15:05");
    EXPECT_EQ(Calendar("Europe/Berlin", "de_DE").format(t, S::shortStyle, S::none), "11.06.25");
}

}  // namespace calendar_tests
