/*
 * Decides whether the rephrase hint may appear, from two counters and a last-shown time that are
 * read from the defaults at construction and then kept in memory. Callers ask shouldShow, then
 * report with recordShown or recordAccepted, which update the memory and write the new values
 * back.
 */
#include "MarlowCore/overlay/RephraseCoachmark.hpp"

#include <chrono>

#include "MarlowCore/SharedInstance.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::overlay {

namespace {
// A function-local static is built on first use, so callers don't depend on static initialization
// order.
SharedInstance<RephraseCoachmark>& sharedSlot() {
    static SharedInstance<RephraseCoachmark> slot("RephraseCoachmark.shared");
    return slot;
}
}  // namespace

RephraseCoachmark::RephraseCoachmark(platform::UserDefaults& defaults, Config config)
    : config_(config),
      defaults_(defaults),
      acceptedCount_(defaults.integerForKey(acceptedKey)),
      impressions_(defaults.integerForKey(impressionsKey)),
      lastShownEpoch_(defaults.doubleForKey(lastShownKey)) {}

RephraseCoachmark& RephraseCoachmark::shared() { return sharedSlot().get(); }

void RephraseCoachmark::installShared(std::shared_ptr<RephraseCoachmark> policy) { sharedSlot().install(std::move(policy)); }

double RephraseCoachmark::epochSeconds(platform::WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Ignores the interval: false here means a limit is reached, not that the hint must wait.
bool RephraseCoachmark::isActive() const {
    return acceptedCount_ < config_.acceptThreshold && impressions_ < config_.maxImpressions;
}

bool RephraseCoachmark::shouldShow(platform::WallTime now) const {
    return shouldShow(acceptedCount_, impressions_, lastShownEpoch_, now, config_);
}

bool RephraseCoachmark::shouldShow(std::int64_t acceptedCount, std::int64_t impressions, double lastShownEpoch,
                                   platform::WallTime now, const Config& config) {
    if (acceptedCount >= config.acceptThreshold || impressions >= config.maxImpressions) return false;
    // The bound is inclusive: with an interval of 60 and a last showing at 1000, 1059 refuses and
    // 1060 allows.
    return config.minInterval <= epochSeconds(now) - lastShownEpoch;
}

void RephraseCoachmark::recordAccepted() {
    ++acceptedCount_;
    defaults_.set(acceptedKey, platform::PropertyValue(acceptedCount_));
}

// Each call uses up one impression and restarts the interval.
void RephraseCoachmark::recordShown(platform::WallTime now) {
    ++impressions_;
    lastShownEpoch_ = epochSeconds(now);
    defaults_.set(impressionsKey, platform::PropertyValue(impressions_));
    defaults_.set(lastShownKey, platform::PropertyValue(lastShownEpoch_));
}

}  // namespace marlow::overlay
