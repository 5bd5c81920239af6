/*
 * Checks how a launch picks its role from the command line and the stored rollback decision, and
 * what it does in that role. The tests pass arguments and a set of replaceable functions to
 * MarlowEntry::dispatch, then compare the role it returns and the calls the Recorder gathered. The
 * parsers in that set are the real ones, so malformed arguments go through real parsing, while
 * everything with an effect is faked. The last test leaves dispatch aside and runs the real
 * helpers for the build number, the model root and the probation record.
 */
#include <gtest/gtest.h>

#include "Marlow/MarlowEntry.hpp"
#include "MarlowCore/lifecycle/AppUpdater.hpp"
#include "MarlowCore/lifecycle/LaunchProbe.hpp"
#include "MarlowCore/masking/MaskerFactory.hpp"
#include "MarlowCore/lifecycle/RollbackRunner.hpp"
#include "MarlowCore/lifecycle/Supervisor.hpp"
#include "MarlowCore/lifecycle/UpdateRollback.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/support/TestSupport.hpp"

namespace marlow_entry_test {
using namespace marlow;
using namespace marlow::lifecycle;
using namespace marlow::masking;

namespace {

// Fakes of every neighbour, recording the calls in order.
struct Recorder {
    // Compared as a whole vector, so an extra, missing or reordered call fails a test.
    std::vector<std::string> calls;
    // Stays empty until runSupervisor is called, which lets a test tell "not called" from "called
    // with other values".
    std::optional<Supervisor::Timings> timings;
    std::optional<RollbackRunner::Target> performed;
    std::filesystem::path performedPayload;
    // Proceed is the default, so a test reaches the ordinary app launch unless it sets a rollback
    // decision first.
    RollbackRunner::LaunchDecision decision = RollbackRunner::Proceed{};
    bool launchRollbackResult = false;

    // The lambdas capture this, so the Recorder has to outlive the returned Neighbours and must
    // not be moved or copied in between.
    MarlowEntry::Neighbours neighbours() {
        MarlowEntry::Neighbours n;
        n.isProbe = LaunchProbe::isProbe;
        n.parseSupervisor = Supervisor::parse;
        n.runSupervisor = [this](const Supervisor::Mode&, const Supervisor::Timings& t) {
            calls.push_back("runSupervisor");
            timings = t;
        };
        n.rollbackTarget = RollbackRunner::rollbackTarget;
        // Reports failure on purpose of the fake's fixed result; the table below still expects the
        // rollbackRunner role, so that role does not depend on success.
        n.performRollback = [this](const std::filesystem::path& restoring, std::int64_t build, const std::filesystem::path& payload) {
            calls.push_back("performRollback");
            performed = RollbackRunner::Target{restoring, build};
            performedPayload = payload;
            return false;
        };
        // All three arguments are folded into the recorded text, so one string comparison also
        // checks what was passed.
        n.resolveLaunch = [this](const std::filesystem::path& app, std::int64_t build, const std::filesystem::path& root) {
            calls.push_back("resolveLaunch " + app.string() + " " + std::to_string(build) + " " + root.string());
            return decision;
        };
        // Only the build is recorded; the two paths are ignored and a wrong one would go unnoticed
        // here.
        n.launchRollback = [this](const std::filesystem::path&, const std::filesystem::path&, std::int64_t build) {
            calls.push_back("launchRollback " + std::to_string(build));
            return launchRollbackResult;
        };
        n.clearProbation = [this] { calls.push_back("clearProbation"); };
        n.bundleBuild = [] { return std::int64_t(41); };
        n.bundleURL = [] { return std::filesystem::path("/Applications/Marlow.app"); };
        n.modelInstallRoot = [] { return std::filesystem::path("/models"); };
        n.installCrashWatchdog = [this] { calls.push_back("installCrashWatchdog"); };
        n.runApplication = [this] { calls.push_back("runApplication"); };
        return n;
    }
};

// Puts the executable's path first, as in argv, so args({}) is a vector of one element and not an
// empty one.
std::vector<std::string> args(std::initializer_list<const char*> rest) {
    std::vector<std::string> out{"/Applications/Marlow.app/Contents/MacOS/Marlow"};
    for (auto* a : rest) out.emplace_back(a);
    return out;
}

// Built from the values of the bundleURL, bundleBuild and modelInstallRoot fakes; changing one of
// those means changing this text too.
const std::string kAppLaunch = "resolveLaunch /Applications/Marlow.app 41 /models";

}  // namespace

TEST(MarlowEntry, RoleDispatch) {
    struct Case {
        std::vector<std::string> arguments;
        MarlowEntry::Role role;
        std::vector<std::string> calls;
    };
    using R = MarlowEntry::Role;
    // The order matters: the launch is resolved first, and the watchdog is installed before the
    // application runs. With Proceed, clearProbation is not called.
    const std::vector<std::string> app{kAppLaunch, "installCrashWatchdog", "runApplication"};
    // The probe wins even beside supervisor arguments. Options may come in either order, and a
    // build may carry one sign: "+12" is accepted, "--5", "+-5" and "12a" are not. A relative
    // bundle path or a missing value also ends in a normal app launch.
    const Case cases[] = {
        {args({}), R::app, app},
        {args({"--selftest"}), R::probe, {}},
        {args({"--supervise-crash", "--pid", "12", "--selftest"}), R::probe, {}},
        {args({"--supervise-relaunch", "--app", "/Applications/Marlow.app", "--waits", "3", "--launcher", "/usr/bin/open",
               "--build", "41"}),
         R::supervisor,
         {"runSupervisor"}},
        {args({"--supervise-crash", "--pid"}), R::app, app},  // malformed: falls through to the app
        {args({"--supervise-crash", "--pid", "x"}), R::app, app},
        {args({"--supervise-relaunch", "--build", "5"}), R::app, app},  // incomplete: no "--app"
        {args({"--rollback", "/Applications/Marlow.app", "--failed-build", "--5"}), R::app, app},
        {args({"--rollback", "/Applications/Marlow.app", "--failed-build", "+-5"}), R::app, app},
        {args({"--supervise-uninstall", "--bogus", "1"}), R::app, app},
        {args({"--rollback", "/Applications/Marlow.app", "--failed-build", "12"}), R::rollbackRunner, {"performRollback"}},
        {args({"--failed-build", "+12", "--rollback", "/Applications/Marlow.app"}), R::rollbackRunner, {"performRollback"}},
        {args({"--rollback", "Marlow.app", "--failed-build", "12"}), R::app, app},
        {args({"--rollback", "/Applications/Marlow.app"}), R::app, app},
        {args({"--rollback", "/Applications/Marlow.app", "--failed-build", "12a"}), R::app, app},
        {args({"--rollback", "/Applications/Marlow.app", "--failed-build"}), R::app, app},
        {args({"--rollback"}), R::app, app},
        {args({"--unknown"}), R::app, app},
    };
    // A fresh Recorder for each row keeps calls from adding up. The failure label is the row's
    // last argument, which several rows share, such as "12".
    for (const auto& c : cases) {
        Recorder r;
        EXPECT_EQ(MarlowEntry::dispatch(c.arguments, r.neighbours()), c.role) << c.arguments.back();
        EXPECT_EQ(r.calls, c.calls) << c.arguments.back();
    }
}

TEST(MarlowEntry, SupervisorGetsTheFixedTimings) {
    Recorder r;
    MarlowEntry::dispatch(args({"--supervise-uninstall", "--pid", "12"}), r.neighbours());
    // Stops the test here if the supervisor was not run, since the next line dereferences the
    // optional.
    ASSERT_TRUE(r.timings);
    EXPECT_EQ(*r.timings, (Supervisor::Timings{0.25, 0.5, 2.5, 2.0, 3.0, 40, 12}));
}

TEST(MarlowEntry, RollbackRunnerRestoresTheGivenPathWithThisBundleAsPayload) {
    Recorder r;
    // The trailing slash must be gone from the restored path, because "/Applications/Marlow.app/"
    // and "/Applications/Marlow.app" compare unequal as paths. A single minus sign is valid,
    // giving build -3.
    MarlowEntry::dispatch(args({"--rollback", "/Applications/Marlow.app/", "--failed-build", "-3"}), r.neighbours());
    ASSERT_TRUE(r.performed);
    EXPECT_EQ(r.performed->bundle, "/Applications/Marlow.app");
    EXPECT_EQ(r.performed->build, -3);
    EXPECT_EQ(r.performedPayload, "/Applications/Marlow.app");
}

TEST(MarlowEntry, AppRollbackHandsOverOrClearsProbationAndLaunches) {
    // The 41 here is what "launchRollback 41" shows; the 41 in kAppLaunch comes from the
    // bundleBuild fake instead.
    RollbackRunner::RollBackApp rollBack{"/tmp/payload.app", "/Applications/Marlow-rollback.app", 41};
    {
        Recorder r;
        r.decision = rollBack;
        // Once the rollback has been launched, this process does nothing more: no watchdog and no
        // application.
        r.launchRollbackResult = true;
        EXPECT_EQ(MarlowEntry::dispatch(args({}), r.neighbours()), MarlowEntry::Role::rollbackRunner);
        EXPECT_EQ(r.calls, (std::vector<std::string>{kAppLaunch, "launchRollback 41"}));
    }
    {
        Recorder r;
        r.decision = rollBack;
        // When the rollback cannot be launched, the app still starts, and probation is cleared
        // before the watchdog and the application.
        r.launchRollbackResult = false;
        EXPECT_EQ(MarlowEntry::dispatch(args({}), r.neighbours()), MarlowEntry::Role::app);
        EXPECT_EQ(r.calls, (std::vector<std::string>{kAppLaunch, "launchRollback 41", "clearProbation",
                                                     "installCrashWatchdog", "runApplication"}));
    }
}

TEST(Neighbours, BundleBuildAndInstallRootAndProbationRecord) {
    using platform::Bundle;
    // Only a string holding a whole number yields a build. "1.2", the number 5 stored as a number,
    // and a missing key all give 0.
    EXPECT_EQ(AppUpdater::bundleBuild(Bundle("/x.app", {{"CFBundleVersion", "123"}})), 123);
    EXPECT_EQ(AppUpdater::bundleBuild(Bundle("/x.app", {{"CFBundleVersion", "1.2"}})), 0);
    EXPECT_EQ(AppUpdater::bundleBuild(Bundle("/x.app", {{"CFBundleVersion", 5}})), 0);
    EXPECT_EQ(AppUpdater::bundleBuild(Bundle("/x.app", {})), 0);
    {
        // The override is returned unchanged, with no subfolder added. The braces end its lifetime
        // before the next case sets the same variable.
        testsupport::ScopedEnv root("MARLOW_MODEL_ROOT", "/opt/models");
        EXPECT_EQ(MaskerFactory::installRoot(), "/opt/models");
    }
    {
        testsupport::ScopedEnv root("MARLOW_MODEL_ROOT", "");
        testsupport::ScopedEnv home("MARLOW_HOME", "/tmp/h");
        // Here the root is derived from MARLOW_HOME, with the Library path and the model folder
        // appended to /tmp/h.
        EXPECT_EQ(MaskerFactory::installRoot(), "/tmp/h/Library/Application Support/Marlow/models/gliner");
    }
    auto defaults = platform::UserDefaults::inMemory();
    defaults->set("com.marlow.update.probation", platform::PropertyValue::Dictionary{{"build", 41}});
    // A second record is stored so the test can show that clearing probation leaves the failed
    // builds alone.
    defaults->set("com.marlow.update.failedBuilds", platform::PropertyValue::Array{40});
    UpdateRollback("/Applications/Marlow.app", *defaults).clearProbation();
    EXPECT_FALSE(defaults->hasObject("com.marlow.update.probation"));
    EXPECT_TRUE(defaults->hasObject("com.marlow.update.failedBuilds"));
}

}  // namespace marlow_entry_test
