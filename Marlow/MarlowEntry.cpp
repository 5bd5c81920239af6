#include "Marlow/MarlowEntry.hpp"

#include <cstdlib>

#include "Marlow/AppDelegate.hpp"
#include "MarlowCore/lifecycle/AppRelaunch.hpp"
#include "MarlowCore/lifecycle/AppUpdater.hpp"
#include "MarlowCore/lifecycle/CrashWatchdog.hpp"
#include "MarlowCore/InstallSupport.hpp"
#include "MarlowCore/lifecycle/LaunchProbe.hpp"
#include "MarlowCore/lifecycle/SelfInstall.hpp"
#include "MarlowCore/masking/MaskerFactory.hpp"
#include "MarlowCore/lifecycle/UpdateRollback.hpp"
#include "platform/desktop/Application.hpp"
#include "platform/linux/DesktopHandler.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "Marlow/DesktopScene.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"

MarlowEntry::Neighbours MarlowEntry::Neighbours::live() {
    Neighbours n;
    n.isProbe = marlow::lifecycle::LaunchProbe::isProbe;
    n.parseSupervisor = marlow::lifecycle::Supervisor::parse;
    n.runSupervisor = [](const marlow::lifecycle::Supervisor::Mode& mode, const marlow::lifecycle::Supervisor::Timings& t) {
        marlow::lifecycle::Supervisor::run(mode, t);
    };
    n.rollbackTarget = marlow::lifecycle::RollbackRunner::rollbackTarget;
    n.performRollback = [](const std::filesystem::path& restoring, std::int64_t build, const std::filesystem::path& payload) {
        return marlow::lifecycle::RollbackRunner::performRollback(restoring, build, payload, platform::UserDefaults::standard());
    };
    n.resolveLaunch = [](const std::filesystem::path& app, std::int64_t build, const std::filesystem::path& modelRoot) {
        return marlow::lifecycle::RollbackRunner::resolveLaunch(app, build, modelRoot, platform::UserDefaults::standard());
    };
    n.launchRollback = marlow::lifecycle::AppRelaunch::launchRollback;
    n.clearProbation = [] {
        marlow::lifecycle::UpdateRollback(platform::Bundle::main().bundlePath(), platform::UserDefaults::standard()).clearProbation();
    };
    n.bundleBuild = [] { return marlow::lifecycle::AppUpdater::bundleBuild(); };
    n.bundleURL = [] { return platform::Bundle::main().bundlePath(); };
    n.modelInstallRoot = marlow::masking::MaskerFactory::installRoot;
    n.installCrashWatchdog = marlow::lifecycle::CrashWatchdog::install;
    n.runApplication = [] {
        auto& app = platform::Application::shared();
        app.installTerminationSignalHandling();
        // This machine has no window server or other applications: the app runs against the
        // simulated world, and URLs go to the machine's own handler.
        AppDelegate::Options options;
        auto desktop = platform::sim::SimDesktop::make({.urlOpener = platform::DesktopHandler::open});
        DesktopScene::load(*desktop, platform::Bundle::main().resourcesPath() / "sim");
        // The window opens once this copy is the single instance: a copy that hands its URLs to a
        // running one and quits shows nothing. A copy on a disk image shows it at once, for the
        // offer to move it, which comes before that decision.
        std::unique_ptr<DesktopScene::Display> display;
        auto showDesktop = [&display, desktop] {
            if (!display) display = DesktopScene::Display::startIfWanted(desktop, platform::MainQueue::shared(), platform::Process::arguments());
        };
        if (marlow::InstallSupport::transientBundleLocation(platform::Bundle::main().bundlePath().string())) showDesktop();
        options.instanceRoleSettled = showDesktop;
        options.desktop = std::move(desktop);
        // Window text is read off the main queue: a read that captures and recognises a window
        // takes a good part of a second, and keys go on meanwhile.
        options.backgroundRunner = std::make_shared<platform::SerialExecutor>("com.marlow.window-text");
        auto delegate = AppDelegate::make(std::move(options));
        app.setDelegate(delegate);
        // Start arguments that parse as URLs are URLs the system opens with the app.
        std::vector<platform::URL> urls;
        const auto arguments = platform::Process::arguments();
        for (std::size_t i = 1; i < arguments.size(); ++i)
            if (auto url = platform::URL::parse(arguments[i])) urls.push_back(std::move(*url));
        // The delegate stops its heartbeat and marks the clean quit when it terminates; a copy that
        // stands down marks it before it ends the run loop.
        app.run(std::move(urls));
        display.reset();
        app.setDelegate(nullptr);
    };
    return n;
}

MarlowEntry::Role MarlowEntry::dispatch(const std::vector<std::string>& arguments, const Neighbours& n) {
    if (n.isProbe(arguments)) return Role::probe;

    if (auto mode = n.parseSupervisor(arguments)) {
        n.runSupervisor(*mode, timings);
        return Role::supervisor;
    }

    if (auto target = n.rollbackTarget(arguments)) {
        (void)n.performRollback(target->bundle, target->build, n.bundleURL());
        return Role::rollbackRunner;
    }

    auto decision = n.resolveLaunch(n.bundleURL(), n.bundleBuild(), n.modelInstallRoot());
    if (auto* rollBack = std::get_if<marlow::lifecycle::RollbackRunner::RollBackApp>(&decision)) {
        if (n.launchRollback(rollBack->payload, rollBack->restoring, rollBack->build)) return Role::rollbackRunner;
        // The runner could not start: forget the probation so this build is not rolled back at every start.
        n.clearProbation();
    }
    n.installCrashWatchdog();
    n.runApplication();
    return Role::app;
}

void MarlowEntry::main() {
    const auto arguments = platform::Process::arguments();
    // The probe leaves before any other code of the program runs.
    if (marlow::lifecycle::LaunchProbe::isProbe(arguments)) std::exit(0);
    Role role = dispatch(arguments, Neighbours::live());
    if (role != Role::app) std::exit(0);
}
