#include <gtest/gtest.h>

#include "MarlowCore/account/AppURLScheme.hpp"
#include "MarlowCore/context/ChatTranscript.hpp"
#include "MarlowCore/context/MailContextProvider.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/context/UserResolver.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/testing/TestEnvironment.hpp"

using namespace marlow;
using namespace marlow::account;
using namespace marlow::context;

using platform::PropertyValue;

TEST(AppURLScheme, FirstMarlowSchemeTheBundleDeclares) {
    auto types = [](std::vector<std::vector<std::string>> lists) {
        PropertyValue::Array array;
        for (const auto& list : lists) {
            PropertyValue::Array schemes(list.begin(), list.end());
            array.push_back(PropertyValue::Dictionary{{"CFBundleURLSchemes", schemes}});
        }
        return PropertyValue::Dictionary{{"CFBundleURLTypes", array}};
    };
    EXPECT_EQ(AppURLScheme::scheme(platform::Bundle("/x", types({{"other", "marlowx"}, {"marlow-dev", "marlow"}}))), "marlow-dev");
    EXPECT_EQ(AppURLScheme::scheme(platform::Bundle("/x", types({{"marlow"}}))), "marlow");
    EXPECT_EQ(AppURLScheme::scheme(platform::Bundle("/x", types({{"other"}}))), "marlow");
    EXPECT_EQ(AppURLScheme::scheme(platform::Bundle("/x", {})), "marlow");
}

TEST(AppURLScheme, CurrentIsTheMainBundlesAndBuildsItsURLs) {
    platform::testkit::TestEnvironment env;
    PropertyValue::Array schemes{PropertyValue(std::string("marlow-dev"))};
    env.setMainBundle(env.home() / "Marlow.app",
                      {{"CFBundleURLTypes", PropertyValue::Array{PropertyValue::Dictionary{{"CFBundleURLSchemes", schemes}}}}});
    EXPECT_EQ(AppURLScheme::current(), "marlow-dev");
    EXPECT_EQ(AppURLScheme::url("auth"), "marlow-dev://auth");
}

TEST(ChatTranscript, RendersThePipeTranscript) {
    EXPECT_EQ(ChatTranscript::render({}, "Ada"), "");
    EXPECT_EQ(ChatTranscript::render({{"Bob", "hi | there"}, {"Ada", "hello"}, {"Ada Lovelace", "x"}}, "Ada"),
              "SENDER|MESSAGE\nBob|hi | there\n[USER]|hello\nAda Lovelace|x");
}

TEST(UserResolver, NormalisesNamesAndHandles) {
    UserResolver resolver("  Ada \n", "\tLovelace ", {"  @@Ada_L ", "ÉCOLE", "@"});
    EXPECT_EQ(resolver.firstName(), "Ada");
    EXPECT_EQ(resolver.lastName(), "Lovelace");
    EXPECT_EQ(resolver.handles(), (std::vector<std::string>{"ada_l", "école"}));  // a lone "@" is no handle
}

TEST(MailContextProvider, SignedInEmailIsOneProcessWideValue) {
    MailContextProvider::setSignedInEmail("ada@example.com");
    EXPECT_EQ(MailContextProvider::signedInEmail(), "ada@example.com");
    MailContextProvider::setSignedInEmail(std::nullopt);
    EXPECT_FALSE(MailContextProvider::signedInEmail());
}

TEST(SignedInIdentityStore, ClearPersistsAnEmptyMap) {
    auto defaults = platform::UserDefaults::inMemory();
    SignedInIdentityStore store(*defaults);
    store.clear();
    EXPECT_TRUE(store.entries().empty());
    auto stored = defaults->dataForKey(SignedInIdentityStore::defaultsKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()), "{}");
}
