#include "Marlow/AppDelegate.hpp"
#include "MarlowCore/InstallSupport.hpp"
#include "MarlowCore/lifecycle/SelfInstall.hpp"
#include "MarlowCore/lifecycle/Uninstaller.hpp"
#include "MarlowCore/lifecycle/VerifiedVersions.hpp"
#include "MarlowCore/ui/OnboardingModel.hpp"
#include "platform/foundation/Bundle.hpp"

void AppDelegate::installFromDiskImageIfNeeded(std::function<void(bool)> done) {
    if (options_.installFromDiskImageIfNeeded) return options_.installFromDiskImageIfNeeded(std::move(done));
    auto dependencies = marlow::lifecycle::SelfInstall::live(options_.desktop);
    dependencies.application = options_.application;
    dependencies.markNeedsOnboarding = [] { marlow::ui::OnboardingModel::markNeedsOnboarding(); };
    auto weak = this->weak();
    dependencies.warnIfSystemUnverified = [weak](std::function<void()> next) {
        if (auto self = weak.lock()) self->warnIfSystemUnverified(std::move(next));
    };
    dependencies.relaunch = [weak](const std::filesystem::path& installed) {
        auto self = weak.lock();
        return self && self->quitOtherInstancesAndRelaunch(installed, std::nullopt);
    };
    // The installed copy starts only once this one has quit, so nothing listens yet: the hand-over
    // to it (after the same trust test as any) keeps the URLs for the copy that claims the role next.
    dependencies.handOverPendingURLs = [weak](const std::filesystem::path& installed, const std::string& bundleID) {
        auto self = weak.lock();
        if (!self) return;
        auto urls = std::move(self->pendingURLs_);
        self->pendingURLs_.clear();
        self->handOver(std::move(urls), marlow::lifecycle::SingleInstance::Instance{0, bundleID, std::nullopt, installed}, [] {});
    };
    marlow::lifecycle::SelfInstall::installFromDiskImageIfNeeded(std::move(dependencies), std::move(done));
}

void AppDelegate::warnIfSystemUnverified(std::function<void()> done) {
    if (options_.warnIfSystemUnverified) return options_.warnIfSystemUnverified(std::move(done));
    auto dependencies = marlow::lifecycle::UnverifiedSystemWarning::live(options_.desktop, options_.mainRunner);
    dependencies.application = options_.application;
    marlow::lifecycle::UnverifiedSystemWarning::run(std::move(dependencies), std::move(done));
}

// The system registers an application when it is launched; here the launch does it, so that an
// uninstall finds the installed copies again. A copy on a disk image or translocated is never an
// installed one.
void AppDelegate::registerWithApplicationRegistry() {
    const auto& bundle = platform::Bundle::main();
    const auto bundleID = bundle.identifier();
    if (!bundleID || bundle.bundlePath().empty()) return;
    if (marlow::InstallSupport::transientBundleLocation(bundle.bundlePath().string())) return;
    marlow::lifecycle::Uninstaller::ApplicationRegistry::registerBundle(bundle.bundlePath(), *bundleID);
}
