/*
 * Drives the controller that installs and refreshes the masking model, from a request to the
 * switch of the current link, against a loopback server, a temporary model root and in-memory
 * defaults. The fixture supplies the controller's dependencies: the installer works on its own
 * executor, and replies come back through a main queue that runs when a test pumps it. A test
 * calls start, retry or refreshIfOutdated, lets the controller settle, then checks the published
 * phase, the link, the rollback state and the number of requests. The remaining tests cover error
 * classification, percent rounding and the network-cost question, the last mostly with a scripted
 * monitor and mock time.
 */
#include <gtest/gtest.h>

#include "MarlowCore/masking/MaskerFactory.hpp"
#include "MarlowCore/masking/ModelInstall.hpp"
#include "MarlowCore/masking/UpdatePreferences.hpp"
#include "masking/ModelInstaller.hpp"
#include "masking/ModelStore.hpp"
#include "masking/PrivacyFilter.hpp"
#include "platform/desktop/NetworkPathMonitor.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/ModelArchive.hpp"
#include "tests/support/TestSupport.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestFuture.hpp"

namespace model_install_test {

using namespace marlow;
using namespace marlow::masking;

namespace fs = std::filesystem;
using Hushmark::ModelInstaller;
using Hushmark::ModelPin;
using testsupport::LoopbackServer;
using testsupport::ScopedEnv;
using Phase = ModelInstall::Phase;
using Failure = ModelInstall::Failure;

namespace {

// Pins point here unless a test names another source, so counting requests to this path counts
// archive downloads.
constexpr const char* kArchivePath = "/macos/models/gliner/release.tar.gz";
// The release installed beforehand; kNew is the one the pins name. A version is also the folder
// name under root and the target of the current link.
constexpr const char* kWorking = "2026.08.1";
constexpr const char* kNew = "2026.09.1";

fs::path generatedModel(const std::string& name) {
    return fs::path(MARLOW_GENERATED_DIR) / "masking-models" / name;
}

// Members are initialised in the order written, so dir must stay above root, which is built from
// it. Controllers get pointers into the fixture and callbacks that use it; as locals of a test
// body they end before it does.
class ModelInstallTest : public testing::Test {
protected:
    ScopedEnv manifest{"MACOS_MANIFEST_URL", std::nullopt};
    ScopedEnv id{"DEV_DIST_ACCESS_CLIENT_ID", std::nullopt};
    ScopedEnv secret{"DEV_DIST_ACCESS_CLIENT_SECRET", std::nullopt};
    ScopedEnv ignoreCost{"MARLOW_IGNORE_NETWORK_COST", std::nullopt};
    testsupport::TempDir dir;
    fs::path root = dir / "models";
    LoopbackServer server;
    // No thread drains this queue. Tasks run when the test calls pumpUntil or runUntilIdle, which
    // lets a test look at the state between a request and its reply.
    std::shared_ptr<platform::MainQueue> main = std::make_shared<platform::MainQueue>();
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    platform::HttpSession session;
    // Where installers work and what they download through.
    std::shared_ptr<platform::SerialExecutor> installerExecutor =
        std::make_shared<platform::SerialExecutor>("com.marlow.test.installer");
    // Archives are downloaded through this session, while the `session` member is handed to the
    // controller as its distribution session.
    std::shared_ptr<platform::HttpSession> downloads =
        std::make_shared<platform::HttpSession>(ModelInstaller::defaultSessionConfiguration());
    std::optional<std::int64_t> freeSpace;  // none: the volume's own figure
    // The network-cost answer of silent runs; held back while `holdCost` is set. Answers go to
    // the runner the controller names, as the real test's do.
    bool expensive = false;
    bool holdCost = false;
    // The reply of a run stopped at the cost question. Calling it posts the answer to the runner,
    // so the controller sees it when main is next pumped.
    std::function<void(bool)> heldCostAnswer;

    Hushmark::ModelRollback::Probe probe;  // the default probe when empty

    // Phases published by controllers made through controller(), in order. A silent run must leave
    // it empty.
    std::vector<Phase> phases;

    void TearDown() override {
        Hushmark::ModelStore::configure(Hushmark::ModelStore::Location::unconfigured());
    }

    testsupport::ModelArchive archiveOf(const std::string& name, const std::string& model = "gliner-test",
                                        const std::vector<std::string>& omit = {}) {
        // Files named in omit are left out before packing, so the hash of an incomplete archive
        // still matches its bytes. The name keeps sources apart: "good" gives src-good and
        // good.tar.gz.
        auto folder = testsupport::modelFolderCopy(dir / ("src-" + name), generatedModel(model), omit);
        return testsupport::packFolder(folder, dir / (name + ".tar.gz"));
    }

    ModelPin pinFor(const testsupport::ModelArchive& archive, std::string source = "") {
        if (source.empty()) source = server.url(kArchivePath);
        // Hashes and size are taken from the packed archive, so the pin matches it by
        // construction. A test that needs a mismatch changes a field afterwards.
        return ModelPin{kNew, std::move(source), archive.sha256, archive.weightsSHA256, archive.size(), 12, 768};
    }

    void installWorkingRelease() {
        // Leaves the layout of a finished install: a version folder under root and a relative
        // current link to it.
        testsupport::modelFolderCopy(root / kWorking, generatedModel("gliner-test"));
        fs::create_directory_symlink(kWorking, root / "current");
    }
    // Returns the link's target as written, which is the bare version name. It throws if there is
    // no link, so a lost link fails the test.
    std::string current() { return fs::read_symlink(root / "current").string(); }

    ModelInstall::Dependencies dependencies() {
        ModelInstall::Dependencies deps;
        deps.main = main;
        // A plain pointer without ownership; the fixture keeps the defaults alive for as long as
        // the controller runs.
        deps.defaults = defaults.get();
        // The session is a member of the fixture, so the shared_ptr gets a deleter that does
        // nothing. The default one would delete an object that did not come from new.
        deps.distributionSession = std::shared_ptr<platform::HttpSession>(&session, [](platform::HttpSession*) {});
        // The function is copied here, so a test has to set probe before it makes the controller.
        deps.probe = probe;
        deps.makeInstaller = [this](const fs::path& installRoot, const ModelPin& pin) {
            ModelInstaller::Options options;
            options.temporaryDirectory = dir / "tmp";
            // Looked at each time an installer is made. The figure is then copied into the
            // callback, so a later change does not reach an installer that already exists.
            if (freeSpace) {
                options.availableBytes = [space = *freeSpace](const fs::path&, bool) -> std::optional<std::int64_t> {
                    return space;
                };
            }
            options.executor = installerExecutor;
            return ModelInstaller::make(pin, installRoot, downloads, options);
        };
        deps.isExpensive = [this](platform::Seconds, std::shared_ptr<platform::TaskRunner> replyRunner,
                                  std::function<void(bool)> answer) {
            // The answer is posted even when it is known at once. The controller therefore never
            // gets it inside its own call, and a test can act between question and answer.
            auto reply = [replyRunner, answer = std::move(answer)](bool value) {
                replyRunner->post([answer, value] { answer(value); });
            };
            // Keeps the reply and returns, which stops the run at this point until the test calls
            // heldCostAnswer.
            if (holdCost) {
                heldCostAnswer = std::move(reply);
                return;
            }
            reply(expensive);
        };
        return deps;
    }

    std::shared_ptr<ModelInstall> controller(std::optional<ModelPin> pin) {
        auto made = ModelInstall::make(root, std::move(pin), dependencies());
        // Added once make() has returned, so phases holds what is published from then on.
        made->addPhaseObserver([this](Phase phase) { phases.push_back(phase); });
        return made;
    }

    // Runs the main queue until the controller has settled (no visible install, no refresh).
    void settle(const std::shared_ptr<ModelInstall>& install) {
        // EXPECT, not ASSERT: after a time-out the test goes on, and its later checks show how far
        // the run got.
        EXPECT_TRUE(testsupport::pumpUntil(*main, [&] {
            return !install->hasTaskInFlight() && !install->isRefreshing();
        }));
    }

    // Made afresh on each call over the same root and defaults, so it sees what the controller has
    // stored there by then.
    Hushmark::ModelRollback rollback() { return MaskerFactory::rollback(root, *defaults); }
};

}  // namespace

// The installer, the host check, the network-cost test and the probe answer on the main queue: after
// the request itself, everything the controller publishes happens in the main queue's sequence.
TEST_F(ModelInstallTest, EveryLaterStepRunsOnTheMainQueue) {
    auto archive = archiveOf("release");
    server.reply("GET", kArchivePath, {200, archive.bytes, "application/gzip"});
    server.reply("GET", "/macos/manifest.json", {200, "{}"});
    ScopedEnv manifestURL("MACOS_MANIFEST_URL", server.url("/macos/manifest.json"));
    installWorkingRelease();
    int changes = 0;
    int offMain = 0;
    auto install = controller(pinFor(archive));
    install->start();  // visible, forced by nothing: the complete model answers at once
    install->retry();  // a forced visible install: host check, download, probe
    // Attached after retry() because the request itself publishes in the caller's sequence, before
    // the queue runs. What is counted from here on are the later steps.
    install->onChange = [&] {
        ++changes;
        if (!main->runsTasksInCurrentSequence()) ++offMain;
    };
    settle(install);
    EXPECT_EQ(install->phase(), Phase::complete);
    EXPECT_EQ(current(), kNew);
    // Without this check, a controller that published nothing would pass the offMain test below.
    EXPECT_GT(changes, 0);
    EXPECT_EQ(offMain, 0);

    // A silent refresh: the network-cost answer and the result come back on the main queue too.
    install->refreshIfOutdated();
    settle(install);
    EXPECT_EQ(offMain, 0);
    // One request for the retry's host check and one for the refresh's. The start sent none, since
    // the installed model answered it.
    EXPECT_EQ(server.count("/macos/manifest.json"), 2u);
}

TEST_F(ModelInstallTest, FirstInstallPublishesProgressAndCompletes) {
    auto archive = archiveOf("release");
    server.reply("GET", kArchivePath, {200, archive.bytes, "application/gzip"});
    auto install = controller(pinFor(archive));
    std::vector<double> progress;
    install->onChange = [&] { progress.push_back(install->progress()); };

    install->start();
    // The phase changes inside start(), before the main queue has run, so a caller sees the
    // install as soon as the call returns.
    EXPECT_EQ(install->phase(), Phase::installing);
    settle(install);

    EXPECT_EQ(install->phase(), Phase::complete);
    EXPECT_EQ(install->failure(), std::nullopt);
    EXPECT_EQ(install->progressPercent(), 100);
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::installing, Phase::complete}));
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double p) { return p > 0 && p <= 1.0; }));
    // Progress may repeat a value but must never fall; is_sorted accepts equal neighbours. The
    // line above asks for at least one value over zero, so a list of zeros does not pass.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(current(), kNew);
    EXPECT_TRUE(install->isInstalledToRoot());
    EXPECT_FALSE(rollback().isPending());  // nothing to return to: no probation

    // Already installed: start completes without a request.
    auto again = controller(pinFor(archive));
    again->start();
    EXPECT_EQ(again->phase(), Phase::complete);
    EXPECT_EQ(server.count(kArchivePath), 1u);
}

// Each way an install can fail, as the controller publishes it; the working release stays.
TEST_F(ModelInstallTest, FailuresArePublishedAndTheWorkingModelStays) {
    const auto good = archiveOf("good");
    const auto missing = archiveOf("missing", "gliner-test", {"tokenizer_config.json"});
    testsupport::DroppingServer dropping;
    struct Case {
        std::string name;
        // Called just before the case's controller is made. It returns the pin and may also change
        // the server's reply or the free space; an empty pin stands for a build without a
        // distribution base.
        std::function<std::optional<ModelPin>()> setUp;
        Failure failure;
        std::string logLine;
    };
    std::vector<Case> cases{
        {"wrong checksum",
         [&] {
             server.reply("GET", kArchivePath, {200, good.bytes, "application/gzip"});
             auto pin = pinFor(good);
             // Has the length of a SHA-256 in hex, so what fails is the comparison with the
             // downloaded bytes.
             pin.archiveSHA256 = std::string(64, 'b');
             return pin;
         },
         Failure::corrupted, "model install failed: checksum mismatch (expected bbbb"},
        {"truncated download",
         [&] {
             LoopbackServer::Reply reply{200, good.bytes, "application/gzip"};
             // The server stops after a third of the announced bytes. A connection lost midway is
             // reported as offline and not as corrupted, although the archive is incomplete.
             reply.cutAfter = good.bytes.size() / 3;
             server.reply("GET", kArchivePath, reply);
             return pinFor(good);
         },
         Failure::offline, "model install failure kind: offline"},
        {"missing required file",
         [&] {
             server.reply("GET", kArchivePath, {200, missing.bytes, "application/gzip"});
             // This pin matches the incomplete archive, so the checksum passes and the unpacking
             // step has to notice the missing tokenizer_config.json.
             return pinFor(missing);
         },
         Failure::corrupted,
         "model install failed: unpack failed: archive is missing one of model.onnx, tokenizer.json, "
         "tokenizer_config.json \u2014 got: model.onnx, tokenizer.json"},
        {"not enough space",
         [&] {
             server.reply("GET", kArchivePath, {200, good.bytes, "application/gzip"});
             // Ten bytes is less than the archive alone takes, so the space check fails whatever
             // margin it adds.
             freeSpace = 10;
             return pinFor(good);
         },
         Failure::needsSpace, "model install failed: out of space: needs ~"},
        {"offline", [&] { return pinFor(good, dropping.url(kArchivePath)); }, Failure::offline,
         "model install failed: offline: "},
        {"not found",
         [&] {
             // The host did answer, so this is unreachable and not offline.
             server.reply("GET", kArchivePath, {404, "none"});
             return pinFor(good);
         },
         Failure::unreachable, "model install failed: download failed: HTTP 404"},
        {"no distribution base", [&] { return std::nullopt; }, Failure::misconfigured,
         "model install: no distribution base configured (set MACOS_MANIFEST_URL)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one root, so each begins with just the working release on disk.
        fs::remove_all(root);
        installWorkingRelease();
        // Must come before c.setUp(), because the "not enough space" case sets the figure there.
        // Without the reset, its ten bytes would spoil the cases after it.
        freeSpace.reset();
        phases.clear();
        testsupport::ScopedLogCapture logs;
        auto install = controller(c.setUp());

        // A start would be satisfied by the complete working model and try no download; retry
        // forces the install that is meant to fail.
        install->retry();
        settle(install);

        EXPECT_EQ(install->phase(), Phase::error);
        EXPECT_EQ(install->failure(), c.failure);
        EXPECT_TRUE(logs.contains(c.logLine)) << c.logLine;
        EXPECT_EQ(current(), kWorking);
        EXPECT_TRUE(install->isInstalledToRoot());
        // A failed run leaves no folder for the new version, so nothing half-installed can be
        // taken for a release later.
        EXPECT_FALSE(fs::exists(root / kNew));
    }
}

TEST_F(ModelInstallTest, TheAccessGatewayRefusingTheBuildIsMisconfigured) {
    auto archive = archiveOf("release");
    // The archive itself is available, so the refusal of the manifest is the one thing that can
    // stop this install.
    server.reply("GET", kArchivePath, {200, archive.bytes, "application/gzip"});
    server.reply("GET", "/macos/manifest.json", {403, "denied"});
    ScopedEnv manifestURL("MACOS_MANIFEST_URL", server.url("/macos/manifest.json"));
    // Both credential values are needed here: without them a 403 from the host would not count as
    // a refusal.
    ScopedEnv clientID("DEV_DIST_ACCESS_CLIENT_ID", "build-id");
    ScopedEnv clientSecret("DEV_DIST_ACCESS_CLIENT_SECRET", "build-secret");
    testsupport::ScopedLogCapture logs;
    auto install = controller(pinFor(archive));

    install->start();
    settle(install);

    EXPECT_EQ(install->phase(), Phase::error);
    EXPECT_EQ(install->failure(), Failure::misconfigured);
    EXPECT_TRUE(logs.contains("model install refused: the distribution host rejected this build's credential"));
    // No archive request at all shows that the host check comes before the download.
    EXPECT_EQ(server.count(kArchivePath), 0u);

    // An open gateway lets the install through.
    server.reply("GET", "/macos/manifest.json", {200, "{}"});
    // The same controller recovers: the error is not final, and retry asks the host again.
    install->retry();
    settle(install);
    EXPECT_EQ(install->phase(), Phase::complete);
}

TEST_F(ModelInstallTest, ANewReleaseThatFailsItsProbeIsRevertedAndReportedCorrupted) {
    installWorkingRelease();
    auto broken = archiveOf("broken", "gliner-test-email-only");  // finds one anchor of three
    server.reply("GET", kArchivePath, {200, broken.bytes, "application/gzip"});
    // The pin matches the broken archive, so it passes the checksum and is installed. Only the
    // probe can find that this model does too little.
    auto install = controller(pinFor(broken));

    install->retry();
    settle(install);

    EXPECT_EQ(install->phase(), Phase::error);
    EXPECT_EQ(install->failure(), Failure::corrupted);
    EXPECT_EQ(current(), kWorking);
    // The version that failed is blocked by name, so it stays blocked for later controllers over
    // the same root and defaults.
    EXPECT_EQ(rollback().blockedVersions(), std::set<std::string>{kNew});
    // Going back ends the probation; a later launch has nothing left to settle.
    EXPECT_FALSE(rollback().isPending());

    // The blocklist keeps a silent refresh from bringing it back.
    install->refreshIfOutdated();
    settle(install);
    EXPECT_EQ(current(), kWorking);
    EXPECT_EQ(server.count(kArchivePath), 1u);

    // A good release passes its probe and completes.
    auto good = archiveOf("good");
    // The good archive has the same version, kNew, as the broken one, so it is still blocked until
    // retry clears the list.
    server.reply("GET", kArchivePath, {200, good.bytes, "application/gzip"});
    auto fixed = controller(pinFor(good));
    fixed->retry();  // clears the blocklist
    settle(fixed);
    EXPECT_EQ(fixed->phase(), Phase::complete);
    EXPECT_EQ(current(), kNew);
    // The passed probe ends the probation within the same run, without waiting for the next
    // launch.
    EXPECT_FALSE(rollback().isPending());
    EXPECT_TRUE(rollback().blockedVersions().empty());
}

TEST_F(ModelInstallTest, ProbationHoldsBackStartButNotRetry) {
    installWorkingRelease();
    testsupport::modelFolderCopy(root / "2026.07.1", generatedModel("gliner-test"));
    // Puts the working release itself on trial, with 2026.07.1 to return to. The folder copied
    // above makes that return possible.
    rollback().arm(kWorking, "2026.07.1");
    auto archive = archiveOf("release");
    server.reply("GET", kArchivePath, {200, archive.bytes, "application/gzip"});
    auto install = controller(pinFor(archive));

    install->start();
    // While a probation is pending, start does nothing and publishes nothing, so the release on
    // trial is not replaced unasked. An explicit retry still goes ahead.
    EXPECT_EQ(install->phase(), Phase::idle);
    EXPECT_TRUE(phases.empty());

    install->retry();
    settle(install);
    EXPECT_EQ(install->phase(), Phase::complete);
    EXPECT_EQ(current(), kNew);
}

TEST_F(ModelInstallTest, SilentRefreshPublishesNothing) {
    installWorkingRelease();
    auto archive = archiveOf("release");
    auto install = controller(pinFor(archive));

    // Automatic updates off: nothing happens.
    defaults->set(UpdatePreferences::autoInstallKey, false);
    install->refreshIfOutdated();
    // The preference is checked within the call, before a run begins, so there is nothing to pump
    // here.
    EXPECT_FALSE(install->isRefreshing());
    // Removing the key brings back the default, which is on; the steps below rely on it.
    defaults->removeObject(UpdatePreferences::autoInstallKey);

    // Metered: deferred.
    {
        expensive = true;
        testsupport::ScopedLogCapture logs;
        install->refreshIfOutdated();
        // Checked before pumping: the cost answer is still waiting in the queue, so the refresh is
        // under way.
        EXPECT_TRUE(install->isRefreshing());
        settle(install);
        EXPECT_TRUE(logs.contains("model refresh deferred: connection is metered or low-data"));
        // The cost question comes before any traffic, so a metered connection is not used even for
        // a small request.
        EXPECT_TRUE(server.requests().empty());
        expensive = false;
    }

    // A failing refresh keeps the installed model and says so only in the log.
    {
        server.reply("GET", kArchivePath, {500, "busy"});
        testsupport::ScopedLogCapture logs;
        install->refreshIfOutdated();
        settle(install);
        EXPECT_TRUE(logs.contains("model refresh failed (keeping the installed model at " + root.string() +
                                  "): download failed: HTTP 500"));
        EXPECT_EQ(current(), kWorking);
    }

    // A successful one switches the model without a word.
    server.reply("GET", kArchivePath, {200, archive.bytes, "application/gzip"});
    install->refreshIfOutdated();
    settle(install);
    EXPECT_EQ(current(), kNew);
    EXPECT_TRUE(phases.empty());
    // A whole install has run, yet phase and progress are as they were at the beginning: a silent
    // run never touches what the interface shows.
    EXPECT_EQ(install->phase(), Phase::idle);
    EXPECT_EQ(install->progress(), 0.0);

    // Without a complete model there is nothing to refresh.
    fs::remove(root / kNew / "model.onnx");
    // Without model.onnx the current release is incomplete. A refresh replaces a working model and
    // does not stand in for a first install, so no run begins.
    install->refreshIfOutdated();
    EXPECT_FALSE(install->isRefreshing());
}

TEST_F(ModelInstallTest, StartDuringARefreshMakesItVisible) {
    installWorkingRelease();
    auto archive = archiveOf("release");
    server.reply("GET", kArchivePath, {200, archive.bytes, "application/gzip"});
    auto install = controller(pinFor(archive));
    // Stops the refresh at the cost question, so that start arrives at a known point of the run
    // and not by chance of timing.
    holdCost = true;

    install->refreshIfOutdated();
    // Runs the steps already queued, after which the refresh has asked its question and
    // heldCostAnswer is set.
    main->runUntilIdle();
    ASSERT_TRUE(heldCostAnswer);
    install->start();
    // start joins the running refresh and makes it visible at once, before the cost answer has
    // arrived.
    EXPECT_EQ(install->phase(), Phase::installing);
    EXPECT_EQ(install->progress(), 0.0);

    heldCostAnswer(true);  // metered, but the run is no longer silent: it goes on
    settle(install);
    EXPECT_EQ(install->phase(), Phase::complete);
    EXPECT_EQ(current(), kNew);
}

TEST_F(ModelInstallTest, RetryDuringAnUpToDateRefreshInstallsAgainInTheSameTask) {
    auto archive = archiveOf("release");
    server.reply("GET", kArchivePath, {200, archive.bytes, "application/gzip"});
    // The pinned version is already installed, so the refresh by itself has nothing to download.
    testsupport::modelFolderCopy(root / kNew, generatedModel("gliner-test"));
    fs::create_directory_symlink(kNew, root / "current");
    auto install = controller(pinFor(archive));
    holdCost = true;

    install->refreshIfOutdated();
    main->runUntilIdle();
    ASSERT_TRUE(heldCostAnswer);
    // Comes in while the refresh is waiting. It is remembered and carried out by the same task
    // once the refresh has found the model up to date.
    install->retry();
    EXPECT_EQ(install->phase(), Phase::installing);
    heldCostAnswer(false);
    settle(install);

    EXPECT_EQ(install->phase(), Phase::complete);
    EXPECT_EQ(server.count(kArchivePath), 1u);  // the forced second run downloaded it
    EXPECT_EQ(current(), kNew);
}

TEST_F(ModelInstallTest, ARefreshRefusedAfterBecomingVisibleIsMisconfigured) {
    installWorkingRelease();
    auto archive = archiveOf("release");
    server.reply("GET", "/macos/manifest.json", {403, "denied"});
    ScopedEnv manifestURL("MACOS_MANIFEST_URL", server.url("/macos/manifest.json"));
    ScopedEnv clientID("DEV_DIST_ACCESS_CLIENT_ID", "build-id");
    ScopedEnv clientSecret("DEV_DIST_ACCESS_CLIENT_SECRET", "build-secret");
    auto install = controller(pinFor(archive));
    holdCost = true;

    install->refreshIfOutdated();
    main->runUntilIdle();
    // Makes the run visible while it waits for the cost answer, so the refusal it ends in is
    // published as an error.
    install->start();
    heldCostAnswer(false);
    settle(install);
    EXPECT_EQ(install->phase(), Phase::error);
    EXPECT_EQ(install->failure(), Failure::misconfigured);
}

TEST_F(ModelInstallTest, AControllerGoneMidRunPublishesNothing) {
    installWorkingRelease();
    auto archive = archiveOf("release");
    // Holds back the server's reply, so that the controller can be dropped while the download is
    // certainly under way.
    testsupport::Gate gate;
    server.route("GET", kArchivePath, [&](const LoopbackServer::Request&) {
        gate.wait();
        return LoopbackServer::Reply{200, archive.bytes, "application/gzip"};
    });
    bool probed = false;
    // Set before controller() is called, because dependencies() copies the probe. This one reports
    // success without loading the model.
    probe = [&](const fs::path&, std::shared_ptr<platform::TaskRunner> replyRunner,
                std::function<void(Hushmark::PrivacyFilter::ProbeResult)> done) {
        replyRunner->post([done] { done(Hushmark::PrivacyFilter::ProbeResult{Hushmark::PrivacyFilter::probeAnchors(), {}, true}); });
        probed = true;  // the run's last step is queued by now
    };
    auto install = controller(pinFor(archive));
    install->retry();
    ASSERT_TRUE(testsupport::pumpUntil(*main, [&] { return gate.reached() == 1; }));
    std::weak_ptr<ModelInstall> weak = install;
    install.reset();
    // Expires at once, although a download is running: neither the installer nor a queued callback
    // may hold a strong reference to the controller.
    EXPECT_TRUE(weak.expired());
    gate.open();
    // The installer still finishes its work; nothing is published to the gone controller.
    ASSERT_TRUE(testsupport::pumpUntil(*main, [&] { return probed; }));
    main->runUntilIdle();
    // The install went through to the switch of the link without its controller; the one phase
    // recorded is from before the controller went.
    EXPECT_EQ(current(), kNew);
    EXPECT_EQ(phases, std::vector<Phase>{Phase::installing});
}

TEST(ModelInstallClassify, InstallerErrorsMapToFailures) {
    using Kind = ModelInstaller::InstallError::Kind;
    // Two sorts of failure go in: the installer's own errors and plain std::error_code values. A
    // full disk and a denied permission have failures of their own, while io_error comes out as
    // unreachable, as does an invalid pin.
    const std::vector<std::pair<ModelInstaller::Failure, Failure>> cases{
        {ModelInstaller::InstallError::make(Kind::offline, ""), Failure::offline},
        {ModelInstaller::InstallError::make(Kind::invalidPin, ""), Failure::unreachable},
        {ModelInstaller::InstallError::checksumMismatch("a", "b"), Failure::corrupted},
        {ModelInstaller::InstallError::make(Kind::downloadFailed, ""), Failure::unreachable},
        {ModelInstaller::InstallError::make(Kind::unpackFailed, ""), Failure::corrupted},
        {ModelInstaller::InstallError::make(Kind::outOfSpace, ""), Failure::needsSpace},
        {ModelInstaller::InstallError::make(Kind::storeUnwritable, ""), Failure::storeUnwritable},
        {std::make_error_code(std::errc::no_space_on_device), Failure::needsSpace},
        {std::make_error_code(std::errc::permission_denied), Failure::storeUnwritable},
        {std::make_error_code(std::errc::io_error), Failure::unreachable},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(ModelInstall::classify(cases[i].first), cases[i].second) << i;
}

TEST_F(ModelInstallTest, PercentRoundsHalvesAwayFromZero) {
    // 0.125 is exact in binary and gives exactly 12.5 percent, so it tests the half itself: away
    // from zero is 13, while rounding halves to even would give 12.
    for (auto [progress, percent] : std::vector<std::pair<double, int>>{{0.125, 13}, {0.5, 50}, {1.0, 100}, {0.0, 0}}) {
        // A preview shows the phase and progress it is given; it has no pin, and no install is
        // started for it.
        auto preview = ModelInstall::preview(Phase::installing, progress, std::nullopt, dependencies());
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->progressPercent(), percent);
        EXPECT_EQ(preview->phase(), Phase::installing);
        EXPECT_EQ(preview->pin(), std::nullopt);
    }
}

// --- Network cost -------------------------------------------------------------------------------------

namespace {
// A monitor that reports what the test tells it to, when it tells it.
class ScriptedMonitor final : public platform::NetworkPathMonitor {
public:
    // Kept outside the monitor because the code under test owns the monitor and may destroy it
    // once it has an answer. The counts and the handler can still be read here afterwards.
    struct Log {
        int started = 0;
        int cancelled = 0;
        UpdateHandler handler;
        std::shared_ptr<platform::TaskRunner> queue;
    };
    explicit ScriptedMonitor(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    // Setting an empty handler clears the stored one, which is how the test sees that the monitor
    // was detached.
    void setUpdateHandler(UpdateHandler handler) override { log_->handler = std::move(handler); }
    void start(std::shared_ptr<platform::TaskRunner> queue) override {
        ++log_->started;
        log_->queue = std::move(queue);
    }
    void cancel() override { ++log_->cancelled; }

private:
    std::shared_ptr<Log> log_;
};
}  // namespace

TEST(ModelInstallNetworkCost, AnswersFromThePathOrAfterTheTimeOut) {
    ScopedEnv unset("MARLOW_IGNORE_NETWORK_COST", std::nullopt);
    // Runs the monitor's side and the time-out. Its clock moves when the test advances it, so the
    // two seconds take no real time.
    auto runner = std::make_shared<platform::MockTimeTaskRunner>();
    // The asking side: every answer waits for it to run.
    auto caller = std::make_shared<platform::MockTimeTaskRunner>();
    // The callback writes to the caller's answer by reference, so that variable has to stay alive
    // until the caller runner has delivered it.
    auto ask = [&](std::shared_ptr<ScriptedMonitor::Log> log, std::optional<bool>& answer) {
        ModelInstall::NetworkCost::Dependencies deps;
        deps.queue = runner;
        deps.makeMonitor = [log] { return std::make_unique<ScriptedMonitor>(log); };
        ModelInstall::NetworkCost::isExpensive(platform::Seconds(2.0), caller, [&answer](bool v) { answer = v; }, deps);
    };

    // Either of the two flags alone makes a satisfied path expensive; with neither set it is not.
    for (auto [path, expected] : std::vector<std::pair<platform::NetworkPath, bool>>{
             {{platform::NetworkPath::Status::satisfied, true, false}, true},
             {{platform::NetworkPath::Status::satisfied, false, true}, true},
             {{platform::NetworkPath::Status::satisfied, false, false}, false}}) {
        auto log = std::make_shared<ScriptedMonitor::Log>();
        std::optional<bool> answer;
        ask(log, answer);
        ASSERT_EQ(log->started, 1);
        log->handler(path);
        // The report has come in, but the answer is posted to the caller's runner and does not
        // arrive until that runs.
        EXPECT_FALSE(answer);
        caller->runUntilIdle();
        EXPECT_EQ(answer, expected);
        EXPECT_EQ(log->cancelled, 1);
        // After the first report the monitor is cancelled and its handler removed, so a second
        // report cannot answer again.
        EXPECT_FALSE(log->handler);
        runner->fastForwardBy(platform::Seconds(3.0));  // the time-out finds the answer given
        caller->runUntilIdle();
        EXPECT_EQ(answer, expected);
    }

    // No report: unmetered after two seconds.
    auto log = std::make_shared<ScriptedMonitor::Log>();
    std::optional<bool> answer;
    ask(log, answer);
    // 1.9 seconds is just under the limit of 2.0, so there is no answer yet; the 0.2 added below
    // makes 2.1 and passes it.
    runner->fastForwardBy(platform::Seconds(1.9));
    caller->runUntilIdle();
    EXPECT_FALSE(answer);
    runner->fastForwardBy(platform::Seconds(0.2));
    EXPECT_FALSE(answer);
    caller->runUntilIdle();
    // Tells an answer of false from no answer at all: an unknown network must not hold up a
    // refresh.
    EXPECT_EQ(answer, false);
    EXPECT_EQ(log->cancelled, 1);

    // The switch is "1" exactly.
    {
        ScopedEnv off("MARLOW_IGNORE_NETWORK_COST", "1");
        auto unused = std::make_shared<ScriptedMonitor::Log>();
        std::optional<bool> skipped;
        ask(unused, skipped);
        EXPECT_FALSE(skipped);
        // With the switch on, no monitor is started, but the answer still arrives through the
        // caller's runner like any other.
        caller->runUntilIdle();
        EXPECT_EQ(skipped, false);
        EXPECT_EQ(unused->started, 0);
    }
    ScopedEnv notQuite("MARLOW_IGNORE_NETWORK_COST", "true");
    auto consulted = std::make_shared<ScriptedMonitor::Log>();
    std::optional<bool> pending;
    ask(consulted, pending);
    EXPECT_EQ(consulted->started, 1);
    EXPECT_FALSE(pending);
    // Lets the pending question time out and deliver its answer while the variable it writes to
    // still exists.
    runner->fastForwardBy(platform::Seconds(2.0));
    caller->runUntilIdle();
}

// Without a queue of its own the test makes one for the monitor; the answer still comes back in the
// caller's sequence.
TEST(ModelInstallNetworkCost, AnswersOnTheCallersRunnerFromItsOwnQueue) {
    ScopedEnv unset("MARLOW_IGNORE_NETWORK_COST", std::nullopt);
    auto caller = std::make_shared<platform::SerialExecutor>("com.marlow.test.caller");
    platform::testkit::TestFuture<std::pair<bool, bool>> answered;  // (answer, in the caller's sequence)
    // The limit of 600 seconds is far too long to be reached here, so an answer has to come from
    // the monitor and not from the time-out.
    ModelInstall::NetworkCost::isExpensive(platform::Seconds(600), caller,
                                           [done = answered.callback(), caller](bool expensive) {
                                               done({expensive, caller->runsTasksInCurrentSequence()});
                                           });
    // This machine's monitor reports an unknown path at once: not expensive.
    EXPECT_EQ(answered.wait(), std::make_optional(std::pair{false, true}));
}

TEST(ModelInstallNetworkCost, ThisMachinesMonitorAnswersUnknown) {
    auto runner = std::make_shared<platform::MockTimeTaskRunner>();
    auto monitor = platform::NetworkPathMonitor::make();
    std::optional<platform::NetworkPath> seen;
    monitor->setUpdateHandler([&](const platform::NetworkPath& path) { seen = path; });
    // The runner passed here is where reports are delivered, so the test runs it before it looks
    // at what was seen.
    monitor->start(runner);
    runner->runUntilIdle();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->status, platform::NetworkPath::Status::unknown);
    // An unknown path with neither flag set is what makes the cost question come out as not
    // expensive on this machine.
    EXPECT_FALSE(seen->isExpensive || seen->isConstrained);
}

}  // namespace model_install_test
