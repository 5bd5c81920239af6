#include "Veilo/AX.hpp"

#include <mutex>

namespace veilo {

namespace AX {

namespace {

struct GuardState {
    std::mutex mutex;
    std::int64_t timeouts = 0;
    // Monotonic: a wall clock set back must not stretch the cool-down.
    platform::MonoTime cooldownUntil = platform::MonoTime::min();
    GuardEnvironment environment;
};

GuardState& state() {
    static GuardState* s = new GuardState();
    return *s;
}

const std::shared_ptr<const platform::Clock>& systemClock() {
    static const std::shared_ptr<const platform::Clock> clock(&platform::Clock::system(), [](const platform::Clock*) {});
    return clock;
}

GuardEnvironment currentEnvironment() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    GuardEnvironment env = s.environment;
    if (!env.clock) env.clock = systemClock();
    if (!env.executor) env.executor = platform::BlockingCallExecutor::highPriorityPool();
    return env;
}

constexpr auto cooldown = platform::Seconds(2.0);

}  // namespace

namespace detail {

bool guardAdmits() {
    const auto env = currentEnvironment();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return !(s.timeouts > 2 && env.clock->monotonicNow() < s.cooldownUntil);
}

void guardRecord(bool timedOut) {
    const auto env = currentEnvironment();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (timedOut) {
        s.timeouts += 1;
        s.cooldownUntil = env.clock->monotonicNow() + platform::toSteady(cooldown);
    } else {
        s.timeouts = 0;
    }
}

bool guardRun(std::function<void()> work, double timeout) {
    const auto env = currentEnvironment();
    return env.executor->runAndWait(std::move(work), platform::Seconds(timeout));
}

}  // namespace detail

void setGuardEnvironment(GuardEnvironment environment) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.environment = std::move(environment);
}

void resetGuardEnvironment() { setGuardEnvironment({}); }

std::int64_t axTimeouts() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.timeouts;
}

platform::MonoTime axCooldownUntil() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.cooldownUntil;
}

void resetGuardState() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.timeouts = 0;
    s.cooldownUntil = platform::MonoTime::min();
}

}  // namespace AX

}  // namespace veilo
