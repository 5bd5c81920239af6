/*
 * Keeps watch over an updated app and remembers the builds that failed. Its lasting state is in
 * the user defaults and on disk, so methods read it afresh: a probation record, a hidden rollback
 * copy beside the app, and a ledger of failures keyed by build number. A probation counts only
 * while both the record and the copy exist. It starts with arm, resolveAtLaunch counts attempts
 * against it and markLaunched resets them, and it ends in confirmHealthy, which also drops the
 * copy, or in recordFailure, which moves the outcome into the ledger.
 */
#include "MarlowCore/lifecycle/UpdateRollback.hpp"

#include "MarlowCore/Env.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::lifecycle {

namespace {

using Dictionary = platform::PropertyValue::Dictionary;

// Only a stored integer counts (a real number is not a build or a count).
std::optional<std::int64_t> strictInteger(const Dictionary& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    if (const auto* v = it->second.get<std::int64_t>()) return *v;
    return std::nullopt;
}

// The ledger, or empty when it is absent or any of its values is not a dictionary.
Dictionary readLedger(const platform::UserDefaults& defaults) {
    // One malformed value empties the whole result, which lets the other methods dereference
    // dictionaryValue() on any entry without checking it.
    auto ledger = defaults.dictionaryForKey(UpdateRollback::failedBuildsKey);
    if (!ledger) return {};
    for (const auto& [key, value] : *ledger)
        if (!value.dictionaryValue()) return {};
    return *ledger;
}

double secondsSince1970(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

std::string UpdateRollback::payloadName() const { return "." + appURL_.stem().string() + "-rollback.app"; }

std::filesystem::path UpdateRollback::payloadURL() const { return appURL_.parent_path() / payloadName(); }

// symlink_status doesn't follow links, so a dangling link under this name still counts as a copy.
// The error code overload keeps a failed lookup from throwing.
bool UpdateRollback::payloadExists() const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(payloadURL(), ec));
}

// discard and sweepOrphans must share this prefix, or interrupted removals would never be found
// again. For Marlow.app the copy ".Marlow-rollback.app" becomes ".Marlow-rollback.app.deleting-"
// plus a UUID.
std::string UpdateRollback::discardPrefix(const std::string& name) { return name + ".deleting-"; }

// None when the bundle can't be opened, the key is absent or its text isn't a decimal integer;
// sweepOrphans treats all three as unknown, not as a mismatch.
std::optional<std::int64_t> UpdateRollback::installedBuild() const {
    auto bundle = platform::Bundle::at(appURL_);
    if (!bundle) return std::nullopt;
    auto version = bundle->infoString("CFBundleVersion");
    return version ? platform::Text::decimalInt64(*version) : std::nullopt;
}

void UpdateRollback::discard(const std::filesystem::path& bundle) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(bundle, ec))) return;
    // Renaming within the same directory frees the payload's name in one step, before the slower
    // removal. If removal is cut short, the remains carry the prefix that sweepOrphans looks for.
    // When the rename fails, the bundle is removed where it stands.
    const auto moved = bundle.parent_path() / (discardPrefix(bundle.filename().string()) + platform::Crypto::randomUUID());
    std::filesystem::rename(bundle, moved, ec);
    (void)platform::Files::removeItem(ec ? bundle : moved);
}

void UpdateRollback::sweepOrphans() {
    const auto record = probation();
    const bool copy = payloadExists();
    // Stays true for a record without a copy, since such a probation has nothing to go back to.
    bool removeRecord = true;
    if (!record && copy) {
        discard(payloadURL());
    } else if (record && copy) {
        const auto installed = installedBuild();
        // An unreadable installed build keeps both record and copy, because discarding on doubt
        // would lose the only way back. Only a build that is known and different ends the
        // probation here.
        if (!installed || *installed == record->build) removeRecord = false;  // a probation under way
        else discard(payloadURL());
    }
    if (removeRecord && record) clearProbation();
    const auto prefix = discardPrefix(payloadName());
    for (const auto& name : platform::Files::listDirectory(appURL_.parent_path()).value_or(std::vector<std::string>{}))
        if (name.starts_with(prefix)) (void)platform::Files::removeItem(appURL_.parent_path() / name);
}

std::optional<UpdateRollback::Probation> UpdateRollback::probation() const {
    auto record = defaults_.dictionaryForKey(probationKey);
    if (!record) return std::nullopt;
    // The build is the one field a record can't do without. Missing or mistyped attempts read as 0
    // and a missing userInitiated as false.
    auto build = strictInteger(*record, "build");
    if (!build) return std::nullopt;
    Probation p;
    p.build = *build;
    p.attempts = strictInteger(*record, "attempts").value_or(0);
    if (auto it = record->find("userInitiated"); it != record->end())
        if (const auto* b = it->second.get<bool>()) p.userInitiated = *b;
    return p;
}

void UpdateRollback::writeProbation(const Probation& record) {
    defaults_.set(probationKey, platform::PropertyValue(Dictionary{{"build", platform::PropertyValue(record.build)},
                                                                   {"attempts", platform::PropertyValue(record.attempts)},
                                                                   {"userInitiated", record.userInitiated}}));
}

std::optional<std::int64_t> UpdateRollback::probationBuild() const {
    auto p = probation();
    return p ? std::optional(p->build) : std::nullopt;
}

// Unlike probationBuild, which looks at the record alone, this also asks for the copy.
bool UpdateRollback::isPending() const { return probation() && payloadExists(); }

bool UpdateRollback::isProving(std::int64_t build) const {
    auto p = probation();
    return p && p->build == build && payloadExists();
}

// Replaces any earlier record and starts at zero attempts. It doesn't create the rollback copy,
// and until one exists at payloadURL the probation isn't pending.
void UpdateRollback::arm(std::int64_t build, bool userInitiated) { writeProbation({build, 0, userInitiated}); }

// Counts the attempt before the build has shown that it works, so a launch that dies early is
// still counted. With a limit of 2, attempts go 0 to 1 and 1 to 2, both proving, and the third
// call finds 2 and answers rollBack. That answer changes nothing stored; acting on it is up to the
// caller.
UpdateRollback::LaunchOutcome UpdateRollback::resolveAtLaunch(std::int64_t build) {
    auto p = probation();
    if (!p || p->build != build || !payloadExists()) return LaunchOutcome::none;
    p = probation();
    if (p->attempts >= maxLaunchAttempts) return LaunchOutcome::rollBack;
    writeProbation({p->build, p->attempts + 1, p->userInitiated});
    return LaunchOutcome::proving;
}

// Sets the count back to 0, so only launches in a row that never get this far add up to a
// rollback. The probation itself goes on until it is confirmed or fails.
void UpdateRollback::markLaunched(std::int64_t build) {
    auto p = probation();
    if (p && p->build == build && payloadExists()) writeProbation({p->build, 0, p->userInitiated});
}

void UpdateRollback::clearProbation() { defaults_.removeObject(probationKey); }

// The record goes first: if the process stops in between, a copy without a record is left, which
// sweepOrphans discards.
void UpdateRollback::confirmHealthy() {
    clearProbation();
    discard(payloadURL());
}

double UpdateRollback::probationPeriod() {
    return probationPeriod(platform::UserDefaults::standard(), platform::Bundle::main().identifier());
}

double UpdateRollback::probationPeriod(const platform::UserDefaults& defaults, const std::optional<std::string>& bundleID) {
    return TestOverrides::seconds(TestOverrides::probationSeconds, defaults, bundleID).value_or(90.0);
}

void UpdateRollback::recordFailure(std::int64_t build, const std::string& version, std::chrono::system_clock::time_point now) {
    auto ledger = readLedger(defaults_);
    const auto key = std::to_string(build);
    Dictionary entry;
    // Starts from the existing entry so that a repeated failure of the same build raises its count
    // instead of starting again at 1.
    if (auto it = ledger.find(key); it != ledger.end()) entry = *it->second.dictionaryValue();
    const std::int64_t count = strictInteger(entry, "count").value_or(0) + 1;
    // Has to be read before clearProbation below, since the record is the only source of the
    // announce flag. Without a record the failure is stored as not to be announced.
    const auto record = probation();
    entry["count"] = platform::PropertyValue(count);
    entry["at"] = secondsSince1970(now);
    entry["version"] = version;
    entry["announce"] = record ? record->userInitiated : false;
    ledger[key] = platform::PropertyValue(entry);
    // The ledger is written before the record is cleared, so stopping between the two can't lose
    // the failure.
    defaults_.set(failedBuildsKey, platform::PropertyValue(ledger));
    clearProbation();
}

std::int64_t UpdateRollback::failureCount(std::int64_t build) const {
    const auto ledger = readLedger(defaults_);
    auto it = ledger.find(std::to_string(build));
    return it == ledger.end() ? 0 : strictInteger(*it->second.dictionaryValue(), "count").value_or(0);
}

// A first failure blocks the build for a day, a second one until the entry is cleared. With one
// failure stored at 1000, the build is refused at 87399 (86399 s later) and allowed from 87400. An
// entry with a count but no usable time is refused, and one without an integer count isn't.
bool UpdateRollback::isRefused(std::int64_t build, std::chrono::system_clock::time_point now) const {
    const auto ledger = readLedger(defaults_);
    auto it = ledger.find(std::to_string(build));
    if (it == ledger.end()) return false;
    const auto& entry = *it->second.dictionaryValue();
    auto count = strictInteger(entry, "count");
    if (!count) return false;
    if (*count >= 2) return true;
    auto at = entry.find("at");
    if (at == entry.end() || !at->second.doubleValue()) return true;
    return secondsSince1970(now) - *at->second.doubleValue() < retryFailedBuildAfter;
}

// Entries are keyed by build, so a build that failed twice counts once.
std::int64_t UpdateRollback::distinctFailedBuilds() const { return std::int64_t(readLedger(defaults_).size()); }

std::optional<UpdateRollback::Failure> UpdateRollback::unannouncedFailure() const {
    for (const auto& [key, value] : readLedger(defaults_)) {
        const auto& entry = *value.dictionaryValue();
        auto announce = entry.find("announce");
        // Only entries whose flag is a stored true pass, which is why the returned Failure can set
        // userInitiated to true outright.
        if (announce == entry.end() || announce->second.get<bool>() == nullptr || !*announce->second.get<bool>()) continue;
        auto build = platform::Text::decimalInt64(key);
        if (!build) continue;
        auto version = entry.find("version");
        const std::string* text = version == entry.end() ? nullptr : version->second.stringValue();
        // Falls back to the build number when no version text was stored.
        return Failure{*build, text ? *text : std::to_string(*build), true};
    }
    return std::nullopt;
}

// Clears the flag on all entries at once, not just the one unannouncedFailure returned. Counts and
// times stay, so refusals are unaffected.
void UpdateRollback::markFailureAnnounced() {
    auto ledger = readLedger(defaults_);
    for (auto& [key, value] : ledger) {
        Dictionary entry = *value.dictionaryValue();
        if (auto it = entry.find("announce"); it != entry.end() && it->second.get<bool>() && *it->second.get<bool>())
            it->second = false;
        value = platform::PropertyValue(entry);
    }
    defaults_.set(failedBuildsKey, platform::PropertyValue(ledger));
}

void UpdateRollback::clearFailure(std::int64_t build) {
    auto ledger = readLedger(defaults_);
    // Writes back only if an entry was really removed.
    if (ledger.erase(std::to_string(build)) > 0) defaults_.set(failedBuildsKey, platform::PropertyValue(ledger));
}

void UpdateRollback::clearFailures() { defaults_.removeObject(failedBuildsKey); }

}  // namespace marlow::lifecycle
