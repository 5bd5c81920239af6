#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Veilo/CandidatePanel.hpp"
#include "Veilo/CandidatePopupAppearancePreference.hpp"
#include "Veilo/CandidatePopupColors.hpp"
#include "Veilo/CandidateTextView.hpp"
#include "Veilo/RephraseControlsView.hpp"
#include "Veilo/RephraseMode.hpp"
#include "Veilo/TabEyeBadgeView.hpp"
#include "Veilo/CandidateCloseButtonView.hpp"
#include "Veilo/CandidatePopupSeparatorView.hpp"
#include "Veilo/VariantTagView.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/ScrollView.hpp"
#include "platform/desktop/View.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace veilo {

// The arguments of the last successful show.
struct CandidatePopupPresentation {
    std::string committed;
    std::string ghost;
    bool correction = false;
    std::vector<platform::Range> correctedRanges;
    std::optional<platform::Rect> caretRectAX;
    std::optional<platform::Rect> inputFrameAX;
    bool anchorCorrectionAtCaret = false;
    CandidatePopupAppearancePreference appearancePreference = CandidatePopupAppearancePreference::system;
    std::string alternateGhost;
    std::string primaryTag;
    std::string alternateTag;
    bool loading = false;
    bool operator==(const CandidatePopupPresentation&) const = default;
};

// The floating pill that shows a suggestion next to another application's caret: committed and
// ghost text, an alternate variant with tags, the Tab badge, a separator and a close button; in
// rephrase mode the mode buttons and the custom-instructions editor. It never activates this
// program and takes the keyboard only while the user types custom instructions. Main thread only.
class CandidatePopupWindow : public std::enable_shared_from_this<CandidatePopupWindow> {
public:
    static std::shared_ptr<CandidatePopupWindow> make(std::shared_ptr<platform::TaskRunner> mainRunner);
    ~CandidatePopupWindow();
    CandidatePopupWindow(const CandidatePopupWindow&) = delete;
    CandidatePopupWindow& operator=(const CandidatePopupWindow&) = delete;

    void show(const std::string& committed, const std::string& ghost, bool correction, const std::vector<platform::Range>& correctedRanges,
              std::optional<platform::Rect> caretRectAX, std::optional<platform::Rect> inputFrameAX, bool anchorCorrectionAtCaret,
              CandidatePopupAppearancePreference appearancePreference, const std::string& alternateGhost, const std::string& primaryTag,
              const std::string& alternateTag, bool loading);
    void show(const CandidatePopupPresentation& p);
    void hide();
    void setLoadingMode(bool loading);
    void setChromeHidden(bool hidden);
    void updateCommittedText(const std::string& text);
    void focusCustomInstructions();
    void releaseKeyboard();
    bool ownsKeyboard() const;
    bool isVisible() const;
    std::uint32_t windowID() const;

    // The host's own small windows near the caret that the popup must not cover (AX coordinates).
    std::optional<platform::Rect> suggestionObstructionRect(platform::Rect caretAX, double popupHeight, std::uint32_t selfWindowID) const;

    // Rephrase state, set by the controller.
    std::optional<RephraseMode> rephraseMode() const { return rephraseMode_; }
    void setRephraseMode(std::optional<RephraseMode> mode);
    bool rephraseUnchanged = false;
    bool rephraseCanApply = false;

    std::function<void(RephraseMode)> onRephraseMode;
    std::function<void(std::string)> onCustomRephrase;
    std::function<void()> onAcceptRephrase;
    std::function<void(bool)> onEditorFocusChanged;
    std::function<void()> onClose;

    // The popup's log switch: "LOG_POPUP" in the environment, else in the first readable ".env"
    // in the app bundle's folder or one of the 9 folders above it; on unless "false".
    static bool popupDebugLogEnabled();

    // --- what tests and the renderer look at ---
    const std::optional<CandidatePopupPresentation>& lastPresentation() const { return lastPresentation_; }
    const std::optional<platform::Rect>& rephraseDialogFrame() const { return rephraseDialogFrame_; }
    std::shared_ptr<platform::Panel> keyboardReturnWindow() const { return keyboardReturnWindow_.lock(); }
    bool isRefreshingRephrase() const { return isRefreshingRephrase_; }
    CandidatePopupAppearancePreference appearancePreference() const { return appearancePreference_; }
    const CandidatePanel& candidatePanel() const { return *panel_; }
    const std::shared_ptr<platform::Panel>& panel() const { return panel_->panel(); }
    const std::shared_ptr<CandidatePopupContentView>& contentContainer() const { return contentContainer_; }
    const std::shared_ptr<platform::View>& backgroundView() const { return backgroundView_; }
    std::optional<bool> builtReduceTransparency() const { return builtReduceTransparency_; }
    const std::shared_ptr<platform::View>& glassFill() const { return glassFill_; }
    const std::shared_ptr<CandidatePopupBorderView>& borderOverlay() const { return borderOverlay_; }
    const std::shared_ptr<CandidateTextView>& textView() const { return textView_; }
    const std::shared_ptr<CandidateTextView>& altTextView() const { return altTextView_; }
    const std::shared_ptr<TabEyeBadgeView>& badge() const { return badge_; }
    const std::shared_ptr<TabEyeBadgeView>& altBadge1() const { return altBadge1_; }
    const std::shared_ptr<TabEyeBadgeView>& altBadge2() const { return altBadge2_; }
    const std::shared_ptr<VariantTagView>& primaryTagView() const { return primaryTagView_; }
    const std::shared_ptr<VariantTagView>& altTagView() const { return altTagView_; }
    const std::shared_ptr<CandidatePopupSeparatorView>& separator() const { return separator_; }
    const std::shared_ptr<CandidateCloseButtonView>& closeButton() const { return closeButton_; }
    const std::shared_ptr<RephraseControlsView>& rephraseControls() const { return rephraseControls_; }
    const std::shared_ptr<platform::ScrollView>& rephraseScroll() const { return rephraseScroll_; }
    const std::shared_ptr<platform::View>& unchangedBadge() const { return unchangedBadge_; }
    const platform::Font& textFont() const { return textFont_; }
    static constexpr double hInset = 8;
    static constexpr double vInset = 1;
    static constexpr double iconGap = 8;
    static constexpr double capsuleBorderWidth = 1;

    // The window's background building (the opaque fallback stands in for glass on this machine).
    std::shared_ptr<platform::View> makeBackground(bool reduceTransparency, double cornerRadius);
    void rebuildChromeIfNeeded(bool reduceTransparency, double cornerRadius);
    void applyGlassFill(const std::shared_ptr<platform::View>& host, double cornerRadius);
    bool isDarkAppearance(const platform::View& view) const;
    // A click at a point of the screen (bottom-left coordinates) on the popup: the view it hits.
    std::shared_ptr<platform::View> hitTestScreenPoint(platform::Point screenPoint) const;
    // Mouse down and up at a screen point, as the window server delivers them to the panel.
    void clickAt(platform::Point screenPoint);
    void updateHover();

private:
    explicit CandidatePopupWindow(std::shared_ptr<platform::TaskRunner> mainRunner);
    void construct();
    void applyAppearancePreference(CandidatePopupAppearancePreference preference);
    bool canAcceptCustomRephrase() const;
    std::optional<platform::InputEvent> handleLocalKey(const platform::InputEvent& event);
    platform::Rect screenFrameOf(const platform::View& view) const;
    std::shared_ptr<platform::View> subviewHost() const;

    std::shared_ptr<platform::TaskRunner> runner_;
    std::unique_ptr<CandidatePanel> panel_;
    std::shared_ptr<platform::View> backgroundView_;
    std::shared_ptr<platform::View> glassContent_;
    std::optional<bool> builtReduceTransparency_;
    std::shared_ptr<RephraseControlsView> rephraseControls_;
    std::shared_ptr<platform::View> unchangedBadge_;
    std::shared_ptr<platform::ScrollView> rephraseScroll_;
    std::optional<platform::Rect> rephraseDialogFrame_;
    bool isRefreshingRephrase_ = false;
    std::optional<CandidatePopupPresentation> lastPresentation_;
    std::optional<RephraseMode> rephraseMode_;
    std::shared_ptr<CandidateTextView> textView_;
    std::shared_ptr<TabEyeBadgeView> badge_;
    std::shared_ptr<VariantTagView> primaryTagView_;
    std::shared_ptr<CandidateTextView> altTextView_;
    std::shared_ptr<TabEyeBadgeView> altBadge1_;
    std::shared_ptr<TabEyeBadgeView> altBadge2_;
    std::shared_ptr<VariantTagView> altTagView_;
    std::shared_ptr<CandidatePopupSeparatorView> separator_;
    std::shared_ptr<CandidateCloseButtonView> closeButton_;
    std::shared_ptr<CandidatePopupBorderView> borderOverlay_;
    std::shared_ptr<platform::View> glassFill_;
    CandidatePopupAppearancePreference appearancePreference_ = CandidatePopupAppearancePreference::system;
    std::shared_ptr<CandidatePopupContentView> contentContainer_;
    platform::Font textFont_;
    std::unique_ptr<platform::EventMonitor> globalMouseMonitor_;
    std::unique_ptr<platform::EventMonitor> localMouseMonitor_;
    std::unique_ptr<platform::EventMonitor> localKeyMonitor_;
    std::optional<platform::Point> lastPointer_;
    // The window that was key before the popup took the keyboard.
    std::weak_ptr<platform::Panel> keyboardReturnWindow_;
    void rememberKeyboardReturnWindow();
    std::shared_ptr<platform::View> pressedView_;
};

}  // namespace veilo
