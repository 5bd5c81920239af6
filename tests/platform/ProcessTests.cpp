// Processes of this machine: pinned handles, running copies of bundles and the bundle opener.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "tests/support/TestSupport.hpp"

namespace processtests {

// A bundle whose executable is a copy of `program`.
std::filesystem::path makeBundle(const testsupport::TempDir& dir, const std::string& name, const std::string& executable,
                                 const std::filesystem::path& program) {
    platform::PropertyValue::Dictionary info{{"CFBundleIdentifier", "com.marlow.Marlow.test"},
                                             {"CFBundleExecutable", executable}};
    dir.write(name + "/Contents/Info.plist", platform::PropertyList::toXML(platform::PropertyValue(info)));
    const auto bundle = dir / name;
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    // Only the file name is used for the copy, so an executable given as "../../../x" still lands
    // in Contents/MacOS as x, while Info.plist keeps the path that leads out of the bundle.
    std::filesystem::copy_file(program, bundle / "Contents/MacOS" / std::filesystem::path(executable).filename());
    return bundle;
}

// Polls up to 200 times, 50 ms apart, so for about 10 seconds, and then asks one last time. The
// condition runs repeatedly and has to bear that.
template <class F>
bool eventually(F condition) {
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

}  // namespace processtests

namespace process_tests {
using namespace processtests;

TEST(ProcessPinned, FollowsTheProcessItWasOpenedFor) {
    auto child = platform::Process::spawn("/bin/sleep", {"/bin/sleep", "30"});
    ASSERT_TRUE(child);
    auto pinned = platform::Process::Pinned::open(*child);
    ASSERT_TRUE(pinned);
    EXPECT_TRUE(pinned->isAlive());
    EXPECT_TRUE(pinned->signal(SIGTERM));
    // A death by signal is reported the way shells do it: SIGTERM is 15, so 143. Once the child
    // has been waited for, its number may go to another process, which is why the handle must
    // answer false from here on.
    EXPECT_EQ(platform::Process::waitForExit(*child), 128 + SIGTERM);
    EXPECT_FALSE(pinned->isAlive());
    EXPECT_FALSE(pinned->signal(SIGKILL));
    EXPECT_FALSE(platform::Process::Pinned::open(*child));
    // Zero names no single process; to kill() it means the caller's whole process group.
    EXPECT_FALSE(platform::Process::Pinned::open(0));
}

TEST(ProcessRunningApplications, CopiesOfABundleWithTheirIdentifierAndStart) {
    testsupport::TempDir dir;
    const auto bundle = makeBundle(dir, "Sleeper.app", "sleep", "/bin/sleep");
    // Two seconds of slack here and in the upper bound below allow for a start time coarser than
    // the system clock.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
    auto child = platform::Process::spawn(bundle / "Contents/MacOS/sleep", {(bundle / "Contents/MacOS/sleep").string(), "30"});
    ASSERT_TRUE(child);
    std::optional<platform::Process::RunningApplication> found;
    EXPECT_TRUE(eventually([&] {
        for (const auto& app : platform::Process::runningApplications())
            if (app.pid == *child) found = app;
        return found.has_value();
    }));
    ::kill(*child, SIGKILL);
    (void)platform::Process::waitForExit(*child);
    // Asserted only after the child is killed and waited for: a failed ASSERT leaves the test at
    // once, and the sleep would run on for up to 30 seconds.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bundleIdentifier, "com.marlow.Marlow.test");
    EXPECT_EQ(found->bundleURL, std::filesystem::canonical(bundle));
    ASSERT_TRUE(found->launchDate);
    EXPECT_GT(*found->launchDate, before);
    EXPECT_LT(*found->launchDate, std::chrono::system_clock::now() + std::chrono::seconds(2));
}

TEST(ProcessOpenBundle, StartsTheBundleExecutableWithItsArgumentsAndVariables) {
    testsupport::TempDir dir;
    const auto bundle = makeBundle(dir, "Shell.app", "sh", "/bin/sh");
    const auto out = dir / "out.txt";
    // With sh -c, the argument after the script becomes $0 and the next one $1, so "sh" is the
    // name and "one two" has to arrive as a single argument.
    const std::string script = "echo \"$MARLOW_ALLOW_MULTIPLE_INSTANCES:$1\" > '" + out.string() + "'";
    EXPECT_EQ(platform::Process::launch("/usr/bin/open", {"--env", "MARLOW_ALLOW_MULTIPLE_INSTANCES=1", "-n",
                                                          bundle.string(), "--args", "-c", script, "sh", "one two"}),
              0);
    // Polled, because the opener's exit code does not tell whether the script has written its line
    // yet.
    EXPECT_TRUE(eventually([&] { return platform::Files::read(out).value_or("") == "1:one two\n"; }));

    // Unusable lines and bundles start nothing.
    const auto escaping = makeBundle(dir, "Escape.app", "../../../x", "/bin/sh");
    // In turn: no arguments, a relative path, a second argument without --args, a variable without
    // an equals sign, a missing bundle, and an executable path that leaves its bundle.
    for (const auto& line : std::vector<std::vector<std::string>>{
             {}, {"relative.app"}, {bundle.string(), "extra"}, {"--env", "NOEQUALS", bundle.string()},
             {(dir / "Missing.app").string()}, {escaping.string()}}) {
        EXPECT_EQ(platform::Process::openBundle(line), 1);
    }
    // A launcher that cannot be started gives no exit code at all, unlike the 1 for a line that is
    // refused.
    EXPECT_FALSE(platform::Process::launch(dir / "no-such-launcher", {"x"}).has_value());
}

}  // namespace process_tests
