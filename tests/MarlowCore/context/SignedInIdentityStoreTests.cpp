/*
 * Checks the store of signed-in handles, from the scope key built out of host and bundle id to the
 * JSON kept under a single defaults key. Most tests record a handle under a scope, move a mock
 * clock or build a second store over the same defaults, and read the handle back. The helpers
 * stored and store read and write the raw bytes directly, and planted data is written before the
 * store that has to read it is built.
 */
#include <gtest/gtest.h>

#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/testing/LogCapture.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/TestEnvironment.hpp"

using marlow::context::SignedInIdentityStore;

namespace {

// A missing key and empty data both come back as "", so callers look for specific text in the
// result.
std::string stored(const platform::UserDefaults& defaults) {
    auto data = defaults.dataForKey(SignedInIdentityStore::defaultsKey);
    return data ? std::string(data->begin(), data->end()) : std::string();
}

void store(platform::UserDefaults& defaults, const std::string& json) {
    // The JSON is written as raw data and not as a string value, since stored reads it through
    // dataForKey.
    defaults.set(SignedInIdentityStore::defaultsKey, platform::PropertyValue(platform::PropertyValue::Data(json.begin(), json.end())));
}

}  // namespace

TEST(SignedInIdentityStore, Scopes) {
    using S = SignedInIdentityStore;
    EXPECT_EQ(S::scope("com.tinyspeck.slackmacgap", "WWW.Reddit.com"), "host:reddit.com");
    // An empty host counts as no host and falls back to the bundle id.
    EXPECT_EQ(S::scope("com.tinyspeck.slackmacgap", ""), "bundle:com.tinyspeck.slackmacgap");
    EXPECT_EQ(S::scope("com.Example.App", std::nullopt), "bundle:com.example.app");
    EXPECT_EQ(S::scope(std::nullopt, "www.www.x.com"), "host:www.x.com");
    EXPECT_EQ(S::scope(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(S::scope("", ""), std::nullopt);
}

TEST(SignedInIdentityStore, RecordsExpireAfterThirtyDays) {
    platform::MockClock clock;
    auto defaults = platform::UserDefaults::inMemory();
    // The lambda holds the mock clock by reference, so each advance is seen by the store at its
    // next call.
    SignedInIdentityStore identities(*defaults, [&] { return clock.now(); });
    platform::testkit::ScopedLogCapture logs;

    // Handles are stored trimmed of spaces and line breaks.
    identities.record("  ana_s \n", "host:reddit.com");
    EXPECT_EQ(identities.handle("host:reddit.com"), "ana_s");
    identities.record(" \n", "host:reddit.com");  // blank never deletes
    identities.record(std::nullopt, "host:reddit.com");
    identities.record("other", std::nullopt);
    EXPECT_EQ(identities.handle("host:reddit.com"), "ana_s");
    EXPECT_EQ(identities.handle(std::nullopt), std::nullopt);

    // Thirty days are 30 * 86,400 = 2,592,000 seconds. One second short of that the handle is
    // still returned; the next advance reaches the limit exactly and it is gone.
    clock.advance(platform::Seconds(2'591'999));
    EXPECT_EQ(identities.handle("host:reddit.com"), "ana_s");
    clock.advance(platform::Seconds(1));
    EXPECT_EQ(identities.handle("host:reddit.com"), std::nullopt);
    // The expired entry has also left the saved data, so it cannot return after a reload.
    EXPECT_EQ(stored(*defaults), "{}");
    EXPECT_EQ(identities.handle("host:reddit.com"), std::nullopt);

    // Recording again refreshes the date.
    identities.record("ana_s", "bundle:x");
    // By the last read 4,000,000 seconds have passed since the first record, well over the limit,
    // but only 2,000,000 since the second, so the handle survives only if recording the same value
    // renews its date.
    clock.advance(platform::Seconds(2'000'000));
    identities.record("ana_s", "bundle:x");
    clock.advance(platform::Seconds(2'000'000));
    EXPECT_EQ(identities.handle("bundle:x"), "ana_s");
}

TEST(SignedInIdentityStore, LogsChangesOnce) {
    // The development flag is process-wide, so its old value is kept here and put back once the
    // log lines are counted.
    const bool development = platform::Log::isDevelopmentEnvironment();
    platform::Log::setDevelopmentEnvironment(true);
    platform::testkit::ScopedLogCapture logs;
    auto defaults = platform::UserDefaults::inMemory();
    SignedInIdentityStore identities(*defaults);
    identities.record("ana", "host:x.com");
    // The same handle again is no change and must add no second line.
    identities.record("ana", "host:x.com");
    std::size_t lines = 0;
    for (const auto& r : logs.sink().records())
        if (r.category == "identity" && r.message.find("identity for host:x.com is now") != std::string::npos) ++lines;
    platform::Log::setDevelopmentEnvironment(development);
    EXPECT_EQ(lines, 1u);
}

TEST(SignedInIdentityStore, SurvivesARelaunchOverTheSameHome) {
    platform::testkit::TempDir home;
    // The blocks below open this file one after another, and each drops its store and defaults
    // before the next starts, so what is read must have come from disk.
    const auto file = home.path() / "identities.plist";
    {
        auto defaults = platform::UserDefaults::atPath(file);
        SignedInIdentityStore identities(*defaults);
        identities.record("ana_s", "host:reddit.com");
        identities.record("anas", "bundle:com.example.app");
        defaults->synchronize();
    }
    {
        auto defaults = platform::UserDefaults::atPath(file);
        SignedInIdentityStore identities(*defaults);
        EXPECT_EQ(identities.handle("host:reddit.com"), "ana_s");
        EXPECT_EQ(identities.handle("bundle:com.example.app"), "anas");
        // Clearing has to reach the file too; the third opening checks that.
        identities.clear();
        defaults->synchronize();
    }
    auto defaults = platform::UserDefaults::atPath(file);
    EXPECT_TRUE(SignedInIdentityStore(*defaults).entries().empty());
}

TEST(SignedInIdentityStore, ABrokenMemberCostsOnlyItself) {
    platform::MockClock clock;
    auto defaults = platform::UserDefaults::inMemory();
    // Turns Unix time into seconds since Apple's reference date, which lies 978307200 seconds
    // after the Unix epoch, so that the planted entries are fresh by the mock clock.
    const double now = std::chrono::duration<double>(clock.now().time_since_epoch()).count() - 978307200.0;
    // The four bad members are a numeric handle, a missing handle, a date given as text and a
    // value that is no object. They stand between two good ones, so reading must continue past
    // them to reach host:f.com.
    store(*defaults, R"({"host:a.com":{"handle":"ann","updatedAt":)" + std::to_string(now) +
                         R"(},"host:b.com":{"handle":7,"updatedAt":1},"host:c.com":{"updatedAt":1},)"
                         R"("host:d.com":{"handle":"dan","updatedAt":"yesterday"},"host:e.com":"eve","host:f.com":{"handle":"fay","updatedAt":)" +
                         std::to_string(now) + "}}");
    SignedInIdentityStore identities(*defaults, [&] { return clock.now(); });
    EXPECT_EQ(identities.entries().size(), 2u);
    EXPECT_EQ(identities.handle("host:a.com"), "ann");
    EXPECT_EQ(identities.handle("host:f.com"), "fay");
    // The next record keeps the good handles.
    identities.record("bob", "host:b.com");
    // A second store over the same defaults shows what the record above wrote: the new handle
    // together with the two that were loaded.
    SignedInIdentityStore reloaded(*defaults, [&] { return clock.now(); });
    EXPECT_EQ(reloaded.handle("host:a.com"), "ann");
    EXPECT_EQ(reloaded.handle("host:b.com"), "bob");
    EXPECT_EQ(reloaded.handle("host:f.com"), "fay");
    const std::string json = stored(*defaults);
    EXPECT_NE(json.find("\"updatedAt\""), std::string::npos);
    EXPECT_EQ(json.find("seenAt"), std::string::npos);

    // Data that is no object of entries gives an empty store, replaced by the first record.
    store(*defaults, "[1,2]");
    // Built after the array was planted, so this store meets the unusable data and must start
    // empty without failing.
    SignedInIdentityStore fresh(*defaults);
    EXPECT_TRUE(fresh.entries().empty());
    fresh.record("zed", "host:z.com");
    EXPECT_NE(stored(*defaults).find("zed"), std::string::npos);
}
