#include "masking/ModelStore.hpp"

#include <mutex>
#include <system_error>

namespace Hushmark::ModelStore {

namespace {
struct Shared {
    std::mutex mutex;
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
    shared().location = location;
    reset(lock);
}

void configure(std::optional<std::filesystem::path> installRoot, std::vector<std::filesystem::path> fallbacks) {
    configure(Location{std::move(installRoot), std::move(fallbacks)});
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

std::optional<std::filesystem::path> resolvedModelDirectory() {
    const Location where = location();
    std::vector<std::filesystem::path> candidates;
    if (where.installRoot) {
        std::error_code ec;
        auto current = std::filesystem::canonical(*where.installRoot / "current", ec);
        if (!ec) candidates.push_back(current);
    }
    candidates.insert(candidates.end(), where.fallbacks.begin(), where.fallbacks.end());
    for (const auto& folder : candidates)
        if (isCompleteModelFolder(folder)) return folder;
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
    return installed;
}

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
