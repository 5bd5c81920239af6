/*
 * Tests a keychain store that keeps its items as files in a folder. Operations are described by
 * queries, which are maps from keys to values: item builds the identifying part, withData adds the
 * content for an add, and readData asks for one match and unwraps its bytes. Each test creates its
 * store in its own temporary folder, so no items carry over from one test to the next.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/Keychain.hpp"
#include "tests/support/TestSupport.hpp"

namespace Keychain = platform::Keychain;
using platform::PropertyValue;

namespace {

// Holds only what identifies an item, so the same query serves for reading, updating and deleting.
Keychain::Query item(const std::string& service, const std::string& account) {
    return {{Keychain::Key::itemClass, Keychain::Value::classGenericPassword},
            {Keychain::Key::service, service},
            {Keychain::Key::account, account},
            {Keychain::Key::useDataProtectionKeychain, true}};
}

// Takes the query by value, so the additions do not reach the caller's copy.
Keychain::Query withData(Keychain::Query q, const std::string& text) {
    q[Keychain::Key::valueData] = PropertyValue::Data(text.begin(), text.end());
    q[Keychain::Key::accessible] = Keychain::Value::accessibleWhenUnlockedThisDeviceOnly;
    return q;
}

std::optional<std::string> readData(const Keychain::Store& store, Keychain::Query q, Keychain::Status* status = nullptr) {
    q[Keychain::Key::returnData] = true;
    q[Keychain::Key::matchLimit] = Keychain::Value::matchLimitOne;
    std::optional<PropertyValue> result;
    // An empty return can mean a missing item, a refusal or damaged data; the optional status
    // tells them apart, so it is filled in before the early return.
    auto s = store.copyMatching(q, &result);
    if (status) *status = s;
    if (s != Keychain::success || !result || !result->dataValue()) return std::nullopt;
    return std::string(result->dataValue()->begin(), result->dataValue()->end());
}

}  // namespace

TEST(Keychain, AddReadUpdateDelete) {
    testsupport::TempDir dir;
    Keychain::Store store(dir / "keychain");
    Keychain::Status status = 0;
    EXPECT_FALSE(readData(store, item("svc", "acct"), &status));
    EXPECT_EQ(status, Keychain::itemNotFound);

    EXPECT_EQ(store.add(withData(item("svc", "acct"), "one"), nullptr), Keychain::success);
    EXPECT_EQ(store.add(withData(item("svc", "other"), "two"), nullptr), Keychain::success);
    EXPECT_EQ(store.add(withData(item("svc", "acct"), "again"), nullptr), Keychain::duplicateItem);
    // The refused duplicate must leave the first value in place.
    EXPECT_EQ(readData(store, item("svc", "acct")), "one");
    EXPECT_EQ(readData(store, item("svc", "other")), "two");
    EXPECT_EQ(readData(store, item("another-svc", "acct")), std::nullopt);

    EXPECT_EQ(store.update(item("svc", "acct"), {{Keychain::Key::valueData, PropertyValue::Data{'n', 'e', 'w'}}}),
              Keychain::success);
    EXPECT_EQ(readData(store, item("svc", "acct")), "new");
    // An update never creates the item it fails to find.
    EXPECT_EQ(store.update(item("svc", "missing"), {{Keychain::Key::valueData, PropertyValue::Data{}}}), Keychain::itemNotFound);

    EXPECT_EQ(store.deleteItems(item("svc", "acct")), Keychain::success);
    EXPECT_EQ(store.deleteItems(item("svc", "acct")), Keychain::itemNotFound);
    EXPECT_EQ(readData(store, item("svc", "other")), "two");
    // A query without an account deletes every item of the service.
    Keychain::Query byService{{Keychain::Key::itemClass, Keychain::Value::classGenericPassword}, {Keychain::Key::service, "svc"}};
    EXPECT_EQ(store.deleteItems(byService), Keychain::success);
    EXPECT_EQ(readData(store, item("svc", "other")), std::nullopt);
}

TEST(Keychain, ItemsArePrivateFilesInAPrivateFolder) {
    testsupport::TempDir dir;
    // The folder exists beforehand with wider permissions, so the 0700 expected below shows that
    // the store tightens a folder it did not create.
    platform::Files::createDirectories(dir / "keychain", 0755);
    Keychain::Store store(dir / "keychain");
    ASSERT_EQ(store.add(withData(item("svc", "acct"), "secret"), nullptr), Keychain::success);
    EXPECT_EQ(platform::Files::permissions(dir / "keychain"), 0700u);
    auto names = platform::Files::listDirectory(dir / "keychain").value();
    // One item is exactly one file, with no index or temporary file left beside it.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(platform::Files::permissions(dir / "keychain" / names[0]), 0600u);
}

TEST(Keychain, UnentitledBuildIsRefusedTheDataProtectionKeychain) {
    testsupport::TempDir dir;
    Keychain::Store store(dir / "keychain", /*entitled=*/false);
    Keychain::Status status = 0;
    // The refusal has its own status, so a caller can tell a build without the entitlement from an
    // empty keychain.
    EXPECT_EQ(store.add(withData(item("svc", "acct"), "x"), nullptr), Keychain::missingEntitlement);
    EXPECT_FALSE(readData(store, item("svc", "acct"), &status));
    EXPECT_EQ(status, Keychain::missingEntitlement);
    EXPECT_EQ(store.deleteItems(item("svc", "acct")), Keychain::missingEntitlement);
}

TEST(Keychain, DamagedItemIsAnErrorNotAMissingItem) {
    testsupport::TempDir dir;
    Keychain::Store store(dir / "keychain");
    ASSERT_EQ(store.add(withData(item("svc", "acct"), "x"), nullptr), Keychain::success);
    // The file name is the store's choice, so the test finds it by listing the folder.
    auto name = platform::Files::listDirectory(dir / "keychain").value().at(0);
    ASSERT_TRUE(platform::Files::writeAtomically(dir / "keychain" / name, "garbage", 0600));
    Keychain::Status status = 0;
    EXPECT_FALSE(readData(store, item("svc", "acct"), &status));
    // If damage were reported as itemNotFound, a caller could take the item for absent and miss
    // that its data was lost.
    EXPECT_EQ(status, Keychain::decodeError);
}
