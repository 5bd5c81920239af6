// Unpacking update archives: nothing lands outside the folder it is unpacked into.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <limits.h>
#include <locale.h>

#include <algorithm>

#include "platform/foundation/Files.hpp"
#include "platform/linux/Archive.hpp"
#include "tests/support/HostileArchives.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/UpdateBundles.hpp"

namespace archivetests {
namespace fs = std::filesystem;
using testsupport::ZipEntry;
using K = ZipEntry::Kind;
using Limits = platform::Archive::Limits;

// How long a name may be below `folder` before the whole path reaches PATH_MAX.
std::size_t roomBelow(const fs::path& folder) { return PATH_MAX - 1 - fs::canonical(folder).string().size() - 1; }

// Yields count + 1 entries, since the folder comes first: manyFiles(19, ...) makes exactly 20
// items.
std::vector<ZipEntry> manyFiles(int count, const std::string& content) {
    std::vector<ZipEntry> entries{{"X.app/", K::folder, "", 0755}};
    for (int i = 0; i < count; ++i) entries.push_back({"X.app/f" + std::to_string(i), K::file, content});
    return entries;
}

// Repeats whole steps only, so the result may be shorter than length but not longer: "b/../" with
// 3000 gives 600 steps. An empty step would loop forever.
std::string chainOf(const std::string& step, std::size_t length) {
    std::string text;
    while (text.size() + step.size() <= length) text += step;
    return text;
}

// Runs `work` with the process in the "C" locale, as a launch with LC_ALL=C leaves it.
template <class Work>
auto inTheCLocale(Work&& work) {
    // The string is copied because the pointer setlocale returns may be overwritten by the next
    // call to it.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    // The result is held until the old locale is back, so work has to return a value.
    auto result = work();
    std::setlocale(LC_ALL, previous.c_str());
    return result;
}
}  // namespace archivetests

namespace archive_tests {
using namespace archivetests;

TEST(Archive, UnpacksFilesFoldersLinksAndPermissionBits) {
    testsupport::TempDir dir;
    // The modes differ on purpose: 04755 carries a set-uid bit that must be dropped to leave 0755,
    // and 0600 must not be widened to a default.
    testsupport::writeZip(dir / "a.zip", {{"X.app/", K::folder, "", 0755},
                                          {"X.app/run", K::file, "#!/bin/sh\n", 04755},
                                          {"X.app/data", K::file, "d", 0600},
                                          {"X.app/current", K::link, "data", 0777}});
    fs::create_directories(dir / "out");
    auto unpacked = platform::Archive::unpackZip(dir / "a.zip", dir / "out");
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(platform::Files::read(dir / "out/X.app/data").value(), "d");
    // Permission bits only: no set-id bit survives.
    EXPECT_EQ(platform::Files::permissions(dir / "out/X.app/run"), mode_t(0755));
    EXPECT_EQ(platform::Files::permissions(dir / "out/X.app/data"), mode_t(0600));
    EXPECT_EQ(fs::read_symlink(dir / "out/X.app/current"), "data");
}

TEST(Archive, HostileEntriesAreRefusedWithNothingWrittenOutside) {
    // This outer list supplies just the case names. The entries really used are built again below,
    // once the test knows the outside folder that absolute names and targets should point to.
    for (const auto& c : testsupport::hostileArchives(fs::path("/nonexistent"))) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        // The unpack folder is the only item of a sealed parent; absolute names and targets point
        // into a folder of their own.
        const fs::path parent = dir / "parent";
        const fs::path into = parent / "unpack";
        const fs::path outside = dir / "outside";
        fs::create_directories(into);
        fs::create_directories(outside);
        auto entries = testsupport::hostileArchives(outside);
        // Cases are matched by name, so a name has to be unique in the list and must not depend on
        // the folder passed in.
        auto own = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == c.name; });
        ASSERT_NE(own, entries.end());
        testsupport::writeZip(dir / "a.zip", own->entries);

        auto unpacked = platform::Archive::unpackZip(dir / "a.zip", into);
        // Some entries are read from a zip as a plain folder, which is harmless; symlink_status
        // makes sure it is a real folder and not a link to one.
        if (own->zipReadsAsFolder) {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(into / own->entries.front().name)));
        } else {
            EXPECT_FALSE(unpacked);
            for (const auto& item : testsupport::itemsBelow(into)) EXPECT_EQ(item.find("ESCAPED"), std::string::npos) << item;
        }
        // Whether or not the unpack succeeded, the parent must still hold nothing but the unpack
        // folder. An entry that climbed one level with ".." would show up here as a second name.
        std::vector<std::string> inParent;
        for (const auto& item : fs::directory_iterator(parent)) inParent.push_back(item.path().filename().string());
        EXPECT_EQ(inParent, std::vector<std::string>{"unpack"});
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(testsupport::anyLinkLeaves(into));

        // The same entries in a tar archive are refused before anything is unpacked.
        testsupport::writeTarGz(dir / "a.tar.gz", own->entries);
        EXPECT_FALSE(platform::Archive::checkFilesAndFoldersOnly(dir / "a.tar.gz"));
    }
}

TEST(Archive, BundleLinksInsideTheBundleUnpack) {
    // A framework's usual links: through "Versions/Current" to the current version.
    testsupport::TempDir dir;
    // The links lean on one another: F leads to Versions/Current/F, and Current leads on to A. The
    // file r is stored after the links but under its real path, and is read back below through the
    // Resources link.
    testsupport::writeZip(dir / "a.zip", {{"X.app/Contents/Frameworks/F.framework/Versions/A/", K::folder, "", 0755},
                                          {"X.app/Contents/Frameworks/F.framework/Versions/A/F", K::file, "lib", 0755},
                                          {"X.app/Contents/Frameworks/F.framework/Versions/A/Resources/", K::folder, "", 0755},
                                          {"X.app/Contents/Frameworks/F.framework/Versions/Current", K::link, "A"},
                                          {"X.app/Contents/Frameworks/F.framework/F", K::link, "Versions/Current/F"},
                                          {"X.app/Contents/Frameworks/F.framework/Resources", K::link, "Versions/Current/Resources"},
                                          {"X.app/Contents/Frameworks/F.framework/Versions/A/Resources/r", K::file, "r"}});
    fs::create_directories(dir / "out");
    auto unpacked = platform::Archive::unpackZip(dir / "a.zip", dir / "out");
    ASSERT_TRUE(unpacked) << unpacked.error();
    const fs::path framework = dir / "out/X.app/Contents/Frameworks/F.framework";
    EXPECT_EQ(fs::read_symlink(framework / "F"), "Versions/Current/F");
    EXPECT_EQ(platform::Files::read(framework / "F").value_or(""), "lib");
    EXPECT_EQ(platform::Files::read(framework / "Resources/r").value_or(""), "r");
}

TEST(Archive, PlainTarMembersPass) {
    testsupport::TempDir dir;
    // A "./" member for the root itself is accepted, and so are names with and without the "./"
    // prefix in one archive.
    testsupport::writeTarGz(dir / "a.tar.gz", {{"./", K::folder, "", 0755},
                                               {"./model/", K::folder, "", 0755},
                                               {"./model/weights", K::file, "w"},
                                               {"config.json", K::file, "{}"}});
    EXPECT_TRUE(platform::Archive::checkFilesAndFoldersOnly(dir / "a.tar.gz"));
    // The link's target would stay inside the folder, yet the check refuses links as such and
    // reports the member by its full name.
    testsupport::writeTarGz(dir / "b.tar.gz", {{"model/", K::folder, "", 0755}, {"model/link", K::link, "weights"}});
    EXPECT_EQ(platform::Archive::checkFilesAndFoldersOnly(dir / "b.tar.gz").error(),
              (platform::Archive::MemberRefusal{platform::Archive::MemberRefusal::Kind::notFileOrFolder, "model/link"}));
}

TEST(Archive, NotAZipFails) {
    testsupport::TempDir dir;
    auto file = dir.write("a.zip", "not a zip");
    fs::create_directories(dir / "out");
    EXPECT_FALSE(platform::Archive::unpackZip(file, dir / "out"));
}

// Archives far beyond any bundle, small on disk: each is refused before it costs, the message says
// why, and the unpack folder is left as empty as it was given.
TEST(Archive, ArchivesBeyondTheLimitsAreRefusedWithNothingLeft) {
    testsupport::TempDir probe;
    // The room is measured in a temporary folder other than the one each case unpacks into.
    // "/unpack" takes 7 of the 16 characters held back, and the rest is slack.
    const std::size_t room = roomBelow(probe.path()) - 16;  // the unpack folder below is a little deeper
    struct Case {
        std::string name;
        std::vector<ZipEntry> entries;
        Limits limits;
        std::string refusal;
    };
    // One entry, but 27 items: the folders a to z are implied by the name and count along with the
    // file, which takes it past a limit of 20.
    std::vector<ZipEntry> deepChain{{"a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z/file", K::file, "x"}};
    // Sizes count together as well as singly: 40 files of 65536 bytes make 2621440, though each is
    // far below the limit of 1048576. In the last case 600 steps of "b/../" cancel out, and
    // "../.." then climbs from X.app to the unpack folder and out of it. That target has 3005
    // characters, so it is refused for where it leads and not for its length.
    const std::vector<Case> cases{
        {"one file past the byte limit", manyFiles(1, std::string(3 << 20, '\0')), {.maxBytes = 1 << 20},
         "the archive unpacks to more than 1048576 bytes"},
        {"files past the byte limit together", manyFiles(40, std::string(64 << 10, 'a')), {.maxBytes = 1 << 20},
         "the archive unpacks to more than 1048576 bytes"},
        {"more entries than the limit", manyFiles(50, "x"), {.maxItems = 20}, "the archive holds more than 20 items"},
        {"folders a single name implies count", deepChain, {.maxItems = 20}, "the archive holds more than 20 items"},
        {"deep names at real size", testsupport::deepNameEntries(room), {}, "the archive holds more than 100000 items"},
        {"a link target of 64 KiB", testsupport::longTargetEntries(64 << 10), {}, "link X.app/l has too long a target"},
        {"a long link target climbing out", {{"X.app/", K::folder, "", 0755}, {"X.app/l", K::link, chainOf("b/../", 3000) + "../.."}},
         {}, "link X.app/l points outside the folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        testsupport::writeZip(dir / "a.zip", c.entries);
        const fs::path into = dir / "unpack";
        fs::create_directories(into);
        auto unpacked = platform::Archive::unpackZip(dir / "a.zip", into, c.limits);
        ASSERT_FALSE(unpacked);
        // The exact message matters, because an archive refused for some other reason would
        // otherwise pass as a success of this limit.
        EXPECT_EQ(unpacked.error(), c.refusal);
        EXPECT_TRUE(fs::is_empty(into)) << testsupport::itemsBelow(into).size() << " items left";
    }
}

// A failure while writing, past the first entries, removes what the unpack made and nothing else.
TEST(Archive, AFailureWhileWritingRemovesWhatTheUnpackMade) {
    testsupport::TempDir dir;
    auto entries = manyFiles(3, "x");
    // A folder without write permission that holds a file makes the cleanup harder: for an
    // ordinary user, nothing can be removed from it until its mode is changed.
    entries.push_back({"X.app/sub/deeper/", K::folder, "", 0555});
    entries.push_back({"X.app/sub/deeper/f", K::file, "y", 0400});
    entries.push_back({"X.app/l", K::link, "f0"});
    entries.push_back({"theirs", K::file, "mine"});
    testsupport::writeZip(dir / "a.zip", entries);
    fs::create_directories(dir / "unpack");
    // The last entry collides with a file that was there before the unpack. It is the planned
    // failure, and the file must keep its content "kept" instead of "mine" or being removed with
    // the rest.
    dir.write("unpack/theirs", "kept");
    auto unpacked = platform::Archive::unpackZip(dir / "a.zip", dir / "unpack");
    ASSERT_FALSE(unpacked);
    EXPECT_TRUE(unpacked.error().starts_with("theirs: ")) << unpacked.error();
    EXPECT_EQ(testsupport::itemsBelow(dir / "unpack"), std::vector<std::string>{"theirs"});
    EXPECT_EQ(platform::Files::read(dir / "unpack/theirs").value_or(""), "kept");
}

TEST(Archive, ArchivesAtTheLimitsAndDeepOrLongButPlainOnesUnpack) {
    {
        testsupport::TempDir dir;
        // 1 folder and 19 files: 20 items of 19 x 1000 bytes.
        testsupport::writeZip(dir / "a.zip", manyFiles(19, std::string(1000, 'z')));
        fs::create_directories(dir / "out");
        // Both limits are met exactly, 19 x 1000 bytes and 1 + 19 items, which shows that they are
        // inclusive. One more byte or item would be too much.
        auto unpacked = platform::Archive::unpackZip(dir / "a.zip", dir / "out", {.maxBytes = 19'000, .maxItems = 20});
        ASSERT_TRUE(unpacked) << unpacked.error();
        EXPECT_EQ(platform::Files::read(dir / "out/X.app/f18").value_or(""), std::string(1000, 'z'));
    }
    {
        // One name as deep as a path may be, and links with targets of nearly PATH_MAX, through
        // one another, that stay inside.
        testsupport::TempDir dir;
        fs::create_directories(dir / "out");
        const std::size_t room = roomBelow(dir / "out");
        auto deep = testsupport::deepNameEntries(room, 1);
        const std::string deepName = deep.front().name;
        std::vector<ZipEntry> entries = deep;
        entries.push_back({"X.app/", K::folder, "", 0755});
        entries.push_back({"X.app/x/", K::folder, "", 0755});
        // With a PATH_MAX of 4096 the chain takes 4080 characters, 816 steps into x and back, and
        // "here" brings the target to 4084. The folder x must exist, since the system walks
        // through each step when the link is opened.
        entries.push_back({"X.app/long", K::link, chainOf("x/../", PATH_MAX - 16) + "here"});
        // Each of these links leads through the long one, so checking them means following the
        // long chain again and again. Their final target comes later in the archive, so links must
        // be accepted before what they point to exists.
        for (int i = 0; i < 2000; ++i) entries.push_back({"X.app/l" + std::to_string(i), K::link, "long"});
        entries.push_back({"X.app/here", K::file, "h"});
        testsupport::writeZip(dir / "a.zip", entries);
        auto unpacked = platform::Archive::unpackZip(dir / "a.zip", dir / "out");
        ASSERT_TRUE(unpacked) << unpacked.error();
        EXPECT_EQ(platform::Files::read(dir / "out" / deepName).value_or(""), "x");
        EXPECT_EQ(platform::Files::read(dir / "out/X.app/l1999").value_or(""), "h");
        EXPECT_EQ(platform::Files::permissions(dir / "out/d0"), mode_t(0755));
    }
}

// A localised resource folder unpacks even when the process runs in the "C" locale.
TEST(Archive, NamesAreReadAsUTF8WhateverTheLocale) {
    testsupport::TempDir dir;
    {
        // uselocale changes the locale of this thread alone, so the archive gets its UTF-8 names
        // without touching the process-wide setting.
        const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        ASSERT_NE(utf8, locale_t(0));
        const locale_t previous = uselocale(utf8);
        testsupport::writeZip(dir / "a.zip", {{"X.app/Contents/Resources/de.lproj/", K::folder, "", 0755},
                                              {"X.app/Contents/Resources/de.lproj/Größe.strings", K::file, "g"},
                                              {"X.app/Contents/Resources/Größe", K::link, "de.lproj/Größe.strings"}});
        // The thread's own locale has to go before the unpack, because it takes precedence over
        // the one inTheCLocale sets and would hide the case under test. It must also be out of use
        // before it is freed.
        uselocale(previous);
        freelocale(utf8);
    }
    fs::create_directories(dir / "out");
    auto unpacked = inTheCLocale([&] { return platform::Archive::unpackZip(dir / "a.zip", dir / "out"); });
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(platform::Files::read(dir / "out/X.app/Contents/Resources/de.lproj/Größe.strings").value_or(""), "g");
    // Reading through the link shows that its target was decoded like the file's name; a mismatch
    // between the two would leave it dangling.
    EXPECT_EQ(platform::Files::read(dir / "out/X.app/Contents/Resources/Größe").value_or(""), "g");

    // The model archive's check reads names the same way.
    {
        const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        const locale_t previous = uselocale(utf8);
        testsupport::writeTarGz(dir / "a.tar.gz", {{"model/", K::folder, "", 0755}, {"model/Größe.json", K::file, "{}"}});
        uselocale(previous);
        freelocale(utf8);
    }
    auto checked = inTheCLocale([&] { return platform::Archive::checkFilesAndFoldersOnly(dir / "a.tar.gz"); });
    EXPECT_TRUE(checked) << checked.error().member;
}

// The tar check reads the archive to its end: one it cannot read is refused, not passed on to a
// tool that would skip the damaged part and unpack the rest unchecked.
TEST(Archive, TarCheckRefusesAnArchiveItCannotReadToTheEnd) {
    testsupport::TempDir dir;
    // The link at the end is the bait: a reader that skipped the damaged header and went on would
    // report notFileOrFolder for it, while the test demands unreadable.
    const std::vector<ZipEntry> entries{{"model/", K::folder, "", 0755},
                                        {"model/weights", K::file, std::string(4096, 'w')},
                                        {"model/link", K::link, "/outside"}};
    // The tar is left uncompressed so that a header byte can be changed in place. In a compressed
    // one the same edit would damage the gzip layer instead.
    testsupport::writeTar(dir / "a.tar", entries);
    auto bytes = platform::Files::read(dir / "a.tar").value();
    // A tar header is one block of 512 bytes, so a longer file has more than the header about to
    // be damaged.
    ASSERT_GT(bytes.size(), 512u);
    bytes[0] = 'M';  // the first header's checksum no longer agrees
    ASSERT_TRUE(platform::Files::writeAtomically(dir / "damaged.tar", bytes));
    auto checked = platform::Archive::checkFilesAndFoldersOnly(dir / "damaged.tar");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, platform::Archive::MemberRefusal::Kind::unreadable);

    testsupport::writeTarGz(dir / "b.tar.gz", {{"model/", K::folder, "", 0755}, {"model/weights", K::file, std::string(1 << 16, 'w')}});
    auto gz = platform::Files::read(dir / "b.tar.gz").value();
    // Half of the compressed bytes leaves a stream that begins correctly and breaks off, so the
    // fault shows only when the check reads on.
    ASSERT_TRUE(platform::Files::writeAtomically(dir / "cut.tar.gz", gz.substr(0, gz.size() / 2)));
    checked = platform::Archive::checkFilesAndFoldersOnly(dir / "cut.tar.gz");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, platform::Archive::MemberRefusal::Kind::unreadable);
    EXPECT_EQ(platform::Archive::checkFilesAndFoldersOnly(dir / "missing.tar.gz").error().kind,
              platform::Archive::MemberRefusal::Kind::unreadable);
    // The uncut archive passes, so the refusal above comes from the cut and not from the entries.
    EXPECT_TRUE(platform::Archive::checkFilesAndFoldersOnly(dir / "b.tar.gz"));
}

}  // namespace archive_tests
