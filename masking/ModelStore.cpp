/*
 * Finds the folder a masking model can be loaded from and keeps what is known about it in one
 * process-wide record behind a single mutex. A lookup copies the location under the lock, then
 * examines the install root and the fallbacks on disk with the lock released, hashing weights
 * where a folder needs an accepted digest. Configuring and invalidating share one reset that
 * advances the generation, and a lookup begun before a reset does not store its answer after it.
 * The observer is copied under the lock and called once it is released, so it may call back into
 * these functions without deadlock.
 */
#include "masking/ModelStore.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

#include "masking/InstallSupport.hpp"
#include "platform/foundation/Log.hpp"

namespace Hushmark::ModelStore {

namespace {
// One version of a file on disk: device, inode, size and modification time.
using FileVersion = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;

struct Shared {
    std::mutex mutex;
    // Kept across resets: the key describes the file itself, so a changed location does not make a
    // digest stale.
    std::map<FileVersion, std::string> weightsDigests;
    Location location;
    State state = State::unknown;
    std::function<void()> onStateChange;
    std::int64_t generation = 0;
    bool installedCache = false;
};

Shared& shared() {
    static Shared s;
    return s;
}

// Expects the lock to be held and returns with it released, so a caller must finish its own
// changes to the record first. The observer is called when the state was something other than
// unknown, while the generation advances even without such a change.
void reset(std::unique_lock<std::mutex>& lock) {
    Shared& s = shared();
    const bool changed = s.state != State::unknown;
    s.state = State::unknown;
    s.installedCache = false;
    ++s.generation;
    auto observer = changed ? s.onStateChange : nullptr;
    lock.unlock();
    if (observer) observer();
}

bool isCompleteModelFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const std::string& file : requiredModelFiles())
        if (!std::filesystem::exists(folder / file, ec)) return false;
    return true;
}
}  // namespace

const std::vector<std::string>& requiredModelFiles() {
    static const std::vector<std::string> files{"model.onnx", "tokenizer.json", "tokenizer_config.json"};
    return files;
}

void configure(const Location& location) {
    std::unique_lock lock(shared().mutex);
    // Stored under the same lock as the reset, so no reader can pair the new location with the old
    // generation.
    shared().location = location;
    reset(lock);
}

void configure(std::optional<std::filesystem::path> installRoot, std::vector<std::filesystem::path> fallbacks) {
    Location where;
    where.installRoot = std::move(installRoot);
    where.fallbacks = std::move(fallbacks);
    configure(where);
}

void invalidate() {
    std::unique_lock lock(shared().mutex);
    reset(lock);
}

Location location() {
    std::lock_guard lock(shared().mutex);
    return shared().location;
}

std::int64_t generation() {
    std::lock_guard lock(shared().mutex);
    return shared().generation;
}

namespace {
std::optional<std::string> weightsDigest(const std::filesystem::path& folder) {
    const auto file = folder / "model.onnx";
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    const FileVersion version{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    {
        std::lock_guard lock(shared().mutex);
        if (auto it = shared().weightsDigests.find(version); it != shared().weightsDigests.end()) return it->second;
    }
    // Hashing reads the whole file, so it runs without the lock. Two threads may hash the same
    // version at once; the later one stores over the earlier entry.
    auto digest = InstallSupport::sha256(file);
    if (!digest) return std::nullopt;
    std::lock_guard lock(shared().mutex);
    shared().weightsDigests[version] = *digest;
    return *digest;
}

// Only the accepted entries are lowered, so the comparison relies on sha256 returning lower-case
// hex. A file that cannot be read counts as not accepted, and an empty list accepts nothing.
bool hasAcceptedWeights(const std::filesystem::path& folder, const std::vector<std::string>& accepted) {
    auto digest = weightsDigest(folder);
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    const bool ok = digest && std::any_of(accepted.begin(), accepted.end(),
                                          [&](const std::string& a) { return lower(a) == *digest; });
    if (!ok) {
        static const platform::Log log("privacy");
        log.error("model store: skipping %{public}s: its model.onnx is not a known release", folder.string());
    }
    return ok;
}
}  // namespace

std::optional<std::filesystem::path> resolvedModelDirectory() {
    const Location where = location();
    struct Candidate {
        std::filesystem::path folder;
        bool verified;
    };
    std::vector<Candidate> candidates;
    if (where.installRoot) {
        std::error_code ec;
        // Resolving the link yields the release folder itself, so the returned path keeps naming
        // that release if "current" is pointed elsewhere later. When it cannot be resolved, the
        // lookup goes on to the fallbacks.
        auto current = std::filesystem::canonical(*where.installRoot / "current", ec);
        if (!ec) candidates.push_back({current, where.installRootVerified});
    }
    for (const auto& fallback : where.fallbacks) candidates.push_back({fallback, false});
    for (const auto& [folder, verified] : candidates) {
        // Checked before the weights, so an incomplete folder costs no hashing.
        if (!isCompleteModelFolder(folder)) continue;
        if (!verified && where.acceptedWeightsSHA256 && !hasAcceptedWeights(folder, *where.acceptedWeightsSHA256))
            continue;
        return folder;
    }
    return std::nullopt;
}

bool modelIsInstalled() {
    std::int64_t seenGeneration = 0;
    {
        std::lock_guard lock(shared().mutex);
        if (shared().installedCache) return true;
        seenGeneration = shared().generation;
    }
    // The disk is looked at outside the lock; the answer is kept only if no reset came meanwhile.
    const bool installed = resolvedModelDirectory().has_value();
    if (installed) {
        std::lock_guard lock(shared().mutex);
        if (shared().generation == seenGeneration) shared().installedCache = true;
    }
    // A negative answer is not remembered, so a model that appears later is found without a reset.
    return installed;
}

// Leaves the generation and state alone, so unlike invalidate this does not signal a reload; the
// next question simply goes back to disk.
void forgetInstalledAnswer() {
    std::lock_guard lock(shared().mutex);
    shared().installedCache = false;
}

State state() {
    std::lock_guard lock(shared().mutex);
    return shared().state;
}

void setState(State state) {
    std::unique_lock lock(shared().mutex);
    if (shared().state == state) return;
    shared().state = state;
    auto observer = shared().onStateChange;
    lock.unlock();
    if (observer) observer();
}

std::function<void()> onStateChange() {
    std::lock_guard lock(shared().mutex);
    return shared().onStateChange;
}

void setOnStateChange(std::function<void()> observer) {
    std::lock_guard lock(shared().mutex);
    shared().onStateChange = std::move(observer);
}

}  // namespace Hushmark::ModelStore
