/*
 * Checks the choice between quitting and merely closing windows, and how a quit event's reason is
 * read as a power-off. The first test walks the full truth table of the four flags; the second
 * feeds hand-built events to the power-off check; the last pins the byte order of the
 * four-character codes from which those events are built.
 */
#include <gtest/gtest.h>

#include "MarlowCore/TerminatePolicy.hpp"

namespace terminatepolicytest {

using marlow::TerminatePolicy::Decision;
using platform::EventDescriptor;
using platform::fourCharCode;
using platform::QuitEvent;

TEST(TerminatePolicy, OnlyAnOrdinaryQuitWithWindowsOpenKeepsTheAppRunning) {
    // Bits 0 to 3 stand for the four flags, so 16 rounds cover each combination. Just bits = 8,
    // windows open and nothing else set, expects the app to stay.
    for (int bits = 0; bits < 16; ++bits) {
        const bool intentional = bits & 1, onboarding = bits & 2, system = bits & 4, windows = bits & 8;
        const Decision expected = (windows && !intentional && !onboarding && !system) ? Decision::dismissWindowsAndStay : Decision::terminate;
        EXPECT_EQ(marlow::TerminatePolicy::decide(intentional, onboarding, system, windows), expected) << bits;
    }
}

TEST(TerminatePolicy, PowerOffIsAQuitEventWithAShutDownReason) {
    struct Case {
        std::optional<QuitEvent> event;
        bool powerOff;
    };
    // Class and event identifier are fixed to the quit pair, so the cases built with it differ
    // just in the reason; the last two cases build their own event to break one half of that pair.
    auto quit = [](std::optional<EventDescriptor> reason) { return QuitEvent{fourCharCode("aevt"), fourCharCode("quit"), reason}; };
    const Case cases[] = {
        {std::nullopt, false},
        {quit(std::nullopt), false},
        {quit(EventDescriptor{fourCharCode("rlgo"), fourCharCode("enum")}), true},
        {quit(EventDescriptor{fourCharCode("shut"), fourCharCode("enum")}), true},
        {quit(EventDescriptor{fourCharCode("rest"), fourCharCode("enum")}), true},
        {quit(EventDescriptor{fourCharCode("quia"), fourCharCode("enum")}), true},
        {quit(EventDescriptor{fourCharCode("logo"), fourCharCode("enum")}), false},
        // A zero enumerated code: the type code decides.
        {quit(EventDescriptor{0, fourCharCode("rlgo")}), true},
        {quit(EventDescriptor{0, fourCharCode("enum")}), false},
        // A non-zero enumerated code wins over the type code.
        {quit(EventDescriptor{fourCharCode("abcd"), fourCharCode("shut")}), false},
        // Another event carrying a shut-down reason.
        {QuitEvent{fourCharCode("aevt"), fourCharCode("odoc"), EventDescriptor{fourCharCode("shut"), 0}}, false},
        {QuitEvent{fourCharCode("misc"), fourCharCode("quit"), EventDescriptor{fourCharCode("shut"), 0}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(marlow::TerminatePolicy::isPowerOff(c.event), c.powerOff);
}

TEST(TerminatePolicy, FourCharacterCodesAreBigEndian) {
    // The first character lands in the highest byte: a, e, v, t are 0x61, 0x65, 0x76, 0x74.
    EXPECT_EQ(fourCharCode("aevt"), 0x61657674u);
    EXPECT_EQ(QuitEvent::quitApplication(fourCharCode("shut")).reason, (EventDescriptor{fourCharCode("shut"), fourCharCode("enum")}));
}

}  // namespace terminatepolicytest
