/*
 * Drives the offer to move an app running from a disk image into Applications, on real files below
 * a redirected home and with a simulated desktop. Flow supplies the dependencies and writes down
 * each callback, so a test can check which steps ran and in what order. The install call returns
 * with its alert pending; answering the alert carries the flow on to the copy, the relaunch and
 * the result callback. Results are held in an optional, which tells "not reported yet" from false.
 */
#include <gtest/gtest.h>

#include "platform/desktop/Application.hpp"
#include <sys/xattr.h>

#include "MarlowCore/lifecycle/SelfInstall.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace self_install_tests {
using namespace marlow::lifecycle;
namespace InstallSupport = marlow::InstallSupport;
namespace fs = std::filesystem;

namespace selfinstalltests {

// Asks about the item itself, not the target of a symbolic link. A negative result means the
// attribute can't be read, and an empty value would still count as present. The buffer has to hold
// the whole value; the one set below takes 4 bytes.
bool quarantined(const fs::path& path) {
    char value[64];
    return ::lgetxattr(path.c_str(), SelfInstall::quarantineAttribute, value, sizeof value) >= 0;
}

// A bundle on a "disk image" in the test's home, every item carrying the quarantine attribute.
fs::path diskImageBundle(const platform::testkit::TestEnvironment& test, const std::string& marker) {
    const auto bundle = platform::Folders::volumes() / "Marlow/Marlow.app";
    test.homeDir().write("Volumes/Marlow/Marlow.app/Contents/Info.plist", marker);
    test.homeDir().write("Volumes/Marlow/Marlow.app/Contents/MacOS/Marlow", "binary");
    // The target is relative to Contents, so the link also works inside a copy of the bundle.
    fs::create_symlink("MacOS/Marlow", bundle / "Contents/link");
    for (const auto& path : {bundle, bundle / "Contents", bundle / "Contents/Info.plist", bundle / "Contents/MacOS",
                             bundle / "Contents/MacOS/Marlow"}) {
        // 4 is the length without the terminating zero. On a file system that refuses the
        // attribute the result is an empty path, which a test can check before it goes on.
        if (::lsetxattr(path.c_str(), SelfInstall::quarantineAttribute, "0081", 4, 0) != 0) return {};
    }
    return bundle;
}

// The callbacks hold a pointer to this object, and the dependencies the address of app, so a Flow
// must stay alive and in place until the last alert is answered.
struct Flow {
    platform::Application app;
    std::vector<std::string> calls;
    // Read when the relaunch is asked for, not when deps() is called.
    bool relaunchStarts = true;

    SelfInstall::Dependencies deps(platform::testkit::TestEnvironment& test, const fs::path& bundle) {
        SelfInstall::Dependencies d;
        d.desktop = test.sharedDesktop();
        // Starts without a Dock icon, so a test can see the policy change while the offer is shown
        // and return afterwards.
        app.setActivationPolicy(platform::ActivationPolicy::accessory);
        d.application = &app;
        d.bundlePath = bundle;
        d.applications = platform::Folders::applications();
        // Goes on at once, which is why the offer is already pending when the install call
        // returns.
        d.warnIfSystemUnverified = [this](std::function<void()> next) {
            calls.push_back("warn");
            next();
        };
        d.markNeedsOnboarding = [this] { calls.push_back("onboarding"); };
        d.relaunch = [this](const fs::path& destination) {
            // The file name is enough, as the folder above it depends on the test's home.
            calls.push_back("relaunch " + destination.filename().string());
            return relaunchStarts;
        };
        d.handOverPendingURLs = [this](const fs::path&, const std::string& id) { calls.push_back("handOver " + id); };
        return d;
    }
};

}  // namespace selfinstalltests

using namespace selfinstalltests;

TEST(SelfInstall, OnlyATransientCopyIsOffered) {
    platform::testkit::TestEnvironment test;
    EXPECT_EQ(InstallSupport::transientBundleLocation("/Volumes/Marlow/Marlow.app"), InstallSupport::TransientLocation::diskImage);
    EXPECT_EQ(InstallSupport::transientBundleLocation((test.home() / "Volumes/M/Marlow.app").string()),
              InstallSupport::TransientLocation::diskImage);
    EXPECT_EQ(InstallSupport::transientBundleLocation("/private/var/AppTranslocation/X/d/Marlow.app"),
              InstallSupport::TransientLocation::translocated);
    EXPECT_EQ(InstallSupport::transientBundleLocation((test.home() / "VolumesOld/Marlow.app").string()), std::nullopt);

    Flow flow;
    std::optional<bool> result;
    // A copy already in Applications is answered within the call: the result is false, and not
    // even the system warning comes first.
    SelfInstall::installFromDiskImageIfNeeded(flow.deps(test, test.home() / "Applications/Marlow.app"),
                                              [&](bool r) { result = r; });
    EXPECT_EQ(result, false);
    EXPECT_TRUE(flow.calls.empty());
    EXPECT_TRUE(test.world().presentedAlerts().empty());
}

TEST(SelfInstall, TheOfferNamesWhereTheCopyRuns) {
    EXPECT_EQ(SelfInstall::informativeText(InstallSupport::TransientLocation::diskImage),
              "Marlow runs from the menu bar and needs a permanent home. Keep it on the disk image and it isn\u2019t "
              "installed at all: it disappears when you eject the image, and its Accessibility and Screen Recording "
              "permissions won\u2019t be remembered between launches.");
    // The rest of the text is left open here; what matters is that the reason given differs from
    // the disk image's.
    EXPECT_NE(SelfInstall::informativeText(InstallSupport::TransientLocation::translocated)
                  .find("Where it is now it isn\u2019t installed at all: macOS is running a temporary copy that disappears, and"),
              std::string::npos);
}

TEST(SelfInstall, DontMoveLeavesApplicationsUntouched) {
    platform::testkit::TestEnvironment test;
    const auto bundle = diskImageBundle(test, "new");
    ASSERT_FALSE(bundle.empty());
    Flow flow;
    std::optional<bool> result;
    SelfInstall::installFromDiskImageIfNeeded(flow.deps(test, bundle), [&](bool r) { result = r; });
    // Ends the test if there is no alert, because front() must not be called on an empty list.
    ASSERT_EQ(test.world().pendingAlerts().size(), 1u);
    const auto offer = test.world().pendingAlerts().front();
    EXPECT_EQ(offer.message, "Move Marlow to your Applications folder?");
    EXPECT_EQ(offer.buttons, (std::vector<std::string>{"Move to Applications", "Don\u2019t Move"}));
    EXPECT_EQ(offer.informativeText, SelfInstall::informativeText(InstallSupport::TransientLocation::diskImage));
    EXPECT_EQ(flow.app.activationPolicy(), platform::ActivationPolicy::regular);
    test.world().answerAlert(1);
    EXPECT_EQ(result, false);
    EXPECT_EQ(flow.app.activationPolicy(), platform::ActivationPolicy::accessory);
    // Refusing the move does not even create the folder.
    EXPECT_FALSE(fs::exists(platform::Folders::applications()));
    EXPECT_EQ(flow.calls, std::vector<std::string>{"warn"});
}

TEST(SelfInstall, MoveReplacesAnOlderCopyInOneStepAndHandsOver) {
    platform::testkit::TestEnvironment test;
    const auto bundle = diskImageBundle(test, "new");
    ASSERT_FALSE(bundle.empty());
    test.homeDir().write("Applications/Marlow.app/Contents/Info.plist", "old");
    // Exists in the old copy alone. If the new bundle were merged into the old one, this file
    // would survive.
    test.homeDir().write("Applications/Marlow.app/Contents/Stale", "old");
    Flow flow;
    std::optional<bool> result;
    auto deps = flow.deps(test, bundle);
    deps.bundleID = "com.marlow.Marlow.dev";
    SelfInstall::installFromDiskImageIfNeeded(deps, [&](bool r) { result = r; });
    test.world().answerAlert(0);
    EXPECT_EQ(result, true);
    const auto installed = platform::Folders::applications() / "Marlow.app";
    EXPECT_EQ(platform::Files::read(installed / "Contents/Info.plist").value_or(""), "new");
    EXPECT_FALSE(fs::exists(installed / "Contents/Stale"));
    EXPECT_TRUE(fs::is_symlink(installed / "Contents/link"));
    // Only the installed copy is left: no staging copy, and nothing quarantined.
    std::vector<std::string> names;
    // The listing includes hidden names, so a leftover staging copy would show up as a second
    // entry.
    for (const auto& entry : fs::directory_iterator(platform::Folders::applications())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"Marlow.app"});
    for (const auto& entry : fs::recursive_directory_iterator(installed)) EXPECT_FALSE(quarantined(entry.path())) << entry.path();
    // The recursive listing above gives what is inside the bundle but not the bundle folder, which
    // needs its own check.
    EXPECT_FALSE(quarantined(installed));
    // The attribute is gone from the copy, while the source on the disk image stays as it was.
    EXPECT_TRUE(quarantined(bundle));
    // Onboarding is marked before the relaunch, so the new process can find the mark. Pending URLs
    // are handed over once the relaunch has started, under the bundle ID set above.
    EXPECT_EQ(flow.calls, (std::vector<std::string>{"warn", "onboarding", "relaunch Marlow.app", "handOver com.marlow.Marlow.dev"}));
}

TEST(SelfInstall, ARelaunchThatDoesNotStartKeepsThisCopyRunning) {
    platform::testkit::TestEnvironment test;
    const auto bundle = diskImageBundle(test, "new");
    Flow flow;
    flow.relaunchStarts = false;
    std::optional<bool> result;
    SelfInstall::installFromDiskImageIfNeeded(flow.deps(test, bundle), [&](bool r) { result = r; });
    test.world().answerAlert(0);
    // The copy itself worked and stays in Applications. The result is about the hand-over: false
    // tells the caller to go on in this process.
    EXPECT_EQ(result, false);
    EXPECT_TRUE(fs::exists(platform::Folders::applications() / "Marlow.app"));
    EXPECT_EQ(flow.app.activationPolicy(), platform::ActivationPolicy::accessory);
}

TEST(SelfInstall, AFailedCopyAlertsAndLeavesNothingBehind) {
    platform::testkit::TestEnvironment test;
    test.log();
    const auto bundle = diskImageBundle(test, "new");
    // An Applications "folder" nothing can be copied into (permissions do not stop every user).
    const auto applications = test.homeDir().write("Applications", "a file");
    Flow flow;
    std::optional<bool> result;
    SelfInstall::installFromDiskImageIfNeeded(flow.deps(test, bundle), [&](bool r) { result = r; });
    test.world().answerAlert(0);
    // The offer has been answered, so the one alert left is the report of the failure.
    ASSERT_EQ(test.world().pendingAlerts().size(), 1u);
    const auto failure = test.world().pendingAlerts().front();
    EXPECT_EQ(failure.message, "Couldn\u2019t move Marlow");
    EXPECT_EQ(failure.informativeText, "Drag Marlow into your Applications folder manually, then reopen it.");
    EXPECT_TRUE(failure.buttons.empty());
    // The result waits until the alert is dismissed, so the caller does not carry on behind it.
    EXPECT_FALSE(result.has_value());
    test.world().answerAlert(0);
    EXPECT_EQ(result, false);
    EXPECT_EQ(platform::Files::read(applications).value_or(""), "a file");
    // Searches the home folder, since Applications is a file here and a staging copy could at most
    // lie beside it.
    for (const auto& entry : fs::directory_iterator(test.home())) {
        EXPECT_EQ(entry.path().filename().string().find(".installing-"), std::string::npos);
    }
    EXPECT_TRUE(test.log().contains("self-install failed: "));
    // After a failed copy neither onboarding, relaunch nor hand-over is reached.
    EXPECT_EQ(flow.calls, std::vector<std::string>{"warn"});
}

}  // namespace self_install_tests
