#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/engine/CompletionResult.hpp"
#include "MarlowCore/profiles/AppBehaviorProfile.hpp"
#include "Veilo/CandidatePopupAppearancePreference.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Font.hpp"
#include "platform/desktop/Geometry.hpp"
#include "platform/foundation/Range.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace veilo {
class CandidatePopupWindow;
class CaretCalibrationCache;
class CaretDiffDetector;
class RephraseCoachmarkWindow;
}  // namespace veilo

namespace marlow::overlay {

class BundledLato;

// Puts a suggestion on the screen next to the caret of another application's field: works out
// the caret (accessibility bounds, synthesis from text and font, or screen captures), the host's
// font and light or dark look, and shows the candidate popup there. Caret searches by capture take
// half a second, so the render that starts one shows nothing and the render after it uses what
// was found. Main thread only.
class GhostRenderer final : public std::enable_shared_from_this<GhostRenderer> {
public:
    // The ghost font decision of a full render.
    struct FontInfo {
        // The font taken as the host's: the accessibility font, the canvas document's font, or
        // for a usable caret without an accessibility font the fallback's name.
        std::optional<std::string> axFontName;
        std::optional<double> axPointSize;
        std::string ghostFontName;
        double ghostPointSize = 0;
        double ghostAscender = 0;
        double ghostDescender = 0;  // negative: below the baseline
        bool operator==(const FontInfo&) const = default;
    };

    // What the ghost font choice looks at.
    struct FontRequest {
        platform::AXElement focused;
        // The adjusted caret location (UTF-16).
        std::int64_t caretLocation = 0;
        std::optional<platform::Rect> caretRect;
        bool caretIsBogus = true;
        // The caret text recognition found, if any.
        std::optional<platform::Rect> recognisedCaret;
        // The detected height of the calibration stored for the application and field, if any.
        std::optional<double> calibratedHeight;
        profiles::AppBehaviorProfile profile;
    };
    struct FontChoice {
        platform::Font font;
        FontInfo info;
    };
    // Chooses the ghost font: the host's accessibility font sized to the caret, else the profile's
    // fallback sized from the caret; "MARLOW_FAKE_GHOST_FONT" forces any installed face.
    static FontChoice chooseGhostFont(const FontRequest& request, BundledLato& lato);
    static FontChoice chooseGhostFont(const FontRequest& request);

    // What the candidate popup draws for a suggestion.
    struct Composed {
        std::string committed;
        std::string ghost;
        std::vector<platform::Range> correctedRanges;  // UTF-16 ranges of `committed`
        std::string alternateGhost;
        std::string primaryTag;
        std::string alternateTag;
        bool operator==(const Composed&) const = default;
    };

    // The committed text (the typed text as corrected, or the part of the final text typed
    // already), the ghost text (replacement then continuation) and the corrected word ranges.
    static Composed composeCandidate(std::string_view originalText, const std::vector<engine::WritingIssue>& issues,
                                     const engine::CompletionResult& completion, std::string_view finalText);

    // The renderer with its popup, coachmark window, caret detector and calibration cache; its
    // refreshes and deferred searches run on the main runner.
    static std::shared_ptr<GhostRenderer> make(std::shared_ptr<platform::TaskRunner> mainRunner);
    ~GhostRenderer();
    GhostRenderer(const GhostRenderer&) = delete;
    GhostRenderer& operator=(const GhostRenderer&) = delete;

    // A full render. Answers the field frame used, or the zero rectangle when the popup was hidden
    // or no field frame could be read. `onCalibrationDeferred` is called when a deferred caret
    // search has finished; `onIssuesFiltered` receives the corrections that carry a range.
    platform::Rect render(const platform::AXElement& focused, const engine::CompletionResult& completion,
                          const std::vector<engine::WritingIssue>& issues, const std::string& originalText,
                          const std::string& finalText, std::optional<platform::Rect> caretOverride,
                          bool caretOverrideHasNoFieldFrame, std::function<void()> onCalibrationDeferred,
                          std::function<void(const std::vector<engine::WritingIssue>&)> onIssuesFiltered);
    // New content at the cached caret and field frame: no accessibility read, no capture.
    void renderFast(const engine::CompletionResult& completion, const std::vector<engine::WritingIssue>& issues,
                    const std::string& originalText, const std::string& finalText);
    // Runs `action` on the main runner 0.02 s later; a later call replaces a pending one.
    void scheduleRefresh(std::function<void()> action);
    // Cancels the pending refresh, if any (the controller's app switch and dismissal).
    void cancelScheduledRefresh();
    // Forgets the caret and field frame of the last shown render (the controller's focus change).
    void forgetCachedGeometry();
    void stop();
    // The rectangle next to which the rephrase hint goes; none when no usable one is found.
    std::optional<platform::Rect> coachmarkAnchor(const platform::AXElement& focused);

    // --- read or set by the controller ---
    std::optional<FontInfo> lastFontInfo;
    bool isLoadingMode = false;
    bool isStopped = false;
    const std::shared_ptr<veilo::CandidatePopupWindow>& candidatePopup() const { return candidatePopup_; }
    const std::shared_ptr<veilo::RephraseCoachmarkWindow>& rephraseCoachmark() const { return rephraseCoachmark_; }
    const std::shared_ptr<veilo::CaretDiffDetector>& caretDiffDetector() const { return caretDiffDetector_; }
    veilo::CaretCalibrationCache& caretCalibrationCache() { return *caretCalibrationCache_; }

    // --- learned state, read by tests and diagnostics ---
    const std::map<std::string, platform::Rect>& exactCaretCache() const { return exactCaretCache_; }
    const std::map<std::string, int>& exactCaretFailCounts() const { return exactCaretFailCounts_; }
    const std::map<std::string, platform::Rect>& exactCaretCandidate() const { return exactCaretCandidate_; }
    const std::map<std::string, int>& exactCaretCorroborationRounds() const { return exactCaretCorroborationRounds_; }
    const std::optional<std::string>& pendingExactCaretKey() const { return pendingExactCaretKey_; }
    const std::optional<std::string>& pendingCalibrationKey() const { return pendingCalibrationKey_; }
    int calibrationFailCount() const { return calibrationFailCount_; }
    std::optional<platform::Rect> cachedCaretRect;
    std::optional<platform::Rect> cachedInputFrame;
    veilo::CandidatePopupAppearancePreference cachedAppearancePreference() const { return cachedAppearancePreference_; }

    static constexpr double exactCaretAgreementTolerance = 4.0;
    static constexpr int exactCaretMaxCorroborationRounds = 4;
    static constexpr std::size_t exactCaretCacheLimit = 32;
    static constexpr double refreshDelay = 0.02;

    // The key of a field in a given state: bundle identifier, whole-number field frame, caret
    // range, value length and a hash of the text before the caret; none without a bundle
    // identifier or with a non-finite frame.
    static std::optional<std::string> exactCaretKey(std::optional<std::string_view> bundleID, platform::Rect frame,
                                                    platform::Range caretRange, std::int64_t valueLength,
                                                    std::string_view beforeCaret);

    // The blink search's answer and the calibration search's answer (public so that tests can
    // feed results as the detector would).
    void handleExactCaretResult(const std::string& key, platform::Rect frame, std::optional<platform::Rect> result,
                                const std::function<void()>& onCalibrationDeferred);
    void handleCalibrationResult(const std::string& calibrationKey, std::string_view bundleID, double expectedHeight,
                                 platform::Point caretOrigin, std::optional<platform::Rect> result,
                                 const std::function<void()>& onCalibrationDeferred);

private:
    explicit GhostRenderer(std::shared_ptr<platform::TaskRunner> mainRunner);
    void show(const Composed& composed, bool correction, std::optional<platform::Rect> caret,
              std::optional<platform::Rect> frame, bool anchorCorrectionAtCaret);

    std::shared_ptr<platform::TaskRunner> runner_;
    std::shared_ptr<veilo::CandidatePopupWindow> candidatePopup_;
    std::shared_ptr<veilo::RephraseCoachmarkWindow> rephraseCoachmark_;
    std::shared_ptr<veilo::CaretDiffDetector> caretDiffDetector_;
    std::unique_ptr<veilo::CaretCalibrationCache> caretCalibrationCache_;
    std::map<std::string, platform::Rect> exactCaretCache_;
    std::map<std::string, int> exactCaretFailCounts_;
    std::map<std::string, platform::Rect> exactCaretCandidate_;
    std::map<std::string, int> exactCaretCorroborationRounds_;
    std::optional<std::string> pendingExactCaretKey_;
    std::optional<std::string> pendingCalibrationKey_;
    int calibrationFailCount_ = 0;
    std::optional<platform::TaskHandle> renderRefreshItem_;
    veilo::CandidatePopupAppearancePreference cachedAppearancePreference_ = veilo::CandidatePopupAppearancePreference::system;
};

}  // namespace marlow::overlay
