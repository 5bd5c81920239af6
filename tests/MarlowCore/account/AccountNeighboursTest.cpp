/*
 * Feeds fixed inputs to a handful of small account and context helpers and compares the exact
 * results. The URL scheme tests build property lists in memory, hand them to a bundle, and check
 * which scheme is picked and when the default "marlow" takes over. The others cover transcript
 * rendering, name and handle clean-up, the process-wide signed-in email, and what a cleared
 * identity store leaves in its defaults.
 */
#include <gtest/gtest.h>

#include "MarlowCore/account/AppURLScheme.hpp"
#include "MarlowCore/context/ChatTranscript.hpp"
#include "MarlowCore/context/MailContextProvider.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/context/UserResolver.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace account_neighbours_test {
using namespace marlow;
using namespace marlow::account;
using namespace marlow::context;

using platform::PropertyValue;

TEST(AppURLScheme, FirstMarlowSchemeTheBundleDeclares) {
    // Each inner list becomes the scheme list of one URL type, so both the order of types and the
    // order inside a type can be varied.
    auto types = [](std::vector<std::vector<std::string>> lists) {
        PropertyValue::Array array;
        for (const auto& list : lists) {
            PropertyValue::Array schemes(list.begin(), list.end());
            array.push_back(PropertyValue::Dictionary{{"CFBundleURLSchemes", schemes}});
        }
        return PropertyValue::Dictionary{{"CFBundleURLTypes", array}};
    };
    // "marlowx" is passed over although it begins with "marlow", and "marlow-dev" wins over the
    // plain "marlow" that follows it in the same list.
    EXPECT_EQ(AppURLScheme::scheme(platform::Bundle("/x", types({{"other", "marlowx"}, {"marlow-dev", "marlow"}}))), "marlow-dev");
    EXPECT_EQ(AppURLScheme::scheme(platform::Bundle("/x", types({{"marlow"}}))), "marlow");
    EXPECT_EQ(AppURLScheme::scheme(platform::Bundle("/x", types({{"other"}}))), "marlow");
    EXPECT_EQ(AppURLScheme::scheme(platform::Bundle("/x", {})), "marlow");
}

// Declarations of the wrong shape: a scheme list with anything but text in it is skipped whole,
// and URL types that are not all dictionaries declare nothing.
TEST(AppURLScheme, DeclarationsOfTheWrongShapeAreNotRead) {
    using Array = PropertyValue::Array;
    using Dictionary = PropertyValue::Dictionary;
    auto text = [](const char* s) { return PropertyValue(std::string(s)); };
    auto type = [](PropertyValue schemes) { return PropertyValue(Dictionary{{"CFBundleURLSchemes", std::move(schemes)}}); };
    struct Case {
        const char* name;
        PropertyValue types;
        std::string scheme;
    };
    // The two levels fail differently: a bad scheme list costs its own type, so "marlow-d" in the
    // next type is still found, whereas one URL type that is no dictionary discards them all, so
    // "marlow-f" is not.
    const Case cases[] = {
        {"a number before the scheme", Array{type(Array{PropertyValue(1LL), text("marlow-c")})}, "marlow"},
        {"a number after the scheme", Array{type(Array{text("marlow-c"), PropertyValue(true)})}, "marlow"},
        {"a bad list, then a good one", Array{type(Array{PropertyValue(1LL), text("marlow-c")}), type(Array{text("marlow-d")})},
         "marlow-d"},
        {"schemes as one text", Array{type(text("marlow-c"))}, "marlow"},
        {"schemes as a dictionary", Array{type(Dictionary{{"a", text("marlow-c")}})}, "marlow"},
        {"a type without schemes, then one with", Array{PropertyValue(Dictionary{}), type(Array{text("marlow-e")})}, "marlow-e"},
        {"a type that is no dictionary", Array{text("marlow-c"), type(Array{text("marlow-f")})}, "marlow"},
        {"types as a dictionary", Dictionary{{"CFBundleURLSchemes", Array{text("marlow-c")}}}, "marlow"},
        {"types as text", text("marlow-c"), "marlow"},
        {"an empty list", Array{}, "marlow"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppURLScheme::scheme(platform::Bundle("/x", Dictionary{{"CFBundleURLTypes", c.types}})), c.scheme) << c.name;
}

TEST(AppURLScheme, CurrentIsTheMainBundlesAndBuildsItsURLs) {
    platform::testkit::TestEnvironment env;
    PropertyValue::Array schemes{PropertyValue(std::string("marlow-dev"))};
    // The scheme is looked up in the main bundle, so the test environment must install one before
    // current() is called.
    env.setMainBundle(env.home() / "Marlow.app",
                      {{"CFBundleURLTypes", PropertyValue::Array{PropertyValue::Dictionary{{"CFBundleURLSchemes", schemes}}}}});
    EXPECT_EQ(AppURLScheme::current(), "marlow-dev");
    EXPECT_EQ(AppURLScheme::url("auth"), "marlow-dev://auth");
}

TEST(ChatTranscript, RendersThePipeTranscript) {
    // No messages give an empty string, without even the header row.
    EXPECT_EQ(ChatTranscript::render({}, "Ada"), "");
    // The sender must equal the user's name in full to become [USER], so "Ada Lovelace" stays as
    // it is; a pipe inside a message is not escaped.
    EXPECT_EQ(ChatTranscript::render({{"Bob", "hi | there"}, {"Ada", "hello"}, {"Ada Lovelace", "x"}}, "Ada"),
              "SENDER|MESSAGE\nBob|hi | there\n[USER]|hello\nAda Lovelace|x");
}

TEST(UserResolver, NormalisesNamesAndHandles) {
    // Handles lose surrounding blanks and leading "@" signs and are lowercased beyond ASCII, as
    // "ÉCOLE" shows.
    UserResolver resolver("  Ada \n", "\tLovelace ", {"  @@Ada_L ", "ÉCOLE", "@"});
    EXPECT_EQ(resolver.firstName(), "Ada");
    EXPECT_EQ(resolver.lastName(), "Lovelace");
    EXPECT_EQ(resolver.handles(), (std::vector<std::string>{"ada_l", "école"}));  // a lone "@" is no handle
}

TEST(MailContextProvider, SignedInEmailIsOneProcessWideValue) {
    MailContextProvider::setSignedInEmail("ada@example.com");
    EXPECT_EQ(MailContextProvider::signedInEmail(), "ada@example.com");
    // Besides checking that the value can be emptied, this leaves no email behind for later tests
    // in the same process.
    MailContextProvider::setSignedInEmail(std::nullopt);
    EXPECT_FALSE(MailContextProvider::signedInEmail());
}

TEST(SignedInIdentityStore, ClearPersistsAnEmptyMap) {
    auto defaults = platform::UserDefaults::inMemory();
    SignedInIdentityStore store(*defaults);
    store.clear();
    EXPECT_TRUE(store.entries().empty());
    // Clearing writes a value rather than removing the key, so the stored bytes must exist before
    // they are compared.
    auto stored = defaults->dataForKey(SignedInIdentityStore::defaultsKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()), "{}");
}

}  // namespace account_neighbours_test
