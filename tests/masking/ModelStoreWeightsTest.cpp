#include <gtest/gtest.h>

#include "masking/ModelStore.hpp"
#include "tests/masking/MaskingTestSupport.hpp"
#include "tests/support/ModelArchive.hpp"
#include "tests/support/TestSupport.hpp"

namespace fs = std::filesystem;
namespace ModelStore = Hushmark::ModelStore;

namespace {

class ModelStoreWeights : public testing::Test {
protected:
    maskingtest::ScopedModelStore store;
    testsupport::TempDir dir;
    fs::path model = maskingtest::modelFolder();
    std::string digest = testsupport::sha256OfFile(model / "model.onnx");

    fs::path rootWith(const std::string& name, const fs::path& source) {
        const auto root = dir / name;
        testsupport::modelFolderCopy(root / "1.0", source);
        fs::create_directory_symlink("1.0", root / "current");
        return root;
    }
};

}  // namespace

// Folders nobody verified are used only when their weights are a known release's.
TEST_F(ModelStoreWeights, UnverifiedFoldersNeedAcceptedWeights) {
    const auto other = maskingtest::modelFolder("gliner-test-email-only");
    const auto strangeRoot = rootWith("strange", other);
    const auto knownRoot = rootWith("known", model);

    ModelStore::Location where;
    where.acceptedWeightsSHA256 = std::vector<std::string>{std::string(64, '0'), digest};

    // A fallback with other weights is passed over; one with accepted weights is used.
    where.fallbacks = {other, model};
    ModelStore::configure(where);
    EXPECT_EQ(ModelStore::resolvedModelDirectory(), model);

    // An install root the installer did not verify is held to the same rule.
    where.fallbacks = {};
    where.installRoot = strangeRoot;
    where.installRootVerified = false;
    ModelStore::configure(where);
    EXPECT_EQ(ModelStore::resolvedModelDirectory(), std::nullopt);
    EXPECT_FALSE(ModelStore::modelIsInstalled());
    where.installRoot = knownRoot;
    ModelStore::configure(where);
    EXPECT_EQ(ModelStore::resolvedModelDirectory(), fs::canonical(knownRoot / "1.0"));

    // Weights changed in place are noticed.
    fs::copy_file(other / "model.onnx", knownRoot / "1.0/model.onnx", fs::copy_options::overwrite_existing);
    EXPECT_EQ(ModelStore::resolvedModelDirectory(), std::nullopt);

    // The installer's own root is trusted as it stands.
    where.installRoot = strangeRoot;
    where.installRootVerified = true;
    ModelStore::configure(where);
    EXPECT_EQ(ModelStore::resolvedModelDirectory(), fs::canonical(strangeRoot / "1.0"));
}
