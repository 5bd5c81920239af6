/*
 * Checks that a sequence checker binds to the first thread that asks, refuses others until it is
 * detached, and in debug builds ends the program on a wrong call.
 */
#include "platform/foundation/SequenceChecker.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

TEST(SequenceChecker, BindsToTheFirstThreadAndRefusesOthersUntilDetached) {
    SequenceChecker checker;
    EXPECT_TRUE(checker.calledOnValidSequence());
    EXPECT_TRUE(checker.calledOnValidSequence());
    bool elsewhere = true;
    std::thread([&] { elsewhere = checker.calledOnValidSequence(); }).join();
    EXPECT_FALSE(elsewhere);

    checker.detach();
    std::thread([&] { elsewhere = checker.calledOnValidSequence(); }).join();
    EXPECT_TRUE(elsewhere);
    // After detach() the second thread asked first and became the owner, so the creating thread is
    // now refused.
    EXPECT_FALSE(checker.calledOnValidSequence());
}

#ifndef NDEBUG
TEST(SequenceCheckerDeathTest, AnAccessOffTheSequenceStopsTheProgramNamingTheCaller) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SequenceChecker checker;
    checker.check();
    EXPECT_DEATH(std::thread([&] { checker.check(); }).join(), "called off its sequence");
}
#endif

}  // namespace
}  // namespace platform
