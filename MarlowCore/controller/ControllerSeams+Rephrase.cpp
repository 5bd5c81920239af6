// The rephrase coachmark's policy seam over the overlay's policy.
#include "MarlowCore/controller/ControllerSeams.hpp"

#include "MarlowCore/overlay/RephraseCoachmark.hpp"

namespace marlow::controller {

namespace {

// Keeps no counters or settings of its own: each call goes straight to the shared policy, so
// changes made through another holder of that pointer show here at once. The pointer must not be
// null, since every method dereferences it unchecked.
class OverlayCoachmarkPolicy final : public RephraseCoachmarkPolicySeam {
public:
    explicit OverlayCoachmarkPolicy(std::shared_ptr<overlay::RephraseCoachmark> policy) : policy_(std::move(policy)) {}
    Config config() const override {
        const auto& c = policy_->config();
        // Filled by position, so this order must follow the field order of Config. Swapping two
        // values of the same type, such as minInterval and idleDelay, would still compile.
        return {c.acceptThreshold, c.minInterval, c.maxImpressions, c.visibleDuration, c.idleDelay};
    }
    std::int64_t acceptedCount() const override { return policy_->acceptedCount(); }
    std::int64_t impressions() const override { return policy_->impressions(); }
    bool shouldShow(platform::WallTime now) const override { return policy_->shouldShow(now); }
    void recordShown(platform::WallTime now) override { policy_->recordShown(now); }
    void recordAccepted() override { policy_->recordAccepted(); }

private:
    std::shared_ptr<overlay::RephraseCoachmark> policy_;
};

}  // namespace

std::shared_ptr<RephraseCoachmarkPolicySeam> makeCoachmarkPolicy(std::shared_ptr<overlay::RephraseCoachmark> policy) {
    return std::make_shared<OverlayCoachmarkPolicy>(std::move(policy));
}

}  // namespace marlow::controller
