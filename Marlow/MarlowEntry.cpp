#include "Marlow/MarlowEntry.hpp"

#include <cstdlib>

#include "Marlow/AppDelegate.hpp"
#include "MarlowCore/lifecycle/AppRelaunch.hpp"
#include "MarlowCore/lifecycle/AppUpdater.hpp"
#include "MarlowCore/lifecycle/CrashWatchdog.hpp"
#include "MarlowCore/lifecycle/Heartbeat.hpp"
#include "MarlowCore/lifecycle/LaunchProbe.hpp"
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
        auto desktop = platform::sim::SimDesktop::make({.urlOpener = platform::DesktopHandler::open});
        DesktopScene::load(*desktop, platform::Bundle::main().resourcesPath() / "sim");
        auto display = DesktopScene::Display::startIfWanted(desktop, platform::MainQueue::shared(), platform::Process::arguments());
        auto delegate = std::make_shared<AppDelegate>(std::move(desktop));
        app.setDelegate(delegate);
        // The crash watch judges the app by this beat; its acknowledgements come from the main queue.
        auto heartbeat = marlow::lifecycle::Heartbeat::create(platform::Process::currentPid(), platform::MainQueue::shared());
        if (heartbeat) heartbeat->start();
        app.run();
        display.reset();
        app.setDelegate(nullptr);
        // An orderly quit: the beat file goes and the flag tells the crash watch to let the app go.
        if (heartbeat) heartbeat->stop();
        marlow::lifecycle::CrashWatchdog::markCleanShutdown();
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
