/*
 * Runs the filter's self-check, in which a fixed sentence goes through the model, and compares the
 * whole result: the anchors found, the anchors missed and whether the model ran. Working,
 * email-only and unloadable models cover the outcomes end to end, while hand-built results pin the
 * pass rule alone.
 */
#include <gtest/gtest.h>

#include "masking/PrivacyFilter.hpp"
#include "tests/masking/MaskingTestSupport.hpp"

using Hushmark::PrivacyFilter;
using maskingtest::FilterHarness;
using Probe = PrivacyFilter::ProbeResult;

class PrivacyFilterProbe : public testing::Test {
protected:
    maskingtest::ScopedModelStore store;
};

TEST_F(PrivacyFilterProbe, TheAnchorsStandInTheSentenceInOrder) {
    const auto& anchors = PrivacyFilter::probeAnchors();
    ASSERT_EQ(anchors.size(), 3u);
    std::size_t at = 0;
    for (const auto& anchor : anchors) {
        // Searching on from the end of the previous match makes a swapped or overlapping anchor
        // fail.
        const auto found = PrivacyFilter::probeText().find(anchor, at);
        ASSERT_NE(found, std::string::npos) << anchor;
        at = found + anchor.size();
    }
}

TEST_F(PrivacyFilterProbe, AWorkingModelPasses) {
    const Probe result = FilterHarness().probe();
    EXPECT_EQ(result, (Probe{PrivacyFilter::probeAnchors(), {}, true}));
    EXPECT_TRUE(result.passes());
}

TEST_F(PrivacyFilterProbe, OneAnchorOfThreeIsNotEnough) {
    const Probe result = FilterHarness(maskingtest::modelFolder("gliner-test-email-only")).probe();
    const auto& anchors = PrivacyFilter::probeAnchors();
    EXPECT_EQ(result, (Probe{{anchors[0]}, {anchors[1], anchors[2]}, true}));
    EXPECT_FALSE(result.passes());
}

TEST_F(PrivacyFilterProbe, AModelThatCannotLoadDidNotRun) {
    const Probe result = FilterHarness(std::filesystem::path("/nonexistent")).probe();
    // A failed load lists all anchors as missed; the false flag tells it from a model that ran and
    // found nothing.
    EXPECT_EQ(result, (Probe{{}, PrivacyFilter::probeAnchors(), false}));
    EXPECT_FALSE(result.passes());
}

TEST_F(PrivacyFilterProbe, PassingNeedsARunAndTwoAnchors) {
    EXPECT_TRUE((Probe{{"a", "b"}, {"c"}, true}).passes());
    EXPECT_FALSE((Probe{{"a", "b"}, {"c"}, false}).passes());
    EXPECT_FALSE((Probe{{"a"}, {"b", "c"}, true}).passes());
}
