/*
 * Checks the pinned model release record and the install helpers for path names and file hashing.
 * The pin tests compare fixed values and whole records, while the hashing test writes files to a
 * temporary directory and compares their digests with an in-memory hash of the same bytes.
 */
#include <gtest/gtest.h>

#include "masking/InstallSupport.hpp"
#include "masking/ModelPin.hpp"
#include "platform/foundation/Crypto.hpp"
#include "tests/support/TestSupport.hpp"

using Hushmark::ModelPin;
namespace InstallSupport = Hushmark::InstallSupport;

TEST(ModelPin, KnowsOneReleaseWithItsModelShape) {
    // Adding a release breaks this count, and ASSERT then ends the test before the field checks.
    ASSERT_EQ(ModelPin::known().size(), 1u);
    const ModelPin& pin = ModelPin::current();
    EXPECT_EQ(pin, ModelPin::v2026_08_1());
    EXPECT_EQ(pin.version, "2026.08.1");
    EXPECT_EQ(pin.bytes, 143'492'231);
    EXPECT_EQ(pin.maxWidth, 12);
    EXPECT_EQ(pin.maxSequenceLength, 768);
    // A SHA-256 digest is 32 bytes, so its hex form has 64 characters.
    EXPECT_EQ(pin.archiveSHA256.size(), 64u);
    EXPECT_EQ(pin.weightsSHA256.size(), 64u);
    EXPECT_TRUE(InstallSupport::isSafePathComponent(pin.version));
}

TEST(ModelPin, PredecessorOfTheFirstOrAnUnknownReleaseIsNone) {
    EXPECT_EQ(ModelPin::predecessor("2026.08.1"), std::nullopt);
    EXPECT_EQ(ModelPin::predecessor("1999.01.1"), std::nullopt);
}

TEST(ModelPin, WithSourceURLReplacesOnlyTheAddress) {
    const ModelPin moved = ModelPin::current().withSourceURL("https://dist.example.com/m.tar.gz");
    EXPECT_EQ(moved.sourceURL, "https://dist.example.com/m.tar.gz");
    // Comparing whole records catches a change to other compared fields, not just the address.
    ModelPin expected = ModelPin::current();
    expected.sourceURL = moved.sourceURL;
    EXPECT_EQ(moved, expected);
}

TEST(InstallSupport, SafePathComponents) {
    // Three dots form an ordinary name; only "." and ".." are special to the file system.
    for (const char* ok : {"2026.08.1", "...", "a-b_c.D9", "x"}) EXPECT_TRUE(InstallSupport::isSafePathComponent(ok)) << ok;
    for (const char* bad : {"", ".", "..", "a/b", "a b", "caf\xC3\xA9", "a\\b", "../x", "a\nb"})
        EXPECT_FALSE(InstallSupport::isSafePathComponent(bad)) << bad;
}

TEST(InstallSupport, SHA256OfFiles) {
    testsupport::TempDir dir;
    EXPECT_EQ(InstallSupport::sha256(dir.write("empty", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Exactly one chunk, and one byte past it.
    for (std::size_t size : {std::size_t(1) << 20, (std::size_t(1) << 20) + 1}) {
        std::string bytes(size, '\0');
        // The pattern starts 7, 38, 69 and repeats every 256 bytes, so the byte past the chunk is
        // 7 again.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = char(i * 31 + 7);
        const auto digest = platform::Crypto::sha256(bytes);
        EXPECT_EQ(InstallSupport::sha256(dir.write("f" + std::to_string(size), bytes)), platform::Crypto::hex(digest));
    }
    // An unreadable path must yield no value, distinct from the empty file's valid digest.
    EXPECT_FALSE(InstallSupport::sha256(dir / "missing").has_value());
}
