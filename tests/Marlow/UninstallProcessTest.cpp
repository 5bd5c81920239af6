// A whole uninstall in a temporary home with the built app's own remover: afterwards nothing the
// app wrote is left. Waits for the remover are bounded polls.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "MarlowCore/lifecycle/Uninstaller.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace uninstall_process_test {
using namespace marlow::lifecycle;
namespace fs = std::filesystem;

namespace uninstallprocesstests {

// Polls `condition` every 100 ms for at most about `seconds`. The condition is tested before the
// clock, so it runs at least once even with 0 seconds, and the wait can overrun by one pause plus
// one run of the condition. With 90 seconds that is at most about 900 checks.
template <class F>
bool eventuallyTrue(double seconds, F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Paths of everything below `folder` that is not a directory, relative to it. Empty directories do
// not count, and a missing folder gives an empty list. The error codes keep the walk itself from
// throwing while another process is deleting the same tree.
std::vector<std::string> filesBelow(const fs::path& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec)) files.push_back(fs::relative(it->path(), folder).string());
    }
    return files;
}

}  // namespace uninstallprocesstests

using namespace uninstallprocesstests;

TEST(UninstallProcess, AFullUninstallLeavesNothingTheAppWrote) {
    platform::testkit::TestEnvironment test;
    const auto home = test.home();
    const auto bundle = platform::Folders::applications() / "Marlow.app";
    fs::create_directories(bundle.parent_path());
    // The uninstall deletes the bundle it is given, so it works on a copy; the built bundle is
    // also used by other tests.
    fs::copy(MARLOW_APP_BUNDLE_PATH, bundle, fs::copy_options::recursive);
    test.setMainBundle(bundle, {{"CFBundleIdentifier", platform::PropertyValue(std::string("com.marlow.Marlow"))}});

    // What the app writes while it is installed and used.
    Uninstaller::ApplicationRegistry::registerBundle(bundle, "com.marlow.Marlow");
    test.homeDir().write("Library/Application Support/Marlow/refresh-token", "token");
    test.homeDir().write("Library/Application Support/Marlow/models/gliner/model.onnx", "weights");
    test.homeDir().write("Library/Caches/com.marlow.Marlow/completions/entry", "cache");
    test.homeDir().write("tmp/marlow-private/marlow-relaunch-attempts.com.marlow.Marlow", "1\n");
    test.homeDir().write("Applications/.Marlow-rollback.app/Contents/Info.plist", "old");
    test.homeDir().write("Applications/.download-7-Z.zip", "zip");
    platform::UserDefaults::standard().set("com.marlow.onboarding.completed", platform::PropertyValue(true));
    platform::UserDefaults::standard().synchronize();
    // The file has to be on disk now, or its absence at the end would prove nothing.
    ASSERT_TRUE(fs::exists(platform::Folders::preferences() / "com.marlow.Marlow.json"));

    // The "app" the remover waits for: a child that is gone by the time the remover looks.
    auto app = platform::Process::spawn("/bin/sleep", {"/bin/sleep", "30"});
    ASSERT_TRUE(app);

    auto services = Uninstaller::Services::live(test.sharedRunner(), test.sharedRunner(), test.sharedDesktop());
    services.signOut = [](std::function<void()> done) { done(); };
    Uninstaller::RemoverStaging staging = Uninstaller::RemoverStaging::live();
    staging.runningBundle = bundle;
    staging.executableName = "Marlow";
    // The remover waits for the sleeping child, not for the test process, which must stay alive to
    // poll for the result.
    staging.pid = *app;
    // `staging` is captured by value, so its fields have to be set before this line.
    services.spawnBundleRemoval = [staging](const std::optional<fs::path>& b, const fs::path& prefs) {
        return Uninstaller::spawnBundleRemoval(b, prefs, staging);
    };
    int willTerminate = 0;
    platform::NotificationCenter center;
    auto token = center.addObserver(Uninstaller::willTerminateNotification, [&](const auto&) { ++willTerminate; });
    services.notifications = &center;

    // The outer optional stays empty until the callback runs, which tells "never finished" apart
    // from "finished with a failure".
    std::optional<std::expected<void, Uninstaller::Failure>> result;
    Uninstaller::run(std::nullopt, std::nullopt, services, [&](auto r) { result = r; });
    test.runner().fastForwardUntilNoTasksRemain();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(*result) << result->error().describe();
    // Exactly one: a missing notification and a repeated one both fail here.
    EXPECT_EQ(willTerminate, 1);
    EXPECT_FALSE(test.world().isProcessTrusted(false));

    // The app quits; the remover takes the bundle, the preferences file and its own staging copy.
    ::kill(*app, SIGKILL);
    (void)platform::Process::waitForExit(*app);
    // The remover is a real process, so this waits in real time and not on the mock runner. On
    // failure the folder is listed again and the message names the files left over.
    EXPECT_TRUE(eventuallyTrue(90, [&] { return filesBelow(home).empty(); })) << ::testing::PrintToString(filesBelow(home));
}

}  // namespace uninstall_process_test
