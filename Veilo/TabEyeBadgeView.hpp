#pragma once
#include <memory>
#include <optional>

#include "platform/desktop/Font.hpp"
#include "platform/desktop/View.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace veilo {

// The animated "tab" key badge: an eye-shaped lens that blinks, shimmers and, while loading, runs
// a dash around its outline. Everything it draws is computed from the runner's clock at draw
// time, so a late or skipped tick never puts the animation out of step.
class TabEyeBadgeView final : public platform::View {
public:
    explicit TabEyeBadgeView(std::shared_ptr<platform::TaskRunner> mainRunner);
    ~TabEyeBadgeView() override;

    double fontSize() const { return fontSize_; }
    void setFontSize(double size);
    double eyeScale() const { return eyeScale_; }
    void setEyeScale(double scale);
    double eyeVerticalInset() const { return eyeVerticalInset_; }
    void setEyeVerticalInset(double inset);
    bool hideLabel() const { return hideLabel_; }
    void setHideLabel(bool hide);
    bool isLoading() const { return isLoading_; }
    void setLoading(bool loading);
    static constexpr double borderCircuitPeriod = 1.4;

    platform::Size badgeSize() const;
    platform::Size intrinsicContentSize() const { return badgeSize(); }
    // The label font: monospaced, fontSize − 6 kept within 8…16 pt, medium weight.
    platform::Font labelFont() const;

    // Starts the 1/30 s redraw timer (nothing when one runs).
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return timer_.has_value(); }
    // 0.08 (closed) … 1 (open) now.
    double eyeOpenScale() const;
    // The label's alpha for the eye opening now.
    double labelAlpha() const;

    void draw(platform::GraphicsContext& context) override;
    void viewDidMoveToWindow() override;
    void viewDidChangeEffectiveAppearance() override { setNeedsDisplay(); }

private:
    double secondsSinceStart() const;
    void tick();

    std::shared_ptr<platform::TaskRunner> runner_;
    double fontSize_ = 13;
    double eyeScale_ = 1;
    double eyeVerticalInset_ = 0;
    bool hideLabel_ = false;
    bool isLoading_ = false;
    std::optional<platform::MonoTime> shimmerStart_;
    std::optional<platform::TaskHandle> timer_;
};

}  // namespace veilo
