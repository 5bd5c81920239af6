// The probe launch of a staged bundle.
#include <gtest/gtest.h>

#include "MarlowCore/lifecycle/LaunchProbe.hpp"
#include "platform/foundation/Files.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/UpdateBundles.hpp"

namespace launch_probe_tests {
using namespace marlow::lifecycle;

TEST(LaunchProbe, VerdictsOfRealProcesses) {
    testsupport::TempDir dir;
    using V = LaunchProbe::Verdict;
    EXPECT_EQ(LaunchProbe::run(testsupport::makeBundle(dir / "ok"), 10.0), V(LaunchProbe::Loads{}));
    // The exit status becomes part of the verdict. The 10 seconds are an upper limit, not a delay:
    // a process that ends sooner is judged by how it ended.
    EXPECT_EQ(LaunchProbe::run(testsupport::makeBundle(dir / "three", {.script = "exit 3"}), 10.0),
              V(LaunchProbe::DoesNotLoad{"exited with status 3"}));
    // The flag is its only argument.
    EXPECT_EQ(LaunchProbe::run(testsupport::makeBundle(dir / "args", {.script = "[ \"$#\" = 1 ] && [ \"$1\" = --selftest ]"}), 10.0),
              V(LaunchProbe::Loads{}));
    // A time-out of 0 does not wait: a process still running is terminated and counts as started.
    EXPECT_EQ(LaunchProbe::run(testsupport::makeBundle(dir / "slow", {.script = "exec sleep 30"}), 0.0), V(LaunchProbe::Loads{}));
}

TEST(LaunchProbe, NoExecutableStartsNothing) {
    testsupport::TempDir dir;
    auto marker = dir / "ran";
    // Any bundle that gets started leaves this file behind. The quotes keep a path with spaces in
    // one piece for the shell.
    const std::string script = "touch '" + marker.string() + "'";
    // The executable stays intact here and just the property list goes, so this bundle could still
    // run if its path were assumed instead of looked up.
    auto noPlist = testsupport::makeBundle(dir / "a", {.script = script});
    std::filesystem::remove(noPlist / "Contents/Info.plist");
    auto notExecutable = testsupport::makeBundle(dir / "b", {.script = script});
    // 0644 takes away every execute bit while the file itself stays.
    std::filesystem::permissions(notExecutable / "Contents/MacOS/Marlow", std::filesystem::perms(0644));
    auto missing = testsupport::makeBundle(dir / "c", {.script = script});
    std::filesystem::remove(missing / "Contents/MacOS/Marlow");
    for (const auto& app : {noPlist, notExecutable, missing})
        EXPECT_EQ(LaunchProbe::run(app, 10.0), LaunchProbe::Verdict(LaunchProbe::DoesNotLoad{"no executable in Marlow.app"})) << app;
    // The verdict alone would not show that nothing ran; the absent marker does, for all three
    // bundles at once.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(LaunchProbe, FlagMustStandAlone) {
    // The flag may stand at any place among the arguments, but as a whole argument and in lower
    // case.
    EXPECT_TRUE(LaunchProbe::isProbe({"/x/Marlow", "a", "--selftest"}));
    EXPECT_FALSE(LaunchProbe::isProbe({"/x/Marlow", "--selftest=1", "--SELFTEST"}));
}

}  // namespace launch_probe_tests
