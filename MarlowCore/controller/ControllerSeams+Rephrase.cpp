// Neutral stand-ins of the rephrase and coachmark seams (no engine answer, no captures, no popup
// controls, a coachmark policy retired from the start), and the seam over the overlay's policy.
#include "MarlowCore/controller/ControllerSeams.hpp"

#include "MarlowCore/overlay/RephraseCoachmark.hpp"

namespace marlow::controller {

namespace {

class NeutralRephraseEngine final : public RephraseEngineSeam {
public:
    void rephrase(RephraseRequest, std::function<void(CompletionResult)>) override {}
};

class NeutralSelectionLocator final : public SelectionLocatorSeam {
public:
    std::optional<platform::Image> captureFrame(platform::Rect, const std::vector<std::uint32_t>&) override { return std::nullopt; }
    std::optional<Region> changedSelectionRegion(const platform::Image&, const platform::Image&, platform::Rect, int, int, double,
                                                 int) override {
        return std::nullopt;
    }
};

class NeutralRephraseOverlay final : public RephraseOverlaySeam {
public:
    void setRephraseMode(std::optional<RephraseMode>) override {}
    void setRephraseUnchanged(bool) override {}
    void setCanApply(bool) override {}
    void releaseKeyboard() override {}
    void focusInstructions() override {}
    std::optional<platform::Rect> coachmarkAnchor(const Element&) override { return std::nullopt; }
    bool showCoachmark(platform::Rect, std::optional<platform::Rect>) override { return false; }
    bool isCoachmarkVisible() const override { return false; }
    std::uint32_t coachmarkWindowID() const override { return 0; }
};

class RetiredCoachmarkPolicy final : public RephraseCoachmarkPolicySeam {
public:
    Config config() const override { return {}; }
    std::int64_t acceptedCount() const override { return 0; }
    std::int64_t impressions() const override { return Config{}.maxImpressions; }
    bool shouldShow(platform::WallTime) const override { return false; }
    void recordShown(platform::WallTime) override {}
    void recordAccepted() override {}
};

class OverlayCoachmarkPolicy final : public RephraseCoachmarkPolicySeam {
public:
    explicit OverlayCoachmarkPolicy(std::shared_ptr<overlay::RephraseCoachmark> policy) : policy_(std::move(policy)) {}
    Config config() const override {
        const auto& c = policy_->config();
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
std::shared_ptr<RephraseEngineSeam> makeNeutralRephraseEngine() { return std::make_shared<NeutralRephraseEngine>(); }
std::shared_ptr<SelectionLocatorSeam> makeNeutralSelectionLocator() { return std::make_shared<NeutralSelectionLocator>(); }
std::shared_ptr<RephraseOverlaySeam> makeNeutralRephraseOverlay() { return std::make_shared<NeutralRephraseOverlay>(); }
std::shared_ptr<RephraseCoachmarkPolicySeam> makeNeutralCoachmarkPolicy() { return std::make_shared<RetiredCoachmarkPolicy>(); }

}  // namespace marlow::controller
