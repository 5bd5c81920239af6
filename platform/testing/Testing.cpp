/*
 * Runs tests on virtual time inside a temporary home. One mock clock is shared by the task runner,
 * which moves it to the due times of queued tasks, and by the call executor, which moves it by the
 * time a blocking call charges. The test environment builds both on that clock, installs a
 * simulated desktop and puts the earlier one back when it ends.
 */
#include <stdlib.h>

#include <fstream>

#include "platform/desktop/AccessibilityCallGuard.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/LogCapture.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "platform/testing/VirtualTimeCallExecutor.hpp"

namespace platform {

// 2026-01-01 00:00:00 UTC: a fixed, unremarkable starting point for virtual time.
MockClock::MockClock()
    : wall_(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(1767225600)).count()),
      mono_(std::chrono::duration_cast<MonoTime::duration>(std::chrono::hours(1000)).count()) {}

void MockClock::advance(Seconds delta) {
    wall_ += std::chrono::duration_cast<WallTime::duration>(delta).count();
    mono_ += toSteady(delta).count();
}

namespace {
MonoTime dueAfter(const Clock& clock, Seconds delay) {
    if (delay.count() < 0) delay = Seconds(0);
    return clock.monotonicNow() + toSteady(delay);
}
}  // namespace

void MockTimeTaskRunner::post(Task task) { queue_.push(clock_->monotonicNow(), std::move(task), nullptr); }

TaskHandle MockTimeTaskRunner::postDelayed(Seconds delay, Task task) {
    auto state = std::make_shared<TaskState>();
    queue_.push(dueAfter(*clock_, delay), std::move(task), state);
    return TaskHandle(state);
}

// The time is read again before each pop, so tasks made due by one that moves the clock run in the
// same call. A task that keeps posting itself without delay keeps this from returning.
void MockTimeTaskRunner::runUntilIdle() {
    while (auto entry = queue_.popDue(clock_->monotonicNow())) runEntry(*entry);
}

void MockTimeTaskRunner::fastForwardBy(Seconds delta) {
    // Fixed before any task runs, so time that tasks themselves spend counts towards delta. With
    // tasks due in 2 s and 5 s and a delta of 3 s, the clock moves 2 s, the first task runs, the
    // second lies past the end, and the clock moves the last 1 s.
    const MonoTime end = clock_->monotonicNow() + toSteady(delta);
    runUntilIdle();
    for (;;) {
        auto next = queue_.nextDue();
        if (!next || *next > end) break;
        if (*next > clock_->monotonicNow()) clock_->advance(*next - clock_->monotonicNow());
        runUntilIdle();
    }
    // A task that made a blocking call on virtual time may have carried the clock past the end;
    // advancing by the difference would then move it back.
    if (end > clock_->monotonicNow()) clock_->advance(end - clock_->monotonicNow());
    runUntilIdle();
}

void MockTimeTaskRunner::fastForwardUntilNoTasksRemain() {
    runUntilIdle();
    while (auto next = queue_.nextDue()) {
        if (*next > clock_->monotonicNow()) clock_->advance(*next - clock_->monotonicNow());
        runUntilIdle();
    }
}

bool MockTimeTaskRunner::hasPendingTask() { return !queue_.empty(); }

void MockTimeTaskRunner::discardPendingTasks() { queue_.clear(); }

std::optional<Seconds> MockTimeTaskRunner::nextPendingTaskDelay() {
    auto next = queue_.nextDue();
    if (!next) return std::nullopt;
    // Negative when the clock has passed the due time and the task has not run yet;
    // TestFuture::get raises such a value to zero.
    return std::chrono::duration_cast<Seconds>(*next - clock_->monotonicNow());
}

bool VirtualTimeCallExecutor::runAndWait(std::function<void()> work, Seconds timeout) {
    Seconds elapsed{0};
    {
        SimulatedCallTime::Scope scope;
        work();
        elapsed = scope.elapsed();
    }
    // The work has already run to its end, so its effects stand even when false is returned. A
    // charge of 5 s against a timeout of 2 s moves the clock 2 s; a charge equal to the timeout
    // still succeeds.
    if (elapsed > timeout) {
        clock_->advance(timeout);
        return false;
    }
    clock_->advance(elapsed);
    return true;
}

void CaptureLogSink::write(const Log::Record& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<Log::Record> CaptureLogSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> CaptureLogSink::messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_) out.push_back(r.message);
    return out;
}

bool CaptureLogSink::contains(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    for (const auto& r : records_) {
        if (r.message.find(fragment) != std::string::npos) return true;
    }
    return false;
}

void CaptureLogSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

namespace testkit {

ScopedLogCapture::ScopedLogCapture() : sink_(std::make_shared<CaptureLogSink>()) { Log::setSink(sink_); }
// Clears the sink and does not bring back an earlier one, so captures must not be nested.
ScopedLogCapture::~ScopedLogCapture() { Log::setSink(nullptr); }

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "marlow-test-XXXXXX").string();
    char* dir = ::mkdtemp(tmpl.data());
    path_ = dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& contents) const {
    auto p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    return p;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied before the change, since setenv may invalidate the pointer from getenv. An unset
    // variable stays distinct from an empty one.
    if (const char* v = std::getenv(name_.c_str())) previous_ = v;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (previous_) ::setenv(name_.c_str(), previous_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

// Members initialise in declaration order: the folder exists before MARLOW_HOME points at it, and
// the variable is set before the desktop is made.
TestEnvironment::TestEnvironment(Options options)
    : home_(),
      homeVariable_("MARLOW_HOME", home_.path().string()),
      clock_(std::make_shared<MockClock>()),
      runner_(std::make_shared<MockTimeTaskRunner>(clock_)),
      callExecutor_(std::make_shared<VirtualTimeCallExecutor>(clock_)),
      desktop_(sim::SimDesktop::make()),
      previousDesktop_(Desktop::current()),
      options_(options) {
    Desktop::install(desktop_);
    // Lagging hosts and late pastes of the simulated desktop land on virtual time.
    desktop_->world().setInputScheduler(runner_);
    UserDefaults::resetStandardForTesting();
    if (options_.captureLog) logCapture_.emplace();
}

// Members are destroyed after this body, in reverse order, so MARLOW_HOME still names the
// temporary home while the defaults are reset, and is restored before the folder is deleted.
TestEnvironment::~TestEnvironment() {
    // Tasks still pending may hold the runner or what the test built: dropped, not run.
    runner_->discardPendingTasks();
    logCapture_.reset();
    Bundle::setMainForTesting(std::nullopt);
    UserDefaults::resetStandardForTesting();
    Desktop::install(previousDesktop_);
}

sim::World& TestEnvironment::world() { return desktop_->world(); }

void TestEnvironment::setMainBundle(std::filesystem::path path, PropertyValue::Dictionary info) {
    Bundle::setMainForTesting(Bundle(std::move(path), std::move(info)));
}

void TestEnvironment::runAccessibilityOnVirtualTime() {
    desktop_->accessibilityGuard().use(clock_, callExecutor_);
}

CaptureLogSink& TestEnvironment::log() {
    if (!logCapture_) logCapture_.emplace();
    return logCapture_->sink();
}

}  // namespace testkit
}  // namespace platform
