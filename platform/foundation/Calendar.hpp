#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Clock.hpp"

namespace platform {

// A calendar in one time zone and locale: the stand-in of the platform's Calendar. The user's
// current calendar is `current()`; tests build one for a fixed zone and locale.
class Calendar {
public:
    // `timeZoneID` is an IANA zone ("Europe/Berlin"), `localeID` a locale ("en_US"). The
    // calendar system is the locale's own (Gregorian for most).
    Calendar(std::string timeZoneID, std::string localeID);
    // The system's time zone and locale.
    static Calendar current();

    const std::string& timeZoneID() const { return timeZoneID_; }
    const std::string& localeID() const { return localeID_; }

    struct Components {
        int year = 0;
        int month = 0;  // 1-based
        int day = 0;
        int hour = 0;
        int minute = 0;
        int second = 0;
    };

    // Wall-clock components of `t` in this calendar.
    std::optional<Components> components(WallTime t) const;
    // The same for an instant in seconds since 2001, which may lie beyond the years WallTime holds
    // (the platform's "distant future" is in 4001).
    std::optional<Components> componentsAtReferenceSeconds(double secondsSince2001) const;
    // The instant of the given wall-clock components (a skipped wall time resolves forwards).
    std::optional<WallTime> date(const Components& c) const;
    // The first instant of the day that contains `t`.
    std::optional<WallTime> startOfDay(WallTime t) const;
    // `t` moved by whole calendar days, keeping its wall-clock time where it exists.
    std::optional<WallTime> addingDays(WallTime t, int days) const;
    // Whether `a` and `b` fall on the same calendar day.
    bool isSameDay(WallTime a, WallTime b) const;

    // Formats `t` in this calendar's zone and locale with the platform's date and time styles.
    enum class Style { none, shortStyle, medium, longStyle, full };
    std::string format(WallTime t, Style dateStyle, Style timeStyle) const;
    std::string formatReferenceSeconds(double secondsSince2001, Style dateStyle, Style timeStyle) const;

private:
    struct Impl;
    // `udate`: milliseconds since 1970.
    std::optional<Components> componentsAt(double udate) const;
    std::string formatAt(double udate, Style dateStyle, Style timeStyle) const;
    std::string timeZoneID_;
    std::string localeID_;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace platform
