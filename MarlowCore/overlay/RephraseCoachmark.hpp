#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/foundation/Clock.hpp"

namespace platform {
class UserDefaults;
}

namespace marlow::overlay {

// When the double-Tab rephrase hint may be shown: only to users who have not made the gesture a
// habit, a limited number of times and never more often than a fixed interval. The counters live
// in the user defaults and only grow. Main thread only.
class RephraseCoachmark {
public:
    struct Config {
        std::int64_t acceptThreshold = 5;  // accepted rephrases after which the hint never shows
        double minInterval = 300;          // seconds between two impressions
        std::int64_t maxImpressions = 10;
        double visibleDuration = 4;        // carried with the policy; no hide timer is started from it
        double idleDelay = 1;              // seconds without typing before the controller tries
        bool operator==(const Config&) const = default;
    };

    static constexpr std::string_view acceptedKey = "com.marlow.rephraseCoachmark.acceptedCount";
    static constexpr std::string_view impressionsKey = "com.marlow.rephraseCoachmark.impressions";
    static constexpr std::string_view lastShownKey = "com.marlow.rephraseCoachmark.lastShownAt";

    // Reads the three counters from the store (a missing key reads as 0).
    RephraseCoachmark(platform::UserDefaults& defaults, Config config);

    // The process-wide policy the composition root installed (with the standard user defaults).
    static RephraseCoachmark& shared();
    static void installShared(std::shared_ptr<RephraseCoachmark> policy);

    const Config& config() const { return config_; }
    std::int64_t acceptedCount() const { return acceptedCount_; }
    std::int64_t impressions() const { return impressions_; }
    // Seconds since 1 January 1970 of the last impression; 0 when never shown.
    double lastShownEpoch() const { return lastShownEpoch_; }

    bool isActive() const;
    bool shouldShow(platform::WallTime now) const;
    static bool shouldShow(std::int64_t acceptedCount, std::int64_t impressions, double lastShownEpoch, platform::WallTime now,
                           const Config& config);

    void recordAccepted();
    void recordShown(platform::WallTime now);

    static double epochSeconds(platform::WallTime time);

private:
    Config config_;
    platform::UserDefaults& defaults_;
    std::int64_t acceptedCount_ = 0;
    std::int64_t impressions_ = 0;
    double lastShownEpoch_ = 0;
};

}  // namespace marlow::overlay
