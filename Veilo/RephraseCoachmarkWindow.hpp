#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "Veilo/CandidatePopupAppearancePreference.hpp"
#include "Veilo/CoachmarkCaptionView.hpp"
#include "Veilo/TabEyeBadgeView.hpp"
#include "platform/desktop/Geometry.hpp"
#include "platform/desktop/View.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace platform {
class Panel;
}

namespace veilo {

// The small hint next to the caret that teaches the double-Tab rephrase: the animated Tab badge
// and the caption, in a click-through floating panel. It is placed right of the anchor, kept
// inside the screen's visible frame, and not shown at all where it would cover the text or stick
// out of the field. Main thread only.
class RephraseCoachmarkWindow {
public:
    static std::shared_ptr<RephraseCoachmarkWindow> make(std::shared_ptr<platform::TaskRunner> mainRunner);
    ~RephraseCoachmarkWindow();
    RephraseCoachmarkWindow(const RephraseCoachmarkWindow&) = delete;
    RephraseCoachmarkWindow& operator=(const RephraseCoachmarkWindow&) = delete;

    // The anchor and the field frame in accessibility coordinates. True when the hint is now on
    // the screen; false (and hidden) for a non-finite anchor, no screen, or a hint that does not fit.
    bool show(platform::Rect anchorRectAX, std::optional<platform::Rect> inputFrameAX,
              CandidatePopupAppearancePreference appearancePreference);
    // Stops the badge's animation and orders the panel out; safe when nothing is shown.
    void hide();
    bool isVisible() const;
    // The panel's window number, to leave the hint out of captures (read while visible).
    std::uint32_t windowID() const;

    static constexpr double captionGap = 8;

    const std::shared_ptr<platform::Panel>& panel() const { return panel_; }
    const std::shared_ptr<TabEyeBadgeView>& badge() const { return badge_; }
    const std::shared_ptr<CoachmarkCaptionView>& caption() const { return caption_; }
    const std::shared_ptr<platform::View>& container() const { return container_; }

private:
    explicit RephraseCoachmarkWindow(std::shared_ptr<platform::TaskRunner> mainRunner);

    std::shared_ptr<platform::Panel> panel_;
    std::shared_ptr<TabEyeBadgeView> badge_;
    std::shared_ptr<CoachmarkCaptionView> caption_;
    std::shared_ptr<platform::View> container_;
};

}  // namespace veilo
