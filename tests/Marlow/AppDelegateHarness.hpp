#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Marlow/AppDelegate.hpp"
#include "MarlowCore/lifecycle/SingleInstance.hpp"
#include "MarlowCore/ui/LoginItem.hpp"
#include "MarlowCore/ui/SettingsKey.hpp"
#include "platform/desktop/Application.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/MarlowCore/ui/KitTestSupport.hpp"

namespace marlow_app_testing {

// The application delegate in a test: the app's own assembly on the simulated desktop, mock time
// and a temporary home, with only the process around it played by the test (other running copies,
// the process exit, the heartbeat). A service left unset here is the real one.
class AppDelegateHarness : public ::testing::Test {
protected:
    using Instance = marlow::lifecycle::SingleInstance::Instance;

    void SetUp() override {
        // The brand's faces are registered once per process, at the first launch: the shipped
        // ones, whichever test launches first.
        marlow::ui::testing::useShippedBrandFonts();
        env.setMainBundle(env.home() / "Marlow.app",
                          {{"CFBundleIdentifier", platform::PropertyValue(std::string("com.marlow.Marlow"))}});
        app->setStopRunLoop([this] { ++runLoopStops; });
    }
    void TearDown() override {
        app->setDelegate(nullptr);
        delegate.reset();
    }

    AppDelegate::Options options() {
        AppDelegate::Options o;
        o.desktop = env.sharedDesktop();
        o.application = app.get();
        o.mainRunner = env.sharedRunner();
        o.clock = env.sharedClock();
        o.environment = [this](const std::string& key) -> std::optional<std::string> {
            auto it = environment.find(key);
            if (it == environment.end()) return std::nullopt;
            return it->second;
        };
        o.liveIncumbent = [this](double wait, double poll) {
            waits.emplace_back(wait, poll);
            return incumbent;
        };
        o.mayHandOverURLs = [this](const Instance&, const std::filesystem::path&) { return trusted; };
        o.bundleSignature = [this](const std::filesystem::path& bundle) {
            bundleSignatureReads.push_back(bundle);
            return ownSignature;
        };
        o.handOverFolder = handOverFolder;
        o.pid = 1111;
        o.exitProcess = [this] { ++exits; };
        o.markCleanShutdown = [this] { ++cleanMarks; };
        if (!realSelfInstall) o.installFromDiskImageIfNeeded = [this](std::function<void(bool)> done) { done(fromDiskImage); };
        if (!realSystemWarning) {
            o.warnIfSystemUnverified = [this](std::function<void()> done) {
                ++systemWarnings;
                done();
            };
        }
        // A relaunch is recorded, never spawned: no supervisor starts from a test.
        o.spawnRelaunch = [this](const std::filesystem::path& to, const std::optional<std::filesystem::path>& payload, std::int64_t build) {
            relaunches.push_back({to, payload, build});
            return relaunchStarts;
        };
        o.accessibilityTrusted = accessibilityTrusted;
        o.screenRecordingGranted = screenRecordingGranted;
        return o;
    }
    // The real services but the heartbeat (no beat thread from a test) and, when set, the login
    // item; a test changes or wraps the rest in `adjustServices`.
    AppDelegate::Services services() {
        AppDelegate::Services s;
        s.makeHeartbeat = [this](std::int32_t, std::shared_ptr<platform::TaskRunner>) -> std::shared_ptr<marlow::lifecycle::Heartbeat> {
            ++heartbeats;
            return nullptr;
        };
        s.loginItem = loginItem;
        if (adjustServices) adjustServices(s);
        return s;
    }
    AppDelegate& make() {
        if (!delegate) {
            delegate = AppDelegate::make(options(), services());
            app->setDelegate(delegate);
        }
        return *delegate;
    }
    AppDelegate& launch() {
        make().applicationDidFinishLaunching();
        env.runner().runUntilIdle();
        return *delegate;
    }
    void markOnboarded() {
        platform::UserDefaults::standard().set(std::string(marlow::ui::SettingsKey::Onboarding::completed), true);
    }
    // Runs the main runner until work from other threads (HTTP, the hand-over) has arrived.
    bool pumpUntil(const std::function<bool()>& condition) {
        for (int i = 0; i < 10000; ++i) {
            env.runner().runUntilIdle();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return condition();
    }

    platform::testkit::TestEnvironment env;
    std::unique_ptr<platform::Application> app = std::make_unique<platform::Application>();
    std::map<std::string, std::string> environment;
    std::optional<Instance> incumbent;
    std::vector<std::pair<double, double>> waits;
    bool trusted = true;
    // What the code-signing check says of this copy's bundle, and the bundles it was asked about.
    std::optional<marlow::lifecycle::SingleInstance::Signature> ownSignature =
        marlow::lifecycle::SingleInstance::Signature{true, std::string("HarnessTeam")};
    std::vector<std::filesystem::path> bundleSignatureReads;
    bool fromDiskImage = false;
    // The delegate's own self-install and system warning instead of the recording ones.
    bool realSelfInstall = false;
    bool realSystemWarning = false;
    std::filesystem::path handOverFolder = env.home() / "run";
    // The real login item and the desktop's permission answers when unset.
    std::shared_ptr<marlow::ui::LoginItem> loginItem;
    std::function<void(AppDelegate::Services&)> adjustServices;
    std::function<bool()> accessibilityTrusted;
    std::function<bool()> screenRecordingGranted;
    int exits = 0;
    int cleanMarks = 0;
    int heartbeats = 0;
    int systemWarnings = 0;
    struct Relaunch {
        std::filesystem::path to;
        std::optional<std::filesystem::path> payload;
        std::int64_t build = 0;
        bool operator==(const Relaunch&) const = default;
    };
    std::vector<Relaunch> relaunches;
    bool relaunchStarts = true;
    int runLoopStops = 0;
    std::shared_ptr<AppDelegate> delegate;
};

}  // namespace marlow_app_testing
