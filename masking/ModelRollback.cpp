/*
 * Keeps a newly installed model on probation and goes back to the previous release when it does
 * not prove itself. The shared state is a record in the user defaults with both versions and a
 * launch count: arm writes it, resolveAtLaunch counts launches in it, and verify settles it with a
 * probe. A revert moves the "current" link when the previous folder is complete, and otherwise
 * needs that release installed again through ModelInstaller. A finished revert blocks the bad
 * version, drops the record and invalidates ModelStore.
 */
#include "masking/ModelRollback.hpp"
#include "platform/foundation/Text.hpp"

#include <algorithm>
#include <cassert>

#include "masking/MaskerConfig.hpp"
#include "masking/ModelInstaller.hpp"
#include "masking/ModelStore.hpp"
#include "platform/foundation/TaskRunner.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace Hushmark {

namespace fs = std::filesystem;
using platform::PropertyValue;

namespace {
// Just the denominator in verify's success log; the verdict itself comes from the probe result.
constexpr std::int64_t kProbeAnchorCount = 3;

}  // namespace

ModelRollback::SettingsKeys ModelRollback::SettingsKeys::defaultKeys() {
    // Saved state is found again by these full names, so changing the prefix or a suffix leaves an
    // earlier record and blocklist unread.
    const std::string prefix = MaskerLogging::packageSubsystem;
    return {prefix + ".modelUpdate.probation", prefix + ".modelUpdate.failedVersions"};
}

// Keeps a pointer to `defaults`, which must outlive this object and the copies held by pending
// callbacks. No list means the built-in releases, while an empty list stays empty and leaves
// nothing to download.
ModelRollback::ModelRollback(fs::path installRoot, platform::UserDefaults& defaults, SettingsKeys keys,
                             const MaskerLogging& logging, std::optional<std::vector<ModelPin>> knownReleases)
    : installRoot_(std::move(installRoot)),
      knownReleases_(knownReleases ? std::make_shared<const std::vector<ModelPin>>(std::move(*knownReleases)) : nullptr),
      defaults_(&defaults),
      keys_(std::move(keys)),
      log_("model-install", false, logging.subsystem) {}

// --- Records ---------------------------------------------------------------------------------------

std::optional<ModelRollback::Record> ModelRollback::record() const {
    auto dictionary = defaults_->dictionaryForKey(keys_.probation);
    if (!dictionary) return std::nullopt;
    auto text = [&](const char* key) -> const std::string* {
        auto it = dictionary->find(key);
        return it == dictionary->end() ? nullptr : it->second.stringValue();
    };
    const std::string* newVersion = text("new");
    const std::string* previous = text("previous");
    // Both versions must be strings; without either one the record counts as absent.
    if (!newVersion || !previous) return std::nullopt;
    std::int64_t attempts = 0;
    // A count that is missing or stored as a boolean reads as 0.
    if (auto it = dictionary->find("attempts"); it != dictionary->end() && !it->second.is<bool>())
        attempts = it->second.integerValue().value_or(0);
    return Record{*newVersion, *previous, attempts};
}

void ModelRollback::write(const std::string& newVersion, const std::string& previous, std::int64_t attempts) const {
    defaults_->set(keys_.probation, PropertyValue::Dictionary{
                                        {"new", newVersion},
                                        {"previous", previous},
                                        {"attempts", PropertyValue(static_cast<long long>(attempts))},
                                    });
}

std::optional<ModelRollback::Probation> ModelRollback::probation() const {
    auto r = record();
    if (!r) return std::nullopt;
    return Probation{r->newVersion, r->previous};
}

std::set<std::string> ModelRollback::blockedVersions() const {
    std::set<std::string> versions;
    auto list = defaults_->arrayForKey(keys_.failedVersions);
    if (!list) return versions;
    for (const PropertyValue& item : *list) {
        const std::string* name = item.stringValue();
        // A list that is not made of names reads as empty.
        if (!name) return {};
        versions.insert(*name);
    }
    return versions;
}

void ModelRollback::block(const std::string& version) const {
    PropertyValue::Array list;
    if (auto stored = defaults_->arrayForKey(keys_.failedVersions)) {
        // A list that is not made of names counts as empty, as for readers.
        const bool names = std::all_of(stored->begin(), stored->end(),
                                       [](const PropertyValue& item) { return item.stringValue() != nullptr; });
        if (names) list = std::move(*stored);
    }
    // The dereference relies on the check above: `list` is either empty or made of strings alone.
    const bool listed =
        std::any_of(list.begin(), list.end(), [&](const PropertyValue& item) { return *item.stringValue() == version; });
    if (listed) return;
    list.emplace_back(version);
    defaults_->set(keys_.failedVersions, std::move(list));
}

void ModelRollback::clearBlocklist() const { defaults_->removeObject(keys_.failedVersions); }

void ModelRollback::confirm() const { defaults_->removeObject(keys_.probation); }

// --- Decisions -------------------------------------------------------------------------------------

bool ModelRollback::isOnDisk(const std::string& version) const {
    // The name can come from stored settings, so it is checked before it is joined to the root;
    // joining an absolute path would drop the root altogether.
    return ModelInstaller::isSafePathComponent(version) && ModelInstaller::isCompleteModelDir(installRoot_ / version);
}

const std::vector<ModelPin>& ModelRollback::knownReleases() const {
    return knownReleases_ ? *knownReleases_ : ModelPin::known();
}

bool ModelRollback::canRevert(const std::string& version) const {
    if (isOnDisk(version)) return true;
    const auto& known = knownReleases();
    return std::any_of(known.begin(), known.end(), [&](const ModelPin& pin) { return pin.version == version; });
}

void ModelRollback::arm(const std::string& newVersion, const std::string& previous) const {
    // A release with no way back is kept without probation.
    if (newVersion == previous || !canRevert(previous)) return;
    write(newVersion, previous, 0);
}

// Counts a launch before its outcome is known, so one that crashes before verify still uses up an
// attempt. With a limit of 3, say, counts 0, 1 and 2 are stored as 1, 2 and 3 and give proving;
// the fourth launch finds 3 and reverts.
ModelRollback::LaunchOutcome ModelRollback::resolveAtLaunch() const {
    auto r = record();
    if (!r) return LaunchOutcome::none();
    if (r->attempts < maxLaunchAttempts) {
        write(r->newVersion, r->previous, r->attempts + 1);
        return LaunchOutcome::proving();
    }
    log_.error("model %{public}s never reached a verdict in %ld launches; reverting to %{public}s", r->newVersion,
               r->attempts, r->previous);
    // `r` is a copy, so its version names survive the removal of the record. A revert that fails
    // gives none, even when the record stays for a later download.
    if (revert()) return LaunchOutcome::rolledBack(r->newVersion);
    return LaunchOutcome::none();
}

// True means that "current" now points at the previous release. On false the record tells the
// cases apart: it stays when the link could not be moved or the previous release must be
// downloaded first, and it is dropped when that release is neither on disk nor known.
bool ModelRollback::revert() const {
    auto r = record();
    if (!r) return false;
    if (isOnDisk(r->previous)) {
        if (auto pointed = ModelInstaller::pointCurrent(r->previous, installRoot_); !pointed) {
            // The record stays: the next launch tries again.
            log_.error("model revert failed: %{public}s", ModelInstaller::describe(pointed.error()));
            return false;
        }
        finishRevert(r->newVersion, r->previous);
        return true;
    }
    if (!pendingRevertDownload()) {
        log_.error("cannot revert model to %{public}s: that version is gone", r->previous);
        confirm();
        return false;
    }
    log_.error("model %{public}s is not on disk; a revert needs to re-download it", r->previous);
    return false;
}

// Expects "current" to point at `good` already. The bad version is blocked before the record goes,
// so a stop between the two leaves the record for another try, and block ignores the repeat.
void ModelRollback::finishRevert(const std::string& bad, const std::string& good) const {
    block(bad);
    confirm();
    // Filters reload from the release "current" points at now.
    ModelStore::invalidate();
    log_.log("model reverted to %{public}s; %{public}s blocked", good, bad);
}

std::optional<ModelPin> ModelRollback::pendingRevertDownload() const {
    auto r = record();
    // A previous release that is complete on disk needs no download; revert can simply move the
    // link.
    if (!r || isOnDisk(r->previous)) return std::nullopt;
    for (const ModelPin& pin : knownReleases())
        if (pin.version == r->previous) return pin;
    return std::nullopt;
}

void ModelRollback::verify(Probe probe, std::shared_ptr<platform::TaskRunner> replyRunner,
                           std::function<void(Verdict)> done) const {
    assert(replyRunner && "verify needs the runner its verdict goes to");
    auto before = record();
    if (!before) {
        if (done) replyRunner->post([done = std::move(done)] { done(Verdict::idle); });
        return;
    }
    std::error_code ec;
    // The link is resolved once, so the probe and the later completeness check use the same folder
    // even if "current" moves meanwhile. If resolving fails, the link path itself is used.
    const fs::path directory = fs::canonical(installRoot_ / "current", ec);
    const fs::path probed = ec ? installRoot_ / "current" : directory;
    if (!probe) probe = defaultProbe;
    // The callback holds copies of this object and of the record, so the caller's ModelRollback
    // may be gone when the probe answers.
    probe(probed, replyRunner, [self = *this, before = *before, probed, done](PrivacyFilter::ProbeResult result) {
        auto settle = [&]() -> Verdict {
            // A record replaced or removed while the probe ran is not ours to settle.
            auto now = self.record();
            if (!now || now->newVersion != before.newVersion) return Verdict::idle;
            if (result.passes()) {
                self.log_.log("model %{public}s verified (found %ld/%ld)", now->newVersion,
                              static_cast<std::int64_t>(result.found.size()), kProbeAnchorCount);
                self.confirm();
                return Verdict::verified;
            }
            // A probe that did not run still counts as a failure when the model's files are
            // complete; with incomplete files the release stays on probation.
            if (result.ran || ModelInstaller::isCompleteModelDir(probed)) {
                self.log_.error("model %{public}s failed its probe (missed: %{public}s); reverting to %{public}s",
                                now->newVersion, platform::Text::joined(result.missed, ", "), now->previous);
                // Idle here means that the revert did not finish; if the previous release needs
                // downloading, the record stays for revertInstallingIfNeeded.
                return self.revert() ? Verdict::reverted : Verdict::idle;
            }
            self.log_.error("model %{public}s could not be probed; leaving it on probation for another launch",
                            now->newVersion);
            return Verdict::inconclusive;
        };
        const Verdict verdict = settle();
        if (done) done(verdict);
    });
}

void ModelRollback::defaultProbe(const fs::path& directory, std::shared_ptr<platform::TaskRunner> replyRunner,
                                 std::function<void(PrivacyFilter::ProbeResult)> done) {
    auto filter = PrivacyFilter::make("", "", MaskerConfig::defaultConfig(), ModelPin::known().back(),
                                      MaskerLogging::silent(), std::nullopt, directory);
    // The completion holds the filter until the probe has answered; it is not kept after.
    filter->probe(std::move(replyRunner), [filter, done = std::move(done)](PrivacyFilter::ProbeResult result) mutable {
        if (done) done(std::move(result));
        filter.reset();
    });
}

void ModelRollback::revertInstallingIfNeeded(std::shared_ptr<platform::HttpSession> session,
                                             std::shared_ptr<platform::TaskRunner> installerExecutor,
                                             std::shared_ptr<platform::TaskRunner> replyRunner,
                                             std::function<void(bool)> done) const {
    assert(replyRunner && "revertInstallingIfNeeded needs the runner its answer goes to");
    auto answer = [replyRunner, done](bool value) {
        if (done) replyRunner->post([done, value] { done(value); });
    };
    if (revert()) return answer(true);
    // Read again after revert, which may have dropped a record with no way back.
    auto r = record();
    auto pin = pendingRevertDownload();
    if (!r || !pin) return answer(false);
    ModelInstaller::Options options;
    options.executor = std::move(installerExecutor);
    auto installer = ModelInstaller::make(*pin, installRoot_, std::move(session), std::move(options));
    if (!installer) {
        log_.error("model revert download failed: %{public}s", std::string("no download session or executor"));
        return answer(false);
    }
    // With `force` set and nothing skipped, neither a complete active release nor the blocklist
    // holds up the install. The installer moves "current" and posts its result to `replyRunner`,
    // so finishRevert has just the bookkeeping left and `done` is called directly.
    installer->ensureLatest(true, {}, nullptr, replyRunner,
                            [self = *this, bad = r->newVersion, good = r->previous, done](ModelInstaller::Result result) {
                                if (!result) {
                                    self.log_.error("model revert download failed: %{public}s",
                                                    ModelInstaller::describe(result.error()));
                                    // The record is left in place, so a later call can try the
                                    // download again.
                                    if (done) done(false);
                                    return;
                                }
                                self.finishRevert(bad, good);
                                if (done) done(true);
                            });
}

}  // namespace Hushmark
