#pragma once
#include <atomic>
#include <source_location>
#include <thread>

namespace platform {

// A debug check that state bound to one sequence (the main queue, one serial executor) is only
// touched there. The checker binds to the thread that first asks and, in builds with assertions,
// stops the program with the caller's location when another thread asks later. Runners run a
// sequence's tasks on one thread (the mock-time runner on the test's own thread), so a thread is
// the sequence. In release builds it checks nothing.
class SequenceChecker {
public:
    // True when called on the bound thread (binding it on first use).
    bool calledOnValidSequence() const {
        const auto self = std::this_thread::get_id();
        std::thread::id expected{};
        if (owner_.compare_exchange_strong(expected, self)) return true;
        return expected == self;
    }

    // Aborts, naming the caller, when called off the bound thread (assertion builds only).
    void check(std::source_location where = std::source_location::current()) const {
#ifndef NDEBUG
        if (!calledOnValidSequence()) fail(where);
#else
        (void)where;
#endif
    }

    // Lets the next caller bind the checker anew (an object handed to another sequence).
    void detach() { owner_.store(std::thread::id{}); }

private:
    [[noreturn]] static void fail(const std::source_location& where);
    mutable std::atomic<std::thread::id> owner_{};
};

}  // namespace platform
