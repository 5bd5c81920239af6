/*
 * Checks that a hardware model counts as virtual only by an exact, case-sensitive beginning, and
 * that the answer for the process stays as first given.
 */
#include <gtest/gtest.h>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/sim/SimDesktop.hpp"

namespace virtual_machine_tests {
using namespace marlow::accessibility;

TEST(VirtualMachine, OnlyAModelBeginningWithVirtualMac) {
    struct Case {
        std::string model;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"VirtualMac2,1", true},   {"VirtualMac", true},   {"Mac15,3", false},      {"MacBookPro18,1", false},
        {"virtualmac2,1", false},  {" VirtualMac2,1", false}, {"", false},          {"Standard PC (Q35 + ICH9, 2009)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AccessibilityReader::isVirtualMachineModel(c.model), c.expected) << c.model;
}

TEST(VirtualMachine, DecidedOnceForTheProcess) {
    const bool first = AccessibilityReader::isVirtualMachine();
    auto sim = platform::sim::SimDesktop::make();
    // The model is chosen to contradict the first answer: after true it is Mac15,3, after false
    // VirtualMac2,1. Looking at the hardware again would therefore flip the result.
    sim->world().setHardwareModel(first ? "Mac15,3" : "VirtualMac2,1");
    platform::Desktop::install(sim);
    EXPECT_EQ(AccessibilityReader::isVirtualMachine(), first);
    platform::Desktop::install(nullptr);
    EXPECT_EQ(AccessibilityReader::isVirtualMachine(), first);
}

}  // namespace virtual_machine_tests
