/*
 * Exercises span detection in PrivacyFilter, both end to end through a harness that runs test
 * models and directly on its static helpers. Text is split into words, the words are packed into
 * windows that fit the model's sequence length, and spans scoring above the threshold come back as
 * character offsets into the returned text. Sequence limits and token budgets are computed with
 * the test model's own tokenizer, so they follow the words used. What happened inside a run, such
 * as which windows completed, is read from captured logs and debug lines.
 */
#include <gtest/gtest.h>

#include "masking/PrivacyFilter.hpp"
#include "masking/Tokenizer.hpp"

#include <cmath>
#include "platform/foundation/Text.hpp"
#include "tests/masking/MaskingTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace privacy_filter_detection_test {

using Hushmark::PrivacyFilter;
using maskingtest::FilterHarness;
using Span = PrivacyFilter::Span;

namespace {
// Span offsets count grapheme clusters while substr needs bytes, so bounds maps one to the other.
// Ends are exclusive, and a span may reach the end of the text, which is why bounds must also hold
// a closing entry: {55, 66} in the first test ends at character 66 of 66.
std::vector<std::string> spanTexts(const PrivacyFilter::Detection& d) {
    const auto bounds = platform::Text::graphemeBoundaries(d.text);
    std::vector<std::string> out;
    for (const Span& s : d.spans) out.push_back(d.text.substr(bounds[s.start], bounds[s.end] - bounds[s.start]));
    return out;
}
}  // namespace

class PrivacyFilterDetection : public testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so both members are in place before the body
    // runs. A harness local to the body is destroyed before them.
    maskingtest::ScopedModelStore store;
    testsupport::ScopedLogCapture logs;
};

TEST_F(PrivacyFilterDetection, FindsEntitiesThroughTheModel) {
    FilterHarness h;
    auto d = h.detect("Mail tova.quill@example.com or call 555-014-2368, says Tova Quill.");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->text, "Mail tova.quill@example.com or call 555-014-2368, says Tova Quill.");
    // Label indices of the test configuration: 0 phone number, 1 email address, 4 person. A span
    // over a name followed by its full stop keeps the stop (trimming comes later); the two name
    // words are found alone and together.
    EXPECT_EQ(d->spans, (std::vector<Span>{{5, 27, 1}, {36, 49, 0}, {55, 59, 4}, {55, 66, 4}, {60, 66, 4}}));
    EXPECT_EQ(spanTexts(*d), (std::vector<std::string>{"tova.quill@example.com", "555-014-2368,", "Tova",
                                                         "Tova Quill.", "Quill."}));
}

namespace {
// Debug lines of a filter, shared with its sink.
struct DebugLines {
    // The sink captures this pointer by value, so the lines stay valid for a filter that outlives
    // the DebugLines object, and the test sees what is logged after logging() was called.
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    Hushmark::MaskerLogging logging() const {
        return {"com.marlow.test", [lines = lines](const std::string& l) { lines->push_back(l); }};
    }
    std::vector<std::string> starting(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& l : *lines)
            if (l.starts_with(prefix)) out.push_back(l);
        return out;
    }
};

// Loads afresh on each call, from the default model folder. Tests that run another model folder
// with these counts rely on both tokenizers splitting the words alike.
Hushmark::Tokenizer testTokenizer() { return Hushmark::Tokenizer::load(maskingtest::modelFolder()).value(); }

std::int64_t tokenCount(const std::string& word) { return std::int64_t(testTokenizer().encode(word).value().size()); }

// Tokens of a sequence that are taken before any text: a fixed 3, then one more than its own token
// count for each label. A test that wants room for three text tokens per window sets the maximum
// sequence to preamble(config) + 3.
std::int64_t preamble(const Hushmark::MaskerConfig& config) {
    std::int64_t n = 3;
    for (const auto& label : config.labels) n += 1 + tokenCount(label);
    return n;
}
}  // namespace

TEST_F(PrivacyFilterDetection, EmptyOrBlankTextFailsBeforeAnyLoad) {
    // The folder does not exist, so an attempted load would log the missing-model message. Its
    // absence below shows that blank input is rejected first.
    FilterHarness h(std::filesystem::path("/nonexistent"));
    EXPECT_FALSE(h.detect("").has_value());
    EXPECT_FALSE(h.detect(" \n\t ").has_value());
    EXPECT_FALSE(logs.contains("no complete GLiNER model"));
}

TEST_F(PrivacyFilterDetection, WordsAreRunsOfNonWhitespaceCountedInCharacters) {
    using Word = PrivacyFilter::Word;
    // "e" + combining acute is one character; the family emoji is one character.
    const std::string text = "  Hi, cafe\xCC\x81\n\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 x\xE2\x80\x83y ";
    // Offsets are characters with an exclusive end: the accented word spans 6 to 10 although it
    // takes six bytes. The bytes E2 80 83 between x and y are an em space, which separates words
    // like ASCII whitespace does.
    EXPECT_EQ(PrivacyFilter::splitWords(text),
              (std::vector<Word>{{"Hi,", 2, 5}, {"cafe\xCC\x81", 6, 10}, {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", 11, 12},
                                 {"x", 13, 14}, {"y", 15, 16}}));
    EXPECT_TRUE(PrivacyFilter::splitWords(" \n ").empty());
    EXPECT_TRUE(PrivacyFilter::isEmojiOnly("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"));
    EXPECT_FALSE(PrivacyFilter::isEmojiOnly("\xF0\x9F\x98\x80x"));
    EXPECT_FALSE(PrivacyFilter::isEmojiOnly("#1*"));  // ASCII emoji-property characters do not count
}

TEST_F(PrivacyFilterDetection, WindowPlanning) {
    using R = PrivacyFilter::WindowRange;
    struct Case {
        std::vector<std::int64_t> counts;
        // Capacity is in tokens, width in words.
        std::int64_t capacity, width;
        // Empty optional when no plan exists, which differs from the empty list that an empty
        // input gives.
        std::optional<std::vector<R>> windows;
    };
    // Ranges are inclusive word indices. Neighbouring windows share width - 1 words where they
    // can, so a span of up to width words is not cut at a border: with width 2, {0, 3} is followed
    // by {3, 6}. Each window must still start at least one word later, so four words of 4 tokens
    // at capacity 10 give {0, 1}, {1, 2}, {2, 3}. One word above the capacity, 11 against 10,
    // voids the whole plan.
    const std::vector<Case> cases = {
        {{4, 4, 4, 4}, 10, 12, std::vector<R>{{0, 1}, {1, 2}, {2, 3}}},
        {{4, 4, 2}, 10, 12, std::vector<R>{{0, 2}}},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 4, 2, std::vector<R>{{0, 3}, {3, 6}, {6, 9}}},
        {{2, 2, 2}, 2, 12, std::vector<R>{{0, 0}, {1, 1}, {2, 2}}},
        {{}, 10, 12, std::vector<R>{}},
        {{4, 11, 4}, 10, 12, std::nullopt},
        {{1}, 0, 12, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(PrivacyFilter::planWindowRanges(c.counts, c.capacity, c.width), c.windows);
}

TEST_F(PrivacyFilterDetection, SpanGridListsEveryPairAndMasksThosePastTheEnd) {
    auto [spans, mask] = PrivacyFilter::generateSpans(3, 2);
    // Flattened inclusive pairs, width many for each start word. For start 2 the second pair is
    // (2, 3), past the last word; it stays in the list so that the grid keeps its 3 x 2 shape, and
    // its mask entry is 0.
    EXPECT_EQ(spans, (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3}));
    EXPECT_EQ(mask, (std::vector<std::int64_t>{1, 1, 1, 1, 1, 0}));
}

TEST_F(PrivacyFilterDetection, TheTokenBudgetCountsEveryWord) {
    const std::string text = "Tova Quill mailed tova.quill@example.com today";
    std::int64_t tokens = 0;
    for (const auto& w : PrivacyFilter::splitWords(text)) tokens += tokenCount(w.text);
    auto config = maskingtest::testConfig();
    // The budget is inclusive and covers the text's words only, without the preamble. One token
    // less drops the input entirely instead of shortening it.
    config.maxInputTokens = tokens;
    EXPECT_TRUE(FilterHarness(maskingtest::modelFolder(), config).detect(text).has_value());
    config.maxInputTokens = tokens - 1;
    EXPECT_FALSE(FilterHarness(maskingtest::modelFolder(), config).detect(text).has_value());
    EXPECT_TRUE(logs.contains("privacy: input is " + std::to_string(tokens) + " tokens, over the configured " +
                              std::to_string(tokens - 1) + "-token budget — dropping"));
}

TEST_F(PrivacyFilterDetection, AWordLongerThanAWindowFailsTheWholeText) {
    const auto config = maskingtest::testConfig();
    const std::string longWord = "tova.quill@example.com,unknownsuffix";
    // Leaves the window one token short of the long word. The word "hi" would fit, yet the result
    // is empty for the whole text.
    const std::int64_t maxSequence = preamble(config) + tokenCount(longWord) - 1;
    FilterHarness h(maskingtest::modelFolder(), config, maskingtest::testPin(12, maxSequence));
    EXPECT_FALSE(h.detect("hi " + longWord).has_value());
    EXPECT_TRUE(logs.contains("privacy: cannot fit this input into " + std::to_string(maxSequence) +
                              "-token windows — a single word exceeds one whole window; dropping"));
}

TEST_F(PrivacyFilterDetection, OverlappingWindowsReportASpanOnceEach) {
    const auto config = maskingtest::testConfig();
    DebugLines debug;
    // One token per word and room for three words per window, overlapping by two (width 3).
    FilterHarness h(maskingtest::modelFolder(), config, maskingtest::testPin(3, preamble(config) + 3), debug.logging());
    auto d = h.detect("Tova Quill Jordan Reyes");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(debug.starting("privacy: window ").size(), 2u);
    // Three words give six spans: three single words, two pairs and one triple.
    EXPECT_EQ(debug.starting("privacy: window 1/2: 6 entities [person:6] ").size(), 1u) << debug.lines->front();
    // Window 1 holds words 0-2, window 2 words 1-3: the spans inside words 1-2 come twice.
    const Span quill{5, 10, 4}, jordan{11, 17, 4}, both{5, 17, 4};
    EXPECT_EQ(std::count(d->spans.begin(), d->spans.end(), quill), 2);
    EXPECT_EQ(std::count(d->spans.begin(), d->spans.end(), jordan), 2);
    EXPECT_EQ(std::count(d->spans.begin(), d->spans.end(), both), 2);
    // Six spans from each window, with repeats kept: the three spans inside the shared words count
    // twice, so nine are distinct. Code that uses the result has to cope with duplicates.
    EXPECT_EQ(d->spans.size(), 12u);
    const auto summary = debug.starting("privacy: 12 spans over 2 window(s) ");
    ASSERT_EQ(summary.size(), 1u);
    // Only the end is compared because the elapsed time before "ms" varies.
    EXPECT_TRUE(summary[0].ends_with("ms input=23chars words=4 textTokens=4")) << summary[0];
}

TEST_F(PrivacyFilterDetection, TheThresholdIsStrict) {
    const float high = 1.0f / (1.0f + std::exp(-8.0f));  // what the test model's hits score
    auto config = maskingtest::testConfig();
    config.threshold = high;
    EXPECT_TRUE(FilterHarness(maskingtest::modelFolder(), config).detect("mail Tova").value().spans.empty());
    // The next float below the score is enough to let the hit through, while a threshold equal to
    // the score drops it. The comparison is exact, so high has to match the model's score bit for
    // bit.
    config.threshold = std::nextafter(high, 0.0f);
    EXPECT_EQ(FilterHarness(maskingtest::modelFolder(), config).detect("mail Tova").value().spans,
              (std::vector<Span>{{5, 9, 4}}));
    config.threshold = 1.0f;
    EXPECT_TRUE(FilterHarness(maskingtest::modelFolder(), config).detect("mail Tova").value().spans.empty());
}

TEST_F(PrivacyFilterDetection, EmojiOnlyWordsStandInAsAHyphenAndAreNeverASpanAlone) {
    // A negative threshold lets every span through, in order of start word, width and label.
    const Hushmark::MaskerConfig config{{"person"}, -1.0f, 2000};
    auto d = FilterHarness(maskingtest::modelFolder(), config).detect("Tova \xF0\x9F\x98\x80\xF0\x9F\x98\x80 x");
    ASSERT_TRUE(d.has_value());
    // Three words allow six spans, and only {5, 7}, the emoji word alone, is absent. Spans that
    // merely include it remain, such as {0, 7} and {5, 9}.
    EXPECT_EQ(d->spans, (std::vector<Span>{{0, 4, 0}, {0, 7, 0}, {0, 9, 0}, {5, 9, 0}, {8, 9, 0}}));
}

TEST_F(PrivacyFilterDetection, ShortLogitsYieldOnlyTheScoresThatExist) {
    const std::string text = "Tova a b c Quill";
    auto full = FilterHarness(maskingtest::modelFolder()).detect(text);
    auto shortened = FilterHarness(maskingtest::modelFolder("gliner-test-short")).detect(text);
    ASSERT_TRUE(full.has_value() && shortened.has_value());
    EXPECT_EQ(full->spans, (std::vector<Span>{{0, 4, 4}, {11, 16, 4}}));
    // Scores run out before the last word, so Quill is lost, but the detection still succeeds with
    // what was scored.
    EXPECT_EQ(shortened->spans, (std::vector<Span>{{0, 4, 4}}));
}

TEST_F(PrivacyFilterDetection, AFailingWindowFailsTheWholeDetection) {
    const auto config = maskingtest::testConfig();
    // Word token counts 1, 2 | 1, 1, 1 | 2 with room for 3 tokens and no overlap: the second of
    // three windows holds three words, which this model refuses to run.
    std::string two;
    // Picks a word by its real token count, since the window layout below depends on it being
    // exactly 2. The last match wins, and the assertion stops the test if there is none.
    for (const char* candidate : {"Tova.", "Tova,", "Quill.", "Mila.", "Jordan.", "ab", "Reyes!"})
        if (tokenCount(candidate) == 2) two = candidate;
    ASSERT_FALSE(two.empty());
    DebugLines debug;
    FilterHarness h(maskingtest::modelFolder("gliner-test-fails-on-3"), config, maskingtest::testPin(1, preamble(config) + 3),
                    debug.logging());
    // The spans already found in the first window are discarded with the rest, and the third
    // window is not reported either.
    EXPECT_FALSE(h.detect("Tova " + two + " Jordan Reyes Quill " + two).has_value());
    EXPECT_EQ(debug.starting("privacy: window 1/3: ").size(), 1u);
    EXPECT_TRUE(debug.starting("privacy: window 2/3").empty());
    EXPECT_TRUE(logs.contains("privacy: inference failed: "));
    EXPECT_TRUE(debug.starting("privacy: ").size() == 3u);  // loading, ready, window 1: no summary
}

TEST_F(PrivacyFilterDetection, UserNameMaskingRunsFirstAndItsTextIsReturned) {
    FilterHarness h;
    auto d = h.detect("mail Tova at jordan.reyes@example.com", true);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->text, "mail [USER] at jordan.reyes@example.com");
    // Offsets refer to the masked text, not the input: replacing Tova with [USER] moves the
    // address two characters to the right.
    EXPECT_EQ(spanTexts(*d), (std::vector<std::string>{"jordan.reyes@example.com"}));
    // In a transcript the sender column stays, and the model still sees it.
    d = h.detect("SENDER|MESSAGE\nTova Quill|hi Tova", true);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->text, "SENDER|MESSAGE\nTova Quill|hi [USER]");
}

}  // namespace privacy_filter_detection_test
