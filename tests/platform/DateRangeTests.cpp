// Dates beyond the years the clock's ticks hold, and strings libplist cannot carry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/Dates.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace date_range_tests {
using namespace platform;

TEST(DateRange, FarDatesAreHeldAtTheClocksEndsInsteadOfOverflowing) {
    const double inf = std::numeric_limits<double>::infinity();
    // Turning a double outside the range of the tick type into an integer is undefined behaviour
    // in C++, so values past either end have to be caught before the conversion.
    EXPECT_EQ(Dates::fromReferenceSeconds(Dates::distantFutureReferenceSeconds), WallTime::max());
    EXPECT_EQ(Dates::fromReferenceSeconds(-Dates::distantFutureReferenceSeconds), WallTime::min());
    EXPECT_EQ(Dates::fromReferenceSeconds(inf), WallTime::max());
    EXPECT_EQ(Dates::fromReferenceSeconds(-inf), WallTime::min());
    // NaN compares false with every bound and so slips through a plain range check; it is expected
    // to give the same date as 0.
    EXPECT_EQ(Dates::fromReferenceSeconds(std::nan("")), Dates::fromReferenceSeconds(0));
    // Dates the clock holds are unchanged.
    EXPECT_NEAR(Dates::toReferenceSeconds(Dates::fromReferenceSeconds(788000000.25)), 788000000.25, 1e-6);
    // 8.0e9 seconds is about 253 years. The strict comparison would fail if both values were held
    // at the same end.
    EXPECT_GT(Dates::fromReferenceSeconds(8.0e9), Dates::fromReferenceSeconds(7.0e9));
    // The far future is later than any ordinary date.
    EXPECT_GT(Dates::fromReferenceSeconds(Dates::distantFutureReferenceSeconds),
              Dates::fromReferenceSeconds(4.0e9));
}

TEST(DateRange, TheCalendarShowsTheDistantFutureAsYear4001) {
    Calendar calendar("UTC", "en_US");
    // The seconds go in directly. Converted to a WallTime first, this date would be held at
    // WallTime::max(), as the test above shows, and its own year would be lost.
    auto c = calendar.componentsAtReferenceSeconds(Dates::distantFutureReferenceSeconds);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->year, 4001);
    EXPECT_EQ(c->month, 1);
    EXPECT_EQ(c->day, 1);
    EXPECT_EQ(calendar.formatReferenceSeconds(Dates::distantFutureReferenceSeconds, Calendar::Style::medium,
                                              Calendar::Style::none),
              "Jan 1, 4001");
    // Within the clock's years both forms agree.
    EXPECT_EQ(calendar.componentsAtReferenceSeconds(0)->year, calendar.components(Dates::fromReferenceSeconds(0))->year);
}

TEST(DateRange, PropertyListAndDefaultsDatesBeyondTheirRangeStayOrdered) {
    // The value is already WallTime::max() before it is written, so the round trip is asked for
    // order, not for the exact date.
    const PropertyValue far(Dates::fromReferenceSeconds(Dates::distantFutureReferenceSeconds));
    auto back = PropertyList::parse(PropertyList::toXML(far));
    ASSERT_TRUE(back && back->dateValue());
    EXPECT_GT(*back->dateValue(), Dates::fromReferenceSeconds(2.0e9));  // held at the latest it takes
    // 1e300 is a valid JSON number far beyond the clock, and decoding holds it at the end instead
    // of refusing it.
    auto fromJSON = PropertyJSON::decode(R"({"$date": 1e300})");
    ASSERT_TRUE(fromJSON && fromJSON->dateValue());
    EXPECT_EQ(*fromJSON->dateValue(), WallTime::max());
}

TEST(PropertyListStrings, NulAndMalformedUTF8AreRefusedBothWays) {
    // The explicit length keeps the NUL inside; built from the bare literal the string would end
    // after "a".
    const std::string withNul("a\0b", 3);
    // The byte 0xff occurs nowhere in UTF-8. The literal is split because "b" would otherwise be
    // read as another digit of the hex escape.
    const std::string notUTF8("a\xff" "b", 3);
    for (const PropertyValue& value :
         {PropertyValue(withNul), PropertyValue(notUTF8), PropertyValue(PropertyValue::Array{PropertyValue(notUTF8)}),
          PropertyValue(PropertyValue::Dictionary{{withNul, PropertyValue(1)}})}) {
        // One bad string, even inside an array or as a dictionary key, makes the whole value come
        // out as empty text, not as a document with a gap.
        EXPECT_EQ(PropertyList::toXML(value), "");
        EXPECT_EQ(PropertyList::toBinary(value), "");
    }
    const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><string>)";
    const std::string tail = "</string></plist>";
    EXPECT_FALSE(PropertyList::parse(head + withNul + tail));
    EXPECT_FALSE(PropertyList::parse(head + notUTF8 + tail));
    // A surrogate code point is no XML character. The reference itself is plain ASCII, so the
    // refusal has to come from the number it names.
    EXPECT_FALSE(PropertyList::parse(head + "&#xD800;" + tail));
    auto fine = PropertyList::parse(head + "héllo" + tail);
    ASSERT_TRUE(fine && fine->stringValue());
    EXPECT_EQ(*fine->stringValue(), "héllo");
    // A valid value round-trips through both forms.
    const PropertyValue ok(PropertyValue::Dictionary{{"k", PropertyValue("välue")}});
    // The accented value shows that non-ASCII text passes when its UTF-8 is well formed, in the
    // binary form as in the XML one.
    EXPECT_EQ(PropertyList::parse(PropertyList::toBinary(ok)), ok);
    EXPECT_EQ(PropertyList::parse(PropertyList::toXML(ok)), ok);
}

}  // namespace date_range_tests
