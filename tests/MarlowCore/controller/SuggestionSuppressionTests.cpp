/*
 * Runs the suppression policy on a clock the tests move by hand, and checks when ignored
 * suggestions silence it, which characters lift that, how close word boundaries must fall to count
 * as fast typing, and what an accept or an app switch clears. The policy calls back into the
 * fixture for the time, so a move of the clock shows at its next reading. Tests that need a clean
 * history for each case build their own policy over the same clock.
 */
#include <gtest/gtest.h>

#include "MarlowCore/controller/SuggestionSuppression.hpp"

using marlow::controller::SuggestionSuppression;

namespace {

struct Suppression : ::testing::Test {
    // Well past the epoch, so a time taken from this clock cannot equal the default WallTime{}
    // that lastAcceptedAt starts with.
    platform::WallTime t0 = platform::WallTime(std::chrono::seconds(1'800'000'000));
    platform::WallTime clock = t0;
    SuggestionSuppression policy{[this] { return clock; }};
    // Counts from t0, not from the current time: at(5) after at(3.4) is t0 plus 5 s.
    void at(double seconds) { clock = t0 + std::chrono::duration_cast<platform::WallTime::duration>(platform::Seconds(seconds)); }
};

TEST_F(Suppression, StartsQuietWithTheDocumentedDefaults) {
    EXPECT_EQ(policy.consecutiveIgnored, 0);
    EXPECT_FALSE(policy.paragraphSuppressed);
    EXPECT_EQ(policy.lastAcceptedAt, platform::WallTime{});
    EXPECT_DOUBLE_EQ(policy.acceptCooldownSeconds, 1.5);
    EXPECT_EQ(policy.maxCorrectionsInARow, 3);
    EXPECT_FALSE(policy.isTypingFast());
}

TEST_F(Suppression, ThreeIgnoredSuggestionsSuppressUntilAParagraphBreak) {
    policy.markIgnored();
    policy.markIgnored();
    // Two ignored suggestions are short of suppression, yet the full stop still clears the count.
    policy.checkParagraphReset(".");
    EXPECT_EQ(policy.consecutiveIgnored, 0);
    policy.markIgnored();
    EXPECT_FALSE(policy.paragraphSuppressed) << "the count started again after the full stop";

    // With the one ignored after the full stop, these two make three in a row.
    policy.markIgnored();
    policy.markIgnored();
    EXPECT_TRUE(policy.paragraphSuppressed);
    policy.markIgnored();
    EXPECT_EQ(policy.consecutiveIgnored, 4) << "the count keeps growing while suppressed";
    for (const char* c : {",", " ", "a", "\r"}) {
        policy.checkParagraphReset(c);
        EXPECT_TRUE(policy.paragraphSuppressed) << c;
    }
    policy.checkParagraphReset("?");
    EXPECT_FALSE(policy.paragraphSuppressed);
    EXPECT_EQ(policy.consecutiveIgnored, 0);
}

TEST_F(Suppression, ParagraphBreakCharactersTable) {
    for (const char* c : {".", "!", "?", "\n"}) {
        SuggestionSuppression p{[this] { return clock; }};
        for (int i = 0; i < 3; ++i) p.markIgnored();
        p.checkParagraphReset(c);
        EXPECT_FALSE(p.paragraphSuppressed) << c;
    }
}

TEST_F(Suppression, FastTypingNeedsFiveBoundariesWithinTwoSeconds) {
    struct Case {
        std::vector<double> times;
        bool fast;
    };
    const Case cases[] = {
        {{0, 0.1, 0.2, 0.5}, false},                 // four boundaries
        {{0, 0.4, 0.8, 1.2, 1.9}, true},             // five within 1.9 s
        {{0, 0.5, 1.0, 1.5, 2.0}, false},            // exactly 2.0 s is not fast
        {{0, 3.0, 3.1, 3.2, 3.3, 3.4}, true},        // the sixth drops the oldest
    };
    for (const auto& c : cases) {
        // The clock goes back for each case, so boundaries kept from the case before would lie in
        // the future.
        SuggestionSuppression p{[this] { return clock; }};
        for (double t : c.times) {
            at(t);
            p.recordWordBoundary();
        }
        EXPECT_EQ(p.isTypingFast(), c.fast) << c.times.size();
        EXPECT_LE(p.recentWordTimes.size(), 5u);
    }
}

TEST_F(Suppression, CorrectionStreakAndAcceptAndAppSwitch) {
    for (int i = 0; i < 3; ++i) policy.recordCorrectionAccepted();
    EXPECT_EQ(policy.consecutiveCorrectionsAccepted, 3);

    for (int i = 0; i < 3; ++i) policy.markIgnored();
    // Moves the clock off t0, so the accept time checked below must have been read at the accept.
    at(5);
    policy.resetOnAccept();
    EXPECT_FALSE(policy.paragraphSuppressed);
    EXPECT_EQ(policy.consecutiveIgnored, 0);
    EXPECT_EQ(policy.lastAcceptedAt, clock);

    policy.recordWordBoundary();
    policy.markIgnored();
    policy.resetForAppSwitch();
    EXPECT_EQ(policy.consecutiveIgnored, 0);
    EXPECT_TRUE(policy.recentWordTimes.empty());
    EXPECT_EQ(policy.consecutiveCorrectionsAccepted, 0);
    EXPECT_EQ(policy.lastAcceptedAt, clock) << "the accept cooldown survives an app switch";
}

}  // namespace
