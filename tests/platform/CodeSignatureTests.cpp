// The code-signing stand-in: an Ed25519-signed manifest of every item of a bundle.
#include <gtest/gtest.h>

#include <functional>

#include "platform/foundation/Files.hpp"
#include "platform/linux/CodeSignature.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/UpdateBundles.hpp"

namespace codesignaturetests {

namespace fs = std::filesystem;
using platform::CodeSignature::check;

// A freshly made bundle, signed with a key of its own. The order of the members matters: app is
// built from dir, so dir must be declared first, and the constructor's body signs once all three
// exist.
struct SignedBundle {
    testsupport::TempDir dir;
    testsupport::TestKey key;
    fs::path app = testsupport::makeBundle(dir.path());
    SignedBundle() { key.sign(app); }
};

}  // namespace codesignaturetests

namespace code_signature_tests {
using namespace codesignaturetests;

TEST(CodeSignature, ValidBundleNamesItsSignerAndIdentifier) {
    SignedBundle s;
    auto identity = check(s.app, s.key.trusted());
    ASSERT_TRUE(identity) << identity.error();
    EXPECT_EQ(identity->identifier, "com.marlow.Marlow");
    EXPECT_EQ(identity->keyID, s.key.pair.publicKey.id());
    EXPECT_EQ(identity->keyID.size(), 16u);
}

TEST(CodeSignature, TamperedOrForeignBundlesAreInvalid) {
    // One change made after signing, with a fragment of the message that check must give for it.
    struct Case {
        const char* name;
        std::function<void(SignedBundle&)> change;
        const char* reason;
    };
    // Mode changes and links count as well as file contents. The "other key" case signs the bundle
    // again in full, so its signature fits its items and is refused just because the key is not
    // among those passed to check.
    const std::vector<Case> cases = {
        {"unsigned", [](SignedBundle& s) { fs::remove_all(s.app / "Contents/_CodeSignature"); }, "not signed"},
        {"other key", [](SignedBundle& s) { testsupport::TestKey().sign(s.app); }, "untrusted key"},
        {"changed file", [](SignedBundle& s) { s.dir.write("Marlow.app/Contents/Resources/readme.txt", "changed\n"); }, "modified item"},
        {"changed executable",
         [](SignedBundle& s) { (void)platform::Files::writeAtomically(s.app / "Contents/MacOS/Marlow", "#!/bin/sh\nexit 1\n", 0755); },
         "modified item"},
        {"mode changed", [](SignedBundle& s) { fs::permissions(s.app / "Contents/Resources/readme.txt", fs::perms(0666)); }, "modified item"},
        {"added file", [](SignedBundle& s) { s.dir.write("Marlow.app/Contents/Resources/extra.txt", "x"); }, "unsealed item"},
        {"added file beside the signature", [](SignedBundle& s) { s.dir.write("Marlow.app/Contents/_CodeSignature/x", "x"); },
         "unsealed item"},
        {"removed file", [](SignedBundle& s) { fs::remove(s.app / "Contents/Resources/readme.txt"); }, "missing item"},
        {"link out", [](SignedBundle& s) { fs::create_symlink("../../../outside", s.app / "Contents/Resources/out"); }, "leaves the bundle"},
        {"manifest edited", [](SignedBundle& s) {
             auto text = platform::Files::read(s.app / platform::CodeSignature::manifestPath).value();
             // Six characters replace six, so the manifest keeps its length and differs in content
             // alone. The word must be present: replace throws std::out_of_range if find returns
             // npos.
             text.replace(text.find("readme"), 6, "README");
             (void)platform::Files::writeAtomically(s.app / platform::CodeSignature::manifestPath, text);
         }, "does not verify"},
    };
    for (const auto& c : cases) {
        // A new bundle for each case, so that no change carries over into the next.
        SignedBundle s;
        c.change(s);
        auto identity = check(s.app, s.key.trusted());
        ASSERT_FALSE(identity) << c.name;
        // The reason is compared too, since a bundle refused for some other cause would otherwise
        // pass the case.
        EXPECT_NE(identity.error().find(c.reason), std::string::npos) << c.name << ": " << identity.error();
    }
}

TEST(CodeSignature, LinksInsideTheBundleAreSealed) {
    testsupport::TempDir dir;
    testsupport::TestKey key;
    auto app = testsupport::makeBundle(dir.path());
    // The link has to exist before signing to be among the sealed items.
    fs::create_symlink("readme.txt", app / "Contents/Resources/current");
    key.sign(app);
    EXPECT_TRUE(check(app, key.trusted()));
    fs::remove(app / "Contents/Resources/current");
    // The new target, Contents/Info.plist, is still inside the bundle, so the refusal comes from
    // the link's changed target and not from leaving the bundle.
    fs::create_symlink("../Info.plist", app / "Contents/Resources/current");
    EXPECT_FALSE(check(app, key.trusted()));
}

TEST(CodeSignature, NoTrustedKeyMeansNothingIsValid) {
    SignedBundle s;
    // With an empty set of trusted keys even an intact, signed bundle is refused.
    EXPECT_FALSE(check(s.app, {}));
    EXPECT_FALSE(check(s.dir / "Missing.app", s.key.trusted()));
}

TEST(CodeSignature, KeysRoundTripThroughHexAndPEM) {
    testsupport::TestKey key;
    EXPECT_EQ(platform::CodeSignature::publicKeyFromHex(key.pair.publicKey.hex()), key.pair.publicKey);
    // The public key is derived from the private key's PEM text, so the pair has to belong
    // together.
    EXPECT_EQ(platform::CodeSignature::publicKeyOf(key.pair.privateKeyPEM).value(), key.pair.publicKey);
    // An Ed25519 public key is 32 bytes, or 64 hex digits; three digits are too few and do not
    // even make whole bytes.
    EXPECT_FALSE(platform::CodeSignature::publicKeyFromHex("abc"));
    EXPECT_FALSE(platform::CodeSignature::publicKeyOf("not a key"));
}

}  // namespace code_signature_tests
