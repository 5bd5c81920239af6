// The update controller end to end: a loopback distribution host, test-signed archives, a
// temporary home with the installed app, mock time for every timer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "MarlowCore/lifecycle/AppUpdateController.hpp"
#include "MarlowCore/lifecycle/RollbackRunner.hpp"
#include "MarlowCore/lifecycle/UpdateRollback.hpp"
#include "MarlowCore/masking/UpdatePreferences.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/linux/CodeSignature.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/UpdateBundles.hpp"

namespace app_update_controller_tests {
using namespace marlow::lifecycle;

namespace appupdatecontrollertests {

namespace fs = std::filesystem;
using Controller = AppUpdateController;

// Holds the parts a controller needs and records what it does: alerts, relaunches and change
// callbacks. The callbacks in the environment capture this, so a fixture must stay where it was
// built and must not be copied or moved. Members are destroyed in reverse order, so controller
// lets go of its reference before the runner, defaults and server go.
struct UpdateControllerFixture {
    testsupport::LoopbackServer server;
    testsupport::TempDir home;
    testsupport::TestKey key;
    std::shared_ptr<platform::MockTimeTaskRunner> runner = std::make_shared<platform::MockTimeTaskRunner>();
    // Kept in memory and shared by each controller the fixture makes, so probation state and the
    // failure ledger survive a change of controller as they would a relaunch.
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<platform::HttpSession> session = std::make_shared<platform::HttpSession>();
    // Built from home, so it has to be declared after it.
    fs::path apps = home / "Applications";
    fs::path app;
    double idle = 0;
    bool onboarding = false;
    bool inFlight = false;
    int changes = 0;
    std::vector<Controller::Alert> alerts;
    std::vector<std::pair<fs::path, Controller::SupervisionPair>> relaunches;
    std::shared_ptr<Controller> controller;
    // Numbers the releases. It goes up between naming the folder and naming the archive, so the
    // first release is folder release0 and archive release1.zip.
    int published = 0;

    explicit UpdateControllerFixture(std::int64_t installedBuild = 56) {
        // The bundle has to be on disk and signed before make runs, because environment reads the
        // build number out of it. The default of 56 sits just below the 57 that the tests publish;
        // passing 57 plays the new build after its restart.
        app = testsupport::makeBundle(apps, {.build = std::to_string(installedBuild), .version = "1.9"});
        key.sign(app);
        controller = make(app);
    }

    Controller::Environment environment(const fs::path& bundle) {
        Controller::Environment env;
        env.runner = runner;
        // Probes get an executor of their own, apart from the mock-time runner, so moving the
        // clock does not finish one. Tests wait for the result through pump.
        env.probeRunner = std::make_shared<platform::SerialExecutor>("probe-test");
        // A bare pointer: the fixture's shared_ptr is what keeps the store alive for the
        // controller.
        env.defaults = defaults.get();
        env.bundleURL = bundle;
        // Where no bundle can be read, as with the disk image paths in the hourly check test, an
        // empty Bundle stands in so that the environment can still be built. The build is read
        // once here; after the app on disk changes, a new controller is needed to see the new
        // number.
        env.build = AppUpdater::bundleBuild(platform::Bundle::at(bundle).value_or(platform::Bundle(bundle, {})));
        env.shortVersion = "1.9";
        env.manifestURL = [this] { return platform::URL::parse(server.url("/manifest.json")); };
        // This and the other small lambdas read the fixture's fields when called, so a test can
        // change onboarding, idle or the stored preference after the controller exists.
        env.onboardingNeeded = [this] { return onboarding; };
        env.autoInstall = [this] { return marlow::masking::UpdatePreferences::autoInstall(*defaults); };
        env.secondsSinceLastInput = [this] { return idle; };
        env.probationPeriod = [] { return 90.0; };
        env.showAlert = [this](const Controller::Alert& a) { alerts.push_back(a); };
        env.makeUpdater = [this](const platform::URL& url, std::int64_t build) {
            return std::make_shared<AppUpdater>(url, build, session);
        };
        // The real signature check, with the fixture's own key as the trusted one. A release
        // signed by another TestKey is therefore refused by the same path that refuses altered
        // contents.
        env.verifySignature = [this](const fs::path& candidate, const fs::path& reference) {
            return AppUpdater::verifyCodeSignature(candidate, reference, key.trusted());
        };
        // The real launch probe: it runs the script that a test puts in the bundle, which is how
        // marker files and exit codes show whether a candidate was started.
        env.probe = LaunchProbe::run;
        return env;
    }
    // Making a second controller over the same folder and defaults plays a relaunch. Changes,
    // alerts and relaunches keep adding up across controllers, so expected counts cover the whole
    // test. What a controller keeps only in memory, such as the time of its last check, starts
    // afresh.
    std::shared_ptr<Controller> make(const fs::path& bundle) {
        return Controller::create(
            environment(bundle), [this] { ++changes; }, [this] { return inFlight; },
            [this](const fs::path& url, Controller::SupervisionPair pair) { relaunches.emplace_back(url, pair); });
    }

    // Publishes a release built from `spec`, signed by `signer` (the app's key by default).
    AppUpdater::Manifest publish(testsupport::BundleSpec spec = {}, const testsupport::TestKey* signer = nullptr) {
        const auto root = home / ("release" + std::to_string(published++));
        auto bundle = testsupport::makeBundle(root, spec);
        (signer ? *signer : key).sign(bundle);
        const auto zip = home / ("release" + std::to_string(published) + ".zip");
        testsupport::zipFolder(zip, root);
        const auto bytes = platform::Files::read(zip).value();
        server.reply("GET", "/Marlow.zip", {200, bytes, "application/zip"});
        // The hash and size are taken from the bytes being served, so an untouched release passes
        // the checksum. The spec's build must hold a decimal number, since it is dereferenced and
        // parsed with value().
        AppUpdater::Manifest m{spec.version, platform::Text::decimalInt64(*spec.build).value(), "Marlow.zip", server.url("/Marlow.zip"),
                               platform::Crypto::hex(platform::Crypto::sha256(bytes)), static_cast<std::int64_t>(bytes.size()),
                               std::nullopt};
        serve(m);
        return m;
    }
    // Publishes only the manifest and leaves the archive reply as it is, so a test can offer a
    // changed hash for the same download. The manifest's last, optional field is not written.
    void serve(const AppUpdater::Manifest& m) {
        nlohmann::json app{{"version", m.version}, {"build", m.build}, {"file", m.file},
                           {"url", m.url},         {"sha256", m.sha256}, {"bytes", m.bytes}};
        server.reply("GET", "/manifest.json", {200, nlohmann::json{{"app", app}}.dump()});
    }
    // Alternates between running the mock runner's ready tasks and testing the condition, because
    // network and probe results arrive outside mock time. It must not move the clock: the hourly
    // test counts 3599 and then 1 second exactly, with pumps in between.
    bool pump(const std::function<bool()>& done) {
        return testsupport::waitUntil([&] {
            runner->runUntilIdle();
            return done();
        });
    }
    // Both parts are needed: with automatic installs on, a check that finds a build leads on to an
    // install.
    bool settled() { return !controller->checkInFlight() && !controller->isBusy(); }
    // Built anew on each call from the app path and defaults, so it shows what the controller has
    // stored there rather than a copy held by the test.
    UpdateRollback rollback() { return UpdateRollback(app, *defaults); }
    // Reads the bundle on disk, not the controller's idea of its build, so it proves whether the
    // app was really replaced.
    std::int64_t installedBuild() { return AppUpdater::bundleBuild(platform::Bundle::at(app).value()); }
    // Lists what staging left beside the app. The rollback copy is not counted: after a good
    // install this list is empty while that copy is still there.
    std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        const auto names = platform::Files::listDirectory(apps).value();
        for (const auto& n : names)
            if (AppUpdater::isStagingLeftover(n)) out.push_back(n);
        return out;
    }
    // A user-initiated install of the build on offer, carried to its end.
    void installOffered(bool userInitiated) {
        controller->performInstall(userInitiated, userInitiated);
        // A failed ASSERT in a helper returns from the helper only; the calling test carries on,
        // and its own expectations then fail too.
        ASSERT_TRUE(pump([&] { return !controller->isBusy(); }));
    }
    // Also fits the cases where no check is allowed: nothing becomes busy, so settled holds at
    // once and the wait ends without a request.
    void checkAndSettle() {
        controller->checkInBackground();
        ASSERT_TRUE(pump([&] { return settled(); }));
    }
};

}  // namespace appupdatecontrollertests

using namespace appupdatecontrollertests;

TEST(AppUpdateController, LoopbackUpdateIsStagedVerifiedProbedInstalledAndRolledBack) {
    UpdateControllerFixture f;
    const auto marker = f.home / "probed";
    // The script writes its first argument to the marker, so the file proves both that the probe
    // ran and which flag it passed.
    f.publish({.build = "57", .version = "2.0", .script = "echo \"$1\" > '" + marker.string() + "'"});
    testsupport::ScopedLogCapture logs;
    // No preference is stored, which counts as automatic installs on, so start alone carries the
    // update from check to install.
    f.controller->start();
    ASSERT_TRUE(f.pump([&] { return f.controller->installedPendingRestart().has_value() && !f.controller->isBusy(); }));

    // Installed after a probe launch with the flag; the previous build is kept as the rollback copy.
    EXPECT_EQ(platform::Files::read(marker).value(), "--selftest\n");
    EXPECT_EQ(f.installedBuild(), 57);
    EXPECT_EQ(AppUpdater::bundleBuild(platform::Bundle::at(f.apps / ".Marlow-rollback.app").value()), 56);
    // Probation is already set for 57 before any restart, so the first launch of the new build is
    // covered.
    EXPECT_EQ(f.rollback().probationBuild(), 57);
    EXPECT_TRUE(f.leftovers().empty());
    EXPECT_FALSE(f.controller->available());
    EXPECT_TRUE(logs.contains("update available: build 57 (2.0)"));
    EXPECT_TRUE(logs.contains("installed build 57 (2.0); pending restart"));

    // The restart hands over to a supervisor that watches the new build.
    f.controller->applyPendingRestart();
    ASSERT_EQ(f.relaunches.size(), 1u);
    EXPECT_EQ(f.relaunches[0].first, f.app);
    // The pair tells the supervisor what to restore and which build to watch: the kept copy of 56,
    // and 57.
    EXPECT_EQ(f.relaunches[0].second, std::make_optional(std::make_pair(f.apps / ".Marlow-rollback.app", std::int64_t(57))));
    // A second request must not relaunch again, so the count stays at one.
    f.controller->applyPendingRestart();
    EXPECT_EQ(f.relaunches.size(), 1u);

    // Build 57 never comes up: its third launch rolls back through the kept copy.
    RollbackRunner::LaunchDecision decision;
    // Each call counts as one launch of 57 that never reported healthy. Only the last answer is
    // kept, and the third one has to be the rollback.
    for (int launch = 0; launch < 3; ++launch) decision = RollbackRunner::resolveLaunch(f.app, 57, f.home / "models", *f.defaults);
    auto* rollBack = std::get_if<RollbackRunner::RollBackApp>(&decision);
    ASSERT_TRUE(rollBack);
    std::vector<fs::path> restarted;
    // Verification and restart are passed in, so the copy is checked against the test key and the
    // restart is only recorded. The wrapper turns the verifier's error into the string that this
    // callback returns.
    EXPECT_TRUE(RollbackRunner::performRollback(
        rollBack->restoring, rollBack->build, rollBack->payload, *f.defaults,
        [&](const fs::path& p, const fs::path& r) -> std::expected<void, std::string> {
            if (auto v = AppUpdater::verifyCodeSignature(p, r, f.key.trusted()); !v) return std::unexpected(v.error().describe());
            return {};
        },
        [&](const fs::path& a) { restarted.push_back(a); }));
    EXPECT_EQ(f.installedBuild(), 56);
    EXPECT_FALSE(fs::exists(f.apps / ".Marlow-rollback.app"));
    EXPECT_EQ(restarted, std::vector<fs::path>{f.app});

    // The restored build no longer takes 57.
    f.controller = f.make(f.app);
    // The manifest still offers 57, which is newer than the restored 56, so only the recorded
    // failure keeps it from being offered again.
    f.checkAndSettle();
    EXPECT_TRUE(logs.contains("skipping build 57: failed on this Mac"));
    EXPECT_FALSE(f.controller->available());
}

TEST(AppUpdateController, AnUnverifiedCandidateNeverRuns) {
    testsupport::TestKey stranger;
    for (bool tampered : {false, true}) {
        UpdateControllerFixture f;
        const auto marker = f.home / "ran";
        // First case: a complete, consistent release signed by a key the app does not trust.
        // Second case: signed with the right key here, then altered below.
        f.publish({.build = "57", .script = "touch '" + marker.string() + "'"}, tampered ? nullptr : &stranger);
        if (tampered) {
            // Same signer, but the archive's executable differs from what was signed: re-publish
            // a changed copy of the signed release under the same signature.
            auto root = f.home / "release0";
            (void)platform::Files::writeAtomically(root / "Marlow.app/Contents/MacOS/Marlow",
                                                   "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 0\n", 0755);
            auto zip = f.home / "tampered.zip";
            testsupport::zipFolder(zip, root);
            auto bytes = platform::Files::read(zip).value();
            f.server.reply("GET", "/Marlow.zip", {200, bytes, "application/zip"});
            // The hash is computed again over the altered archive, so the download passes the
            // checksum and the refusal has to come from the signature.
            auto m = AppUpdater::Manifest{"2.0", 57, "Marlow.zip", f.server.url("/Marlow.zip"),
                                          platform::Crypto::hex(platform::Crypto::sha256(bytes)), 1, std::nullopt};
            f.serve(m);
        }
        testsupport::ScopedLogCapture logs;
        f.controller->start();
        // Waiting for the download count as well keeps a settled state from before the install
        // from ending the wait too early.
        ASSERT_TRUE(f.pump([&] { return f.settled() && f.server.count("/Marlow.zip") == 1; }));
        ASSERT_TRUE(f.pump([&] { return f.settled(); }));
        EXPECT_FALSE(fs::exists(marker)) << tampered;
        EXPECT_TRUE(logs.contains("update install failed: code signature rejected")) << tampered;
        EXPECT_EQ(f.installedBuild(), 56);
        EXPECT_FALSE(f.controller->available());  // the offer is withdrawn
        EXPECT_EQ(f.rollback().failureCount(57), 0);  // but the build is not recorded
        EXPECT_TRUE(f.leftovers().empty());
        // No rollback copy exists because the candidate was refused before the installed app was
        // touched.
        EXPECT_FALSE(fs::exists(f.apps / ".Marlow-rollback.app"));
    }
}

TEST(AppUpdateController, AnAppThatCouldAcceptNoUpdateDownloadsNothing) {
    // An unsigned running copy, and a build that trusts no key: either way no download could ever
    // pass the signature check, so none is made.
    for (bool unsigned_ : {true, false}) {
        SCOPED_TRACE(unsigned_ ? "unsigned app" : "no trusted key");
        UpdateControllerFixture f;
        // With automatic installs off the check only makes an offer, so the install can be started
        // separately, under its own log capture.
        f.defaults->set(marlow::masking::UpdatePreferences::autoInstallKey, false);
        // Strips the signature from the installed app, which is the reference a candidate is
        // compared with. The published archive stays properly signed.
        if (unsigned_) fs::remove_all(f.app / "Contents/_CodeSignature");
        const std::vector<platform::CodeSignature::PublicKey> none;
        auto env = f.environment(f.app);
        if (!unsigned_)
            env.verifySignature = [&](const fs::path& candidate, const fs::path& reference) {
                return AppUpdater::verifyCodeSignature(candidate, reference, none);
            };
        // The fixture's first controller has the usual verifier, so it is replaced by one built
        // from the edited environment.
        f.controller = Controller::create(env, [&] { ++f.changes; }, [] { return false; }, [](const fs::path&, Controller::SupervisionPair) {});
        f.publish({.build = "57"});
        f.checkAndSettle();
        ASSERT_TRUE(f.controller->available());
        testsupport::ScopedLogCapture logs;
        f.installOffered(true);
        EXPECT_EQ(f.server.count("/Marlow.zip"), 0u);
        // Both cases must end in the same message, which names the installed app and not the
        // candidate.
        EXPECT_TRUE(logs.contains("update install failed: code signature rejected: no designated requirement for Marlow.app"));
        EXPECT_FALSE(f.controller->available());
        ASSERT_EQ(f.alerts.size(), 1u);
        EXPECT_EQ(f.alerts[0].message, "Update failed");
        EXPECT_TRUE(f.leftovers().empty());
        EXPECT_EQ(f.installedBuild(), 56);
    }
}

TEST(AppUpdateController, ProbeFailureIsRecordedAndChecksumMismatchKeepsTheOffer) {
    UpdateControllerFixture f;
    f.defaults->set(marlow::masking::UpdatePreferences::autoInstallKey, false);
    f.publish({.build = "57", .script = "exit 3"});
    f.checkAndSettle();
    ASSERT_TRUE(f.controller->available());
    EXPECT_EQ(f.server.count("/Marlow.zip"), 0u);  // offered only

    // A checksum mismatch is not the build's fault: the offer stays.
    auto m = *f.controller->available();
    auto good = m.sha256;
    // Sixty-four digits, the right length for a SHA-256 in hex, but not the hash of the served
    // archive.
    m.sha256 = std::string(64, '0');
    f.serve(m);
    // The previous controller has just made a counted check and would wait an hour. A new one
    // checks at once at the same mock time.
    f.controller = f.make(f.app);
    f.checkAndSettle();
    testsupport::ScopedLogCapture logs;
    f.installOffered(true);
    EXPECT_TRUE(logs.contains("update install failed: checksum mismatch"));
    EXPECT_TRUE(f.controller->available());
    ASSERT_EQ(f.alerts.size(), 1u);
    EXPECT_EQ(f.alerts[0], (Controller::Alert{"Update failed", "Marlow is still on 1.9 and working normally.", "OK"}));

    // The build that does not start is written to the ledger and dropped.
    m.sha256 = good;
    f.serve(m);
    f.controller = f.make(f.app);
    f.checkAndSettle();
    f.installOffered(false);
    EXPECT_TRUE(logs.contains("update install failed: update does not start: exited with status 3"));
    EXPECT_FALSE(f.controller->available());
    EXPECT_EQ(f.rollback().failureCount(57), 1);
    EXPECT_EQ(f.installedBuild(), 56);
    EXPECT_TRUE(f.leftovers().empty());
    // Lets the hourly limit run out, so the same controller asks again and meets the build it has
    // just recorded.
    f.runner->fastForwardBy(platform::Seconds(3600));
    f.checkAndSettle();
    EXPECT_TRUE(logs.contains("skipping build 57: failed on this Mac"));
}

TEST(AppUpdateController, ChecksRunAtMostHourlyAndOnlyWhereAllowed) {
    UpdateControllerFixture f;
    f.defaults->set(marlow::masking::UpdatePreferences::autoInstallKey, false);
    // A failed request does not start the hour, so two checks in a row make two requests. The good
    // answer that follows is the third, and it does start the hour: nothing at 3599 seconds, the
    // fourth request at 3600.
    f.server.reply("GET", "/manifest.json", {500, "{}"});
    f.checkAndSettle();
    f.checkAndSettle();  // an unreachable manifest is retried at the next trigger
    EXPECT_EQ(f.server.count("/manifest.json"), 2u);
    f.publish({.build = "57"});
    f.checkAndSettle();
    f.checkAndSettle();  // counted: the next one waits an hour
    EXPECT_EQ(f.server.count("/manifest.json"), 3u);
    f.runner->fastForwardBy(platform::Seconds(3599));
    f.checkAndSettle();
    EXPECT_EQ(f.server.count("/manifest.json"), 3u);
    f.runner->fastForwardBy(platform::Seconds(1));
    const int before = f.changes;
    f.checkAndSettle();
    EXPECT_EQ(f.server.count("/manifest.json"), 4u);
    EXPECT_EQ(f.changes, before);  // the same offer again changes nothing

    // Onboarding, a build on probation, a copy on a disk image: no check at all.
    UpdateControllerFixture g;
    // A manifest is on offer throughout, so a check that slipped through would show in the request
    // count. The single zero at the end covers all the cases.
    g.publish({.build = "57"});
    g.onboarding = true;
    g.checkAndSettle();
    g.onboarding = false;
    // Build 56 is the one running, so arming it puts this very app on probation; the folder made
    // next stands for its rollback copy.
    g.rollback().arm(56, false);
    fs::create_directories(g.apps / ".Marlow-rollback.app");
    g.checkAndSettle();
    g.controller = g.make("/Volumes/Marlow/Marlow.app");
    g.checkAndSettle();
    // This machine's volumes folder (a folder of the redirected home in tests) counts the same.
    g.controller = g.make(platform::Folders::volumes() / "Marlow/Marlow.app");
    g.checkAndSettle();
    EXPECT_EQ(g.server.count("/manifest.json"), 0u);
}

TEST(AppUpdateController, AutoInstallKey) {
    // Only a stored boolean false turns automatic installs off. A missing value and one of the
    // wrong type, such as the string yes, both count as on.
    for (auto [stored, installs] : std::vector<std::pair<std::optional<platform::PropertyValue>, bool>>{
             {std::nullopt, true}, {platform::PropertyValue(std::string("yes")), true}, {platform::PropertyValue(true), true},
             {platform::PropertyValue(false), false}}) {
        UpdateControllerFixture f;
        if (stored) f.defaults->set(marlow::masking::UpdatePreferences::autoInstallKey, *stored);
        f.publish({.build = "57"});
        f.checkAndSettle();
        ASSERT_TRUE(f.pump([&] { return !f.controller->isBusy(); }));
        // An installed build is no longer on offer, so exactly one of the two values is set in
        // each case.
        EXPECT_EQ(f.controller->installedPendingRestart().has_value(), installs);
        EXPECT_EQ(f.controller->available().has_value(), !installs);
    }
}

TEST(AppUpdateController, StuckAfterThreeDifferentFailedBuilds) {
    UpdateControllerFixture f;
    f.publish({.build = "57"});
    // Two different failed builds, 55 and 57, are not enough to be stuck, and skipping 57 reports
    // no change. Adding 54 makes three, and the next check sets the flag with one change callback.
    f.rollback().recordFailure(55, "1.8", f.runner->clock().now());
    f.rollback().recordFailure(57, "2.0", f.runner->clock().now());
    f.checkAndSettle();
    EXPECT_FALSE(f.controller->stuckOnRefusedBuild());
    EXPECT_EQ(f.changes, 0);
    f.rollback().recordFailure(54, "1.7", f.runner->clock().now());
    // Without the hour the second check would be held back by the limit and the third failure
    // would go unnoticed here.
    f.runner->fastForwardBy(platform::Seconds(3600));
    f.checkAndSettle();
    EXPECT_TRUE(f.controller->stuckOnRefusedBuild());
    EXPECT_EQ(f.changes, 1);
}

TEST(AppUpdateController, FailedUpdateTheUserAskedForIsAnnouncedOnce) {
    UpdateControllerFixture f;
    f.onboarding = true;  // no checks here
    // The state left by a rollback: 57 was armed with the flag for an update the user asked for,
    // then failed, and the running app is 56 again.
    f.rollback().arm(57, true);
    f.rollback().recordFailure(57, "2.0");
    f.controller->start();
    // A second controller on the same defaults plays the next launch. It adds to the same alert
    // list, so the single entry shows that the notice was used up by the first.
    f.make(f.app)->start();
    ASSERT_EQ(f.alerts.size(), 1u);
    EXPECT_EQ(f.alerts[0], (Controller::Alert{"Update didn\u2019t complete", "Marlow has gone back to 1.9 and is working normally.", "OK"}));
}

TEST(AppUpdateController, ProbationEndsInConfirmationAndACheck) {
    UpdateControllerFixture f(57);
    fs::create_directories(f.apps / ".Marlow-rollback.app/Contents");
    f.rollback().arm(57, false);
    // An unrelated old failure, there so that confirmation has something to clear: the ledger is
    // expected to be empty afterwards. Arming again leaves 57 on probation when start runs.
    f.rollback().recordFailure(40, "0.1");
    f.rollback().arm(57, false);
    f.server.reply("GET", "/manifest.json", {500, "{}"});
    testsupport::ScopedLogCapture logs;
    f.controller->start();
    EXPECT_TRUE(logs.contains("build 57 on probation for 90s"));
    EXPECT_EQ(f.server.count("/manifest.json"), 0u);  // no check while proving
    // The period is 90 seconds: at 89 the build is still proving, and one more second confirms it.
    f.runner->fastForwardBy(platform::Seconds(89));
    EXPECT_TRUE(f.rollback().isProving(57));
    f.runner->fastForwardBy(platform::Seconds(1));
    EXPECT_TRUE(logs.contains("build 57 confirmed healthy; rollback copy dropped"));
    EXPECT_FALSE(f.rollback().probationBuild());
    EXPECT_FALSE(fs::exists(f.apps / ".Marlow-rollback.app"));
    EXPECT_EQ(f.rollback().distinctFailedBuilds(), 0);
    // Confirmation itself sets off the check that probation held back. The reply is an error,
    // since only the request matters here.
    ASSERT_TRUE(f.pump([&] { return f.settled() && f.server.count("/manifest.json") == 1; }));

    // An orderly quit during the period confirms as well.
    UpdateControllerFixture g(57);
    fs::create_directories(g.apps / ".Marlow-rollback.app/Contents");
    g.rollback().arm(57, false);
    // This controller was never started, so the confirmation does not depend on the probation
    // timer.
    g.controller->confirmProbationOnTerminate();
    EXPECT_FALSE(g.rollback().probationBuild());
    EXPECT_FALSE(fs::exists(g.apps / ".Marlow-rollback.app"));
}

TEST(AppUpdateController, DeferredRestartWaitsForTheUserToBeAway) {
    UpdateControllerFixture f;
    f.publish({.build = "57"});
    f.checkAndSettle();
    ASSERT_TRUE(f.pump([&] { return f.controller->installedPendingRestart().has_value() && !f.controller->isBusy(); }));
    testsupport::ScopedLogCapture logs;
    // Twenty-three hours keeps the install below the one-day cap, so the idle time alone decides:
    // 299 seconds is too short, 300 is enough.
    f.runner->fastForwardBy(platform::Seconds(23 * 3600));
    f.idle = 299;
    f.controller->applyPendingRestartIfQuiet();
    EXPECT_TRUE(f.relaunches.empty());
    f.idle = 300;
    f.controller->applyPendingRestartIfQuiet();
    ASSERT_EQ(f.relaunches.size(), 1u);
    EXPECT_TRUE(logs.contains("applying deferred update (user idle)"));

    // A day after the install the next quiet check restarts while the user types.
    UpdateControllerFixture g;
    g.publish({.build = "57"});
    g.checkAndSettle();
    ASSERT_TRUE(g.pump([&] { return g.controller->installedPendingRestart().has_value() && !g.controller->isBusy(); }));
    // Idle stays at 0 here, so each quiet check before the cap declines and the app is still
    // waiting one second short of a day.
    g.runner->fastForwardBy(platform::Seconds(86'399));
    EXPECT_TRUE(g.relaunches.empty());
    // 86,399 + 301 = 86,700 seconds, a full 300-second interval past the cap of 86,400, so a tick
    // falls after the cap whatever the phase of the timer.
    g.runner->fastForwardBy(platform::Seconds(301));  // the 300 s tick after the cap
    ASSERT_EQ(g.relaunches.size(), 1u);
    EXPECT_TRUE(logs.contains("applying deferred update (staleness cap)"));
}

TEST(AppUpdateController, UserInitiatedInstallRestartsWhenNothingIsInFlight) {
    // Each pair gives the second at which work ends and the second at which the restart is due.
    // With no work it comes at once, with work ending at 5 it comes at 5, and work that outlasts
    // the loop is cut off after 20 seconds.
    for (auto [workEndsAfter, restartAt] : std::vector<std::pair<int, int>>{{0, 0}, {5, 5}, {1000, 20}}) {
        UpdateControllerFixture f;
        f.defaults->set(marlow::masking::UpdatePreferences::autoInstallKey, false);
        f.publish({.build = "57"});
        f.checkAndSettle();
        f.inFlight = workEndsAfter > 0;
        f.installOffered(true);
        EXPECT_EQ(f.relaunches.size(), restartAt == 0 ? 1u : 0u) << workEndsAfter;
        // Runs one second past the 20-second limit, so a restart that comes late is caught by the
        // check on the second, and one that never comes by the final count.
        for (int second = 1; second <= 21 && f.relaunches.empty(); ++second) {
            // The flag drops before the clock moves, so the controller can see the work finished
            // within that same second.
            if (second == workEndsAfter) f.inFlight = false;
            f.runner->fastForwardBy(platform::Seconds(1));
            if (!f.relaunches.empty()) {
                EXPECT_EQ(second, restartAt) << workEndsAfter;
            }
        }
        EXPECT_EQ(f.relaunches.size(), 1u) << workEndsAfter;
    }
}

TEST(RestartPolicy, Rules) {
    // Ten seconds idle is below 300 and there is no install age, so neither reason applies. On the
    // next line an age of exactly 86,400 meets the cap, which is inclusive.
    EXPECT_FALSE(RestartPolicy::shouldApplyDeferred(10, 300, std::nullopt, 86'400));
    EXPECT_TRUE(RestartPolicy::shouldApplyDeferred(10, 300, 86'400.0, 86'400));
    // Comparisons with NaN are false, so unusable readings must end in no restart, not in one at a
    // bad moment.
    EXPECT_FALSE(RestartPolicy::shouldApplyDeferred(std::nan(""), 300, std::nan(""), 86'400));
    // Work in flight holds the restart back at 19.9 seconds but no longer at exactly 20. With
    // nothing in flight no wait is needed, even at 0.
    EXPECT_FALSE(RestartPolicy::shouldRestartNow(true, 19.9, 20));
    EXPECT_TRUE(RestartPolicy::shouldRestartNow(true, 20, 20));
    EXPECT_TRUE(RestartPolicy::shouldRestartNow(false, 0, 20));
}

}  // namespace app_update_controller_tests
