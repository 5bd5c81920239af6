#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/masking/ModelInstall.hpp"
#include "platform/desktop/Menu.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace platform {
class Application;
}

namespace platform {
class Desktop;
class StatusItem;
}  // namespace platform
namespace marlow::gating {
class GatingStore;
}

class MenuBarCoachmarkController;

// What the status icon and the status menu read of the app, taken afresh each time they are drawn.
struct StatusState {
    bool onboardingNeeded = false;
    bool onboardingWindowOpen = false;
    bool onboardingReachedDone = false;
    // The launch-time session restore has finished.
    bool authSettled = false;
    bool isSignedIn = false;
    bool hasStoredSession = false;
    bool sessionExpired = false;
    bool needsLegalConsent = false;
    bool accessibilityTrusted = false;
    bool screenRecordingGranted = false;
    // The masking model cannot be used and no install is running (see modelUnavailable).
    bool modelUnavailable = false;
    std::optional<marlow::masking::ModelInstall::Failure> installFailure;
    // The update controller's state, tested in this order.
    struct Update {
        std::optional<std::string> available;  // its version
        bool isBusy = false;
        std::optional<std::string> installedPendingRestart;  // its version
        std::optional<std::string> updatesRequireSystem;     // the required system version
        bool stuckOnRefusedBuild = false;
        bool operator==(const Update&) const = default;
    } update;
    bool webAppConfigured = false;
    bool operator==(const StatusState&) const = default;
};

namespace StatusIcon {
// The eight rules of the attention badge, first that holds.
bool needsAttention(const StatusState& state);
// The plain icon at `scale` pixels per point: the bundle's "MenuBarIcon.svg" at 24 × 20 points, else
// the system symbol "pencil.and.scribble", else an empty 24 × 17 image.
platform::MenuImage base(double scale);
// The icon to show: a template image, with the ringed exclamation badge in its lower right corner
// when attention is needed (then 4 points larger each way).
platform::MenuImage withAttention(const platform::MenuImage& base, bool attention);
}  // namespace StatusIcon

// The status item, its icon and its menu, the pause commands and the menu-bar coachmark. The
// application delegate owns one and answers its actions; everything runs on the main queue.
class StatusItemController : public platform::MenuDelegate, public std::enable_shared_from_this<StatusItemController> {
public:
    struct Dependencies {
        std::shared_ptr<platform::Desktop> desktop;
        std::shared_ptr<platform::TaskRunner> runner;
        std::shared_ptr<const platform::Clock> clock;
        marlow::gating::GatingStore* gatingStore = nullptr;
        // The current state of the rest of the app.
        std::function<StatusState()> state;
        // The surface in front as the writing assistant sees it; absent while the assistant is not
        // running. The menu asks for a fresh read (refreshSurface) each time it opens.
        std::function<std::optional<marlow::controller::CurrentSurface>()> surface;
        std::function<void()> refreshSurface;
        // The calendar pauses resolve in (the current one by default).
        std::function<platform::Calendar()> calendar;
        // The delegate's actions, by name ("finishSetup", "quitApp", ...); the controller runs the
        // settings links, feedback and pause commands itself.
        std::function<void(std::string_view action)> perform;
        // Told before "Quit Marlow" asks the application to terminate (the quit is the app's own).
        std::function<void()> willQuit;
        // Required: the application "Quit Marlow" terminates.
        platform::Application* application = nullptr;
    };

    static std::shared_ptr<StatusItemController> make(Dependencies dependencies);
    ~StatusItemController() override;

    // Creates the status item, draws the icon once, builds the menu and attaches it.
    void install();
    const std::shared_ptr<platform::StatusItem>& statusItem() const { return statusItem_; }
    const std::shared_ptr<platform::Menu>& statusMenu() const { return statusMenu_; }

    void updateStatusIcon();
    std::optional<bool> lastAttention() const { return lastAttention_; }

    // The menu delegate: rebuilds the status menu just before it opens; other menus only lose
    // their images.
    void menuNeedsUpdate(platform::Menu& menu) override;
    void buildMenuContents(platform::Menu& menu);
    void appendSettingsAndQuit(platform::Menu& menu);
    bool buildGlobalPauseItem(platform::Menu& menu);
    void buildPauseItems(platform::Menu& menu);
    void applyPause(platform::MenuItem& sender);
    void applyResume(platform::MenuItem& sender);

    // Shows the coachmark under the item 0.4 s from now (replacing one shown before).
    void showMenuBarCoachmark();
    const std::shared_ptr<MenuBarCoachmarkController>& menuBarCoachmark() const { return coachmark_; }

private:
    explicit StatusItemController(Dependencies dependencies);
    platform::MenuItemPtr action(platform::Menu& menu, std::string title, std::string name, std::string key = {});
    void info(platform::Menu& menu, std::string title);
    void run(std::string_view name);
    double scale() const;

    Dependencies deps_;
    std::shared_ptr<platform::StatusItem> statusItem_;
    std::shared_ptr<platform::Menu> statusMenu_;
    std::optional<bool> lastAttention_;
    std::optional<platform::MenuImage> baseIcon_;
    std::shared_ptr<MenuBarCoachmarkController> coachmark_;
    platform::TaskHandle coachmarkDelay_;
};
