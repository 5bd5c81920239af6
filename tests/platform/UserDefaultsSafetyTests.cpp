// Values the defaults file cannot hold are refused at set() without harm to the other keys, and
// writes leave the caller's thread and are folded together while still reaching the disk.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/support/TestSupport.hpp"

namespace user_defaults_safety_tests {
using namespace platform;
using testsupport::TempDir;

TEST(UserDefaultsSafety, UnstorableValuesAreRefusedAndEveryOtherKeySurvivesARelaunch) {
    TempDir dir;
    const auto file = dir / "domain.json";
    const double inf = std::numeric_limits<double>::infinity();
    const std::string notUTF8("\xff\xfe", 2);
    const PropertyValue refused[] = {
        PropertyValue(std::nan("")),
        PropertyValue(inf),
        PropertyValue(-inf),
        PropertyValue(notUTF8),
        PropertyValue(PropertyValue::Array{1, PropertyValue(inf)}),
        PropertyValue(PropertyValue::Dictionary{{"inner", PropertyValue(notUTF8)}}),
        PropertyValue(PropertyValue::Dictionary{{notUTF8, PropertyValue(1)}}),
    };
    {
        auto d = UserDefaults::atPath(file);
        d->set("policy", "kept");
        testsupport::ScopedLogCapture capture;
        for (const auto& value : refused) {
            EXPECT_FALSE(d->set("bad", value)) << PropertyJSON::encode(value);
            EXPECT_FALSE(d->hasObject("bad"));
        }
        EXPECT_FALSE(d->set(notUTF8, PropertyValue(1)));
        EXPECT_TRUE(capture.contains("defaults: refused a value for bad"));
        // The store keeps working.
        EXPECT_TRUE(d->set("after", 2.5));
        EXPECT_TRUE(d->set("policy", "still kept"));
    }
    EXPECT_FALSE(Files::exists(dir / "domain.json.corrupt"));
    auto d = UserDefaults::atPath(file);
    EXPECT_EQ(d->stringForKey("policy"), "still kept");
    EXPECT_DOUBLE_EQ(d->doubleForKey("after"), 2.5);
    EXPECT_FALSE(d->hasObject("bad"));
}

TEST(UserDefaultsSafety, ChangesReachTheDiskAfterSynchronizeAndBeforeAnotherStoreLoads) {
    TempDir dir;
    const auto file = dir / "domain.json";
    auto first = UserDefaults::atPath(file);
    for (int i = 0; i < 500; ++i) first->set("key" + std::to_string(i), i);

    // Another store of the same file (a relaunch, another role) sees every change.
    auto second = UserDefaults::atPath(file);
    EXPECT_EQ(second->integerForKey("key499"), 499);

    first->set("late", "value");
    first->synchronize();
    auto text = Files::read(file);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"late\":\"value\""), std::string::npos);
    EXPECT_EQ(Files::permissions(file), mode_t(0600));

    first->set("beforeSpawn", true);
    UserDefaults::synchronizeAll();
    EXPECT_NE(Files::read(file).value_or("").find("beforeSpawn"), std::string::npos);
}

TEST(UserDefaultsSafety, InMemoryStoresNeverWrite) {
    auto d = UserDefaults::inMemory();
    EXPECT_TRUE(d->set("k", 1));
    d->synchronize();
    EXPECT_FALSE(d->file());
}

}  // namespace user_defaults_safety_tests
