// The URLs a self-install keeps for the installed copy go through the same trust test as every
// hand-over: the keeper hands them only to a copy signed as one of ours, and the copy that claims
// the role next takes them only when its own bundle proves the keeper's team.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Marlow/AppDelegate.hpp"
#include "MarlowCore/lifecycle/SingleInstance.hpp"
#include "MarlowCore/lifecycle/URLHandOver.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/sim/World.hpp"
#include "tests/Marlow/AppDelegateHarness.hpp"

namespace kepturltrusttest {

using Signature = marlow::lifecycle::SingleInstance::Signature;
namespace HandOver = marlow::lifecycle::URLHandOver;

class KeptURLTrust : public marlow_app_testing::AppDelegateHarness {
protected:
    std::filesystem::path installed() const { return platform::Folders::applications() / "Marlow.app"; }

    // A copy on a disk image that receives a sign-in return, is moved to Applications and relaunches.
    void selfInstallWithASignInReturn() {
        env.log();  // captures from here on
        env.homeDir().write("Volumes/Marlow/Marlow.app/Contents/MacOS/Marlow", "binary");
        env.setMainBundle(platform::Folders::volumes() / "Marlow/Marlow.app",
                          {{"CFBundleIdentifier", platform::PropertyValue(std::string("com.marlow.Marlow"))}});
        markOnboarded();
        realSelfInstall = true;
        make().applicationDidFinishLaunching();
        env.runner().runUntilIdle();
        app->open({*platform::URL::parse("marlow://auth?code=kept1&state=s1")});
        ASSERT_EQ(env.world().pendingAlerts().size(), 1u);
        ASSERT_EQ(env.world().pendingAlerts().front().message, "Move Marlow to your Applications folder?");
        ASSERT_TRUE(env.world().answerAlert(0));
        env.runner().runUntilIdle();
        ASSERT_EQ(relaunches.size(), 1u);
        EXPECT_TRUE(delegate->pendingURLs().empty());
    }
    // The next copy, from the installed bundle, whose own signature reads as `signature`.
    AppDelegate& launchInstalledCopy(std::optional<Signature> signature) {
        TearDown();
        env.setMainBundle(installed(), {{"CFBundleIdentifier", platform::PropertyValue(std::string("com.marlow.Marlow"))}});
        realSelfInstall = false;
        ownSignature = std::move(signature);
        bundleSignatureReads.clear();
        return launch();
    }
    bool heardTheSignInReturn() { return env.log().contains("auth callback ignored: no live sign-in matches it"); }
    std::vector<std::string> keptFiles() {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(handOverFolder, ec))
            if (entry.path().filename().string().starts_with(HandOver::keptFileName)) names.push_back(entry.path().filename().string());
        return names;
    }
};

// An installed copy that is not signed as one of ours gets nothing: the refusal is logged and
// nothing is kept for it.
TEST_F(KeptURLTrust, TheSelfInstallKeepsNothingForAnInstalledCopyThatIsNotOneOfOurs) {
    trusted = false;
    selfInstallWithASignInReturn();
    EXPECT_TRUE(env.log().contains("not handing the URL to com.marlow.Marlow: it is not signed as one of ours"));
    EXPECT_EQ(keptFiles(), std::vector<std::string>{});
    launchInstalledCopy(ownSignature);
    EXPECT_FALSE(heardTheSignInReturn());
}

// Kept under the keeper's team, the URL waits through copies that cannot prove that team by an
// intact bundle (unsigned, changed after signing, another key's) and reaches the first that can.
TEST_F(KeptURLTrust, KeptURLsWaitThroughUntrustedCopiesForOneSignedByTheKeepersTeam) {
    selfInstallWithASignInReturn();
    EXPECT_EQ(keptFiles(), std::vector<std::string>{"pending-urls.HarnessTeam"});
    // The keeper filed them under its own bundle's team.
    EXPECT_EQ(bundleSignatureReads, std::vector<std::filesystem::path>{platform::Folders::volumes() / "Marlow/Marlow.app"});

    struct Case {
        const char* name;
        std::optional<Signature> signature;
    };
    const Case untrusted[] = {
        {"unsigned", std::nullopt},
        {"modified", Signature{false, std::string("HarnessTeam")}},
        {"another key", Signature{true, std::string("OtherTeam")}},
        {"no team", Signature{true, std::nullopt}},
    };
    for (const auto& c : untrusted) {
        SCOPED_TRACE(c.name);
        env.log().clear();
        auto& copy = launchInstalledCopy(c.signature);
        EXPECT_TRUE(copy.instanceRoleSettled());
        EXPECT_FALSE(heardTheSignInReturn());
        EXPECT_TRUE(env.log().contains("not taking the kept URLs: this copy is not signed as one of ours"));
        EXPECT_EQ(keptFiles(), std::vector<std::string>{"pending-urls.HarnessTeam"});
        EXPECT_EQ(bundleSignatureReads, std::vector<std::filesystem::path>{installed()});
    }

    env.log().clear();
    launchInstalledCopy(Signature{true, std::string("HarnessTeam")});
    EXPECT_TRUE(heardTheSignInReturn());
    EXPECT_FALSE(env.log().contains("not taking the kept URLs"));
    EXPECT_EQ(keptFiles(), std::vector<std::string>{});
}

// With nothing kept, a launch does not read its own signature.
TEST_F(KeptURLTrust, ALaunchWithNothingKeptDoesNotCheckItsOwnBundle) {
    markOnboarded();
    auto& d = launch();
    EXPECT_TRUE(d.instanceRoleSettled());
    EXPECT_TRUE(bundleSignatureReads.empty());
}

}  // namespace kepturltrusttest
