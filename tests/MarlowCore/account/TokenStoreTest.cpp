/*
 * The tests drive two refresh token stores, one backed by the keychain and one by a file, through
 * save, read and clear, and then check which of them the environment selects. Keychain calls go
 * through a KeychainAPI of four callables, so a test can pass in a recorder with scripted statuses
 * or a Keychain::Store kept in a temporary directory. A read has three outcomes, token, absent and
 * unavailable, and a failed read must not pass for a missing session. The main bundle is
 * process-wide state, so the tests that replace it set it back to nullopt.
 */
#include <gtest/gtest.h>

#include "MarlowCore/account/FileTokenStore.hpp"
#include "MarlowCore/InstallSupport.hpp"
#include "MarlowCore/account/KeychainStore.hpp"
#include "MarlowCore/account/TokenStorage.hpp"
#include "MarlowCore/Env.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Files.hpp"
#include "tests/support/TestSupport.hpp"

namespace token_store_test {
using namespace marlow;
using namespace marlow::account;

namespace Keychain = platform::Keychain;
using platform::PropertyValue;

namespace {

// A keychain seam that records every call and answers as told.
struct RecordingKeychain {
    // One call as the store made it. Only update fills changes; the other three operations leave
    // it empty.
    struct Call {
        std::string kind;
        Keychain::Query query;
        Keychain::Query changes;
    };
    std::vector<Call> calls;
    // Status and result are set separately, so a test can pair success with no value at all or
    // with a value of the wrong type.
    Keychain::Status copyStatus = Keychain::success;
    std::optional<PropertyValue> copyResult;
    Keychain::Status addStatus = Keychain::success;
    Keychain::Status updateStatus = Keychain::success;

    // The lambdas capture this, so the recorder must outlive the store that uses the API and must
    // stay at its address. They read the status fields at call time, which lets a test change
    // addStatus after the store is built.
    KeychainAPI api() {
        KeychainAPI a;
        a.copy = [this](const Keychain::Query& q, std::optional<PropertyValue>* result) {
            calls.push_back({"copy", q, {}});
            // The result is handed over whatever copyStatus says; a null pointer is skipped.
            if (result) *result = copyResult;
            return copyStatus;
        };
        a.add = [this](const Keychain::Query& q, std::optional<PropertyValue>*) {
            calls.push_back({"add", q, {}});
            return addStatus;
        };
        a.remove = [this](const Keychain::Query& q) {
            // Deletion has no scripted status: it reports success each time.
            calls.push_back({"delete", q, {}});
            return Keychain::success;
        };
        a.update = [this](const Keychain::Query& q, const Keychain::Query& changes) {
            calls.push_back({"update", q, changes});
            return updateStatus;
        };
        return a;
    }
};

// Makes a Data value, not a string value, and the difference matters: data("tok-1") reads as a
// token while PropertyValue("a string, not data") is unavailable. The bytes are not checked, so
// invalid UTF-8 can be built too.
PropertyValue data(const std::string& s) { return PropertyValue(PropertyValue::Data(s.begin(), s.end())); }

// The attributes that identify the item. Update and delete are expected with exactly this query,
// read and add with this plus their own keys. Queries are compared whole, so an extra or a missing
// attribute fails.
const Keychain::Query kBase = {{Keychain::Key::itemClass, Keychain::Value::classGenericPassword},
                               {Keychain::Key::service, "svc"},
                               {Keychain::Key::account, "refreshToken"},
                               {Keychain::Key::useDataProtectionKeychain, true}};

}  // namespace

// Each row makes one read against a fresh recorder. itemNotFound alone means absent; the other
// failing statuses give unavailable and a log line. Success with a payload that cannot be used is
// unavailable as well, but without that line.
TEST(KeychainStore, ReadsAsTokenAbsentOrUnavailable) {
    struct Case {
        Keychain::Status status;
        std::optional<PropertyValue> result;
        TokenRead expected;
        bool logged;
    };
    // Empty data is a token of length zero, not an absent one. The bytes FF FE never occur in
    // UTF-8, so that row has a payload that cannot be decoded.
    const Case cases[] = {
        {Keychain::itemNotFound, std::nullopt, TokenRead::absent(), false},
        {Keychain::missingEntitlement, std::nullopt, TokenRead::unavailable(), true},
        {-25308, std::nullopt, TokenRead::unavailable(), true},
        {Keychain::success, data("tok-1"), TokenRead::token("tok-1"), false},
        {Keychain::success, data(""), TokenRead::token(""), false},
        {Keychain::success, std::nullopt, TokenRead::unavailable(), false},
        {Keychain::success, PropertyValue("a string, not data"), TokenRead::unavailable(), false},
        {Keychain::success, data("\xff\xfe"), TokenRead::unavailable(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        RecordingKeychain keychain;
        keychain.copyStatus = c.status;
        keychain.copyResult = c.result;
        KeychainStore store("svc", keychain.api());
        testsupport::ScopedLogCapture logs;
        EXPECT_EQ(store.read(), c.expected);
        // Checked in both directions: the line must be there in the rows marked logged and must be
        // missing in the others.
        EXPECT_EQ(logs.contains("keychain read failed (OSStatus " + std::to_string(c.status) +
                                "); treating the session as unread, not absent"),
                  c.logged);
        // Stops the test here if nothing was recorded, because calls[0] is read below. The exact
        // count also rules out a second attempt after a failure.
        ASSERT_EQ(keychain.calls.size(), 1u);
        Keychain::Query expectedQuery = kBase;
        expectedQuery[Keychain::Key::returnData] = true;
        expectedQuery[Keychain::Key::matchLimit] = Keychain::Value::matchLimitOne;
        EXPECT_EQ(keychain.calls[0].query, expectedQuery);
    }
}

// A save tries add first and turns to update only when add answers duplicateItem. Deleting first
// would lose the old token if the following add failed, so a delete during a save is an error
// here. One store and one recorder serve all the steps, with the call list emptied between them.
TEST(KeychainStore, SaveAddsOrReplacesInPlaceAndNeverDeletesFirst) {
    RecordingKeychain keychain;
    KeychainStore store("svc", keychain.api());
    store.save("tok-1");
    ASSERT_EQ(keychain.calls.size(), 1u);
    EXPECT_EQ(keychain.calls[0].kind, "add");
    Keychain::Query expected = kBase;
    expected[Keychain::Key::valueData] = data("tok-1");
    // Items of this class can be read only while the device is unlocked and do not move to another
    // device.
    expected[Keychain::Key::accessible] = Keychain::Value::accessibleWhenUnlockedThisDeviceOnly;
    EXPECT_EQ(keychain.calls[0].query, expected);

    keychain.calls.clear();
    // From here add says the item exists, so "tok-2" takes two calls: the refused add, then the
    // update.
    keychain.addStatus = Keychain::duplicateItem;
    store.save("tok-2");
    ASSERT_EQ(keychain.calls.size(), 2u);
    EXPECT_EQ(keychain.calls[1].kind, "update");
    EXPECT_EQ(keychain.calls[1].query, kBase);
    // Only the value is pinned; further attributes in the changes would not fail the test.
    EXPECT_EQ(keychain.calls[1].changes.at(Keychain::Key::valueData), data("tok-2"));
    for (const auto& call : keychain.calls) EXPECT_NE(call.kind, "delete");

    keychain.calls.clear();
    store.clear();
    ASSERT_EQ(keychain.calls.size(), 1u);
    EXPECT_EQ(keychain.calls[0].kind, "delete");
    // Clear matches on identity alone, so it removes the item whichever token it holds.
    EXPECT_EQ(keychain.calls[0].query, kBase);
}

// A save can fail at either step. The second row stops at add with ioError; the third passes add
// as a duplicate and meets ioError in update, and both must log the same line. In the first two
// rows update would succeed, so the logged failure comes from add's status.
TEST(KeychainStore, FailedSavesAreLoggedWithTheirStatusAndNeverTheToken) {
    struct Case {
        Keychain::Status add;
        Keychain::Status update;
        std::string line;
    };
    const Case cases[] = {
        {Keychain::missingEntitlement, Keychain::success,
         "keychain save refused: this build has no keychain-access-groups entitlement, so the session cannot persist"},
        {Keychain::ioError, Keychain::success, "keychain save failed (OSStatus -36)"},
        {Keychain::duplicateItem, Keychain::ioError, "keychain save failed (OSStatus -36)"},
    };
    for (const auto& c : cases) {
        RecordingKeychain keychain;
        keychain.addStatus = c.add;
        keychain.updateStatus = c.update;
        KeychainStore store("svc", keychain.api());
        testsupport::ScopedLogCapture logs;
        // Lines gated to development environments are let through too, so a token printed in one
        // of them would be caught. The flag is global and is turned off right after the save.
        platform::Log::setDevelopmentEnvironment(true);
        store.save("very-secret-token");
        platform::Log::setDevelopmentEnvironment(false);
        EXPECT_TRUE(logs.contains(c.line)) << c.line;
        // Every captured message is searched, not just the expected line.
        for (const auto& m : logs.sink().messages()) EXPECT_EQ(m.find("very-secret-token"), std::string::npos);
    }
}

// The calls now reach a working store, so the outcome is judged by what a later read returns.
// "first" is added, "second" replaces it, and the failed save of "third" must leave "second"
// readable.
TEST(KeychainStore, FailedSaveOnTheRealKeychainKeepsThePreviousToken) {
    testsupport::TempDir dir;
    // Declared after dir, so it is destroyed before the directory it writes to.
    Keychain::Store backing(dir / "keychain");
    KeychainAPI api;
    api.copy = [&](const auto& q, auto* r) { return backing.copyMatching(q, r); };
    api.add = [&](const auto& q, auto* r) { return backing.add(q, r); };
    api.remove = [&](const auto& q) { return backing.deleteItems(q); };
    bool failWrites = false;
    // failWrites is captured by reference and looked at on each call. Update is the step to break,
    // because the item already exists when "third" is saved.
    api.update = [&](const auto& q, const auto& changes) { return failWrites ? Keychain::ioError : backing.update(q, changes); };
    KeychainStore store("svc", api);

    EXPECT_EQ(store.read(), TokenRead::absent());
    store.save("first");
    EXPECT_EQ(store.read(), TokenRead::token("first"));
    store.save("second");
    EXPECT_EQ(store.read(), TokenRead::token("second"));
    failWrites = true;
    store.save("third");
    EXPECT_EQ(store.read(), TokenRead::token("second"));
    store.clear();
    EXPECT_EQ(store.read(), TokenRead::absent());
    // load() gives a false result for an absent token; the file store's test expects the same for
    // an unavailable one.
    EXPECT_FALSE(store.load());
}

// The identifier becomes part of a file name, so one with a slash, a space or a non-ASCII letter,
// an empty one and the two dot names share the fallback of a missing one. The main application
// gets the bare name; the ".dev" build gets its own file, refresh-token.com.marlow.Marlow.dev.
TEST(FileTokenStore, FileNames) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "refresh-token.no-bundle"},
        {"com.marlow.Marlow", "refresh-token"},
        {"com.marlow.Marlow.dev", "refresh-token.com.marlow.Marlow.dev"},
        {"com/marlow", "refresh-token.no-bundle"},
        {"com marlow", "refresh-token.no-bundle"},
        {"", "refresh-token.no-bundle"},
        {".", "refresh-token.no-bundle"},
        {"..", "refresh-token.no-bundle"},
        {"com.marlow.Marlöw", "refresh-token.no-bundle"},
    };
    for (const auto& [id, name] : cases) EXPECT_EQ(FileTokenStore::fileName(id), name) << id.value_or("(none)");
}

// The token must come back byte for byte: the leading space and the final newline are not trimmed,
// and a saved empty string is a token, not an absent one.
TEST(FileTokenStore, SavesAPrivateFileAndReadsItBackExactly) {
    testsupport::TempDir dir;
    FileTokenStore store(dir / "refresh-token");
    EXPECT_EQ(store.read(), TokenRead::absent());
    store.clear();  // no file: nothing happens
    store.save(" tok\n");
    EXPECT_EQ(store.read(), TokenRead::token(" tok\n"));
    // Octal 0600 lets the owner read and write and gives group and others nothing.
    EXPECT_EQ(platform::Files::permissions(dir / "refresh-token"), 0600u);
    store.save("");
    EXPECT_EQ(store.read(), TokenRead::token(""));
    EXPECT_EQ(platform::Files::listDirectory(dir.path())->size(), 1u);  // no temporary left behind
    store.clear();
    EXPECT_EQ(store.read(), TokenRead::absent());
}

// C3 opens a two-byte UTF-8 sequence and 28 is no continuation byte, so the file exists but its
// text cannot be decoded.
TEST(FileTokenStore, UnreadableFileIsUnavailableNotAbsent) {
    testsupport::TempDir dir;
    dir.write("bad-utf8", "\xc3\x28");
    // A private file, as the store writes it (anything else at the path is removed unread).
    std::filesystem::permissions(dir / "bad-utf8", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    FileTokenStore unreadable(dir / "bad-utf8");
    EXPECT_EQ(unreadable.read(), TokenRead::unavailable());
    EXPECT_FALSE(unreadable.load());
}

// The bundle override is lifted before the checks and the dev name is still expected, so the path
// has to be fixed when the store is built. The directory must exist by then although nothing was
// saved.
TEST(FileTokenStore, StandardLocationIsUnderApplicationSupport) {
    platform::Bundle::setMainForTesting(platform::Bundle("/tmp/Marlow.app", {{"CFBundleIdentifier", "com.marlow.Marlow.dev"}}));
    FileTokenStore store;
    platform::Bundle::setMainForTesting(std::nullopt);
    EXPECT_EQ(store.file().filename(), "refresh-token.com.marlow.Marlow.dev");
    EXPECT_EQ(store.file().parent_path().filename(), "Marlow");
    EXPECT_TRUE(std::filesystem::is_directory(store.file().parent_path()));
}

// kind() maps a flag to a store type, and makeDefault() takes the decision from ENV. The values
// dev, local and TEST give the file store; prod and a missing value give the keychain store, whose
// service name is the bundle identifier.
TEST(TokenStorage, ChoosesTheStoreByEnvironment) {
    platform::Bundle::setMainForTesting(platform::Bundle("/tmp/Marlow.app", {{"CFBundleIdentifier", "com.marlow.Marlow.beta"}}));
    EXPECT_EQ(TokenStorage::kind(true), TokenStorage::Kind::file);
    EXPECT_EQ(TokenStorage::kind(false), TokenStorage::Kind::keychain);
    for (const char* env : {"dev", "local", "TEST"}) {
        testsupport::ScopedEnv e("ENV", env);
        // The temporary store lives to the end of the statement, so the cast works on a live
        // object.
        EXPECT_NE(dynamic_cast<FileTokenStore*>(TokenStorage::makeDefault().get()), nullptr) << env;
    }
    for (std::optional<std::string> env : {std::optional<std::string>("prod"), std::optional<std::string>()}) {
        testsupport::ScopedEnv e("ENV", env);
        auto store = TokenStorage::makeDefault();
        auto* keychain = dynamic_cast<KeychainStore*>(store.get());
        ASSERT_NE(keychain, nullptr);
        EXPECT_EQ(keychain->service(), "com.marlow.Marlow.beta");
        EXPECT_EQ(keychain->baseQuery().at(Keychain::Key::account), PropertyValue("refreshToken"));
    }
    platform::Bundle::setMainForTesting(std::nullopt);
}

// A safe identifier is returned unchanged, the main application's included. Unsafe, empty and
// missing ones all become com.marlow.Marlow.no-bundle.
TEST(InstallSupport, ScopeIDIsTheBundleIdentifierWhenSafe) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"com.marlow.Marlow", "com.marlow.Marlow"},
        {"com.marlow.Marlow.dev", "com.marlow.Marlow.dev"},
        {"a/b", "com.marlow.Marlow.no-bundle"},
        {"..", "com.marlow.Marlow.no-bundle"},
        {"", "com.marlow.Marlow.no-bundle"},
        {std::nullopt, "com.marlow.Marlow.no-bundle"},
    };
    for (const auto& [id, expected] : cases) {
        platform::PropertyValue::Dictionary info;
        // For the nullopt row the key is left out altogether, which keeps it distinct from the row
        // where the key is present but empty.
        if (id) info["CFBundleIdentifier"] = *id;
        platform::Bundle::setMainForTesting(platform::Bundle("/tmp/X.app", info));
        EXPECT_EQ(InstallSupport::scopeID(), expected) << id.value_or("(none)");
    }
    platform::Bundle::setMainForTesting(std::nullopt);
}

}  // namespace token_store_test
