#include "Marlow/MarlowEntry.hpp"

#include <cstdlib>

#include "Marlow/AppDelegate.hpp"
#include "MarlowCore/lifecycle/AppRelaunch.hpp"
#include "MarlowCore/lifecycle/AppUpdater.hpp"
#include "MarlowCore/lifecycle/CrashWatchdog.hpp"
#include "MarlowCore/lifecycle/LaunchProbe.hpp"
#include "MarlowCore/masking/MaskerFactory.hpp"
#include "MarlowCore/lifecycle/UpdateRollback.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Application.hpp"
#include "platform/sim/SimAccessibility.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/UserDefaults.hpp"

MarlowEntry::Neighbours MarlowEntry::Neighbours::live() {
    Neighbours n;
    n.isProbe = LaunchProbe::isProbe;
    n.parseSupervisor = Supervisor::parse;
    n.runSupervisor = Supervisor::run;
    n.rollbackTarget = RollbackRunner::rollbackTarget;
    n.performRollback = [](const std::filesystem::path& restoring, std::int64_t build, const std::filesystem::path& payload) {
        return RollbackRunner::performRollback(restoring, build, payload, platform::UserDefaults::standard());
    };
    n.resolveLaunch = [](const std::filesystem::path& app, std::int64_t build, const std::filesystem::path& modelRoot) {
        return RollbackRunner::resolveLaunch(app, build, modelRoot, platform::UserDefaults::standard());
    };
    n.launchRollback = AppRelaunch::launchRollback;
    n.clearProbation = [] {
        UpdateRollback(platform::Bundle::main().bundlePath(), platform::UserDefaults::standard()).clearProbation();
    };
    n.bundleBuild = [] { return AppUpdater::bundleBuild(); };
    n.bundleURL = [] { return platform::Bundle::main().bundlePath(); };
    n.modelInstallRoot = MaskerFactory::installRoot;
    n.installCrashWatchdog = CrashWatchdog::install;
    n.runApplication = [] {
        auto& app = platform::Application::shared();
        app.installTerminationSignalHandling();
        // This machine has no window server: the app sees the simulated desktop.
        platform::Accessibility::install(platform::sim::SimDesktop::make());
        auto delegate = std::make_shared<AppDelegate>();
        app.setDelegate(delegate);
        app.run();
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
    if (auto* rollBack = std::get_if<RollbackRunner::RollBackApp>(&decision)) {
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
    if (LaunchProbe::isProbe(arguments)) std::exit(0);
    Role role = dispatch(arguments, Neighbours::live());
    if (role != Role::app) std::exit(0);
}
