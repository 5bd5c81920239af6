#include <gtest/gtest.h>

#include "platform/foundation/Dates.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/support/TestSupport.hpp"

namespace user_defaults_test {
using namespace platform;
using testsupport::TempDir;

TEST(UserDefaults, EveryTypeSurvivesARestartOfTheProcess) {
    TempDir dir;
    auto file = dir / "com.marlow.Marlow.json";
    const auto date = Dates::fromReferenceSeconds(788000000.25);
    {
        auto d = UserDefaults::atPath(file);
        d->set("bool", true);
        d->set("int", 7);
        d->set("double", 0.5);
        d->set("string", "héllo");
        d->set("data", PropertyValue::Data{1, 2, 3});
        d->set("date", date);
        d->set("array", PropertyValue::Array{"a", 1});
        d->set("dict", PropertyValue::Dictionary{{"$weird", "key"}, {"n", 1}});
        d->set("gone", "x");
        d->removeObject("gone");
    }
    EXPECT_EQ(Files::permissions(file), mode_t(0600));
    auto d = UserDefaults::atPath(file);
    EXPECT_TRUE(d->boolForKey("bool"));
    EXPECT_EQ(d->integerForKey("int"), 7);
    EXPECT_DOUBLE_EQ(d->doubleForKey("double"), 0.5);
    EXPECT_EQ(d->stringForKey("string"), "héllo");
    EXPECT_EQ(d->dataForKey("data"), (PropertyValue::Data{1, 2, 3}));
    ASSERT_TRUE(d->dateForKey("date"));
    EXPECT_NEAR(Dates::toReferenceSeconds(*d->dateForKey("date")), 788000000.25, 1e-6);
    EXPECT_EQ(d->arrayForKey("array"), (PropertyValue::Array{"a", 1}));
    EXPECT_EQ(d->dictionaryForKey("dict"), (PropertyValue::Dictionary{{"$weird", "key"}, {"n", 1}}));
    EXPECT_FALSE(d->hasObject("gone"));
    // Strict reads refuse other types.
    EXPECT_EQ(d->stringForKey("int"), std::nullopt);
    EXPECT_EQ(d->dataForKey("string"), std::nullopt);
}

TEST(UserDefaults, CorruptFileIsSetAsideAndTheStoreStartsEmpty) {
    TempDir dir;
    auto file = dir.write("domain.json", "{not json");
    testsupport::ScopedLogCapture capture;
    auto d = UserDefaults::atPath(file);
    EXPECT_TRUE(d->persistentValues().empty());
    EXPECT_EQ(Files::read(dir / "domain.json.corrupt").value(), "{not json");
    EXPECT_TRUE(capture.contains("defaults: unreadable store"));
    d->set("k", 1);
    EXPECT_EQ(UserDefaults::atPath(file)->integerForKey("k"), 1);
    // A document that is valid JSON but not a dictionary is just as unreadable.
    auto arrayFile = dir.write("array.json", "[1,2]");
    EXPECT_TRUE(UserDefaults::atPath(arrayFile)->persistentValues().empty());
}

TEST(UserDefaults, RegisteredDefaultsAnswerUntilAValueIsStored) {
    auto d = UserDefaults::inMemory();
    d->registerDefaults({{"com.marlow.autoUpdate.enabled", true}});
    EXPECT_TRUE(d->boolForKey("com.marlow.autoUpdate.enabled"));
    EXPECT_TRUE(d->persistentValues().empty());
    d->set("com.marlow.autoUpdate.enabled", false);
    EXPECT_FALSE(d->boolForKey("com.marlow.autoUpdate.enabled"));
    d->removeObject("com.marlow.autoUpdate.enabled");
    EXPECT_TRUE(d->boolForKey("com.marlow.autoUpdate.enabled"));
}

TEST(UserDefaults, LenientScalarReads) {
    auto d = UserDefaults::inMemory();
    struct Case {
        PropertyValue value;
        bool asBool;
        std::int64_t asInt;
        double asDouble;
    };
    const Case cases[] = {
        {PropertyValue(true), true, 1, 1.0},       {PropertyValue(0), false, 0, 0.0},
        {PropertyValue(2.7), true, 2, 2.7},        {PropertyValue("YES"), true, 0, 0.0},
        {PropertyValue("12.5"), true, 12, 12.5},   {PropertyValue("no"), false, 0, 0.0},
        {PropertyValue(PropertyValue::Array{}), false, 0, 0.0},
    };
    for (const auto& c : cases) {
        d->set("k", c.value);
        EXPECT_EQ(d->boolForKey("k"), c.asBool) << PropertyJSON::encode(c.value);
        EXPECT_EQ(d->integerForKey("k"), c.asInt) << PropertyJSON::encode(c.value);
        EXPECT_DOUBLE_EQ(d->doubleForKey("k"), c.asDouble) << PropertyJSON::encode(c.value);
    }
    EXPECT_FALSE(d->boolForKey("missing"));
}

TEST(UserDefaults, StandardStoreLivesInThePreferencesFolder) {
    UserDefaults::resetStandardForTesting();
    UserDefaults::standard().set("com.marlow.test.key", "v");
    ASSERT_TRUE(UserDefaults::standard().file().has_value());
    UserDefaults::resetStandardForTesting();
    EXPECT_EQ(UserDefaults::standard().stringForKey("com.marlow.test.key"), "v");
    UserDefaults::standard().removeObject("com.marlow.test.key");
}

}  // namespace user_defaults_test
