// The status menu: rebuilt from the app's state each time it is about to open.
#include "Marlow/MenuBarCoachmarkController.hpp"
#include "Marlow/StatusItemController.hpp"
#include "MarlowCore/account/BackendConfig.hpp"
#include "MarlowCore/lifecycle/VerifiedVersions.hpp"
#include "MarlowCore/ui/AttentionPresentation.hpp"
#include "MarlowCore/ui/MenuImagePolicy.hpp"
#include "platform/desktop/Application.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/URL.hpp"

namespace {
constexpr std::string_view accessibilitySettingsURL = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
constexpr std::string_view screenRecordingSettingsURL = "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
}  // namespace

// Menus other than the status menu only get the image policy. For the status menu, refreshSurface
// runs before the build reads the state, and the policy runs after it, because the build replaces
// all the items.
void StatusItemController::menuNeedsUpdate(platform::Menu& menu) {
    if (!statusMenu_ || &menu != statusMenu_.get()) {
        marlow::ui::MenuImagePolicy::apply(menu);
        return;
    }
    if (coachmark_) coachmark_->dismiss();
    if (deps_.refreshSurface) deps_.refreshSurface();
    buildMenuContents(menu);
    marlow::ui::MenuImagePolicy::apply(menu);
    updateStatusIcon();
}

// Adds an item that is dispatched by its name when clicked. The two pause names also receive the
// clicked item; all others go to run(). The controller is held weakly, so a click after it is gone
// does nothing.
platform::MenuItemPtr StatusItemController::action(platform::Menu& menu, std::string title, std::string name, std::string key) {
    std::weak_ptr<StatusItemController> weak = weak_from_this();
    // Copied before name is moved into the item, because the handler needs it as well.
    const std::string actionName = name;
    return menu.addItem(std::move(title), std::move(name),
                        [weak, actionName](platform::MenuItem& sender) {
                            auto self = weak.lock();
                            if (!self) return;
                            if (actionName == "applyPause") self->applyPause(sender);
                            else if (actionName == "applyResume") self->applyResume(sender);
                            else self->run(actionName);
                        },
                        std::move(key));
}

void StatusItemController::info(platform::Menu& menu, std::string title) {
    // Disabled, so the line reads as a notice and cannot be chosen.
    menu.addItem(std::move(title))->setEnabled(false);
}

// Handles the names that need only the workspace or the application. Any other name is passed to
// deps_.perform unchanged, and is dropped when that is not set.
void StatusItemController::run(std::string_view name) {
    auto& workspace = deps_.desktop->workspace();
    if (name == "openAccessibilitySettings" || name == "openScreenRecordingSettings") {
        const auto target = name == "openAccessibilitySettings" ? accessibilitySettingsURL : screenRecordingSettingsURL;
        if (auto url = platform::URL::parse(target)) workspace.open(*url);
        return;
    }
    if (name == "openFeedbackBoard") {
        if (auto base = marlow::account::BackendConfig::webAppURL()) workspace.open(base->appendingPathComponent("feedback"));
        return;
    }
    if (name == "quitApp") {
        // Runs before terminate(), so the callback comes while the application is still up.
        if (deps_.willQuit) deps_.willQuit();
        deps_.application->terminate();
        return;
    }
    if (deps_.perform) deps_.perform(name);
}

// Builds from the top down, with blocking conditions first. Unfinished setup, an unavailable model
// and a missing agreement each return early and hide what would follow, while the permission and
// update blocks only add their lines and fall through. For example, a signed-in user who lacks
// Accessibility access and has an update waiting sees both notices, then the pause items, then
// Settings and Quit.
void StatusItemController::buildMenuContents(platform::Menu& menu) {
    menu.removeAllItems();
    const StatusState s = deps_.state();

    // Reaching the done step is enough to get the full menu, even while onboardingNeeded is still
    // set.
    if (s.onboardingNeeded && !s.onboardingReachedDone) {
        if (s.onboardingWindowOpen) {
            info(menu, "Finishing setup\u2026");
            action(menu, "Show setup window", "finishSetup");
        } else {
            info(menu, "Setup isn\u2019t finished");
            action(menu, "Finish setup\u2026", "finishSetup");
        }
        menu.addSeparator();
        action(menu, "Quit Marlow", "quitApp", "q");
        return;
    }

    const auto missing = marlow::ui::RequiredPermissions::missing(s.accessibilityTrusted, s.screenRecordingGranted);
    // With both missing, one item leads to the common fix instead of two separate settings links.
    if (missing.size() == 2) {
        info(menu, "Permissions needed");
        action(menu, "Fix permissions\u2026", "openPermissionsFix");
        menu.addSeparator();
    } else if (missing.size() == 1 && missing.front() == marlow::ui::RequiredPermission::accessibility) {
        info(menu, "Accessibility access needed");
        action(menu, "Open Accessibility settings\u2026", "openAccessibilitySettings");
        menu.addSeparator();
    } else if (missing.size() == 1) {
        // Accessibility was ruled out by the branch above, so the single missing permission is
        // Screen Recording.
        info(menu, "Screen Recording access needed");
        action(menu, "Open Screen Recording settings\u2026", "openScreenRecordingSettings");
        menu.addSeparator();
    }

    if (s.modelUnavailable) {
        // A misconfigured install is offered a new download; every other failure, or none
        // recorded, gets the retry.
        if (s.installFailure == marlow::masking::ModelInstall::Failure::misconfigured) {
            info(menu, "Marlow needs reinstalling");
            action(menu, "Download the latest version", "openDownloadPage");
        } else {
            info(menu, "Privacy setup didn\u2019t finish");
            action(menu, "Retry privacy setup", "retryModelInstall");
        }
        menu.addSeparator();
        appendSettingsAndQuit(menu);
        return;
    }

    // At most one of these blocks appears and the first match wins, so an available update hides a
    // pending restart. While busy, a plain notice replaces the download item, so this menu offers
    // no second start.
    if (s.update.available) {
        info(menu, "Update available \u2014 " + *s.update.available);
        if (s.update.isBusy) info(menu, "Downloading update\u2026");
        else action(menu, "Download and install update", "downloadAndInstallUpdate");
        menu.addSeparator();
    } else if (s.update.installedPendingRestart) {
        info(menu, "Update installed \u2014 " + *s.update.installedPendingRestart);
        action(menu, "Restart to finish update", "restartForPendingUpdate");
        menu.addSeparator();
    } else if (s.update.updatesRequireSystem) {
        info(menu, "Updates require " + marlow::lifecycle::SystemSupport::floorRequirement(*s.update.updatesRequireSystem));
        menu.addSeparator();
    } else if (s.update.stuckOnRefusedBuild) {
        info(menu, "Marlow can\u2019t update itself");
        action(menu, "Download the latest version", "openDownloadPage");
        menu.addSeparator();
    }

    // Comes before the pause items, which stay out of the menu until consent is no longer needed.
    // The item reuses the signIn action.
    if (s.isSignedIn && s.needsLegalConsent) {
        info(menu, "Agreement needed");
        action(menu, "Review and agree\u2026", "signIn");
        appendSettingsAndQuit(menu);
        return;
    }
    if (s.isSignedIn) {
        // The separate pause items are added only when buildGlobalPauseItem() returns false.
        if (!buildGlobalPauseItem(menu)) buildPauseItems(menu);
        appendSettingsAndQuit(menu);
        return;
    }
    if (s.sessionExpired) info(menu, "Session expired");
    appendSettingsAndQuit(menu);
}

void StatusItemController::appendSettingsAndQuit(platform::Menu& menu) {
    const StatusState s = deps_.state();
    // A stored session is enough to leave this item out: with isSignedIn false and
    // hasStoredSession true, no sign-in is offered.
    if (!s.isSignedIn && !s.hasStoredSession) action(menu, "Sign in to Marlow", "signIn");
    if (s.webAppConfigured) action(menu, "Give feedback\u2026", "openFeedbackBoard");
    action(menu, "Settings\u2026", "openSettings");
    menu.addSeparator();
    action(menu, "Quit Marlow", "quitApp", "q");
}
