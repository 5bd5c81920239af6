/*
 * Does calendar arithmetic and date formatting through ICU for one time zone and locale. Times
 * enter as wall-clock times or as seconds since 2001, become ICU dates, and are worked on in a
 * fresh clone of a prototype calendar built once by the constructor. ICU calls skip their work
 * once the status holds a failure, so each operation checks it once at the end and reports failure
 * as an absent value or false.
 */
#include "platform/foundation/Calendar.hpp"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cmath>

#include "platform/foundation/Dates.hpp"

namespace platform {

namespace {

// ICU counts milliseconds since 1970 in a double: 1.5 seconds after the epoch is 1500.0.
UDate toUDate(WallTime t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// Stays in doubles throughout, so these dates are not limited to what the wall clock can hold.
UDate udateOfReferenceSeconds(double seconds) { return (seconds + Dates::referenceDateOffset) * 1000.0; }

// Dates the clock cannot hold become the nearest it can.
WallTime fromUDate(UDate d) { return Dates::fromUnixSeconds(d / 1000.0); }

icu::DateFormat::EStyle icuStyle(Calendar::Style s) {
    switch (s) {
        case Calendar::Style::none: return icu::DateFormat::kNone;
        case Calendar::Style::shortStyle: return icu::DateFormat::kShort;
        case Calendar::Style::medium: return icu::DateFormat::kMedium;
        case Calendar::Style::longStyle: return icu::DateFormat::kLong;
        case Calendar::Style::full: return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

}  // namespace

// The prototype is null when ICU could not create a calendar; the operations then give no result,
// while formatting goes on with the formatter's own calendar.
struct Calendar::Impl {
    icu::Locale locale;
    std::unique_ptr<icu::TimeZone> zone;
    std::unique_ptr<icu::Calendar> prototype;

    // icu::Calendar keeps its time as mutable state: every operation works on its own clone.
    std::unique_ptr<icu::Calendar> fresh() const {
        if (!prototype) return nullptr;
        return std::unique_ptr<icu::Calendar>(prototype->clone());
    }
};

Calendar::Calendar(std::string timeZoneID, std::string localeID)
    : timeZoneID_(std::move(timeZoneID)), localeID_(std::move(localeID)) {
    auto impl = std::make_shared<Impl>();
    impl->locale = icu::Locale(localeID_.c_str());
    // ICU returns a zone that behaves like GMT for an unknown identifier, not null, so the clone
    // below is always possible.
    impl->zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID_)));
    UErrorCode status = U_ZERO_ERROR;
    // The new calendar takes ownership of the zone passed in, hence the clone.
    impl->prototype.reset(icu::Calendar::createInstance(impl->zone->clone(), impl->locale, status));
    if (U_FAILURE(status)) impl->prototype.reset();
    impl_ = std::move(impl);
}

// Takes the default zone and locale as they are now; later changes do not reach the returned
// object.
Calendar Calendar::current() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    zone->getID(id);
    std::string zoneID;
    id.toUTF8String(zoneID);
    return Calendar(zoneID, icu::Locale::getDefault().getName());
}

std::optional<Calendar::Components> Calendar::components(WallTime t) const { return componentsAt(toUDate(t)); }

std::optional<Calendar::Components> Calendar::componentsAtReferenceSeconds(double secondsSince2001) const {
    if (!std::isfinite(secondsSince2001)) return std::nullopt;
    return componentsAt(udateOfReferenceSeconds(secondsSince2001));
}

std::optional<Calendar::Components> Calendar::componentsAt(double udate) const {
    auto cal = impl_->fresh();
    if (!cal) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(udate, status);
    Components c;
    // The extended year is one running count across eras: in the Gregorian calendar 1 BC is 0 and
    // 2 BC is -1.
    c.year = cal->get(UCAL_EXTENDED_YEAR, status);
    // ICU months start at 0, Components months at 1.
    c.month = cal->get(UCAL_MONTH, status) + 1;
    c.day = cal->get(UCAL_DATE, status);
    c.hour = cal->get(UCAL_HOUR_OF_DAY, status);
    c.minute = cal->get(UCAL_MINUTE, status);
    c.second = cal->get(UCAL_SECOND, status);
    if (U_FAILURE(status)) return std::nullopt;
    return c;
}

std::optional<WallTime> Calendar::date(const Components& c) const {
    auto cal = impl_->fresh();
    if (!cal) return std::nullopt;
    // Drops the clone's own time, whose milliseconds would otherwise end up in the result.
    cal->clear();
    cal->set(UCAL_EXTENDED_YEAR, c.year);
    cal->set(UCAL_MONTH, c.month - 1);
    cal->set(UCAL_DATE, c.day);
    cal->set(UCAL_HOUR_OF_DAY, c.hour);
    cal->set(UCAL_MINUTE, c.minute);
    cal->set(UCAL_SECOND, c.second);
    UErrorCode status = U_ZERO_ERROR;
    // The fields are resolved here. ICU calendars are lenient by default, so 30 February 2023
    // becomes 2 March instead of failing.
    const UDate d = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(d);
}

std::optional<WallTime> Calendar::startOfDay(WallTime t) const {
    auto cal = impl_->fresh();
    if (!cal) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(t), status);
    // Midnight may not exist on a day whose clocks jump at 00:00; the calendar then resolves it
    // to the first instant after the jump.
    cal->set(UCAL_HOUR_OF_DAY, 0);
    cal->set(UCAL_MINUTE, 0);
    cal->set(UCAL_SECOND, 0);
    // Without this the result would keep the fraction of a second from the input.
    cal->set(UCAL_MILLISECOND, 0);
    const UDate d = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(d);
}

std::optional<WallTime> Calendar::addingDays(WallTime t, int days) const {
    auto cal = impl_->fresh();
    if (!cal) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(t), status);
    // Moves by calendar days, not by 24 hours: from noon on the eve of a one-hour spring change,
    // one day later is noon again, 23 hours on. Negative counts go back.
    cal->add(UCAL_DATE, days, status);
    const UDate d = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(d);
}

bool Calendar::isSameDay(WallTime a, WallTime b) const {
    auto cal = impl_->fresh();
    if (!cal) return false;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(a), status);
    // The era is compared too, because year numbers can repeat between eras, as in the Japanese
    // calendar.
    const int era = cal->get(UCAL_ERA, status), year = cal->get(UCAL_YEAR, status);
    const int dayOfYear = cal->get(UCAL_DAY_OF_YEAR, status);
    // The clone can be reused, as the fields of the first time are already copied out.
    cal->setTime(toUDate(b), status);
    const bool same = era == cal->get(UCAL_ERA, status) && year == cal->get(UCAL_YEAR, status) &&
                      dayOfYear == cal->get(UCAL_DAY_OF_YEAR, status);
    return U_SUCCESS(status) && same;
}

std::string Calendar::format(WallTime t, Style dateStyle, Style timeStyle) const {
    return formatAt(toUDate(t), dateStyle, timeStyle);
}

std::string Calendar::formatReferenceSeconds(double secondsSince2001, Style dateStyle, Style timeStyle) const {
    // Infinity and NaN have no date and give an empty string.
    if (!std::isfinite(secondsSince2001)) return {};
    return formatAt(udateOfReferenceSeconds(secondsSince2001), dateStyle, timeStyle);
}

std::string Calendar::formatAt(double udate, Style dateStyle, Style timeStyle) const {
    std::unique_ptr<icu::DateFormat> fmt(
        icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), impl_->locale));
    if (!fmt) return {};
    // Brings in this object's time zone; the formatter would otherwise use the process default. It
    // takes ownership of the calendar, hence the release.
    if (auto cal = impl_->fresh()) fmt->adoptCalendar(cal.release());
    icu::UnicodeString out;
    fmt->format(udate, out);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

}  // namespace platform
