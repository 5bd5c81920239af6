// Which ".env" files the configuration lookup trusts: files another user could have written, links
// and special files are skipped (with a log line) in favour of the next folder's file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "MarlowCore/Env.hpp"
#include "platform/foundation/Bundle.hpp"
#include "tests/support/TestSupport.hpp"

namespace env_trust_tests {
using namespace marlow;
using platform::Bundle;
using testsupport::TempDir;

namespace fs = std::filesystem;

// Each case plants an unusable a/b/.env next to the bundle while an ordinary a/.env waits one
// folder up. The loaded table must equal the upper file's single entry, so a skipped file adds
// nothing, and the reason must be logged.
TEST(EnvTrust, FilesOthersCouldWriteLinksAndSpecialFilesAreSkipped) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& nearest, const TempDir& dir)> plant;
        const char* logged;
    };
    const Case cases[] = {
        {"group-writable",
         [](const fs::path& f, const TempDir&) {
             // The mode is set after the write, as the one given at creation would depend on the
             // process's umask. 0664 carries the group write bit but not the one for others.
             std::ofstream(f) << "FROM=attacker\n";
             ::chmod(f.c_str(), 0664);
         },
         "writable by group or others"},
        {"world-writable",
         [](const fs::path& f, const TempDir&) {
             // 0606 leaves the group no access and gives others the write bit, so this case fails
             // if only the group bit is tested.
             std::ofstream(f) << "FROM=attacker\n";
             ::chmod(f.c_str(), 0606);
         },
         "writable by group or others"},
        {"link to a trusted-looking file",
         [](const fs::path& f, const TempDir& dir) {
             // The target is an ordinary file outside the searched folders, so following the link
             // would return its entry instead of the upper file's.
             auto target = dir.write("elsewhere/env", "FROM=attacker\n");
             fs::create_symlink(target, f);
         },
         "symbolic link"},
        {"link to an endless device",
         [](const fs::path& f, const TempDir&) { fs::create_symlink("/dev/zero", f); }, "symbolic link"},
        {"FIFO that nobody writes",
         [](const fs::path& f, const TempDir&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
        {"too large",
         [](const fs::path& f, const TempDir&) {
             // The first line takes 14 bytes, so the padding brings the file to 14 bytes over the
             // limit. The stream's destructor flushes it before load runs.
             std::ofstream out(f);
             out << "FROM=attacker\n" << std::string(Env::maxDotEnvBytes, '#');
         },
         "too large"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("a/.env", "FROM=trusted\n");
        // An output file stream creates no folders, so a/b must exist before a case plants its
        // file.
        fs::create_directories(dir / "a/b");
        c.plant(dir / "a/b/.env", dir);
        Bundle bundle(dir / "a/b/Marlow.app", {});
        testsupport::ScopedLogCapture capture;

        const Env::Table table = Env::load(bundle);

        EXPECT_EQ(table, (Env::Table{{"FROM", "trusted"}})) << c.name;
        EXPECT_TRUE(capture.contains(c.logged)) << c.name;
    }
}

TEST(EnvTrust, AFileOfAnotherUserIsSkippedAndOneOfRootOrTheUserIsRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    TempDir dir;
    dir.write("a/.env", "FROM=root\n");
    auto theirs = dir.write("a/b/.env", "FROM=other user\n");
    // Giving the nearer file away leaves a/.env with the root user who runs the test, and the
    // lookup falls back to it.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    Bundle bundle(dir / "a/b/Marlow.app", {});
    testsupport::ScopedLogCapture capture;

    EXPECT_EQ(Env::load(bundle), (Env::Table{{"FROM", "root"}}));
    EXPECT_TRUE(capture.contains("owned by another user"));
}

TEST(EnvTrust, APrivateFileOfTheUserIsRead) {
    TempDir dir;
    auto file = dir.write("a/.env", "FROM=mine\n");
    ::chmod(file.c_str(), 0600);
    Bundle bundle(dir / "a/Marlow.app", {});
    EXPECT_EQ(Env::load(bundle), (Env::Table{{"FROM", "mine"}}));
}

// The grammar keeps shell habits as plain text: an "export " prefix stays in the key, a "#" after a
// value stays in the value, and a line that starts with "=" names the empty key.
TEST(EnvTrust, ShellHabitsAreTakenLiterally) {
    const Env::Table table = Env::parse("export API=1\nKEY=value # comment\n=x\n");
    EXPECT_EQ(table, (Env::Table{{"export API", "1"}, {"KEY", "value # comment"}, {"", "x"}}));
}

}  // namespace env_trust_tests
