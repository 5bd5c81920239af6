/*
 * Checks the completion cache that keeps each entry as one sealed file, named by a hash key, in
 * its own directory. Tests either go through set and get or plant files directly, which lets them
 * build old, damaged or foreign entries that set would not write. Two notions of age are kept
 * apart: get judges the createdAt inside the entry by the injected clock, while purge goes by the
 * file's own date and by whether the block opens. Sealing uses the fixture's key or a shared
 * sealer looked up on demand, and the ENV variable decides whether construction starts a purge.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "MarlowCore/engine/DiskCompletionCache.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Dates.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace fs = std::filesystem;
namespace disk_completion_cache_tests {
using namespace marlow::account;
using marlow::engine::CacheSealer;
using marlow::engine::CompletionResult;
using marlow::engine::DiskCompletionCache;
using marlow::engine::WritingIssue;
using platform::testkit::ScopedEnv;

namespace {

// Seconds in a day, the unit in which createdAt and maxAge are compared.
constexpr double kDay = 86400.0;

// SHA-256 in hex gives 64 digits, the one shape of key the cache accepts.
std::string keyOf(std::string_view text) { return platform::Crypto::hex(platform::Crypto::sha256(text)); }

class DiskCompletionCacheTest : public ::testing::Test {
protected:
    DiskCompletionCacheTest() {
        // A fixed key, so blocks sealed by the tests open in the caches built with it.
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(3 * i + 11);
    }

    // Pass no sealer to make the cache fall back on the shared lookup, which is counted and finds
    // a key only if sharedAvailable is set. The lookup captures the fixture, so the cache must not
    // outlive it.
    std::unique_ptr<DiskCompletionCache> makeCache(std::optional<CacheSealer> sealer, bool sharedAvailable = false,
                                                   int maxAgeDays = 60) {
        DiskCompletionCache::Options options;
        options.purgeRunner = env.sharedRunner();
        options.sharedSealer = [this, sharedAvailable]() -> std::optional<CacheSealer> {
            ++sharedLookups;
            if (sharedAvailable) return CacheSealer(key);
            return std::nullopt;
        };
        // The directory name is the same for each cache, so a second cache in one test sees the
        // files the first one left.
        return std::make_unique<DiskCompletionCache>("completions", maxAgeDays, std::move(sealer), env.sharedClock(),
                                                     std::move(options));
    }

    // Plants a file past the cache's own set. An ASSERT that fails in here ends this helper but
    // not the test that called it.
    void writeSealed(const fs::path& file, std::string_view plaintext) {
        auto block = CacheSealer(key).seal(std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
        ASSERT_TRUE(block);
        ASSERT_TRUE(platform::Files::writeAtomically(file, std::string(block->begin(), block->end())));
    }

    // Reads the injected clock that the cache also gets, not the machine's.
    double nowReference() { return platform::Dates::toReferenceSeconds(env.clock().now()); }

    // Builds the JSON by hand so a test can choose createdAt and leave finalText out, as in
    // {"ghost":" there","replaceSuffixLen":2,"replacement":"Hi","createdAt":...}.
    std::string entryJSON(double createdAt, bool withFinalText = true) {
        std::string json = R"({"ghost":" there","replaceSuffixLen":2,"replacement":"Hi")";
        if (withFinalText) json += R"(,"finalText":"Hi there")";
        return json + R"(,"createdAt":)" + std::to_string(createdAt) + "}";
    }

    static std::set<std::string> filesIn(const fs::path& dir) {
        std::set<std::string> names;
        // With an error code, a directory that cannot be opened gives an empty set instead of an
        // exception.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
        return names;
    }

    platform::testkit::TestEnvironment env;
    // Keeps construction from scheduling a purge, which would otherwise delete the files that
    // tests plant.
    ScopedEnv environment{"ENV", "test"};
    CacheSealer::Key key{};
    int sharedLookups = 0;
};

}  // namespace

TEST_F(DiskCompletionCacheTest, AnEntryKeepsTheGhostReplacementAndFinalTextOnly) {
    auto cache = makeCache(CacheSealer(key));
    EXPECT_TRUE(fs::is_directory(cache->dir()));
    EXPECT_EQ(cache->dir().filename(), "completions");
    EXPECT_EQ(cache->maxAge().count(), 60 * kDay);

    CompletionResult stored;
    stored.suggestionId = "s-1";
    stored.ghost = " tomorrow";
    stored.replaceSuffixLen = 4;
    stored.replacement = "Café";
    stored.corrections = {WritingIssue{"teh", "the", "typo", std::nullopt}};
    stored.finalText = "see you at the Café tomorrow";
    stored.alternateGhost = " later";
    stored.primaryTag = "casual";
    const std::string k = keyOf("completion\x1f" "see you at the cafe");
    cache->set(k, stored);

    const auto file = cache->dir() / k;
    ASSERT_TRUE(fs::exists(file));
    auto raw = platform::Files::read(file);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->find("tomorrow"), std::string::npos);  // sealed on disk

    // The suggestion id, corrections, alternate ghost and tag are left out because they are not
    // written to disk. modelQueried has to read true on a hit, though the test never set it on the
    // stored value.
    CompletionResult expected;
    expected.ghost = " tomorrow";
    expected.replaceSuffixLen = 4;
    expected.replacement = "Café";
    expected.finalText = "see you at the Café tomorrow";
    expected.modelQueried = true;
    EXPECT_EQ(cache->get(k), expected);
    EXPECT_EQ(cache->get(keyOf("another")), std::nullopt);
}

TEST_F(DiskCompletionCacheTest, AgeIsJudgedByCreatedAtAndAFutureDateCountsAsFresh) {
    auto cache = makeCache(CacheSealer(key));
    struct Case {
        const char* name;
        double ageDays;
        bool hit;
    } cases[] = {{"61 days old", 61, false}, {"59 days old", 59, true}, {"a day ahead", -1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto k = keyOf(c.name);
        writeSealed(cache->dir() / k, entryJSON(nowReference() - c.ageDays * kDay));
        EXPECT_EQ(cache->get(k).has_value(), c.hit);
        EXPECT_TRUE(fs::exists(cache->dir() / k));  // an old entry waits for the purge
    }
}

TEST_F(DiskCompletionCacheTest, AnEntryWithoutFinalTextReadsBackWithAnEmptyOne) {
    auto cache = makeCache(CacheSealer(key));
    const auto k = keyOf("no final");
    writeSealed(cache->dir() / k, entryJSON(nowReference(), false));
    auto result = cache->get(k);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ghost, " there");
    EXPECT_EQ(result->finalText, "");
}

TEST_F(DiskCompletionCacheTest, BlocksThatDoNotOpenOrDoNotHoldAnEntryAreDeletedByGet) {
    auto cache = makeCache(CacheSealer(key));
    const auto random = keyOf("random");
    // Three ways to fail: noise that is no sealed block, a block that opens but has a number as
    // its ghost, and a block sealed with another key. Get deletes the file in each case, so a
    // broken entry costs one miss and not one at every read.
    auto noise = platform::Crypto::randomBytes(64);
    ASSERT_TRUE(platform::Files::writeAtomically(cache->dir() / random, std::string(noise->begin(), noise->end())));
    const auto notEntry = keyOf("not an entry");
    writeSealed(cache->dir() / notEntry, R"({"ghost":1})");
    const auto foreign = keyOf("foreign");
    {
        auto block = CacheSealer(CacheSealer::Key{}).seal(std::vector<std::uint8_t>{'{', '}'});
        ASSERT_TRUE(platform::Files::writeAtomically(cache->dir() / foreign, std::string(block->begin(), block->end())));
    }
    for (const auto& k : {random, notEntry, foreign}) {
        EXPECT_FALSE(cache->get(k));
        EXPECT_FALSE(fs::exists(cache->dir() / k));
    }
}

TEST_F(DiskCompletionCacheTest, WithoutASealerNothingIsWrittenAndEveryReadMisses) {
    platform::testkit::ScopedLogCapture log;
    auto cache = makeCache(std::nullopt, /*sharedAvailable=*/false);
    const auto k = keyOf("k");
    CompletionResult value;
    value.ghost = " x";
    cache->set(k, value);
    EXPECT_TRUE(filesIn(cache->dir()).empty());
    // Plants a good entry that this cache has no key for. It must miss but stay on disk, because
    // without a sealer nothing shows that the file is bad.
    writeSealed(cache->dir() / k, entryJSON(nowReference()));
    EXPECT_FALSE(cache->get(k));
    EXPECT_TRUE(fs::exists(cache->dir() / k));
    // The shared sealer is asked for again after a failed lookup, so one that turns up later can
    // still be used.
    EXPECT_GE(sharedLookups, 2);
    // A missing sealer is an ordinary state and leaves no log record.
    EXPECT_TRUE(log.sink().records().empty());

    // The shared sealer is used when the cache was given none.
    auto withShared = makeCache(std::nullopt, /*sharedAvailable=*/true);
    EXPECT_TRUE(withShared->get(k));
}

TEST_F(DiskCompletionCacheTest, OnlyLowerCaseHexKeysOfSixtyFourDigitsNameAFile) {
    auto cache = makeCache(CacheSealer(key));
    const auto valid = keyOf("valid");
    std::string upper = valid;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Four of these have the full 64 characters and fail on content alone: the one starting "../",
    // the upper-case one, the one ending in "/" and the one with a "g". Others are 63 or 65 long,
    // or empty, and fail on length.
    const std::string hostile[] = {"../x", "../" + valid.substr(3), upper, valid.substr(1), valid + "0",
                                   valid.substr(0, 63) + "/", "", valid.substr(0, 62) + "g0"};
    CompletionResult value;
    value.ghost = " x";
    const auto parent = cache->dir().parent_path();
    // Listing the parent before and after shows that no key led to a file outside the cache
    // directory.
    const auto before = filesIn(parent);
    for (const auto& k : hostile) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(DiskCompletionCache::isValidKey(k));
        cache->set(k, value);
        EXPECT_FALSE(cache->get(k));
    }
    EXPECT_TRUE(filesIn(cache->dir()).empty());
    EXPECT_EQ(filesIn(parent), before);
    EXPECT_FALSE(fs::exists(parent / "x"));
    EXPECT_TRUE(DiskCompletionCache::isValidKey(valid));

    // A file under an upper-case name is never read.
    writeSealed(cache->dir() / upper, entryJSON(nowReference()));
    EXPECT_FALSE(cache->get(upper));
}

TEST_F(DiskCompletionCacheTest, ThePurgeDeletesByFileDateAndByFailureToOpenButKeepsSealedNonEntries) {
    auto cache = makeCache(CacheSealer(key));
    const auto dir = cache->dir();
    const auto good = keyOf("good"), notEntry = keyOf("not entry"), random = keyOf("random"), oldEntry = keyOf("old");
    writeSealed(dir / good, entryJSON(nowReference()));
    // Opens with the key but is not an entry. The purge tests only whether a block opens, so this
    // file stays until get reads it or its date runs out.
    writeSealed(dir / notEntry, "[1,2,3]");
    writeSealed(dir / oldEntry, entryJSON(nowReference() - 90 * kDay));  // createdAt is not consulted
    ASSERT_TRUE(platform::Files::writeAtomically(dir / random, "not a sealed block at all, just text"));

    // File dates come from the operating system, so the purge is given the real time here and not
    // the mock clock.
    const auto realNow = std::chrono::system_clock::now();
    DiskCompletionCache::purge(dir, cache->maxAge(), CacheSealer(key), realNow);
    EXPECT_EQ(filesIn(dir), (std::set<std::string>{good, notEntry, oldEntry}));

    // Without a sealer only the file date counts.
    ASSERT_TRUE(platform::Files::writeAtomically(dir / random, "noise"));
    DiskCompletionCache::purge(dir, cache->maxAge(), std::nullopt, realNow);
    // The new noise file survives as well: three kept from before plus this one make four.
    EXPECT_EQ(filesIn(dir).size(), 4u);

    const auto created = DiskCompletionCache::creationDate(dir / good);
    ASSERT_TRUE(created);
    EXPECT_LT(std::chrono::abs(*created - realNow), std::chrono::minutes(10));
    // Seen from 61 days ahead, each file is past the 60-day limit and goes, whether it would open
    // or not.
    DiskCompletionCache::purge(dir, cache->maxAge(), std::nullopt, realNow + std::chrono::hours(24 * 61));
    EXPECT_TRUE(filesIn(dir).empty());
}

TEST_F(DiskCompletionCacheTest, ConstructionPurgesOnTheBackgroundRunnerOnlyInProduction) {
    std::string random;
    fs::path dir;
    {
        auto cache = makeCache(CacheSealer(key));
        dir = cache->dir();
        random = keyOf("random");
        ASSERT_TRUE(platform::Files::writeAtomically(dir / random, "noise"));
    }
    // Neither an empty value nor "PRODUCTION" counts as production; "prod" below does.
    for (const char* environment : {"test", "dev", "", "PRODUCTION"}) {
        ScopedEnv e("ENV", environment);
        auto cache = makeCache(CacheSealer(key));
        // Runs whatever was scheduled, so a surviving file proves that no purge was posted, not
        // just that it had yet to run.
        env.runner().fastForwardUntilNoTasksRemain();
        EXPECT_TRUE(fs::exists(dir / random)) << environment;
    }
    ScopedEnv prod("ENV", "prod");
    auto cache = makeCache(CacheSealer(key));
    EXPECT_TRUE(fs::exists(dir / random));  // not during construction
    // The purge now runs and removes the noise because it does not open. The file is new, so its
    // date would have kept it.
    env.runner().fastForwardUntilNoTasksRemain();
    EXPECT_FALSE(fs::exists(dir / random));
}

}  // namespace disk_completion_cache_tests
