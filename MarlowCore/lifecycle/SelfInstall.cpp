/*
 * Offers to copy the running bundle into the Applications folder when it runs from a transient
 * place, then starts the copy found there. installFromDiskImageIfNeeded drives it: it checks the
 * location, optionally shows a warning, asks the user, and on consent copies, clears quarantine,
 * resets onboarding, relaunches and passes on pending URLs, in that order. Any other outcome
 * reports false, so that the launch goes on in this process. Side effects beyond the file work go
 * through the callbacks in Dependencies.
 */
#include "MarlowCore/lifecycle/SelfInstall.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/xattr.h>

#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/lifecycle/SingleInstance.hpp"
#include "platform/desktop/Application.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Log.hpp"

namespace marlow::lifecycle::SelfInstall {

namespace fs = std::filesystem;

namespace {

const platform::Log& selfInstallLog() {
    static const platform::Log log("auth");
    return log;
}

}  // namespace

std::string informativeText(InstallSupport::TransientLocation location) {
    const std::string where = location == InstallSupport::TransientLocation::diskImage
                                  ? "Keep it on the disk image and it isn\u2019t installed at all: it disappears when you eject the image"
                                  : "Where it is now it isn\u2019t installed at all: macOS is running a temporary copy that disappears";
    return "Marlow runs from the menu bar and needs a permanent home. " + where +
           ", and its Accessibility and Screen Recording permissions won\u2019t be remembered between launches.";
}

// One error code runs through all the steps: each step starts only while it is clear, so the first
// failure skips the rest and is what the caller gets.
std::expected<fs::path, std::error_code> copyIntoApplications(const fs::path& bundle, const fs::path& applications) {
    const fs::path destination = applications / bundle.filename();
    // Staging lies in the same folder as the destination because a rename or exchange cannot cross
    // file systems. For "Marlow.app" the name is ".Marlow.app.installing-" plus a random UUID, so
    // two attempts do not collide.
    const fs::path staging = applications / ("." + bundle.filename().string() + ".installing-" + platform::Crypto::randomUUID());
    std::error_code ec;
    // This machine has no system-wide Applications folder: the user's is made on first use.
    fs::create_directories(applications, ec);
    if (!ec) fs::copy(bundle, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec) {
        // The link itself is looked at, not its target, so a dangling link at the destination also
        // counts as existing and is swapped out.
        if (fs::exists(fs::symlink_status(destination))) {
            // One step: the new copy takes the old one's place; the old one is then at the staging name.
            if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) != 0) {
                ec = std::error_code(errno, std::generic_category());
            }
        } else {
            fs::rename(staging, destination, ec);
        }
    }
    std::error_code ignored;
    // Removes whatever is left at the staging name: the old app after an exchange, a partial copy
    // after a failure, nothing after a plain rename. It has its own error code so that cleanup
    // cannot overwrite the result.
    fs::remove_all(staging, ignored);
    if (ec) return std::unexpected(ec);
    return destination;
}

void clearQuarantine(const fs::path& bundle) {
    (void)::lremovexattr(bundle.c_str(), quarantineAttribute);
    std::error_code ec;
    // The iterator yields only the contents, which is why the bundle itself is handled first. A
    // read error ends the walk instead of throwing.
    for (fs::recursive_directory_iterator it(bundle, fs::directory_options::none, ec), end; !ec && it != end; it.increment(ec)) {
        (void)::lremovexattr(it->path().c_str(), quarantineAttribute);
    }
}

Dependencies live(std::shared_ptr<platform::Desktop> desktop) {
    Dependencies dependencies;
    dependencies.desktop = std::move(desktop);
    dependencies.bundlePath = platform::Bundle::main().bundlePath();
    dependencies.bundleID = platform::Bundle::main().identifier();
    dependencies.applications = platform::Folders::applications();
    return dependencies;
}

void installFromDiskImageIfNeeded(Dependencies deps, std::function<void(bool)> completion) {
    const auto location = InstallSupport::transientBundleLocation(deps.bundlePath.string());
    // An ordinary launch leaves here, before the application dependency is required.
    if (!location) return completion(false);
    requireDependency(deps.application, "SelfInstall", "application");
    auto desktop = deps.desktop;
    auto* application = deps.application;
    auto backToAccessory = [application, completion] {
        application->setActivationPolicy(platform::ActivationPolicy::accessory);
        completion(false);
    };
    // Everything is captured by value, so the closures stay valid if an alert is answered after
    // this function has returned.
    auto offer = [deps, desktop, application, completion, backToAccessory] {
        // The app becomes a regular, active one for the alert; backToAccessory undoes the policy
        // on the paths where this process carries on.
        application->setActivationPolicy(platform::ActivationPolicy::regular);
        application->activate(true);
        platform::Desktop::Alert alert;
        alert.message = moveMessage;
        alert.informativeText = informativeText(InstallSupport::transientBundleLocation(deps.bundlePath.string()).value_or(
            InstallSupport::TransientLocation::translocated));
        alert.buttons = {moveButton, dontMoveButton};
        desktop->runModalAlert(std::move(alert), [deps, desktop, completion, backToAccessory](int answer) {
            // Zero is the place of moveButton in the list above; any other answer declines.
            if (answer != 0) return backToAccessory();
            auto installed = copyIntoApplications(deps.bundlePath, deps.applications);
            if (!installed) {
                selfInstallLog().error("self-install failed: %{public}s", installed.error().message());
                platform::Desktop::Alert failure;
                failure.message = failureMessage;
                failure.informativeText = failureInformativeText;
                desktop->runModalAlert(std::move(failure), [backToAccessory](int) { backToAccessory(); });
                return;
            }
            // Must come before the relaunch, so that the installed copy does not start with the
            // attribute still on it.
            clearQuarantine(*installed);
            if (deps.markNeedsOnboarding) deps.markNeedsOnboarding();
            if (deps.relaunch && deps.relaunch(*installed)) {
                // Runs only once the relaunch has started, because handing over forgets the URLs
                // and this process still needs them if it carries on.
                if (deps.handOverPendingURLs) deps.handOverPendingURLs(*installed, deps.bundleID.value_or(SingleInstance::bundleIDPrefix));
                return completion(true);
            }
            // Reached when relaunch is unset or returns false: the installed copy stays in place,
            // but this process continues the launch.
            backToAccessory();
        });
    };
    if (deps.warnIfSystemUnverified) deps.warnIfSystemUnverified(offer);
    else offer();
}

}  // namespace marlow::lifecycle::SelfInstall
