#include <gtest/gtest.h>

#include "masking/PrivacyFilter.hpp"
#include "tests/masking/MaskingTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

using Hushmark::PrivacyFilter;
using Hushmark::RestoreMap;
using maskingtest::FilterHarness;
using LS = PrivacyFilter::LabelledSpan;

TEST(PrivacyFilterSpans, TrimmingRemovesSurroundingPunctuationAndWhitespace) {
    using Range = std::optional<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        std::string text;
        std::int64_t start, end;
        Range expected;
    };
    const std::vector<Case> cases = {
        {"call (Tova), ok", 5, 12, Range({6, 10})},
        {"\xC2\xBF" "Tova?", 0, 6, Range({1, 5})},
        {"\xE2\x80\x9C" "Tova\xE2\x80\x9D\xE2\x80\xA6", 0, 7, Range({1, 5})},
        {" ... ", 0, 5, std::nullopt},  // punctuation that only trails is trimmed away too
        {"(.)", 0, 3, std::nullopt},
        {"a.b", 0, 3, Range({0, 3})},  // inner punctuation stays
        {"Tova", 2, 99, Range({2, 4})},  // clamped to the text
        {"Tova", -3, 2, Range({0, 2})},
        {"Tova", 3, 3, std::nullopt},
        // Characters, not bytes: the accented word is four characters.
        {"(Zo\xC3\xAB) x", 0, 5, Range({1, 4})},
    };
    for (const Case& c : cases) EXPECT_EQ(PrivacyFilter::trimSpan(c.text, c.start, c.end), c.expected) << c.text;
}

TEST(PrivacyFilterSpans, MergingAndNumbering) {
    struct Case {
        std::string text;
        std::vector<LS> spans;
        PrivacyFilter::Sanitized expected;
    };
    const std::vector<Case> cases = {
        // Touching spans merge and keep the first label; separate ones stay apart.
        {"aaaaabbbb", {{0, 5, "phone number"}, {5, 9, "email address"}}, {"[PHONE_NUMBER_1]", {{"[PHONE_NUMBER_1]", "aaaaabbbb"}}}},
        {"aaaaa bbb", {{6, 9, "phone number"}, {0, 5, "phone number"}},
         {"[PHONE_NUMBER_1] [PHONE_NUMBER_2]", {{"[PHONE_NUMBER_1]", "aaaaa"}, {"[PHONE_NUMBER_2]", "bbb"}}}},
        // Same start: the order of arrival decides the label, the longer end wins.
        {"12 Main St", {{0, 2, "address"}, {0, 10, "dollar amount"}}, {"[ADDRESS_1]", {{"[ADDRESS_1]", "12 Main St"}}}},
        // The same value twice gets two placeholders; counters run per key.
        {"555 x 555 a@b", {{0, 3, "phone number"}, {6, 9, "phone number"}, {10, 13, "email address"}},
         {"[PHONE_NUMBER_1] x [PHONE_NUMBER_2] [EMAIL_ADDRESS_1]",
          {{"[PHONE_NUMBER_1]", "555"}, {"[PHONE_NUMBER_2]", "555"}, {"[EMAIL_ADDRESS_1]", "a@b"}}}},
        // Character offsets over multi-byte text.
        {"Zo\xC3\xAB \xF0\x9F\x98\x80 Tova", {{6, 10, "person"}}, {"Zo\xC3\xAB \xF0\x9F\x98\x80 [PERSON_1]", {{"[PERSON_1]", "Tova"}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(PrivacyFilter::mask(c.text, c.spans), c.expected) << c.text;
    EXPECT_EQ(PrivacyFilter::placeholderKey("número de pièce-2"), "NÚMERO_DE_PIÈCE_2");
}

TEST(PrivacyFilterSpans, ProtectedWordsCutSpans) {
    const std::string sep = "\x1E\x1E\x1E";
    const std::string text = "Tova " + sep + " Quill";
    const std::set<std::string> marker{sep};
    EXPECT_EQ(PrivacyFilter::dropProtectedSpans(text, {{0, 14, "person"}}, marker),
              (std::vector<LS>{{0, 4, "person"}, {9, 14, "person"}}));
    // A member glued to punctuation is another word and protects nothing.
    const std::string glued = "Tova " + sep + ", Quill";
    EXPECT_EQ(PrivacyFilter::dropProtectedSpans(glued, {{0, 15, "person"}}, marker), (std::vector<LS>{{0, 15, "person"}}));
    EXPECT_EQ(PrivacyFilter::dropProtectedSpans(text, {{0, 14, "person"}}, {}), (std::vector<LS>{{0, 14, "person"}}));
}

TEST(PrivacyFilterRestore, PutsValuesBackAndDropsUnknownPlaceholders) {
    const RestoreMap map{{"[EMAIL_ADDRESS_1]", "tova@example.com"}, {"[PHONE_NUMBER_1]", "555-0136"}};
    struct Case {
        std::string reply, expected;
    };
    const std::vector<Case> cases = {
        {"mail [EMAIL_ADDRESS_1] or [EMAIL_ADDRESS_1]", "mail tova@example.com or tova@example.com"},
        {"call [PHONE_NUMBER_1] not [EMAIL_ADDRESS_2].", "call 555-0136 not ."},
        {"[email_address_1] and [EMAIL_ADDRESS_1", "[email_address_1] and [EMAIL_ADDRESS_1"},
        {"[[EMAIL_ADDRESS_1]]", "[tova@example.com]"},
        {"no placeholders [here]", "no placeholders [here]"},
    };
    for (const Case& c : cases) EXPECT_EQ(PrivacyFilter::restore(c.reply, map), c.expected) << c.reply;
    EXPECT_EQ(PrivacyFilter::restore("keep [EMAIL_ADDRESS_1]", {}), "keep [EMAIL_ADDRESS_1]");
}

TEST(PrivacyFilterRestore, AValueThatLooksLikeAPlaceholderComesBackIntact) {
    // Values are inserted once and never scanned again: neither replaced by another entry nor
    // deleted as an unknown placeholder.
    const RestoreMap map{{"[PASSWORD_1]", "[PHONE_NUMBER_1]"}, {"[PHONE_NUMBER_1]", "555"}, {"[API_KEY_1]", "[X_9]"}};
    EXPECT_EQ(PrivacyFilter::restore("pw [PASSWORD_1], tel [PHONE_NUMBER_1], key [API_KEY_1]", map),
              "pw [PHONE_NUMBER_1], tel 555, key [X_9]");
}

class PrivacyFilterSanitize : public testing::Test {
protected:
    maskingtest::ScopedModelStore store;
};

TEST_F(PrivacyFilterSanitize, MasksWhatTheModelFindsAndRestoresItExactly) {
    FilterHarness h;
    const std::vector<std::string> texts = {
        "Ask (Tova Quill), or mail tova.quill@example.com; call 555-014-2368 or 415-555-0136.",
        "Mila wrote: \xE2\x80\x9CJordan Reyes\xE2\x80\x9D at ops@example.org \xF0\x9F\x98\x80 10.0.0.12!",
        "nothing personal here",
    };
    for (const std::string& text : texts) {
        auto s = h.sanitize(text);
        ASSERT_TRUE(s.has_value()) << text;
        EXPECT_EQ(PrivacyFilter::restore(s->text, s->restore), text);
        for (const auto& [placeholder, value] : s->restore) EXPECT_EQ(s->text.find(value), std::string::npos) << value;
    }
    auto s = h.sanitize(texts[0]);
    EXPECT_EQ(s->text, "Ask ([PERSON_1]), or mail [EMAIL_ADDRESS_1]; call [PHONE_NUMBER_1] or [PHONE_NUMBER_2].");
    EXPECT_EQ(s->restore, (RestoreMap{{"[PERSON_1]", "Tova Quill"},
                                      {"[EMAIL_ADDRESS_1]", "tova.quill@example.com"},
                                      {"[PHONE_NUMBER_1]", "555-014-2368"},
                                      {"[PHONE_NUMBER_2]", "415-555-0136"}}));
    EXPECT_EQ(h.sanitize(texts[2]), (PrivacyFilter::Sanitized{texts[2], {}}));
}

TEST_F(PrivacyFilterSanitize, UserNameTokenIsNotInTheMap) {
    FilterHarness h;
    auto s = h.sanitize("thanks Tova, mail ops@example.org", {}, true);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->text, "thanks [USER], mail [EMAIL_ADDRESS_1]");
    EXPECT_EQ(s->restore, (RestoreMap{{"[EMAIL_ADDRESS_1]", "ops@example.org"}}));
}

TEST_F(PrivacyFilterSanitize, FailsWhenDetectionFailsAndReportsMaskedTextToTheDebugSink) {
    EXPECT_FALSE(FilterHarness(std::filesystem::path("/nonexistent")).sanitize("mail ops@example.org").has_value());
    auto lines = std::make_shared<std::vector<std::string>>();
    FilterHarness h(maskingtest::modelFolder(), maskingtest::testConfig(), maskingtest::testPin(),
                    {"com.marlow.test", [lines](const std::string& l) { lines->push_back(l); }});
    ASSERT_TRUE(h.sanitize("mail ops@example.org").has_value());
    EXPECT_EQ(lines->back(), "privacy masked (22 chars, 1 tokens): mail [EMAIL_ADDRESS_1]");
    for (const auto& line : *lines) EXPECT_EQ(line.find("ops@example.org"), std::string::npos) << line;
}

// Sanitizing what a detector reports gives what trimming, protected words and masking give when
// each is applied to every reported span, whatever repeats the report holds: the same span under
// several labels in a row (as the model reports one span that passes under many labels), the same
// span again later, and spans that trim or cut to the same range.
TEST_F(PrivacyFilterSanitize, SpansReportedUnderSeveralLabelsMaskAsEachSpanAppliedInTurn) {
    using DS = Hushmark::DetectedSpan;
    struct Case {
        std::string text;
        std::vector<DS> spans;
        std::set<std::string> protecting;
    };
    const std::string sep = "\x1E\x1E\x1E";
    const std::vector<Case> cases = {
        {"call 555-0136 now", {{5, 13, 0}, {5, 13, 1}, {5, 13, 2}}, {}},
        {"call 555-0136 now", {{5, 13, 1}, {5, 13, 0}, {0, 13, 3}, {0, 13, 0}}, {}},
        // Two ranges that trim alike, the repeat of an earlier span after another one.
        {"mail (ops@example.org) ok", {{5, 22, 1}, {6, 21, 0}, {5, 22, 4}, {0, 4, 2}, {5, 22, 3}, {5, 22, 2}}, {}},
        // Repeats cut by a protected word, and a span of nothing but the protected word.
        {"Tova " + sep + " Quill", {{0, 14, 4}, {0, 14, 0}, {5, 8, 1}, {5, 8, 2}, {0, 14, 3}}, {sep}},
        {"Tova " + sep + " Quill x", {{0, 16, 3}, {0, 16, 4}, {9, 16, 0}, {9, 14, 1}, {9, 14, 0}}, {sep}},
        // The same start with a longer end after it: the first label over the longer range.
        {"12 Main St", {{0, 2, 2}, {0, 2, 0}, {0, 10, 1}, {0, 10, 2}}, {}},
        // A range of whitespace only, twice.
        {"a   b", {{1, 4, 0}, {1, 4, 1}, {0, 5, 2}, {0, 5, 0}}, {}},
    };
    const auto labels = maskingtest::testConfig().labels;
    for (const Case& c : cases) {
        auto runner = std::make_shared<platform::MockTimeTaskRunner>();
        PrivacyFilter::Options options;
        options.executor = runner;
        options.clock = runner->sharedClock();
        options.spanDetector = [&](std::string_view) { return std::optional(c.spans); };
        auto filter = PrivacyFilter::make("Tova", "Quill", maskingtest::testConfig(), maskingtest::testPin(),
                                          Hushmark::MaskerLogging::silent(), std::nullopt, std::nullopt, options);
        std::optional<std::optional<PrivacyFilter::Sanitized>> out;
        filter->sanitize(c.text, c.protecting, false, runner, [&](auto s) { out = std::move(s); });
        runner->runUntilIdle();
        ASSERT_TRUE(out && *out) << c.text;

        std::vector<LS> every;
        for (const DS& span : c.spans)
            if (auto kept = PrivacyFilter::trimSpan(c.text, span.start, span.end))
                every.push_back({kept->first, kept->second, labels[std::size_t(span.labelIdx)]});
        every = PrivacyFilter::dropProtectedSpans(c.text, every, c.protecting);
        const auto expected = every.empty() ? PrivacyFilter::Sanitized{c.text, {}} : PrivacyFilter::mask(c.text, every);
        EXPECT_EQ(**out, expected) << c.text;
    }
}
