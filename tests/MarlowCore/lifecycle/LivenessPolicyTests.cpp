// The beat record and the judgement of a watched app.
#include <gtest/gtest.h>

#include <limits>

#include "MarlowCore/lifecycle/LivenessPolicy.hpp"

namespace liveness_policy_tests {
using namespace marlow::lifecycle;

namespace livenesstests {
// Fills up to the record size of 64 bytes. Text longer than that would be cut.
std::string padded(std::string text) {
    text.resize(64, ' ');
    return text;
}
}  // namespace livenesstests

using namespace livenesstests;

TEST(BeatRecord, EncodesTo64PaddedBytes) {
    EXPECT_EQ(LivenessPolicy::encode({4242, 90000, 88000}), padded("mr1 4242 90000 88000"));
    // The lowest values give the longest text: 4 characters for "mr1 ", 11 for the process ID, 20
    // for each time and 2 spaces between them make 57. That leaves 7 of the 64 bytes as padding,
    // so the last byte is a space even then.
    constexpr auto min32 = std::numeric_limits<std::int32_t>::min();
    constexpr auto min64 = std::numeric_limits<std::int64_t>::min();
    constexpr auto max64 = std::numeric_limits<std::int64_t>::max();
    for (const Beat& beat : {Beat{min32, min64, min64}, Beat{1, max64, max64}, Beat{0, 0, -1}, Beat{7, 1, 2}}) {
        auto record = LivenessPolicy::encode(beat);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->size(), 64u);
        EXPECT_EQ(record->back(), ' ');
        EXPECT_EQ(LivenessPolicy::decode(*record, beat.pid), beat);
    }
}

TEST(BeatRecord, DecodeAcceptsOnlyWellFormedRecordsOfTheExpectedProcess) {
    struct Case {
        std::string bytes;
        bool accepted;
    };
    // Fields are split at runs of spaces, not at tabs, and there must be exactly four. A plus sign
    // is accepted, an exponent or trailing letter is not. The record cut to 63 bytes lacks nothing
    // but one space and still fails, and 2147483648 is one more than a 32-bit process ID can hold.
    const Case cases[] = {
        {padded("mr1 4242 90000 88000"), true},
        {padded("mr1 4242 90000 88000") + "trailing bytes are ignored", true},
        {padded("mr1 4242 90000 88000").substr(0, 63), false},
        {padded("mr1 4243 90000 88000"), false},  // another process
        {padded("   mr1   4242  90000     88000"), true},
        {padded("mr1 +4242 90000 88000"), true},
        {padded("mr1 4242x 90000 88000"), false},
        {padded("mr1 2147483648 90000 88000"), false},
        {padded("mr1 4242 90000 88000 5"), false},
        {padded("MR1 4242 90000 88000"), false},
        {padded("mr2 4242 90000 88000"), false},
        {padded("mr1 4242 90000\t88000"), false},
        {padded("mr1 4242 90000 88000\xc3\xa9"), false},
        {padded("mr1 4242 9e4 88000"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(LivenessPolicy::decode(c.bytes, 4242).has_value(), c.accepted);
    }
}

TEST(LivenessVerdict, LagsSettleAndPendingUpdates) {
    using V = LivenessPolicy::Verdict;
    struct Case {
        std::optional<Beat> beat;
        std::int64_t now;
        std::int64_t watched;
        bool pending;
        V verdict;
    };
    const Beat fresh{1, 100'000, 100'000};
    // Beats are in milliseconds, while the limit of 60 and the settling time of 120 are in
    // seconds. Written at 100,000 and judged at 160,000, a beat lags 60,000 ms and is alive; one
    // millisecond more is frozen. The acknowledgement has the same limit against the write, so a
    // fresh write alone is not enough. In the last row the plain difference does not fit into 64
    // bits, and the lag must still come out as large.
    const Case cases[] = {
        {fresh, 100'000 + 60'000, 120, false, V::alive},
        {fresh, 100'000 + 60'001, 120, false, V::frozen},
        {fresh, 100'000 + 10'000'000, 119, false, V::unknown},  // not settled yet
        {fresh, 100'000 + 10'000'000, 120, true, V::unknown},
        {std::nullopt, 0, 500, false, V::unknown},
        {Beat{1, 200'000, 140'000}, 200'000, 120, false, V::alive},  // acknowledgement 60,000 ms behind
        {Beat{1, 200'000, 139'999}, 200'000, 120, false, V::frozen},
        {Beat{1, 200'000, 300'000}, 200'000, 120, false, V::alive},  // an acknowledgement newer than the write
        {Beat{1, 500'000, 500'000}, 100, 120, false, V::alive},      // written after "now": lag 0
        {Beat{1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()},
         std::numeric_limits<std::int64_t>::max(), 120, false, V::frozen},
    };
    for (const auto& c : cases) EXPECT_EQ(LivenessPolicy::verdict(c.beat, c.now, c.watched, c.pending, 60, 120), c.verdict);
}

// With a restart recorded at 10,000, the time 11,800 is exactly 1800 seconds later and allowed,
// while 11,799 is one second short. Neither a missing record nor one in the future blocks a
// restart, so a clock set back cannot lock it out.
TEST(LivenessRestart, LockoutOfHalfAnHour) {
    EXPECT_TRUE(LivenessPolicy::mayRestart(std::nullopt, 1000, 1800));
    EXPECT_TRUE(LivenessPolicy::mayRestart(10'000, 11'800, 1800));
    EXPECT_FALSE(LivenessPolicy::mayRestart(10'000, 11'799, 1800));
    EXPECT_TRUE(LivenessPolicy::mayRestart(10'005, 10'000, 1800));  // a record in the future
}

}  // namespace liveness_policy_tests
