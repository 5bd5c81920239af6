#pragma once
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Clock.hpp"

namespace platform {
class Calendar;
}

namespace marlow::gating {

// When one pause ends: at an instant, or never. The instant is kept as seconds since
// 2001-01-01 00:00:00 UTC, as it is persisted, so a written pause reads back identical.
class PauseUntil {
public:
    static PauseUntil until(platform::WallTime end);
    static PauseUntil untilReferenceSeconds(double secondsSince2001);
    static PauseUntil indefinite();

    bool isIndefinite() const { return !end_.has_value(); }
    // The end in seconds since 2001; nothing for an indefinite pause.
    std::optional<double> referenceSeconds() const { return end_; }
    std::optional<platform::WallTime> endDate() const;

    // Indefinite pauses are always active; a dated one until (not at) its end.
    bool isActive(platform::WallTime now) const;

    // The text that follows "Paused ": "indefinitely", "until midnight", or "until " and the
    // end in the calendar's short time style, with the short date when it is not on `now`'s day.
    std::string statusDescription(const platform::Calendar& calendar, platform::WallTime now) const;

    bool operator==(const PauseUntil&) const = default;

private:
    explicit PauseUntil(std::optional<double> end) : end_(end) {}
    std::optional<double> end_;
};

// The three durations the user is offered.
enum class PauseDuration { oneHour, today, indefinite };
inline constexpr std::array<PauseDuration, 3> allPauseDurations{PauseDuration::oneHour, PauseDuration::today,
                                                                PauseDuration::indefinite};

// The end of a pause chosen now: an hour from now, the coming midnight of the calendar (the
// start of the next day, so 23 or 25 hours across a clock change), or never.
PauseUntil resolve(PauseDuration duration, platform::WallTime now, const platform::Calendar& calendar);

// Every pause in force: of everything, per bundle identifier (exact, case-sensitive) and per
// site key. Ended pauses may linger until pruned; readers judge each one against `now`.
struct PauseState {
    using Map = std::map<std::string, PauseUntil, std::less<>>;

    // Each member has an initializer, so a designated initializer may name only what it sets.
    std::optional<PauseUntil> global{};
    Map apps{};
    Map sites{};

    bool isEmpty() const { return !global && apps.empty() && sites.empty(); }

    bool isPaused(std::optional<std::string_view> bundleID, std::optional<std::string_view> host,
                  platform::WallTime now) const;

    // The site key under which an active pause covers `host` (the most specific one), and that
    // pause: the entry to remove when the user resumes the site.
    struct SiteMatch {
        std::string key;
        PauseUntil until;
    };
    std::optional<SiteMatch> activeSitePause(std::string_view host, platform::WallTime now) const;

    // A copy without the pauses that have ended.
    PauseState pruned(platform::WallTime now) const;

    bool operator==(const PauseState&) const = default;
};

}  // namespace marlow::gating
