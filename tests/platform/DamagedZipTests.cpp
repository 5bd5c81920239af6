// Update archives whose entries do not agree with their headers are refused entry by entry, with
// nothing of them left; archives of many files in many folders unpack whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/foundation/Files.hpp"
#include "platform/linux/Archive.hpp"
#include "tests/support/HostileArchives.hpp"
#include "tests/support/RawZip.hpp"
#include "tests/support/TestSupport.hpp"

namespace damagedziptests {
namespace fs = std::filesystem;
using testsupport::RawZipEntry;

RawZipEntry withCRC(RawZipEntry e, std::uint32_t crc) {
    e.crc32 = crc;
    return e;
}
RawZipEntry withSize(RawZipEntry e, std::uint32_t uncompressed) {
    e.uncompressedSize = uncompressed;
    return e;
}

// A good file on either side of the damaged one: what was written before it goes again too.
std::vector<RawZipEntry> around(RawZipEntry damaged) {
    return {testsupport::folderEntry("X.app/"), testsupport::folderEntry("X.app/Contents/"),
            testsupport::storedEntry("X.app/Contents/before", std::string(5000, 'b')), std::move(damaged),
            testsupport::storedEntry("X.app/Contents/after", "a")};
}
}  // namespace damagedziptests

namespace damaged_zip_tests {
using namespace damagedziptests;

TEST(DamagedZip, EntriesThatDisagreeWithTheirHeadersAreRefusedWithNothingLeft) {
    const std::string text(3000, 't');
    const auto stored = testsupport::storedEntry("X.app/Contents/data", text);
    const auto deflated = testsupport::deflatedZeros("X.app/Contents/data", 64 << 10);
    auto storedLonger = testsupport::storedEntry("X.app/Contents/data", std::string(8192, 'l'));
    storedLonger.uncompressedSize = 1024;
    struct Case {
        const char* name;
        RawZipEntry entry;
        platform::Archive::Limits limits;
        std::string refusal;  // the start of the message
        std::string detail;   // what it says further on
    };
    const std::vector<Case> cases{
        {"a stored file with a wrong CRC-32", withCRC(stored, stored.crc32 ^ 1), {}, "entry X.app/Contents/data is damaged: ", "CRC"},
        {"a deflated file with a wrong CRC-32", withCRC(deflated, deflated.crc32 ^ 0x80000000u), {},
         "entry X.app/Contents/data is damaged: ", "CRC"},
        {"a stored file shorter than its header says", withSize(stored, 4000), {}, "entry X.app/Contents/data is damaged: ", "size"},
        {"a deflated file shorter than its header says", withSize(deflated, (64 << 10) + 1), {},
         "entry X.app/Contents/data is damaged: ", "size"},
        {"a stored file longer than its header says", storedLonger, {},
         "entry X.app/Contents/data is longer than its header says (1024 bytes)", ""},
        // 1 KiB declared over 8 MiB of stream, under a 1 MiB limit: the entry's own size stops it
        // first, long before the limit would.
        {"a deflated stream far past its header's 1 KiB", withSize(testsupport::deflatedZeros("X.app/Contents/data", 8 << 20), 1024),
         {.maxBytes = 1 << 20}, "entry X.app/Contents/data is longer than its header says (1024 bytes)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        testsupport::writeRawZip(dir / "a.zip", around(c.entry));
        const fs::path into = dir / "unpack";
        fs::create_directories(into);
        auto unpacked = platform::Archive::unpackZip(dir / "a.zip", into, c.limits);
        EXPECT_FALSE(unpacked);
        if (unpacked) continue;
        EXPECT_TRUE(unpacked.error().starts_with(c.refusal)) << unpacked.error();
        EXPECT_NE(unpacked.error().find(c.detail), std::string::npos) << unpacked.error();
        EXPECT_TRUE(fs::is_empty(into)) << testsupport::itemsBelow(into).size() << " items left";
    }

    // The same entries with headers that agree unpack, byte for byte.
    testsupport::TempDir dir;
    for (const auto& entry : {stored, deflated}) {
        testsupport::writeRawZip(dir / "a.zip", around(entry));
        const fs::path into = dir / "good";
        fs::remove_all(into);
        fs::create_directories(into);
        auto unpacked = platform::Archive::unpackZip(dir / "a.zip", into);
        ASSERT_TRUE(unpacked) << unpacked.error();
        EXPECT_EQ(platform::Files::read(into / "X.app/Contents/data").value_or(""), entry.deflated ? std::string(64 << 10, '\0') : text);
        EXPECT_EQ(platform::Files::read(into / "X.app/Contents/after").value_or(""), "a");
    }
}

// Files of folders at every depth of a way deeper than the unpack keeps descriptors for, and of
// sibling branches, in an order that keeps switching between them: each lands in its own folder.
TEST(DamagedZip, FilesInManyFoldersInAnyOrderLandWhereTheirNamesSay) {
    std::vector<RawZipEntry> entries{testsupport::folderEntry("X.app/")};
    std::vector<std::string> folders;
    std::string at = "X.app/";
    for (int depth = 0; depth < 100; ++depth) {
        at += "n" + std::to_string(depth) + "/";
        folders.push_back(at);
        if (depth % 7 == 0) folders.push_back(at + "side/deeper/");
    }
    std::vector<std::string> files;
    for (const auto& folder : folders)
        for (int k = 0; k < 4; ++k) files.push_back(folder + "f" + std::to_string(k));
    std::mt19937 shuffle(7);
    std::shuffle(files.begin(), files.end(), shuffle);
    for (const auto& file : files) entries.push_back(testsupport::storedEntry(file, file));
    testsupport::TempDir dir;
    testsupport::writeRawZip(dir / "a.zip", entries);
    fs::create_directories(dir / "out");
    auto unpacked = platform::Archive::unpackZip(dir / "a.zip", dir / "out");
    ASSERT_TRUE(unpacked) << unpacked.error();
    for (const auto& file : files) EXPECT_EQ(platform::Files::read(dir / "out" / file).value_or("missing"), file);
    EXPECT_EQ(testsupport::itemsBelow(dir / "out").size(), files.size() + 1 + 100 + 2 * 15);
}

// The archive of 20,000 empty files under 500 folders, nested and side by side, unpacks whole (its
// time is measured in bench/ArchiveBench).
TEST(DamagedZip, TwentyThousandEmptyFilesUnder500FoldersUnpack) {
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "nested" : "side by side");
        testsupport::TempDir dir;
        const auto entries = testsupport::emptyFilesInFolders(20'000, 500, nested);
        testsupport::writeRawZip(dir / "a.zip", entries);
        fs::create_directories(dir / "out");
        auto unpacked = platform::Archive::unpackZip(dir / "a.zip", dir / "out");
        ASSERT_TRUE(unpacked) << unpacked.error();
        std::size_t files = 0;
        std::size_t folders = 0;
        for (auto it = fs::recursive_directory_iterator(dir / "out"); it != fs::recursive_directory_iterator(); ++it)
            (it->is_directory() ? folders : files) += 1;
        EXPECT_EQ(files, 20'000u);
        EXPECT_EQ(folders, 501u);
        EXPECT_TRUE(fs::is_regular_file(dir / "out" / entries.back().name));
    }
}

}  // namespace damaged_zip_tests
