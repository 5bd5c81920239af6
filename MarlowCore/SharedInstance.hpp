#pragma once
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace marlow {

namespace detail {
[[noreturn]] void sharedInstanceMissing(const char* name);
[[noreturn]] void dependencyMissing(const char* owner, const char* name);
}  // namespace detail

// A dependency the composition root must hand in: a missing one is a wiring fault that stops the
// process naming it, instead of the class quietly reaching for a process-wide default.
template <class P>
P requireDependency(P dependency, const char* owner, const char* name) {
    if (!dependency) detail::dependencyMissing(owner, name);
    return dependency;
}

// The slot behind a process-wide `shared()` accessor. The composition root builds the instance
// with its dependencies and installs it; asking before that is a wiring fault and stops the
// process with the slot's name instead of quietly building a second, differently wired instance.
template <class T>
class SharedInstance {
public:
    explicit SharedInstance(const char* name) : name_(name) {}

    void install(std::shared_ptr<T> instance) {
        std::lock_guard lock(mutex_);
        // A replaced instance stays alive: references handed out earlier must not dangle.
        if (instance_) retired_.push_back(std::move(instance_));
        instance_ = std::move(instance);
    }

    T& get() const {
        std::lock_guard lock(mutex_);
        if (!instance_) detail::sharedInstanceMissing(name_);
        return *instance_;
    }

private:
    const char* name_;
    mutable std::mutex mutex_;
    std::shared_ptr<T> instance_;
    std::vector<std::shared_ptr<T>> retired_;
};

}  // namespace marlow
