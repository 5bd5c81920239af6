/*
 * Runs CacheSealer against a keychain held in a map, so that key creation, lost races, refused
 * calls and deletion can be staged without the system's keychain. Each test hands MemoryKeychain's
 * callbacks to make or deleteKey, then looks at the stored items, the call counters and the lines
 * logged under "cache". Whether two sealers hold the same key is shown by sealing with one and
 * opening with the other.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "MarlowCore/engine/CacheSealer.hpp"
#include "platform/testing/LogCapture.hpp"

namespace Keychain = platform::Keychain;
namespace cache_sealer_tests {
using namespace marlow::account;
using marlow::engine::CacheSealer;
using platform::PropertyValue;

namespace {

// A keychain in memory: generic passwords by service and account, with the attributes they were
// added with; statuses of add and delete can be forced.
struct MemoryKeychain {
    // The whole add query is kept as the item, so a test can check the attributes the key was
    // stored with.
    std::map<std::pair<std::string, std::string>, Keychain::Query> items;
    // A forced status is returned before the items are touched, so a forced failure neither stores
    // nor erases anything.
    std::optional<Keychain::Status> forcedAddStatus;
    std::optional<Keychain::Status> forcedDeleteStatus;
    // Runs before an add is stored (another process winning the race).
    std::function<void()> beforeAdd;
    // Calls are counted on entry, failed ones included.
    int copies = 0, adds = 0, deletes = 0;

    // A key that is absent or holds no string counts as an empty string, so incomplete queries
    // share one id instead of failing.
    static std::pair<std::string, std::string> idOf(const Keychain::Query& q) {
        auto text = [&](const char* key) {
            auto it = q.find(key);
            return it != q.end() && it->second.stringValue() ? *it->second.stringValue() : std::string();
        };
        return {text(Keychain::Key::service), text(Keychain::Key::account)};
    }

    // The callbacks capture this, so the keychain must outlive the returned API and must not be
    // moved. Repeated calls to api() give callbacks over the same items and counters, which is how
    // a later run of the app is played.
    KeychainAPI api() {
        KeychainAPI a;
        a.copy = [this](const Keychain::Query& q, std::optional<PropertyValue>* result) {
            ++copies;
            auto it = items.find(idOf(q));
            if (it == items.end()) return Keychain::itemNotFound;
            if (result) *result = it->second.at(Keychain::Key::valueData);
            return Keychain::success;
        };
        a.add = [this](const Keychain::Query& q, std::optional<PropertyValue>*) {
            ++adds;
            // Must run before the duplicate check: an item stored here makes this very add return
            // duplicateItem, as when another process got in between the read and the add.
            if (beforeAdd) beforeAdd();
            if (forcedAddStatus) return *forcedAddStatus;
            if (items.contains(idOf(q))) return Keychain::duplicateItem;
            items[idOf(q)] = q;
            return Keychain::success;
        };
        a.remove = [this](const Keychain::Query& q) {
            ++deletes;
            if (forcedDeleteStatus) return *forcedDeleteStatus;
            return items.erase(idOf(q)) ? Keychain::success : Keychain::itemNotFound;
        };
        a.update = [](const Keychain::Query&, const Keychain::Query&) { return Keychain::success; };
        return a;
    }

    // Stores the data alone, without class or accessibility, and overwrites an item already there.
    // Enough for copy, which reads nothing but valueData.
    void put(const std::string& service, std::vector<std::uint8_t> data) {
        items[{service, CacheSealer::account}] = Keychain::Query{{Keychain::Key::valueData, PropertyValue(std::move(data))}};
    }
};

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Filtering by category keeps records from other parts out of the exact comparisons below.
std::vector<std::string> cacheLines(platform::CaptureLogSink& sink) {
    std::vector<std::string> out;
    for (const auto& r : sink.records())
        if (r.category == "cache") out.push_back(r.message);
    return out;
}

}  // namespace

TEST(CacheSealer, FirstRunCreatesTheKeyItemWithItsAttributesAndALaterRunReadsTheSameKey) {
    MemoryKeychain keychain;
    platform::testkit::ScopedLogCapture log;
    auto first = CacheSealer::make(keychain.api(), "com.marlow.Marlow");
    ASSERT_TRUE(first);
    ASSERT_EQ(keychain.items.size(), 1u);
    const auto& item = keychain.items.begin()->second;
    EXPECT_EQ(item.at(Keychain::Key::itemClass), PropertyValue(Keychain::Value::classGenericPassword));
    EXPECT_EQ(item.at(Keychain::Key::service), PropertyValue("com.marlow.Marlow"));
    EXPECT_EQ(item.at(Keychain::Key::account), PropertyValue("completionCacheKey"));
    EXPECT_EQ(item.at(Keychain::Key::useDataProtectionKeychain), PropertyValue(true));
    EXPECT_EQ(item.at(Keychain::Key::accessible), PropertyValue(Keychain::Value::accessibleWhenUnlockedThisDeviceOnly));
    ASSERT_TRUE(item.at(Keychain::Key::valueData).dataValue());
    EXPECT_EQ(item.at(Keychain::Key::valueData).dataValue()->size(), 32u);

    auto second = CacheSealer::make(keychain.api(), "com.marlow.Marlow");
    ASSERT_TRUE(second);
    // Still one add after two calls of make: the second found the stored key and did not write a
    // new one.
    EXPECT_EQ(keychain.adds, 1);
    auto block = first->seal(bytes("hello"));
    ASSERT_TRUE(block);
    EXPECT_EQ(second->open(*block), bytes("hello"));
    EXPECT_TRUE(cacheLines(log.sink()).empty());
}

// The first copy finds nothing, the add meets the winner's item and reports a duplicate, and the
// second copy fetches it, hence 2 copies. A block sealed directly under the winner's 32 bytes
// opens only if that key was adopted instead of the one the sealer had tried to add.
TEST(CacheSealer, ALostCreateRaceReReadsTheWinnersKey) {
    MemoryKeychain keychain;
    const std::vector<std::uint8_t> winner(32, 0x5A);
    keychain.beforeAdd = [&] { keychain.put("svc", winner); };
    auto sealer = CacheSealer::make(keychain.api(), "svc");
    ASSERT_TRUE(sealer);
    EXPECT_EQ(keychain.copies, 2);
    CacheSealer::Key expected{};
    std::fill(expected.begin(), expected.end(), 0x5A);
    auto block = CacheSealer(expected).seal(bytes("x"));
    ASSERT_TRUE(block);
    EXPECT_EQ(sealer->open(*block), bytes("x"));
}

// The 16-byte item is not accepted as a key, and the add then fails because the item exists:
// -25299 is the keychain's duplicate-item status. The item is neither overwritten nor deleted, and
// the caller gets no sealer.
TEST(CacheSealer, AnItemOfTheWrongLengthTurnsTheCacheOffAndStaysUntouched) {
    MemoryKeychain keychain;
    keychain.put("svc", std::vector<std::uint8_t>(16, 7));
    platform::testkit::ScopedLogCapture log;
    EXPECT_FALSE(CacheSealer::make(keychain.api(), "svc"));
    EXPECT_EQ(keychain.items.begin()->second.at(Keychain::Key::valueData).dataValue()->size(), 16u);
    EXPECT_EQ(keychain.deletes, 0);
    EXPECT_EQ(cacheLines(log.sink()), (std::vector<std::string>{
                                          "keychain cache-key create failed (OSStatus -25299)",
                                          "disk suggestion cache disabled — no Keychain key available"}));
}

TEST(CacheSealer, AFailedAddLogsItsStatusAndGivesNoSealer) {
    MemoryKeychain keychain;
    keychain.forcedAddStatus = -25308;  // interaction not allowed (locked)
    platform::testkit::ScopedLogCapture log;
    EXPECT_FALSE(CacheSealer::make(keychain.api(), "svc"));
    EXPECT_EQ(cacheLines(log.sink()), (std::vector<std::string>{
                                          "keychain cache-key create failed (OSStatus -25308)",
                                          "disk suggestion cache disabled — no Keychain key available"}));
    // Both lines are errors: the status that caused the failure, then what it means for the cache.
    for (const auto& r : log.sink().records()) EXPECT_EQ(r.level, platform::Log::Level::error);
}

TEST(CacheSealer, DeleteCountsAMissingItemAsSuccessAndLogsOtherFailures) {
    MemoryKeychain keychain;
    platform::testkit::ScopedLogCapture log;
    ASSERT_TRUE(CacheSealer::make(keychain.api(), "svc"));
    CacheSealer::deleteKey(keychain.api(), "svc");
    EXPECT_TRUE(keychain.items.empty());
    CacheSealer::deleteKey(keychain.api(), "svc");  // nothing left: still quiet
    EXPECT_TRUE(cacheLines(log.sink()).empty());
    // The item is already gone, but the forced status is returned before the erase, so deleteKey
    // sees a failure other than a missing item and logs it.
    keychain.forcedDeleteStatus = -25293;
    CacheSealer::deleteKey(keychain.api(), "svc");
    EXPECT_EQ(cacheLines(log.sink()),
              (std::vector<std::string>{"keychain cache-key delete failed (OSStatus -25293)"}));
}

TEST(CacheSealer, SealedBlocksOpenOnlyUntouchedAndUnderTheirOwnKey) {
    MemoryKeychain keychain;
    auto sealer = CacheSealer::make(keychain.api(), "svc");
    ASSERT_TRUE(sealer);
    platform::testkit::ScopedLogCapture log;
    const auto plain = bytes(R"({"ghost":"later"})");
    auto a = sealer->seal(plain);
    auto b = sealer->seal(plain);
    ASSERT_TRUE(a && b);
    // Sealing adds 28 bytes to the text, here 17 + 28 = 45.
    EXPECT_EQ(a->size(), plain.size() + 28);
    // Equal texts give different blocks, so blocks cannot be compared to find equal entries.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(sealer->open(*a), plain);

    auto flipped = *a;
    // Flips a single bit in the middle, byte 22 of 45; one changed bit is enough for open to
    // refuse the block.
    flipped[flipped.size() / 2] ^= 0x40;
    EXPECT_FALSE(sealer->open(flipped));
    // 27 bytes is one less than the overhead alone, so the length must be handled before anything
    // is read from the block.
    EXPECT_FALSE(sealer->open(std::span(*a).first(27)));

    // After the key is deleted a new one is made, and old blocks stay shut.
    CacheSealer::deleteKey(keychain.api(), "svc");
    auto next = CacheSealer::make(keychain.api(), "svc");
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->open(*a));
    // Refused blocks are an ordinary result, such as after a key change, and leave no line in the
    // log.
    EXPECT_TRUE(cacheLines(log.sink()).empty());
}

TEST(CacheSealer, ASealFailureIsLoggedWithoutBytes) {
    CacheSealer sealer(CacheSealer::Key{});
    platform::testkit::ScopedLogCapture log;
    // Reports failure without filling the buffer, which makes seal give up: it returns nothing and
    // logs one line.
    const platform::Crypto::RandomSource failing = [](std::span<std::uint8_t>) { return false; };
    EXPECT_FALSE(sealer.seal(bytes("secret text"), failing));
    auto lines = cacheLines(log.sink());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("cache seal failed: ")) << lines[0];
    EXPECT_EQ(lines[0].find("secret"), std::string::npos);
}

}  // namespace cache_sealer_tests
