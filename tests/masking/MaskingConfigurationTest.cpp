/*
 * Pins the masker's default configuration, the placeholder key derived from each default label and
 * the silent logging setup, so that a changed label, order, threshold or budget shows up as a
 * failed comparison.
 */
#include <gtest/gtest.h>

#include "masking/MaskerConfig.hpp"
#include "masking/MaskerLogging.hpp"
#include "masking/PrivacyFilter.hpp"

using Hushmark::MaskerConfig;

TEST(MaskerConfig, DefaultIsTheSeventeenLabelsInOrderWithThresholdAndBudget) {
    const MaskerConfig config = MaskerConfig::defaultConfig();
    EXPECT_EQ(config, (MaskerConfig{MaskerConfig::defaultPII(), 0.1f, 2000}));
    ASSERT_EQ(config.labels.size(), 17u);

    // Equality has to notice label order as well as content, so two labels trade places here; the
    // next two checks vary the threshold and the budget alone.
    MaskerConfig reordered = config;
    std::swap(reordered.labels[0], reordered.labels[1]);
    EXPECT_NE(reordered, config);
    EXPECT_NE((MaskerConfig{config.labels, 0.2f, 2000}), config);
    EXPECT_NE((MaskerConfig{config.labels, 0.1f, 1999}), config);
}

TEST(MaskerConfig, EveryDefaultLabelHasItsPlaceholderKey) {
    const std::vector<std::string> keys = {
        "PHONE_NUMBER", "EMAIL_ADDRESS", "CREDIT_CARD_NUMBER", "ADDRESS", "SOCIAL_SECURITY_NUMBER", "DATE_OF_BIRTH",
        "BANK_ACCOUNT_NUMBER", "PASSWORD", "PIN_CODE", "IP_ADDRESS", "DOLLAR_AMOUNT", "PASSPORT_NUMBER",
        "DRIVER_LICENSE_NUMBER", "TAX_ID", "API_KEY", "ACCESS_TOKEN", "SECRET_KEY",
    };
    const auto& labels = MaskerConfig::defaultPII();
    ASSERT_EQ(labels.size(), keys.size());
    // Keys are matched by position, and the size check above stops the loop from reading past the
    // end of the shorter list.
    for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(Hushmark::PrivacyFilter::placeholderKey(labels[i]), keys[i]);
}

TEST(MaskerLogging, SilentHasThePackageSubsystemAndNoDebugSink) {
    const auto silent = Hushmark::MaskerLogging::silent();
    EXPECT_EQ(silent.subsystem, Hushmark::MaskerLogging::packageSubsystem);
    EXPECT_FALSE(silent.debug);
}
