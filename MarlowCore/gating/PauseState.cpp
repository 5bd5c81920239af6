/*
 * Works out when a pause ends and whether it still holds. resolve turns a chosen duration into a
 * PauseUntil, and isActive is the one test behind activeSitePause, isPaused and pruned, so the
 * three agree about the boundary. Nothing here changes a PauseState: pruned builds a new one.
 */
#include "MarlowCore/gating/PauseState.hpp"

#include "MarlowCore/gating/SiteKey.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/Dates.hpp"

namespace marlow::gating {

using platform::WallTime;

PauseUntil PauseUntil::until(WallTime end) { return PauseUntil(platform::Dates::toReferenceSeconds(end)); }

PauseUntil PauseUntil::untilReferenceSeconds(double secondsSince2001) { return PauseUntil(secondsSince2001); }

PauseUntil PauseUntil::indefinite() { return PauseUntil(std::nullopt); }

std::optional<WallTime> PauseUntil::endDate() const {
    if (!end_) return std::nullopt;
    return platform::Dates::fromReferenceSeconds(*end_);
}

bool PauseUntil::isActive(WallTime now) const {
    // A missing end is tested first, which also guards the dereference. With an end at 100
    // seconds, a `now` of 99 is active and 100 is not.
    return !end_ || *end_ > platform::Dates::toReferenceSeconds(now);
}

std::string PauseUntil::statusDescription(const platform::Calendar& calendar, WallTime now) const {
    if (!end_) return "indefinitely";
    // Read from the stored seconds: an end beyond the years the clock holds still shows as itself.
    const WallTime end = *endDate();
    // Only hour and minute are compared, so seconds past 00:00 do not matter. If the calendar
    // gives no components, the end is formatted below.
    if (auto c = calendar.componentsAtReferenceSeconds(*end_); c && c->hour == 0 && c->minute == 0) return "until midnight";
    using Style = platform::Calendar::Style;
    const Style dateStyle = calendar.isSameDay(end, now) ? Style::none : Style::shortStyle;
    return "until " + calendar.formatReferenceSeconds(*end_, dateStyle, Style::shortStyle);
}

PauseUntil resolve(PauseDuration duration, WallTime now, const platform::Calendar& calendar) {
    switch (duration) {
        case PauseDuration::oneHour:
            return PauseUntil::until(now + std::chrono::seconds(3600));
        case PauseDuration::today:
            if (auto start = calendar.startOfDay(now))
                if (auto next = calendar.addingDays(*start, 1)) return PauseUntil::until(*next);
            // Reached when the calendar cannot give the start of today or of the next day: 24
            // hours from now then stand in for midnight.
            return PauseUntil::until(now + std::chrono::seconds(86400));
        case PauseDuration::indefinite:
            return PauseUntil::indefinite();
    }
    // Every enumerator returns above; this covers a value outside them.
    return PauseUntil::indefinite();
}

std::optional<PauseState::SiteMatch> PauseState::activeSitePause(std::string_view host, WallTime now) const {
    // An ended pause does not stop the search: if the one on "a.example.com" is over, an active
    // one on "example.com" is still found.
    for (auto& key : SiteKey::candidates(host)) {
        auto it = sites.find(key);
        if (it != sites.end() && it->second.isActive(now)) return SiteMatch{std::move(key), it->second};
    }
    return std::nullopt;
}

bool PauseState::isPaused(std::optional<std::string_view> bundleID, std::optional<std::string_view> host,
                          WallTime now) const {
    // The sources are alternatives: a missing host or bundle identifier skips its own lookup, and
    // the global pause is still asked.
    if (host && activeSitePause(*host, now)) return true;
    if (bundleID) {
        auto it = apps.find(*bundleID);
        if (it != apps.end() && it->second.isActive(now)) return true;
    }
    return global && global->isActive(now);
}

PauseState PauseState::pruned(WallTime now) const {
    PauseState out;
    if (global && global->isActive(now)) out.global = global;
    for (const auto& [k, v] : apps)
        if (v.isActive(now)) out.apps.emplace(k, v);
    for (const auto& [k, v] : sites)
        if (v.isActive(now)) out.sites.emplace(k, v);
    return out;
}

}  // namespace marlow::gating
