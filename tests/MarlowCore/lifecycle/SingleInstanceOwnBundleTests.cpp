// The hand-over judges only the other copy: this copy's own bundle gives its team whether or not
// it is intact. URLs kept for the next copy go to a copy judged the same way.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "MarlowCore/lifecycle/SingleInstance.hpp"
#include "platform/foundation/Files.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/UpdateBundles.hpp"

namespace singleinstanceownbundletests {

namespace SI = marlow::lifecycle::SingleInstance;

TEST(SingleInstanceOwnBundle, AChangedOwnBundleKeepsItsTeamAndHandsOverToAValidIncumbent) {
    testsupport::TempDir dir;
    testsupport::TestKey key;
    testsupport::TestKey foreignKey;
    SI::System system;
    system.signature = [&](const std::filesystem::path& bundle) { return SI::signatureOf(bundle, key.trusted()); };

    const auto incumbentBundle = testsupport::makeBundle(dir / "incumbent");
    key.sign(incumbentBundle);
    const SI::Instance incumbent{10, "com.marlow.Marlow", std::nullopt, incumbentBundle};

    const auto changed = testsupport::makeBundle(dir / "changed");
    key.sign(changed);
    ASSERT_TRUE(platform::Files::writeAtomically(changed / "Contents/Resources/added.txt", "added after signing\n"));
    const auto own = SI::signatureOf(changed, key.trusted());
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->intact);
    EXPECT_EQ(own->team, key.pair.publicKey.id());
    EXPECT_TRUE(SI::mayHandOverURLs(incumbent, changed, system));

    // A bundle signed by a key this build does not trust names that key's team: not ours.
    const auto foreign = testsupport::makeBundle(dir / "foreign");
    foreignKey.sign(foreign);
    EXPECT_EQ(SI::signatureOf(foreign, key.trusted())->team, foreignKey.pair.publicKey.id());
    EXPECT_FALSE(SI::mayHandOverURLs(incumbent, foreign, system));
    // An unsigned own bundle has no team; a manifest that names no key gives none either.
    EXPECT_FALSE(SI::mayHandOverURLs(incumbent, testsupport::makeBundle(dir / "unsigned"), system));
    const auto garbled = testsupport::makeBundle(dir / "garbled");
    key.sign(garbled);
    ASSERT_TRUE(platform::Files::writeAtomically(garbled / "Contents/_CodeSignature/manifest.json", "{\"keyID\": 7}\n"));
    EXPECT_EQ(SI::signatureOf(garbled, key.trusted()), (SI::Signature{false, std::nullopt}));
    EXPECT_FALSE(SI::mayHandOverURLs(incumbent, garbled, system));

    // The incumbent is still judged: changed after signing, it gets nothing, even from an intact copy.
    const auto intact = testsupport::makeBundle(dir / "intact");
    key.sign(intact);
    EXPECT_TRUE(SI::mayHandOverURLs(incumbent, intact, system));
    ASSERT_TRUE(platform::Files::writeAtomically(incumbentBundle / "Contents/Resources/added.txt", "added after signing\n"));
    EXPECT_FALSE(SI::mayHandOverURLs(incumbent, intact, system));
}

TEST(SingleInstanceOwnBundle, KeptURLsGoOnlyToACopyThatProvesTheKeepersTeam) {
    struct Case {
        const char* name;
        std::optional<std::string> keeper;
        std::optional<SI::Signature> own;
        bool takes;
    };
    const Case cases[] = {
        {"same team, intact", "K1", SI::Signature{true, "K1"}, true},
        {"both without a team, intact", std::nullopt, SI::Signature{true, std::nullopt}, true},
        {"same team, changed", "K1", SI::Signature{false, "K1"}, false},
        {"unsigned", "K1", std::nullopt, false},
        {"unsigned, keeper without a team", std::nullopt, std::nullopt, false},
        {"another team", "K1", SI::Signature{true, "K2"}, false},
        {"no team of its own", "K1", SI::Signature{true, std::nullopt}, false},
        {"a team the keeper lacked", std::nullopt, SI::Signature{true, "K1"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(SI::mayTakeKeptURLs(c.keeper, c.own), c.takes) << c.name;
}

}  // namespace singleinstanceownbundletests
