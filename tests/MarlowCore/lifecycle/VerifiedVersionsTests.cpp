#include <gtest/gtest.h>

#include "platform/desktop/Application.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "MarlowCore/lifecycle/AppUpdater.hpp"
#include "MarlowCore/lifecycle/VerifiedVersions.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace verified_versions_tests {
using namespace marlow::lifecycle;
using Version = platform::Desktop::SystemVersion;

namespace verifiedversionstests {

// Runs the mock runner until `done` holds, giving real HTTP replies time to arrive.
template <class F>
bool pumpUntil(platform::MockTimeTaskRunner& runner, F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        runner.runUntilIdle();
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace verifiedversionstests

using namespace verifiedversionstests;

TEST(VerifiedVersions, ParseSkipsWhatIsNotAnInteger) {
    EXPECT_EQ(VerifiedSystems::parse(" 15,x,26 ,, +27"), (VerifiedSystems{{15, 26, 27}}));
    EXPECT_EQ(VerifiedSystems::parse("\t-3,15,15"), (VerifiedSystems{{-3, 15, 15}}));
    EXPECT_EQ(VerifiedSystems::parse("x, ,99999999999999999999,+-1,1.5"), std::nullopt);
    EXPECT_EQ(SystemSupport::resolve(VerifiedSystems{{}}, "15,26"), (VerifiedSystems{{15, 26}}));
    EXPECT_EQ(SystemSupport::resolve(VerifiedSystems{{14}}, "15"), (VerifiedSystems{{14}}));
    EXPECT_EQ(SystemSupport::resolve(std::nullopt, "none"), std::nullopt);
}

TEST(VerifiedVersions, Texts) {
    EXPECT_EQ(SystemSupport::label(15), "macOS 15 (Sequoia)");
    EXPECT_EQ(SystemSupport::label(27), "macOS 27");
    EXPECT_EQ(SystemSupport::versionString({27, 0, 0}), "27.0");
    EXPECT_EQ(SystemSupport::versionString({27, 0, 2}), "27.0.2");
    for (auto [text, phrase] : std::vector<std::pair<std::string, std::string>>{
             {"15.0", "macOS 15 or later"}, {"14.2.0", "macOS 14.2 or later"}, {"26.0.1", "macOS 26.0.1 or later"},
             {"0", "macOS 0 or later"}, {"0.0", "macOS 0 or later"}, {"15..0", "macOS 15 or later"}}) {
        EXPECT_EQ(SystemSupport::floorRequirement(text), phrase) << text;
    }
    EXPECT_EQ(SystemSupport::unverifiedMessage({{26, 15}}, {27, 0, 0}),
              "Marlow hasn\u2019t been tested on macOS 27.0 yet \u2014 it\u2019s verified on macOS 15 (Sequoia) and macOS 26 "
              "(Tahoe). You can keep going, but some things may not work correctly.");
    EXPECT_NE(SystemSupport::unverifiedMessage({{26}}, {27, 0, 0}).find("it\u2019s verified on macOS 26 (Tahoe). "),
              std::string::npos);
    EXPECT_NE(SystemSupport::unverifiedMessage({{26, 14, 15}}, {27, 0, 0})
                  .find("macOS 14 (Sonoma), macOS 15 (Sequoia), and macOS 26 (Tahoe)"),
              std::string::npos);
    EXPECT_NE(SystemSupport::unverifiedMessage({{}}, {27, 0, 0}).find("verified on earlier versions."), std::string::npos);
}

TEST(VerifiedVersions, ManifestSection) {
    EXPECT_EQ(SystemSupport::decodeManifest(R"({"systemSupport":{"verifiedMajors":[15,26]}})"), (VerifiedSystems{{15, 26}}));
    EXPECT_EQ(SystemSupport::decodeManifest(R"({"systemSupport":{"verifiedMajors":[]}})"), std::nullopt);
    EXPECT_EQ(SystemSupport::decodeManifest(R"({"systemSupport":{}})"), std::nullopt);
    EXPECT_EQ(SystemSupport::decodeManifest(R"({"systemSupport":{"verifiedMajors":[15.5]}})"), std::nullopt);
    EXPECT_EQ(SystemSupport::decodeManifest("not json"), std::nullopt);
}

TEST(VerifiedVersions, AManifestTheUpdaterRefusesWarnsOfNothing) {
    // A wrong type anywhere fails the whole document, as it does for the updater.
    const std::string badApp = R"({"app":{"version":"2.0","build":"58","file":"M.zip","url":"https://d/M.zip",)"
                               R"("sha256":"ab","bytes":1},"systemSupport":{"verifiedMajors":[15]}})";
    EXPECT_FALSE(DistManifest::decode(badApp));
    EXPECT_EQ(SystemSupport::decodeManifest(badApp), std::nullopt);
    EXPECT_EQ(SystemSupport::decodeManifest(R"({"app":{"version":"2.0"},"systemSupport":{"verifiedMajors":[15]}})"), std::nullopt);

    platform::testkit::TestEnvironment test;
    testsupport::LoopbackServer server;
    server.reply("GET", "/manifest.json", {200, badApp});
    test.world().setOperatingSystemVersion({26, 0, 0});
    auto defaults = platform::UserDefaults::inMemory();
    platform::Application app;
    UnverifiedSystemWarning::Dependencies d;
    d.desktop = test.sharedDesktop();
    d.application = &app;
    d.main = test.sharedRunner();
    d.defaults = defaults.get();
    d.manifestURL = platform::URL::parse(server.url("/manifest.json"));
    bool done = false;
    UnverifiedSystemWarning::run(d, [&] { done = true; });
    ASSERT_TRUE(pumpUntil(test.runner(), [&] { return done; }));
    EXPECT_EQ(server.count("/manifest.json"), 1);
    EXPECT_TRUE(test.world().presentedAlerts().empty());
    EXPECT_EQ(defaults->integerForKey(UnverifiedSystemWarning::warnedMajorKey), 0);
}

TEST(VerifiedVersions, WarnsOncePerUnverifiedMajorAndRestoresTheActivationPolicy) {
    platform::testkit::TestEnvironment test;
    testsupport::LoopbackServer server;
    server.reply("GET", "/manifest.json", {200, R"({"systemSupport":{"verifiedMajors":[26,15]}})"});
    auto defaults = platform::UserDefaults::inMemory();
    platform::Application app;
    app.setActivationPolicy(platform::ActivationPolicy::accessory);
    auto deps = [&] {
        UnverifiedSystemWarning::Dependencies d;
        d.desktop = test.sharedDesktop();
        d.application = &app;
        d.main = test.sharedRunner();
        d.defaults = defaults.get();
        d.manifestURL = platform::URL::parse(server.url("/manifest.json"));
        return d;
    };
    struct Case {
        Version version;
        bool warns;
        std::string named;
    };
    for (const Case& c : {Case{{26, 1, 0}, false, ""}, Case{{27, 0, 2}, true, "macOS 27.0.2 yet"},
                          Case{{27, 0, 0}, false, ""}, Case{{28, 0, 0}, true, "macOS 28.0 yet"}}) {
        SCOPED_TRACE(c.version.major);
        test.world().setOperatingSystemVersion(c.version);
        const auto before = server.count("/manifest.json");
        bool done = false;
        UnverifiedSystemWarning::run(deps(), [&] { done = true; });
        if (c.warns) {
            ASSERT_TRUE(pumpUntil(test.runner(), [&] { return !test.world().pendingAlerts().empty(); }));
            const auto alert = test.world().pendingAlerts().front();
            EXPECT_EQ(alert.message, "This version of macOS hasn\u2019t been tested yet.");
            EXPECT_NE(alert.informativeText.find(c.named), std::string::npos);
            EXPECT_EQ(alert.buttons, std::vector<std::string>{"Continue"});
            EXPECT_EQ(app.activationPolicy(), platform::ActivationPolicy::regular);
            EXPECT_FALSE(done);
            test.world().answerAlert(0);
            EXPECT_EQ(app.activationPolicy(), platform::ActivationPolicy::accessory);
            EXPECT_EQ(defaults->integerForKey(UnverifiedSystemWarning::warnedMajorKey), c.version.major);
        } else {
            ASSERT_TRUE(pumpUntil(test.runner(), [&] { return done; }));
        }
        EXPECT_TRUE(done);
        // The major already warned about makes no request at all.
        if (c.version.major == 27 && !c.warns) {
            EXPECT_EQ(server.count("/manifest.json"), before);
        }
    }
    EXPECT_EQ(test.world().presentedAlerts().size(), 2u);
}

// A manifest kept on this machine is read from disk; a missing or unreadable one gives no list.
TEST(VerifiedVersions, AFileManifestIsReadFromDisk) {
    platform::testkit::TestEnvironment test;
    platform::testkit::TempDir dist;
    dist.write("manifest.json", R"({"systemSupport":{"verifiedMajors":[15,26]}})");
    dist.write("empty.json", R"({"systemSupport":{"verifiedMajors":[]}})");
    struct Case {
        const char* file;
        std::optional<VerifiedSystems> expected;
    };
    for (const auto& c : {Case{"manifest.json", VerifiedSystems{{15, 26}}}, Case{"empty.json", std::nullopt},
                          Case{"missing.json", std::nullopt}}) {
        SCOPED_TRACE(c.file);
        bool done = false;
        std::optional<VerifiedSystems> got = VerifiedSystems{{0}};
        SystemSupport::fetchRemote(platform::URL::fileURL(dist / c.file).value(), platform::Seconds(4.0), test.sharedRunner(),
                                   [&](std::optional<VerifiedSystems> result) {
                                       got = std::move(result);
                                       done = true;
                                   });
        ASSERT_TRUE(pumpUntil(test.runner(), [&] { return done; }));
        EXPECT_EQ(got, c.expected);
    }
}

TEST(VerifiedVersions, AFailedOrStalledManifestFallsBackToTheConfiguration) {
    platform::testkit::TestEnvironment test;
    testsupport::LoopbackServer server;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    server.reply("GET", "/missing.json", {404, "{}"});
    server.route("GET", "/stalled.json", [&](const auto&) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
        return testsupport::LoopbackServer::Reply{200, R"({"systemSupport":{"verifiedMajors":[27]}})"};
    });
    test.world().setOperatingSystemVersion({27, 0, 0});
    platform::Application app;
    for (const char* path : {"/missing.json", "/stalled.json"}) {
        SCOPED_TRACE(path);
        auto defaults = platform::UserDefaults::inMemory();
        UnverifiedSystemWarning::Dependencies d;
        d.desktop = test.sharedDesktop();
        d.application = &app;
        d.main = test.sharedRunner();
        d.defaults = defaults.get();
        d.manifestURL = platform::URL::parse(server.url(path));
        d.configured = "15, 26";
        UnverifiedSystemWarning::run(d, [] {});
        if (std::string(path) == "/stalled.json") {
            ASSERT_TRUE(pumpUntil(test.runner(), [&] { return server.count(path) == 1; }));
            test.runner().fastForwardBy(platform::Seconds(3.9));
            EXPECT_TRUE(test.world().pendingAlerts().empty());
            test.runner().fastForwardBy(platform::Seconds(0.1));
        }
        ASSERT_TRUE(pumpUntil(test.runner(), [&] { return !test.world().pendingAlerts().empty(); }));
        EXPECT_NE(test.world().pendingAlerts().front().informativeText.find("macOS 15 (Sequoia) and macOS 26 (Tahoe)"),
                  std::string::npos);
        test.world().answerAlert(0);
    }
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
}

TEST(VerifiedVersions, NothingIsShownOrStoredWithoutAList) {
    platform::testkit::TestEnvironment test;
    test.world().setOperatingSystemVersion({27, 0, 0});
    auto defaults = platform::UserDefaults::inMemory();
    platform::Application app;
    UnverifiedSystemWarning::Dependencies d;
    d.desktop = test.sharedDesktop();
    d.application = &app;
    d.main = test.sharedRunner();
    d.defaults = defaults.get();
    d.configured = "x";
    bool done = false;
    UnverifiedSystemWarning::run(d, [&] { done = true; });
    test.runner().runUntilIdle();
    EXPECT_TRUE(done);
    EXPECT_TRUE(test.world().presentedAlerts().empty());
    EXPECT_FALSE(defaults->hasObject(UnverifiedSystemWarning::warnedMajorKey));
}

}  // namespace verified_versions_tests
