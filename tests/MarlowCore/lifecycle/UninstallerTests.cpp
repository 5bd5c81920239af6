/*
 * Runs the uninstaller against a temporary home, fake services and a mock-time runner, and checks
 * what it does, in which order, and what it reports on failure. Recorder stands in for the outside
 * world in whole runs: its callbacks append to one call list, while data paths are deleted for
 * real under the test's home. FakeProcesses does the same job for removing another installed copy,
 * where waiting and signals matter. Work is queued on the runner, so a test must drive the runner
 * before it reads a result. The remaining tests call the tool, registry, environment and remover
 * functions directly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "MarlowCore/lifecycle/Uninstaller.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace uninstaller_tests {
using namespace marlow::lifecycle;
namespace fs = std::filesystem;

namespace uninstallertests {

// Services that record what the steps asked for.
struct Recorder {
    // One list for all kinds of call, so that the order between different services can be checked
    // and not just their presence.
    std::vector<std::string> calls;
    std::optional<marlow::account::BackendFailure> accountFailure;
    bool removerStarts = true;
    std::set<fs::path> stuckCopies;
    std::vector<fs::path> revealed;
    platform::NotificationCenter center;
    int willTerminate = 0;
    // Declared after center, so it is destroyed first, while the center still exists.
    platform::NotificationCenter::Token token;

    // Main and background share one runner, so driving that runner carries the whole sequence. The
    // callbacks complete before they return, which means these tests cover step order and outcomes
    // rather than slow replies.
    Uninstaller::Services services(const std::shared_ptr<platform::TaskRunner>& runner) {
        token = center.addObserver(Uninstaller::willTerminateNotification, [this](const auto&) { ++willTerminate; });
        Uninstaller::Services s;
        s.main = runner;
        s.background = runner;
        s.notifications = &center;
        s.deleteAccount = [this](const std::string& email, auto completion) {
            calls.push_back("deleteAccount " + email);
            // Completes with the error and returns at once, so the completion is called a single
            // time on either path.
            if (accountFailure) return completion(std::unexpected(*accountFailure));
            completion({});
        };
        s.signOut = [this](std::function<void()> done) {
            calls.push_back("signOut");
            done();
        };
        s.clearKeychain = [this] { calls.push_back("clearKeychain"); };
        s.markCleanShutdown = [this] { calls.push_back("markClean"); };
        s.withdrawCleanShutdown = [this] { calls.push_back("withdrawClean"); };
        s.unregisterLoginItem = [this] { calls.push_back("loginItem"); };
        s.removeDefaultsDomain = [this](const std::string& domain) { calls.push_back("defaults " + domain); };
        s.runTool = [this](const std::string& tool, const std::vector<std::string>& args) {
            // Keeps the file name without its folder, so expectations read "tccutil reset ..."
            // wherever the tool is installed.
            std::string line = fs::path(tool).filename().string();
            for (const auto& a : args) line += " " + a;
            calls.push_back(line);
            return true;
        };
        s.removeInstalledCopy = [this](const fs::path& copy, std::function<void(bool)> done) {
            calls.push_back("removeCopy " + copy.string());
            // Reports false for a stuck copy, the answer that makes the uninstaller show it to the
            // user later.
            done(!stuckCopies.contains(copy));
        };
        s.spawnBundleRemoval = [this](const std::optional<fs::path>& bundle, const fs::path& prefs) {
            // A dash stands for a missing bundle, which keeps the line's shape the same when only
            // the preferences file is passed.
            calls.push_back("remover " + bundle.value_or("-").string() + " " + prefs.string());
            return removerStarts;
        };
        s.revealInFileViewer = [this](const std::vector<fs::path>& copies) { revealed = copies; };
        return s;
    }
};

// Has the same layout as a real installation, but rooted in the test's home, because the data
// paths in the plan are actually deleted during a run.
UninstallPlan::Environment envIn(const fs::path& home) {
    UninstallPlan::Environment env;
    env.bundleURL = home / "Applications/Marlow.app";
    env.bundleID = "com.marlow.Marlow";
    env.library = home / "Library";
    env.appSupport = home / "Library/Application Support/Marlow";
    env.temp = home / "tmp";
    env.modelRoot = env.appSupport / "models/gliner";
    env.caches = home / "Library/Caches";
    env.preferences = home / "Library/Preferences";
    return env;
}

// Starts a run and drives the runner until it is empty, so the completion has fired before the
// local result it writes to goes out of scope. The runner must be the one behind shared, or the
// queued work would not move. A run that never completes is recorded as a test failure and
// returned as a default Failure, which spares callers an empty optional.
std::expected<void, Uninstaller::Failure> runToEnd(platform::MockTimeTaskRunner& runner, Recorder& recorder,
                                                   const std::optional<std::string>& email,
                                                   const UninstallPlan::Environment& env,
                                                   std::shared_ptr<platform::TaskRunner> shared) {
    std::optional<std::expected<void, Uninstaller::Failure>> result;
    Uninstaller::run(email, env, recorder.services(shared), [&](auto r) { result = r; });
    runner.fastForwardUntilNoTasksRemain();
    EXPECT_TRUE(result.has_value());
    return result.value_or(std::unexpected(Uninstaller::Failure{}));
}

}  // namespace uninstallertests

using namespace uninstallertests;

// Deleting the account is the one step that can stop the run while everything is still in place.
// The call list must therefore hold that single entry, without even the clean shutdown mark, and
// no quit may be announced. Status 500 and an unreadable reply share one hint; 429, a rejected
// sign-in and a connection error each have their own.
TEST(Uninstaller, AccountDeletionFailureStopsBeforeAnythingElseWithItsHint) {
    struct Case {
        marlow::account::BackendFailure failure;
        std::string hint;
    };
    using marlow::account::BackendError;
    for (const Case& c : {
             Case{BackendError::http(429), "Too many attempts \u2014 wait a minute and retry."},
             Case{BackendError::http(500), "Retry in a moment."},
             Case{BackendError::badResponse(), "Retry in a moment."},
             Case{BackendError::unauthorized(), "Sign in again and retry."},
             Case{platform::HttpError{platform::HttpError::Kind::cannotConnectToHost, ""}, "Check your connection and retry."},
         }) {
        SCOPED_TRACE(c.hint);
        platform::testkit::TestEnvironment test;
        Recorder recorder;
        recorder.accountFailure = c.failure;
        auto result = runToEnd(test.runner(), recorder, "a@b.c", envIn(test.home()), test.sharedRunner());
        // Must stop the test here, because error() on a result that holds success is undefined.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().describe(), "Your account couldn't be deleted, so Marlow wasn't removed. " + c.hint);
        EXPECT_EQ(recorder.calls, std::vector<std::string>{"deleteAccount a@b.c"});
        EXPECT_EQ(recorder.willTerminate, 0);
    }
}

TEST(Uninstaller, AFullRunPerformsEveryStepAndAnnouncesTheQuit) {
    platform::testkit::TestEnvironment test;
    Recorder recorder;
    auto env = envIn(test.home());
    // Gives the data step something real to delete. That step uses no service, so it leaves no
    // entry in calls and is checked on disk below.
    const auto support = test.homeDir().write("Library/Application Support/Marlow/settings", "x");
    auto result = runToEnd(test.runner(), recorder, std::nullopt, env, test.sharedRunner());
    ASSERT_TRUE(result);
    const std::string bundle = env.bundleURL.string();
    const std::string prefs = (env.preferences / "com.marlow.Marlow.json").string();
    // The clean shutdown mark comes first. The TCC reset becomes two tool calls, one per
    // permission, and the remover comes last, once everything it does not handle itself is done.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{
                                  "markClean", "loginItem", "signOut", "clearKeychain", "defaults com.marlow.Marlow",
                                  "tccutil reset Accessibility com.marlow.Marlow",
                                  "tccutil reset ScreenCapture com.marlow.Marlow", "lsregister -u " + bundle,
                                  "remover " + bundle + " " + prefs}));
    EXPECT_FALSE(fs::exists(support.parent_path()));
    EXPECT_EQ(recorder.willTerminate, 1);
}

// By the time the remover is started the data is already gone, so the message says so and tells
// the user how to finish by hand. The clean shutdown mark set in the first step has to be taken
// back, and the app must not announce a quit.
TEST(Uninstaller, ARemoverThatCannotStartFailsTheRunAndWithdrawsTheCleanQuit) {
    platform::testkit::TestEnvironment test;
    Recorder recorder;
    recorder.removerStarts = false;
    auto result = runToEnd(test.runner(), recorder, std::nullopt, envIn(test.home()), test.sharedRunner());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().describe(),
              "Marlow removed your data but couldn't delete itself. Drag Marlow from your Applications folder to the Trash "
              "to finish.");
    EXPECT_EQ(recorder.calls.back(), "withdrawClean");
    EXPECT_EQ(recorder.willTerminate, 0);
}

TEST(Uninstaller, CopiesLeftInPlaceAreShownInTheFileViewer) {
    platform::testkit::TestEnvironment test;
    auto env = envIn(test.home());
    const fs::path a = test.home() / "Downloads/Marlow.app", b = test.home() / "Desktop/Marlow.app";
    env.installedCopies = {a, b};
    Recorder recorder;
    // One of the two copies cannot be removed. The run still succeeds, and only that copy is
    // revealed, not the one that went away.
    recorder.stuckCopies = {b};
    ASSERT_TRUE(runToEnd(test.runner(), recorder, std::nullopt, env, test.sharedRunner()));
    EXPECT_EQ(recorder.revealed, std::vector<fs::path>{b});

    // A fresh recorder, since the first one still holds the revealed copy.
    Recorder clean;
    ASSERT_TRUE(runToEnd(test.runner(), clean, std::nullopt, env, test.sharedRunner()));
    EXPECT_TRUE(clean.revealed.empty());
}

TEST(Uninstaller, RemovingPathsSkipsMissingOnesSilently) {
    platform::testkit::TestEnvironment test;
    test.log();
    auto env = envIn(test.home());
    // The model root stands outside the shared folder, so it is its own entry; it does not exist.
    env.modelRoot = test.home() / "Library/marlow-model";
    const auto caches = test.homeDir().write("Library/Caches/com.marlow.Marlow/c", "x");
    // The fake remover deletes nothing, so if this file is gone after the run, the data step
    // removed it.
    const auto prefs = test.homeDir().write("Library/Preferences/com.marlow.Marlow.json", "{}");
    Recorder recorder;
    ASSERT_TRUE(runToEnd(test.runner(), recorder, std::nullopt, env, test.sharedRunner()));
    EXPECT_FALSE(fs::exists(caches.parent_path()));
    EXPECT_FALSE(fs::exists(prefs));
    // A path that was never there is normal for data folders, so no log line may mention it.
    for (const auto& line : test.log().messages()) EXPECT_EQ(line.find("marlow-model"), std::string::npos) << line;
}

TEST(Uninstaller, MissingToolsAreLoggedAndTheRunGoesOn) {
    platform::testkit::TestEnvironment test;
    test.log();
    Recorder recorder;
    // Built by hand instead of through runToEnd, because the tool paths and runTool have to be
    // replaced before the run starts. The other services still go to the recorder.
    auto services = recorder.services(test.sharedRunner());
    // A path inside the temporary home that does not exist, so both permission resets fail for
    // want of the tool.
    services.privacyTool = (test.home() / "no-tccutil").string();
    services.registryTool = "/bin/false";
    auto& desktop = test.desktop();
    services.runTool = [&desktop](const std::string& tool, const std::vector<std::string>& args) {
        return Uninstaller::runTool(tool, args, desktop);
    };
    std::optional<std::expected<void, Uninstaller::Failure>> result;
    Uninstaller::run(std::nullopt, envIn(test.home()), services, [&](auto r) { result = r; });
    test.runner().fastForwardUntilNoTasksRemain();
    // Checks two layers: the optional shows that the run completed, the expected inside it that
    // the run succeeded.
    ASSERT_TRUE(result && *result);
    const auto lines = test.log().messages();
    const std::string missing = "uninstall: " + services.privacyTool + " is not available";
    std::vector<std::string> toolLines;
    // Picks out the lines about either tool and ignores the rest. The registry tool's path is in
    // the filter although no such line is expected, so a message naming it would break the
    // comparison.
    for (const auto& line : lines) {
        if (line.find("no-tccutil") != std::string::npos || line.find("could not reset") != std::string::npos ||
            line.find("/bin/false") != std::string::npos) {
            toolLines.push_back(line);
        }
    }
    EXPECT_EQ(toolLines, (std::vector<std::string>{missing, "uninstall: could not reset Accessibility for com.marlow.Marlow",
                                                   missing, "uninstall: could not reset ScreenCapture for com.marlow.Marlow"}));
    EXPECT_EQ(recorder.willTerminate, 1);
}

// Runs the real runTool with the default tool paths against the simulated desktop, where the
// effects can be read back from the registry and from the simulated world.
TEST(Uninstaller, LogicalToolsDropTheRegistrationAndTheSimulatedGrants) {
    platform::testkit::TestEnvironment test;
    const auto bundle = test.home() / "Applications/Marlow.app";
    // The folder has to exist, because installedCopies leaves out registered bundles that are no
    // longer on disk.
    fs::create_directories(bundle);
    Uninstaller::ApplicationRegistry::registerBundle(bundle, "com.marlow.Marlow");
    EXPECT_EQ(Uninstaller::installedCopies("com.marlow.Marlow"), std::vector<fs::path>{bundle});
    EXPECT_TRUE(Uninstaller::runTool(Uninstaller::registryTool, {"-u", bundle.string()}, test.desktop()));
    EXPECT_TRUE(Uninstaller::installedCopies("com.marlow.Marlow").empty());
    // Dropping the last entry removes the registry file too, rather than leaving an empty one.
    EXPECT_FALSE(fs::exists(Uninstaller::ApplicationRegistry::file()));

    EXPECT_TRUE(Uninstaller::runTool(Uninstaller::privacyTool, {"reset", "Accessibility", "com.marlow.Marlow"}, test.desktop()));
    EXPECT_FALSE(test.world().isProcessTrusted(false));
    EXPECT_EQ(test.world().privacyResets(), std::vector<std::string>{"Accessibility com.marlow.Marlow"});
}

TEST(Uninstaller, InstalledCopiesLeaveOutVolumesTranslocationAndDeletedFolders) {
    platform::testkit::TestEnvironment test;
    const auto kept = test.home() / "Applications/Marlow.app";
    fs::create_directories(kept);
    // Exists on disk, so its absence from the result can only come from the volume rule and not
    // from the check for deleted folders. That rule also covers a Volumes folder inside the given
    // home.
    fs::create_directories(test.home() / "Volumes/Marlow/Marlow.app");
    Uninstaller::EnvironmentSources sources;
    sources.home = test.home();
    sources.registered = [&](const std::string&) {
        return std::vector<fs::path>{"/Volumes/Marlow/Marlow.app", test.home() / "Volumes/Marlow/Marlow.app",
                                     "/p/AppTranslocation/q/Marlow.app", test.home() / "gone/Marlow.app", kept};
    };
    EXPECT_EQ(Uninstaller::installedCopies("com.marlow.Marlow", sources), std::vector<fs::path>{kept});
}

TEST(Uninstaller, EnvironmentFallsBackToTheHomesLibraryFolders) {
    platform::testkit::TestEnvironment test;
    Uninstaller::EnvironmentSources sources;
    sources.home = test.home();
    // The folder around this bundle does not exist, which must give an empty sibling list and not
    // an error.
    auto env = Uninstaller::environment(test.home() / "nowhere/Marlow.app", "com.marlow.Marlow", sources);
    EXPECT_EQ(env.library, test.home() / "Library");
    EXPECT_EQ(env.appSupport, test.home() / "Library/Application Support/Marlow");
    EXPECT_TRUE(env.siblingNames.empty());

    // Explicit sources take precedence over the home. The app's own folder name is still appended
    // to the support folder, giving Support/Marlow, while library is used as it stands.
    sources.library = test.home() / "Lib";
    sources.applicationSupport = test.home() / "Support";
    fs::create_directories(test.home() / "apps/.Marlow-rollback.app");
    env = Uninstaller::environment(test.home() / "apps/Marlow.app", "com.marlow.Marlow", sources);
    EXPECT_EQ(env.library, test.home() / "Lib");
    EXPECT_EQ(env.appSupport, test.home() / "Support/Marlow");
    EXPECT_EQ(env.siblingNames, std::vector<std::string>{".Marlow-rollback.app"});
}

// ---------------------------------------------------------------------------------------------
// Removing another installed copy, on virtual time

namespace uninstallertests {

// A process table in which apps is what the system lists and alive is what still runs. They are
// separate so that a test can list an app that is not counted as running, or keep a copy busy
// without any matching app.
struct FakeProcesses {
    std::vector<Uninstaller::CopyRemoval::Application> apps;
    std::set<std::int32_t> alive;
    // Pids that survive terminate and go away only with forceTerminate.
    std::set<std::int32_t> ignoresTerminate;
    std::vector<std::string> signals;
    bool busyForever = false;

    // The returned callbacks read this object when they are called, so it must outlive the
    // removal. The path given to anyProcessRunning is ignored: any live pid, or busyForever, makes
    // the copy busy.
    Uninstaller::CopyRemoval removal(const std::shared_ptr<platform::TaskRunner>& runner) {
        Uninstaller::CopyRemoval r;
        r.main = runner;
        r.background = runner;
        r.scopeID = "com.marlow.Marlow";
        r.ownPid = 1;
        r.runningApplications = [this] { return apps; };
        r.terminate = [this](std::int32_t pid) {
            signals.push_back("term " + std::to_string(pid));
            if (!ignoresTerminate.contains(pid)) alive.erase(pid);
        };
        r.forceTerminate = [this](std::int32_t pid) {
            signals.push_back("kill " + std::to_string(pid));
            alive.erase(pid);
        };
        r.isTerminated = [this](std::int32_t pid) { return !alive.contains(pid); };
        r.anyProcessRunning = [this](const fs::path&) { return busyForever || !alive.empty(); };
        return r;
    }
};

}  // namespace uninstallertests

// With no app listed and no process running there is nobody to ask, so the copy is deleted without
// a signal being sent.
TEST(UninstallerCopyRemoval, AnIdleCopyIsDeletedAtOnce) {
    platform::testkit::TestEnvironment test;
    test.log();
    const auto copy = test.home() / "Downloads/Marlow.app";
    test.homeDir().write("Downloads/Marlow.app/Contents/Info.plist", "x");
    FakeProcesses processes;
    std::optional<bool> removed;
    Uninstaller::removeInstalledCopy(copy, processes.removal(test.sharedRunner()), [&](bool r) { removed = r; });
    test.runner().runUntilIdle();
    EXPECT_EQ(removed, true);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(test.log().contains("uninstall: removed installed copy " + copy.string()));
    EXPECT_TRUE(processes.signals.empty());
}

TEST(UninstallerCopyRemoval, AnAppIgnoringThePoliteRequestIsForcedAfterFiveSeconds) {
    platform::testkit::TestEnvironment test;
    const auto copy = test.home() / "Downloads/Marlow.app";
    fs::create_directories(copy);
    FakeProcesses processes;
    // Pid 7 is listed under a ./ spelling and must still be matched to the copy. Pid 1 is ownPid:
    // it has the same identifier and path, yet must not be signalled, or the uninstaller would end
    // itself.
    processes.apps = {{7, "com.marlow.Marlow", test.home() / "Downloads/./Marlow.app"}, {1, "com.marlow.Marlow", copy}};
    processes.alive = {7};
    processes.ignoresTerminate = {7};
    std::optional<bool> removed;
    Uninstaller::removeInstalledCopy(copy, processes.removal(test.sharedRunner()), [&](bool r) { removed = r; });
    // The two steps straddle the limit: at 4.9 seconds only the polite request has gone out, and
    // at 4.9 + 0.2 = 5.1 the forced one has followed.
    test.runner().fastForwardBy(platform::Seconds(4.9));
    EXPECT_EQ(processes.signals, std::vector<std::string>{"term 7"});
    test.runner().fastForwardBy(platform::Seconds(0.2));
    EXPECT_EQ(processes.signals, (std::vector<std::string>{"term 7", "kill 7"}));
    test.runner().runUntilIdle();
    EXPECT_EQ(removed, true);
}

// An app with a different identifier is not signalled even when it runs from the copy's own path.
// The removal can only wait, and after ten seconds it reports false and leaves the folder alone.
TEST(UninstallerCopyRemoval, ACopyBusyUnderAnotherIdentifierIsLeftAfterTenSeconds) {
    platform::testkit::TestEnvironment test;
    test.log();
    const auto copy = test.home() / "Downloads/Marlow.app";
    fs::create_directories(copy);
    FakeProcesses processes;
    processes.apps = {{9, "com.other.App", copy}};
    processes.busyForever = true;
    std::optional<bool> removed;
    Uninstaller::removeInstalledCopy(copy, processes.removal(test.sharedRunner()), [&](bool r) { removed = r; });
    // No answer may come at 9.9 seconds; by 10.1 it must have.
    test.runner().fastForwardBy(platform::Seconds(9.9));
    EXPECT_FALSE(removed.has_value());
    test.runner().fastForwardBy(platform::Seconds(0.2));
    EXPECT_EQ(removed, false);
    EXPECT_TRUE(processes.signals.empty());
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_TRUE(test.log().contains("uninstall: Marlow.app is still running; leaving it in place"));
}

// Unlike a missing data path, a copy that is not there counts as a failure: the caller gets false
// and the log names the path, followed by a reason.
TEST(UninstallerCopyRemoval, AMissingCopyIsReported) {
    platform::testkit::TestEnvironment test;
    test.log();
    const auto copy = test.home() / "Gone/Marlow.app";
    FakeProcesses processes;
    std::optional<bool> removed;
    Uninstaller::removeInstalledCopy(copy, processes.removal(test.sharedRunner()), [&](bool r) { removed = r; });
    test.runner().runUntilIdle();
    EXPECT_EQ(removed, false);
    EXPECT_TRUE(test.log().contains("uninstall: could not remove " + copy.string() + ": "));
}

// Goes through three points at which starting the remover can fail. Each must return false with
// its own log line, and where the temporary folder is usable it must end up empty.
TEST(UninstallerRemover, RefusalsLeaveNothingStaged) {
    platform::testkit::TestEnvironment test;
    test.log();
    const auto bundle = test.home() / "Applications/Marlow.app";
    test.homeDir().write("Applications/Marlow.app/Contents/MacOS/Marlow", "#!/bin/sh\n");
    Uninstaller::RemoverStaging staging{bundle, "Marlow", test.home() / "tmp", 1};
    fs::create_directories(staging.temporary);
    const auto prefs = test.home() / "Library/Preferences/com.marlow.Marlow.json";
    // The path handed in lacks the .app ending that the staged bundle has.
    EXPECT_FALSE(Uninstaller::spawnBundleRemoval(test.home() / "Applications/Marlow", prefs, staging));
    EXPECT_TRUE(test.log().contains("uninstall: refusing to spawn a remover this build's own argv would not parse"));
    EXPECT_TRUE(fs::is_empty(staging.temporary));

    // A temporary folder that cannot be written.
    staging.temporary = test.home() / "not-a-folder";
    // A plain file at this path makes creating anything beneath it fail, even for a user whom
    // permission bits would not stop.
    test.homeDir().write("not-a-folder", "file");
    EXPECT_FALSE(Uninstaller::spawnBundleRemoval(bundle, prefs, staging));
    EXPECT_TRUE(test.log().contains("uninstall: could not stage the remover: "));

    // A staged executable that cannot be started.
    staging.temporary = test.home() / "tmp";
    // The bundle contains an executable called Marlow but none called Missing, so staging goes
    // through and the failure comes at the start. What was staged must then be cleared away again.
    staging.executableName = "Missing";
    EXPECT_FALSE(Uninstaller::spawnBundleRemoval(bundle, prefs, staging));
    EXPECT_TRUE(test.log().contains("uninstall: the remover could not start: "));
    EXPECT_TRUE(fs::is_empty(staging.temporary));
}

}  // namespace uninstaller_tests
