#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "MarlowCore/ui/AttentionPolicy.hpp"
#include "MarlowCore/ui/AttentionPresentation.hpp"
#include "platform/foundation/Clock.hpp"

namespace platform {
class Desktop;
}

namespace marlow::ui {

class AttentionWindowPresenting;
class SessionSource;

// Decides which single card the attention window shows: the automatic case of the session and
// Accessibility, the Screen Recording card on demand, and the two-page permission wizard. Main
// queue only.
class AttentionCoordinator : public std::enable_shared_from_this<AttentionCoordinator> {
public:
    struct Dependencies {
        std::shared_ptr<AttentionWindowPresenting> window;  // required
        std::shared_ptr<SessionSource> session;             // required
        std::shared_ptr<const platform::Clock> clock;       // required
        // Where the privacy panes open and, unless probes are given, where they are asked.
        std::shared_ptr<platform::Desktop> desktop;         // Desktop::current() when absent
        std::function<bool()> accessibilityTrusted;
        std::function<bool()> screenRecordingGranted;
    };

    // Points the window's actions at this coordinator (held weakly). Shows nothing.
    static std::shared_ptr<AttentionCoordinator> make(Dependencies dependencies);

    void reevaluate();
    void presentScreenRecordingNeeded();
    void presentPermissionsWizard();
    std::optional<AttentionCase> currentCase() const;

    bool isSuppressed() const { return isSuppressed_; }
    void setSuppressed(bool suppressed);
    bool deferPermissionPrompts = false;
    // Told when a permission prompt starts or ends.
    std::function<void()> onPopupChange;

    // Read by tests and the status menu.
    const AttentionPolicy& policy() const { return policy_; }
    std::optional<AttentionCase> showingPermission() const { return showingPermission_; }
    const std::vector<RequiredPermission>& wizardPages() const { return wizardPages_; }
    int wizardIndex() const { return wizardIndex_; }
    bool wizardDismissed() const { return wizardDismissed_; }
    bool screenRecordingPromptedThisRun() const { return screenRecordingPromptedThisRun_; }

    explicit AttentionCoordinator(Dependencies dependencies);

private:
    void handle(AttentionActionKind kind);
    void present(AttentionCase attentionCase);
    void startWizard(std::vector<RequiredPermission> pages);
    AttentionContent wizardContent() const;
    void dismissWizard();
    void finish();
    void openPrivacySettings(const char* anchor);
    bool probe(AttentionCase attentionCase) const;
    std::vector<RequiredPermission> missing() const;
    void popupChanged();

    Dependencies deps_;
    AttentionPolicy policy_;
    std::optional<AttentionCase> showingPermission_;
    bool screenRecordingPromptedThisRun_ = false;
    bool isSuppressed_ = false;
    std::vector<RequiredPermission> wizardPages_;
    int wizardIndex_ = 0;
    bool wizardDismissed_ = false;
};

}  // namespace marlow::ui
