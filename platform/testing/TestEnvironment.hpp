#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/PropertyValue.hpp"
#include "platform/testing/LogCapture.hpp"
// Tests hand the environment's desktop, runner and clock on as their base types.
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"

namespace platform {
class Desktop;
class MockClock;
class MockTimeTaskRunner;
class VirtualTimeCallExecutor;
namespace sim {
class SimDesktop;
class World;
}  // namespace sim
}  // namespace platform

namespace platform::testkit {

// A fresh temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Writes a file below the folder (creating folders on the way) and returns its path.
    std::filesystem::path write(const std::string& relative, const std::string& contents) const;

private:
    std::filesystem::path path_;
};

// Sets (or unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Everything a test of code that touches the platform needs, set up together and torn down
// together: a temporary home (MARLOW_HOME, so preferences, Application Support, caches and the
// keychain live in it), one mock clock with a mock-time runner standing in for the main queue and
// a virtual-time executor for blocking calls, and a simulated desktop installed as the process's
// desktop. The destructor puts the previous desktop back and forgets the per-test main bundle and
// standard user defaults.
class TestEnvironment {
public:
    struct Options {
        bool captureLog = false;
    };
    TestEnvironment() : TestEnvironment(Options{}) {}
    explicit TestEnvironment(Options options);
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    const std::filesystem::path& home() const { return home_.path(); }
    const TempDir& homeDir() const { return home_; }

    MockClock& clock() { return *clock_; }
    const std::shared_ptr<MockClock>& sharedClock() const { return clock_; }
    MockTimeTaskRunner& runner() { return *runner_; }
    const std::shared_ptr<MockTimeTaskRunner>& sharedRunner() const { return runner_; }
    const std::shared_ptr<VirtualTimeCallExecutor>& callExecutor() const { return callExecutor_; }

    sim::SimDesktop& desktop() { return *desktop_; }
    const std::shared_ptr<sim::SimDesktop>& sharedDesktop() const { return desktop_; }
    sim::World& world();

    // Runs the simulated desktop's guarded accessibility reads on the virtual-time call executor and
    // its cool-down on the mock clock (by default they run on real workers, on the system clock).
    void runAccessibilityOnVirtualTime();

    // Makes `path` with `info` the main bundle for the life of the environment.
    void setMainBundle(std::filesystem::path path, PropertyValue::Dictionary info);
    // The log lines written since the environment started capturing (it starts at the first call
    // unless Options::captureLog).
    CaptureLogSink& log();

private:
    TempDir home_;
    ScopedEnv homeVariable_;
    std::shared_ptr<MockClock> clock_;
    std::shared_ptr<MockTimeTaskRunner> runner_;
    std::shared_ptr<VirtualTimeCallExecutor> callExecutor_;
    std::shared_ptr<sim::SimDesktop> desktop_;
    std::shared_ptr<Desktop> previousDesktop_;
    Options options_;
    std::optional<ScopedLogCapture> logCapture_;
};

}  // namespace platform::testkit
