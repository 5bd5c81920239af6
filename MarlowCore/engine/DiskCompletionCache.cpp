/*
 * Keeps completion results on disk as sealed JSON, one file per key. A write runs key check,
 * sealer, encode, seal and atomic write; a read undoes those steps in reverse and turns a failure
 * at any of them into a miss. Both look up the sealer on every call and leave the files alone when
 * there is none. In the "prod" environment the constructor also posts one purge, which works on
 * copied values instead of the cache object.
 */
#include "MarlowCore/engine/DiskCompletionCache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "MarlowCore/Env.hpp"
#include "MarlowCore/InstallSupport.hpp"
#include "platform/foundation/Dates.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/JsonCoding.hpp"
#include "platform/foundation/Runners.hpp"

namespace fs = std::filesystem;
namespace Json = platform::Json;
namespace Files = platform::Files;

namespace marlow::engine {

namespace {

// The JSON content of one file before sealing. `createdAt` comes from the cache's clock in set()
// and decides expiry in get(); the purge goes by the file's own times instead.
struct Entry {
    std::string ghost;
    std::int64_t replaceSuffixLen = 0;
    std::string replacement;
    std::optional<std::string> finalText;
    double createdAt = 0;  // seconds since 2001-01-01
};

// Leaves `finalText` out when it has no value, which decode() accepts. JSON exceptions pass
// through to set().
std::string encode(const Entry& entry) {
    nlohmann::json j = nlohmann::json::object();
    j["ghost"] = entry.ghost;
    j["replaceSuffixLen"] = entry.replaceSuffixLen;
    j["replacement"] = entry.replacement;
    if (entry.finalText) j["finalText"] = *entry.finalText;
    j["createdAt"] = entry.createdAt;
    return Json::dump(j);
}

// All or nothing: the four required members must be present and convertible. `finalText` may be
// missing or null, but a value of the wrong type rejects the whole entry. Text without
// `createdAt`, for instance, gives nothing, and get() then deletes the file.
std::optional<Entry> decode(std::string_view text) {
    auto parsed = Json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& j = *parsed;
    // Points into `parsed`, so the result is valid only while that lives; a missing key gives null
    // instead of an exception.
    auto member = [&](const char* key) -> const nlohmann::json* {
        auto it = j.find(key);
        return it == j.end() ? nullptr : &*it;
    };
    const auto* ghost = member("ghost");
    const auto* suffix = member("replaceSuffixLen");
    const auto* replacement = member("replacement");
    const auto* createdAt = member("createdAt");
    if (!ghost || !suffix || !replacement || !createdAt) return std::nullopt;
    Entry entry;
    auto g = Json::asString(*ghost);
    auto s = Json::asInt64(*suffix);
    auto r = Json::asString(*replacement);
    auto c = Json::asDouble(*createdAt);
    if (!g || !s || !r || !c) return std::nullopt;
    entry.ghost = std::move(*g);
    entry.replaceSuffixLen = *s;
    entry.replacement = std::move(*r);
    entry.createdAt = *c;
    if (const auto* f = member("finalText"); f && !f->is_null()) {
        auto text = Json::asString(*f);
        if (!text) return std::nullopt;
        entry.finalText = std::move(*text);
    }
    return entry;
}

std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Built on first use and shared by all caches that are given no runner of their own.
const std::shared_ptr<platform::TaskRunner>& defaultPurgeRunner() {
    static const std::shared_ptr<platform::TaskRunner> runner =
        std::make_shared<platform::SerialExecutor>("com.marlow.diskcache.purge");
    return runner;
}

}  // namespace

// The age limit is held in seconds: 7 days become 7 * 86400 = 604800.
DiskCompletionCache::DiskCompletionCache(std::string_view subdir, int maxAgeDays, std::optional<CacheSealer> sealer,
                                         std::shared_ptr<const platform::Clock> clock, Options options)
    : dir_(platform::Folders::caches() / (InstallSupport::scopeID() + "/" + std::string(subdir))),
      maxAge_(static_cast<double>(maxAgeDays) * 86400.0),
      injectedSealer_(std::move(sealer)),
      sharedSealer_(options.sharedSealer ? std::move(options.sharedSealer) : SealerSource([] { return CacheSealer::shared(); })),
      clock_(std::move(clock)) {
    (void)Files::createDirectories(dir_);
    if (Env::environment() != "prod") return;
    const auto& runner = options.purgeRunner ? options.purgeRunner : defaultPurgeRunner();
    // Captures copies and not `this`, so the task may outlive the cache. The shared sealer and the
    // clock are asked when the task runs, so the cutoff counts from that moment.
    runner->post([dir = dir_, maxAge = maxAge_, injected = injectedSealer_, shared = sharedSealer_, clock = clock_] {
        purge(dir, maxAge, injected ? injected : shared(), clock->now());
    });
}

// The injected sealer wins. The shared source is asked again each time, so one that gives nothing
// at first can still supply a sealer later.
std::optional<CacheSealer> DiskCompletionCache::sealer() const {
    if (injectedSealer_) return injectedSealer_;
    return sharedSealer_();
}

bool DiskCompletionCache::isValidKey(std::string_view key) {
    if (key.size() != 64) return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<CompletionResult> DiskCompletionCache::get(std::string_view key) const {
    if (!isValidKey(key)) return std::nullopt;
    const auto sealer = this->sealer();
    if (!sealer) return std::nullopt;
    const fs::path file = dir_ / std::string(key);
    auto block = Files::read(file);
    if (!block) return std::nullopt;
    auto plaintext = sealer->open(bytesOf(*block));
    // Deleting the file makes the next lookup end at the read, without another attempt to open it.
    if (!plaintext) {
        (void)Files::removeItem(file);
        return std::nullopt;
    }
    auto entry = decode(std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
    if (!entry) {
        (void)Files::removeItem(file);
        return std::nullopt;
    }
    const double age = platform::Dates::toReferenceSeconds(clock_->now()) - entry->createdAt;
    // An entry exactly at the limit is still a hit: with 7 days, 604800 seconds passes and 604801
    // is a miss.
    if (age > maxAge_.count()) return std::nullopt;

    CompletionResult result;
    result.ghost = std::move(entry->ghost);
    result.replaceSuffixLen = static_cast<std::ptrdiff_t>(entry->replaceSuffixLen);
    result.replacement = std::move(entry->replacement);
    result.finalText = entry->finalText.value_or("");
    // Not part of the stored entry; every hit reports true.
    result.modelQueried = true;
    return result;
}

void DiskCompletionCache::set(std::string_view key, const CompletionResult& value) const {
    if (!isValidKey(key)) return;
    const auto sealer = this->sealer();
    if (!sealer) return;
    Entry entry{value.ghost, static_cast<std::int64_t>(value.replaceSuffixLen), value.replacement, value.finalText,
                platform::Dates::toReferenceSeconds(clock_->now())};
    std::string json;
    try {
        json = encode(entry);
    } catch (const nlohmann::json::exception&) {
        return;  // text that is not valid UTF-8
    }
    auto block = sealer->seal(bytesOf(json));
    if (!block) return;
    (void)Files::writeAtomically(dir_ / std::string(key),
                                 std::string_view(reinterpret_cast<const char*>(block->data()), block->size()));
}

std::optional<platform::WallTime> DiskCompletionCache::creationDate(const fs::path& file) {
    struct statx info {};
    // The call can succeed without supplying a birth time, so the mask must be checked before each
    // field is used. Symbolic links are not followed: a link gives its own times.
    if (::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) == 0) {
        const auto at = [](const struct statx_timestamp& t) {
            return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(
                std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
        };
        if (info.stx_mask & STATX_BTIME) return at(info.stx_btime);
        if (info.stx_mask & STATX_MTIME) return at(info.stx_mtime);
    }
    return Files::modificationDate(file);
}

void DiskCompletionCache::purge(const fs::path& dir, platform::Seconds maxAge, const std::optional<CacheSealer>& sealer,
                                platform::WallTime now) {
    // A folder that cannot be listed ends the sweep with nothing deleted.
    auto names = Files::listDirectory(dir);
    if (!names) return;
    const auto cutoff = now - std::chrono::duration_cast<platform::WallTime::duration>(maxAge);
    for (const auto& name : *names) {
        const fs::path file = dir / name;
        std::error_code ec;
        // Folders and symbolic links are skipped, and so is a file that vanished after the
        // listing, since its status is then not that of a regular file.
        if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
        // Age comes first because it needs neither the content nor a sealer, so old files go even
        // when no sealer is available.
        if (auto created = creationDate(file); created && *created < cutoff) {
            (void)Files::removeItem(file);
            continue;
        }
        // Without a sealer nobody can tell whether a file still opens, so it stays.
        if (!sealer) continue;
        auto block = Files::read(file);
        // A failed read says nothing about the content, so the file is kept.
        if (!block) continue;
        if (!sealer->open(bytesOf(*block))) (void)Files::removeItem(file);
    }
}

}  // namespace marlow::engine
