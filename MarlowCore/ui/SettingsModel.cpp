/*
 * Copies what the settings window shows from the gating store, the login item and the session into
 * members, and passes the window's actions on to them. After a change, changed() calls onChange
 * and the window reads the members again. The observers, the expiry timer and the login item's
 * second look run on the main queue and hold the model weakly, so they do not keep it alive; a
 * running uninstall holds it strongly. The app's version and build number are read from the
 * bundle's info dictionary here too.
 */
#include "MarlowCore/ui/SettingsModel.hpp"

#include <algorithm>

#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/InstallSupport.hpp"
#include "MarlowCore/ui/SessionSource.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::ui {

namespace {

// A missing key, a value that is not a string and a text that trims to nothing all give nullopt,
// so callers have a single absent case to handle.
std::optional<std::string> trimmedInfoText(const platform::PropertyValue::Dictionary& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end() || !it->second.is<std::string>()) return std::nullopt;
    std::string text(platform::Text::trimmed(*it->second.get<std::string>()));
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<AppBuild> AppBuild::from(const std::optional<platform::PropertyValue::Dictionary>& info) {
    if (!info) return std::nullopt;
    auto version = trimmedInfoText(*info, "CFBundleShortVersionString");
    if (!version) return std::nullopt;
    // The version is required, the build number is not: without the latter the result still stands
    // and buildLabel() gives nullopt.
    return AppBuild{*version, trimmedInfoText(*info, "CFBundleVersion")};
}

std::optional<AppBuild> AppBuild::current() { return from(platform::Bundle::main().info()); }

std::optional<std::string> AppBuild::buildLabel() const {
    if (!build) return std::nullopt;
    return "(" + *build + ")";
}

std::string AppBuild::displayText() const {
    auto label = buildLabel();
    return label ? versionLabel() + separator + *label : versionLabel();
}

SettingsModel::SettingsModel(Dependencies dependencies) : deps_(std::move(dependencies)) {
    requireDependency(deps_.main, "SettingsModel", "main");
    requireDependency(deps_.session, "SettingsModel", "session");
    requireDependency(deps_.loginItem, "SettingsModel", "loginItem");
    requireDependency(deps_.uninstaller, "SettingsModel", "uninstaller");
    requireDependency(deps_.background, "SettingsModel", "background");
    if (!deps_.gating) deps_.gating = &gating::GatingStore::shared();
    if (!deps_.notifications) deps_.notifications = &platform::NotificationCenter::defaultCenter();
}

std::shared_ptr<SettingsModel> SettingsModel::make(Dependencies dependencies) {
    auto model = std::make_shared<SettingsModel>(std::move(dependencies));
    // Observing has to wait until a shared_ptr owns the model: weak_from_this() is empty inside
    // the constructor, and the observers would then never find the model.
    model->observe();
    return model;
}

platform::WallTime SettingsModel::now() const { return deps_.main->clock().now(); }

void SettingsModel::changed() {
    if (onChange) onChange();
}

void SettingsModel::observe() {
    std::weak_ptr<SettingsModel> weak = weak_from_this();
    auto main = deps_.main;
    // The observer only posts to the main queue, so the members are touched there whatever thread
    // announces the change. The runner is captured by value because the model may be gone by then.
    gatingObserver_ = deps_.notifications->addObserver(std::string(gating::GatingStore::didChangeNotification),
                                                       [weak, main](const auto&) {
                                                           main->post([weak] {
                                                               if (auto self = weak.lock()) self->reload(self->now());
                                                           });
                                                       });
    sessionObserver_ = deps_.notifications->addObserver(SessionSource::didChangeNotification, [weak, main](const auto&) {
        main->post([weak] {
            if (auto self = weak.lock()) self->refreshAccount();
        });
    });
}

void SettingsModel::reload(platform::WallTime at) {
    gating::GatingPolicy policy = deps_.gating->policy();
    // One instant serves both the rows and the next expiry, so a pause cannot count as running for
    // one and as ended for the other.
    pausedRows_ = gating::PausedAppsModel::rows(policy.pause, policy.settings.appNames, at);
    proactiveEnabled_ = policy.settings.global.proactive.value_or(true);
    refreshLaunchAtLogin(std::nullopt);
    // This calls changed() itself, so onChange runs once here, before the expiry timer is set
    // again, and once more at the end of the reload.
    refreshAccount();
    scheduleExpiry(gating::PausedAppsModel::nextExpiry(policy.pause, at), at);
    changed();
}

void SettingsModel::scheduleExpiry(std::optional<platform::WallTime> at, platform::WallTime current) {
    // The old timer goes first, so at most one expiry is pending and pendingExpiryDelay() is empty
    // when no pause is due to end.
    expiryTimer_.cancel();
    expiryDelay_.reset();
    if (!at) return;
    platform::Seconds delay = expiryDelay(*at, current);
    expiryDelay_ = delay;
    std::weak_ptr<SettingsModel> weak = weak_from_this();
    expiryTimer_ = deps_.main->postDelayed(delay, [weak] {
        if (auto self = weak.lock()) self->reload(self->now());
    });
}

// A pause ending in 10 s gives 10.5 s; one that ended 3 s ago gives max(-2.5, 0.5) = 0.5 s, so a
// late call still waits instead of reloading in a tight loop.
platform::Seconds SettingsModel::expiryDelay(platform::WallTime end, platform::WallTime now) {
    // Past the end, so the reload finds the pause lapsed.
    return std::max(platform::Seconds(end - now) + expirySlack, expirySlack);
}

// The observers stay in place, so a later gating notification reloads and may set the timer again.
void SettingsModel::stopAutoExpiry() {
    expiryTimer_.cancel();
    expiryDelay_.reset();
}

void SettingsModel::refreshAccount() {
    const SessionSource& session = *deps_.session;
    isSignedIn_ = session.isSignedIn();
    signInError_.reset();
    if (auto failure = session.signInFailure()) signInError_ = std::string(account::message(*failure));
    email_ = session.email();
    changed();
    // The address comes back through the session's change notification.
    if (isSignedIn_ && !email_) deps_.session->loadEmailIfNeeded();
}

// Decides whether to point the user to System Settings. Without a request only needsApproval does
// so; after a request to turn it on, every state but on does; after a request to turn it off, none
// does. A status of off thus shows the hint right after switching on, but not at a plain reload.
void SettingsModel::refreshLaunchAtLogin(std::optional<bool> requestedOn) {
    launchAtLogin_ = deps_.loginItem->status();
    if (!requestedOn) {
        launchAtLoginNeedsSystemSettings_ = launchAtLogin_ == LoginItem::State::needsApproval;
    } else if (*requestedOn) {
        launchAtLoginNeedsSystemSettings_ = launchAtLogin_ != LoginItem::State::on;
    } else {
        launchAtLoginNeedsSystemSettings_ = false;
    }
}

void SettingsModel::setLaunchAtLogin(bool on) {
    deps_.loginItem->setEnabled(on);
    refreshLaunchAtLogin(on);
    changed();
    // The system may settle the registration a moment later; look once more.
    std::weak_ptr<SettingsModel> weak = weak_from_this();
    launchAtLoginSettle_ = deps_.main->postDelayed(loginItemSettle, [weak, on] {
        if (auto self = weak.lock()) {
            self->refreshLaunchAtLogin(on);
            self->changed();
        }
    });
}

void SettingsModel::setProactive(bool on) {
    // The new value is shown before the store is written. Clearing the override means on, because
    // reload() reads an absent value as true.
    proactiveEnabled_ = on;
    changed();
    // On removes the override instead of storing true.
    deps_.gating->set(AssistFeature::proactive, on ? std::nullopt : std::optional<bool>(false),
                      gating::GatingStore::Scope::global());
}

void SettingsModel::openLoginItemsSettings() { deps_.loginItem->openSystemSettingsLoginItems(); }
void SettingsModel::signIn() { deps_.session->signIn(); }
void SettingsModel::signOut() { deps_.session->signOut(); }
void SettingsModel::openAccountSettings() { deps_.session->openAccountSettings(); }
void SettingsModel::openDashboard() { deps_.session->openDashboard(); }

void SettingsModel::resume(const gating::PausedAppsModel::Row::Scope& scope) {
    deps_.gating->resume(gating::PausedAppsModel::storeScope(scope));
    reload(now());
}

void SettingsModel::beginUninstall() {
    uninstallError_.reset();
    std::filesystem::path bundle = deps_.bundlePath.value_or(platform::Bundle::main().bundlePath());
    std::string scope = deps_.scopeID.value_or(InstallSupport::scopeID());
    std::weak_ptr<SettingsModel> weak = weak_from_this();
    auto main = deps_.main;
    auto uninstaller = deps_.uninstaller;
    // The worker gets copies and touches no member of the model; the results are stored only back
    // on the main queue, and dropped if the model is gone.
    auto read = [weak, main, uninstaller, bundle, scope] {
        Uninstalling::Environment environment = uninstaller->environment(bundle, scope);
        main->post([weak, environment = std::move(environment)] {
            auto self = weak.lock();
            if (!self) return;
            self->otherInstalledCopies_ = environment.otherInstalledCopies;
            self->folderConsentCopies_ = environment.folderConsentCopies;
            self->transientLocation_ = environment.transientLocation;
            self->changed();
        });
    };
    deps_.background->post(std::move(read));
    // The confirmation opens without waiting for the read, so until that arrives it shows the
    // copies and location last known, at first none.
    confirmingUninstall_ = true;
    changed();
    // The confirmation offers account deletion only with the address known.
    if (isSignedIn_ && !email_) deps_.session->loadEmailIfNeeded();
}

void SettingsModel::cancelUninstall() {
    if (uninstallInProgress_) return;
    confirmingUninstall_ = false;
    uninstallError_.reset();
    changed();
}

void SettingsModel::confirmUninstall(bool deleteAccount) {
    if (uninstallInProgress_) return;
    // The address is what run() receives to delete the account, so deletion without one is refused
    // before anything starts.
    if (deleteAccount && (!isSignedIn_ || !email_)) {
        uninstallError_ = describe(UninstallFailure::accountDeletionUnavailable);
        changed();
        return;
    }
    uninstallInProgress_ = true;
    uninstallError_.reset();
    changed();
    std::shared_ptr<SettingsModel> self = shared_from_this();  // held until the uninstall ends
    deps_.uninstaller->run(deleteAccount ? email_ : std::nullopt,
                           [self](std::expected<void, std::string> result) {
                               if (!result) {
                                   // confirmingUninstall_ stays true, so the sheet remains open
                                   // with the error, and clearing the progress flag lets the user
                                   // retry or cancel.
                                   self->uninstallInProgress_ = false;
                                   self->uninstallError_ = result.error();
                                   self->changed();
                                   return;
                               }
                               // Success quits the app; still running a while later means the
                               // remover could not delete the app.
                               self->removerCheck_ = self->deps_.main->postDelayed(removerGrace, [self] {
                                   self->uninstallInProgress_ = false;
                                   self->uninstallError_ = describe(UninstallFailure::removerFailed);
                                   self->changed();
                               });
                           });
}

}  // namespace marlow::ui
