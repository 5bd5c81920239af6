/*
 * Checks how a newly activated model release is kept or undone. A probation record in the user
 * defaults names the new and the previous release and counts launches; resolveAtLaunch acts on the
 * count, verify acts on a probe's answer, and revert moves the `current` link back. Most tests
 * start with onProbation, which installs two releases, activates the newer one and then arms the
 * record, in that order. The results are read back from the link, the stored record, the blocklist
 * and the log, since every rollback object in the fixture is a short-lived temporary.
 */
#include <gtest/gtest.h>

#include <future>

#include "masking/ModelInstaller.hpp"
#include "masking/ModelRollback.hpp"
#include "masking/ModelStore.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/masking/MaskingTestSupport.hpp"
#include "tests/support/ModelArchive.hpp"
#include "tests/support/TestSupport.hpp"

namespace model_rollback_test {

namespace fs = std::filesystem;
using Hushmark::ModelRollback;
using Hushmark::PrivacyFilter;
using platform::PropertyValue;
using Outcome = ModelRollback::LaunchOutcome;
using Verdict = ModelRollback::Verdict;

namespace {

const ModelRollback::SettingsKeys kKeys{"test.probation", "test.failedVersions"};

// root and defaultsFile are built from dir, and defaults from defaultsFile, so this declaration
// order is also the required order of construction.
class ModelRollbackTest : public testing::Test {
protected:
    maskingtest::ScopedModelStore store;
    testsupport::TempDir dir;
    fs::path root = dir / "models";
    fs::path defaultsFile = dir / "defaults.json";
    // One launch's view of the user defaults: a fresh store read from disk, as a new process has.
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::atPath(defaultsFile);
    // The caller's runner: probes answer and verdicts arrive on it.
    std::shared_ptr<platform::SerialExecutor> reply = std::make_shared<platform::SerialExecutor>("com.marlow.test.reply");

    ModelRollback rollback() { return ModelRollback(root, *defaults, kKeys, Hushmark::MaskerLogging::silent()); }
    // Dropping the old store object loses anything held only in memory, so a launch count that
    // survives this call must have reached the file.
    void relaunch() { defaults = platform::UserDefaults::atPath(defaultsFile); }

    // Puts a folder on disk and nothing more: the link and the defaults are untouched, so a
    // release can be present without being active. The model argument picks which source folder is
    // copied under the version's name.
    void release(const std::string& version, const std::string& model = "gliner-test") {
        testsupport::modelFolderCopy(root / version, maskingtest::modelFolder(model));
    }
    // A failed ASSERT leaves only this helper, not the test that called it, though the test is
    // still marked as failed.
    void activate(const std::string& version) { ASSERT_TRUE(Hushmark::ModelInstaller::pointCurrent(version, root)); }
    std::string current() { return fs::read_symlink(root / "current").string(); }

    std::optional<PropertyValue::Dictionary> storedRecord() { return defaults->dictionaryForKey(kKeys.probation); }
    std::vector<std::string> blocklist() {
        std::vector<std::string> out;
        // A missing list and an empty one both come out as an empty vector; a test that cares
        // about the difference has to ask for the key itself. Each entry must be a string, because
        // its value is dereferenced without a check.
        if (auto list = defaults->arrayForKey(kKeys.failedVersions))
            for (const auto& item : *list) out.push_back(*item.stringValue());
        return out;
    }

    // A probe that answers at once with a fixed result, on the runner it is given.
    static ModelRollback::Probe probeAnswering(PrivacyFilter::ProbeResult result, int* calls = nullptr) {
        // The result and the pointer are copied into the lambda because it runs after this
        // function has returned. The int behind the pointer belongs to the test and must outlive
        // the probe.
        return [result, calls](const fs::path&, std::shared_ptr<platform::TaskRunner> replyRunner,
                               std::function<void(PrivacyFilter::ProbeResult)> done) {
            // Counted when the probe is started, not when it answers, so a zero proves that verify
            // never asked.
            if (calls) ++*calls;
            replyRunner->post([done, result] { done(result); });
        };
    }
    // Every verdict comes back in the reply runner's sequence.
    Verdict verify(ModelRollback::Probe probe) {
        std::promise<Verdict> promise;
        auto future = promise.get_future();
        bool onReply = false;
        // The temporary rollback object is destroyed at the end of this statement, while the
        // verdict may arrive later. Work still under way therefore cannot depend on that object,
        // only on what it was given; the fixture keeps the defaults and the runner alive during
        // the wait.
        rollback().verify(std::move(probe), reply, [&](Verdict v) {
            // Set before the promise is fulfilled, so the test thread reads a finished value once
            // the future is ready.
            onReply = reply->runsTasksInCurrentSequence();
            promise.set_value(v);
        });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_TRUE(onReply);
        return future.get();
    }

    // v2 active on probation, v1 to return to.
    void onProbation() {
        release("v1");
        release("v2");
        activate("v2");
        // arm writes a record only when there is a way back, so v1 has to be on disk before this
        // call.
        rollback().arm("v2", "v1");
        ASSERT_TRUE(rollback().isPending());
    }
};

// The texts that the probe expects the model to find. The cases below index the first three, and
// the logged count `2/3` relies on there being three.
const std::vector<std::string>& anchors() { return PrivacyFilter::probeAnchors(); }

}  // namespace

TEST_F(ModelRollbackTest, WithoutARecordNothingHappens) {
    int probes = 0;
    // Launch, probe and revert are each tried with nothing stored, and each must report that there
    // was nothing to do.
    EXPECT_EQ(rollback().resolveAtLaunch(), Outcome::none());
    EXPECT_EQ(verify(probeAnswering({}, &probes)), Verdict::idle);
    EXPECT_EQ(probes, 0);
    EXPECT_FALSE(rollback().revert());
    // Even a default or a zero count written here would show up, so these calls must leave the
    // defaults completely empty.
    EXPECT_TRUE(defaults->persistentValues().empty());
}

TEST_F(ModelRollbackTest, TwoLaunchesWithoutAVerdictThenTheThirdReverts) {
    onProbation();
    testsupport::ScopedLogCapture logs;
    // Taken before the launches. The check for generation + 1 at the end shows that the two
    // counting launches did not reset the model store and that the revert did so once.
    const auto generation = Hushmark::ModelStore::generation();
    // A state other than unknown is needed first, or the later check for unknown would pass
    // without any reset.
    Hushmark::ModelStore::setState(Hushmark::ModelStore::State::loaded);

    // arm stored 0, so the first launch writes 1 and the second writes 2. Both keep v2 active and
    // answer proving.
    for (std::int64_t attempts : {1, 2}) {
        relaunch();
        EXPECT_EQ(rollback().resolveAtLaunch(), Outcome::proving());
        EXPECT_EQ(storedRecord()->at("attempts"), PropertyValue(static_cast<long long>(attempts)));
        EXPECT_EQ(current(), "v2");
    }
    relaunch();
    // This launch finds 2 already stored, so it does not count to 3 but gives up on v2 and moves
    // the link to v1.
    EXPECT_EQ(rollback().resolveAtLaunch(), Outcome::rolledBack("v2"));
    EXPECT_EQ(current(), "v1");
    EXPECT_FALSE(storedRecord());
    EXPECT_EQ(blocklist(), std::vector<std::string>{"v2"});
    EXPECT_EQ(rollback().blockedVersions(), std::set<std::string>{"v2"});
    EXPECT_EQ(Hushmark::ModelStore::generation(), generation + 1);
    EXPECT_EQ(Hushmark::ModelStore::state(), Hushmark::ModelStore::State::unknown);
    EXPECT_TRUE(logs.contains("model v2 never reached a verdict in 2 launches; reverting to v1"));
    EXPECT_TRUE(logs.contains("model reverted to v1; v2 blocked"));

    relaunch();
    // The record went with the revert, so the next launch has nothing to act on and does not
    // report the rollback a second time.
    EXPECT_EQ(rollback().resolveAtLaunch(), Outcome::none());
}

TEST_F(ModelRollbackTest, RecordsAreReadLeniently) {
    struct Case {
        std::string name;
        PropertyValue stored;
        std::optional<ModelRollback::Probation> probation;
        Outcome firstLaunch;
    };
    using Dict = PropertyValue::Dictionary;
    // An unusable count is read as 0, so the first launch stores 1 and the record still works. An
    // unusable name voids the whole record, because without both versions there is nothing to
    // judge or to return to.
    const std::vector<Case> cases{
        {"attempts missing", Dict{{"new", "v2"}, {"previous", "v1"}}, ModelRollback::Probation{"v2", "v1"},
         Outcome::proving()},
        {"attempts not a number", Dict{{"new", "v2"}, {"previous", "v1"}, {"attempts", "many"}},
         ModelRollback::Probation{"v2", "v1"}, Outcome::proving()},
        {"a name not a string", Dict{{"new", 2}, {"previous", "v1"}}, std::nullopt, Outcome::none()},
        {"not a dictionary", PropertyValue("v2"), std::nullopt, Outcome::none()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->set(kKeys.probation, c.stored);
        EXPECT_EQ(rollback().probation(), c.probation);
        // No release folder exists in this test, and a launch that just raises the count is not
        // stopped by that.
        EXPECT_EQ(rollback().resolveAtLaunch(), c.firstLaunch);
        if (c.probation) {
            EXPECT_EQ(storedRecord()->at("attempts"), PropertyValue(1));
        }
    }
    // One entry of the wrong type voids the whole list: the result is empty, not a set holding v1.
    defaults->set(kKeys.failedVersions, PropertyValue::Array{"v1", 3});
    EXPECT_TRUE(rollback().blockedVersions().empty());
}

TEST_F(ModelRollbackTest, ArmOnlyWithAWayBack) {
    release("v1");
    // A release cannot be its own way back, so no record is written although v1 is on disk.
    rollback().arm("v1", "v1");
    EXPECT_FALSE(storedRecord());
    rollback().arm("v2", "gone");  // neither on disk nor a known release
    EXPECT_FALSE(storedRecord());

    const std::string known = Hushmark::ModelPin::known().front().version;  // re-downloadable
    rollback().arm("v2", known);
    // The known release is not on disk either, but it can be fetched, and that is enough for a
    // record to be accepted.
    EXPECT_EQ(rollback().probation(), (ModelRollback::Probation{"v2", known}));
    EXPECT_EQ(rollback().pendingRevertDownload(), Hushmark::ModelPin::known().front());

    rollback().arm("v3", "v1");  // replaces the record
    EXPECT_EQ(rollback().probation(), (ModelRollback::Probation{"v3", "v1"}));
    // The new record starts at 0, so v3 gets its full number of launches whatever the replaced
    // record had counted.
    EXPECT_EQ(storedRecord()->at("attempts"), PropertyValue(0));
    EXPECT_FALSE(rollback().pendingRevertDownload());  // v1 is on disk
}

TEST_F(ModelRollbackTest, VerdictsOfTheProbe) {
    using Result = PrivacyFilter::ProbeResult;
    struct Case {
        std::string name;
        Result result;
        bool removeAFile;
        Verdict verdict;
        std::string active;
    };
    // Of three anchors, finding two keeps the release and finding one reverts it. A probe that did
    // not run counts against the release only if its folder is complete; with a file missing
    // nothing was learned about the model, so no verdict is given.
    const std::vector<Case> cases{
        {"two of three found", Result{{anchors()[0], anchors()[1]}, {anchors()[2]}, true}, false, Verdict::verified, "v2"},
        {"one of three found", Result{{anchors()[0]}, {anchors()[1], anchors()[2]}, true}, false, Verdict::reverted, "v1"},
        {"did not run on a complete folder", Result{{}, anchors(), false}, false, Verdict::reverted, "v1"},
        {"did not run, a file missing", Result{{}, anchors(), false}, true, Verdict::inconclusive, "v2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A reverted case leaves the link on v1 and v2 in the blocklist, so both are cleared
        // before the next one. The record needs no clearing, as arm replaces it.
        fs::remove_all(root);
        defaults->removeObject(kKeys.failedVersions);
        onProbation();
        rollback().resolveAtLaunch();  // attempts 1
        // Removed after arming and after the launch, so the folder is damaged only when the
        // probe's result is judged.
        if (c.removeAFile) fs::remove(root / "v2/tokenizer.json");
        testsupport::ScopedLogCapture logs;

        EXPECT_EQ(verify(probeAnswering(c.result)), c.verdict);
        EXPECT_EQ(current(), c.active);
        switch (c.verdict) {
        case Verdict::verified:
            EXPECT_FALSE(storedRecord());
            EXPECT_TRUE(blocklist().empty());
            EXPECT_TRUE(logs.contains("model v2 verified (found 2/3)"));
            break;
        case Verdict::reverted:
            EXPECT_FALSE(storedRecord());
            EXPECT_EQ(blocklist(), std::vector<std::string>{"v2"});
            EXPECT_TRUE(logs.contains("model v2 failed its probe (missed: "));
            break;
        default:
            // The launch raised the count to 1 and the inconclusive probe left it there. The
            // record therefore stays bounded by the launch limit even if no probe ever reaches a
            // verdict.
            EXPECT_EQ(storedRecord()->at("attempts"), PropertyValue(1));
            EXPECT_TRUE(logs.contains("model v2 could not be probed; leaving it on probation for another launch"));
            break;
        }
    }
}

// The probe arms v3 before it answers, and its answer, run with no anchor found, would have
// reverted v2. The verdict belongs to a record that is no longer stored, so it is dropped as idle:
// neither release is blocked, the link does not move and the new record survives.
TEST_F(ModelRollbackTest, ARecordReplacedDuringTheProbeIsLeftAlone) {
    onProbation();
    release("v3");
    ModelRollback::Probe replacing = [&](const fs::path&, std::shared_ptr<platform::TaskRunner> replyRunner,
                                         std::function<void(PrivacyFilter::ProbeResult)> done) {
        rollback().arm("v3", "v1");
        replyRunner->post([done] { done(PrivacyFilter::ProbeResult{{}, anchors(), true}); });
    };
    EXPECT_EQ(verify(replacing), Verdict::idle);
    EXPECT_EQ(rollback().probation(), (ModelRollback::Probation{"v3", "v1"}));
    EXPECT_TRUE(blocklist().empty());
    EXPECT_EQ(current(), "v2");
}

TEST_F(ModelRollbackTest, RevertingToAReleaseThatIsGone) {
    release("v2");
    activate("v2");
    const std::string known = Hushmark::ModelPin::known().front().version;
    // Written straight into the defaults so that the test sets the previous version and the count
    // itself, without the checks that arm makes.
    defaults->set(kKeys.probation, PropertyValue::Dictionary{{"new", "v2"}, {"previous", known}, {"attempts", 0}});
    // Gone from disk but re-downloadable: the record waits for a download.
    testsupport::ScopedLogCapture logs;
    // revert works from disk alone. It answers false and keeps the record, and
    // pendingRevertDownload can then name what to fetch.
    EXPECT_FALSE(rollback().revert());
    EXPECT_TRUE(rollback().isPending());
    EXPECT_TRUE(logs.contains("is not on disk; a revert needs to re-download it"));

    // Gone for good: the record goes, the new release stays and is not blocked.
    defaults->set(kKeys.probation, PropertyValue::Dictionary{{"new", "v2"}, {"previous", "v0"}, {"attempts", 2}});
    // The count of 2 makes this launch try to revert, but v0 is neither on disk nor a known
    // release. The record is dropped, as keeping it would repeat the same hopeless attempt at
    // every launch.
    EXPECT_EQ(rollback().resolveAtLaunch(), Outcome::none());
    EXPECT_FALSE(rollback().isPending());
    EXPECT_TRUE(blocklist().empty());
    EXPECT_EQ(current(), "v2");
    EXPECT_TRUE(logs.contains("cannot revert model to v0: that version is gone"));
}

TEST_F(ModelRollbackTest, BlocklistKeepsOrderWithoutDuplicates) {
    rollback().block("v2");
    rollback().block("v3");
    // Blocking v2 again neither adds a second entry nor moves it behind v3.
    rollback().block("v2");
    EXPECT_EQ(blocklist(), (std::vector<std::string>{"v2", "v3"}));
    rollback().clearBlocklist();
    // Clearing removes the key itself instead of storing an empty list.
    EXPECT_FALSE(defaults->hasObject(kKeys.failedVersions));
    // Pins the stored key's exact text: if it changed, a record written by an earlier build would
    // no longer be found after an update.
    EXPECT_EQ(ModelRollback::SettingsKeys::defaultKeys().probation, "com.marlow.hushmark.modelUpdate.probation");
}

// The default probe loads the active release with the default labels.
TEST_F(ModelRollbackTest, TheDefaultProbeKeepsAWorkingReleaseAndRevertsABrokenOne) {
    onProbation();
    // A null probe selects the built-in one, which runs the real test model, so this covers the
    // path that the canned answers skip.
    EXPECT_EQ(verify(nullptr), Verdict::verified);
    EXPECT_EQ(current(), "v2");

    release("v3", "gliner-test-email-only");  // finds one anchor of three
    activate("v3");
    // v2 has just been verified, so its own record is gone and it can serve as the release to
    // return to.
    rollback().arm("v3", "v2");
    // One anchor of three is below the mark, as in the table of verdicts, so the link goes back to
    // v2 and v3 is blocked.
    EXPECT_EQ(verify(nullptr), Verdict::reverted);
    EXPECT_EQ(current(), "v2");
    EXPECT_EQ(rollback().blockedVersions(), std::set<std::string>{"v3"});
}

TEST_F(ModelRollbackTest, RevertInstallingIfNeededRevertsFromDiskWithoutADownload) {
    onProbation();
    std::promise<bool> promise;
    bool onReply = false;
    // No download needed: no session or installer executor either.
    rollback().revertInstallingIfNeeded(nullptr, nullptr, reply, [&](bool reverted) {
        onReply = reply->runsTasksInCurrentSequence();
        // Fulfilled last, because it releases the test thread to read onReply.
        promise.set_value(reverted);
    });
    EXPECT_TRUE(promise.get_future().get());
    EXPECT_TRUE(onReply);
    EXPECT_EQ(current(), "v1");
}

}  // namespace model_rollback_test
