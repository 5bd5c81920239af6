/*
 * Checks masking of several text fields in a single pass. The fields are joined with separators,
 * the joined text goes through span detection once, and the masked text is split back into the
 * same number of fields with one restore map for all. Any failure on the way, such as a missing
 * model, a timeout or a cancellation, drops the whole request, so the caller gets no result
 * instead of a partly masked one. Most tests run on a mock runner whose clock moves only when a
 * test advances it. The closing tests check that answers arrive on the runner the caller named.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "masking/PrivacyFilter.hpp"
#include "tests/masking/MaskingTestSupport.hpp"
#include "tests/support/TestSupport.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/TestFuture.hpp"

using Hushmark::PrivacyFilter;
using Hushmark::RestoreMap;
using maskingtest::FilterHarness;
using Fields = std::vector<std::string>;
namespace privacy_filter_batch_test {
using namespace std::chrono_literals;

namespace {
// A filter whose debug sink can act in the middle of a masking pass.
struct Instrumented {
    // onLine and lines are declared before harness because its log sink uses both: they must exist
    // before the harness is built and outlive it. The sink also captures this, so the object has
    // to stay where it was created.
    std::function<void(const std::string&)> onLine;
    std::vector<std::string> lines;
    FilterHarness harness;
    explicit Instrumented(Hushmark::MaskerConfig config = maskingtest::testConfig())
        : harness(maskingtest::modelFolder(), config, maskingtest::testPin(),
                  {"com.marlow.test", [this](const std::string& l) {
                       lines.push_back(l);
                       if (onLine) onLine(l);
                   }}) {}
    // A model run is recognised by its debug line. If that wording changed, this would report
    // false every time, and the tests that expect no inference would pass without proving
    // anything.
    bool ranInference() const {
        return std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("privacy: window "); });
    }
};
}  // namespace

class PrivacyFilterBatch : public testing::Test {
protected:
    maskingtest::ScopedModelStore store;
    testsupport::ScopedLogCapture logs;
};

TEST_F(PrivacyFilterBatch, JoiningAndSplitting) {
    const Fields fields{"A", "", "B c"};
    const std::string joined = PrivacyFilter::joinForMasking(fields);
    // Two record separators guard each end, and three stand before, between and after the fields,
    // so 3 fields need 4 separators. Every field has one space on each side, which is why the
    // empty field shows up as two spaces.
    EXPECT_EQ(joined, "\x1E\x1E \x1E\x1E\x1E A \x1E\x1E\x1E  \x1E\x1E\x1E B c \x1E\x1E\x1E \x1E\x1E");
    EXPECT_EQ(PrivacyFilter::splitMaskedFields(joined, 3), fields);
    // The caller's count has to match what is found: three fields read as two give nothing, so
    // text can never be assigned to the wrong field.
    EXPECT_EQ(PrivacyFilter::splitMaskedFields(joined, 2), std::nullopt);
    std::string altered = joined;
    altered.replace(0, 2, "\x1E");  // a damaged guard
    EXPECT_EQ(PrivacyFilter::splitMaskedFields(altered, 3), std::nullopt);
}

TEST_F(PrivacyFilterBatch, OneMapServesAllFieldsAndNumbersRunAcrossThem) {
    FilterHarness h;
    const Fields fields{"from ops@example.org", "", "nothing here", "again ops@example.org, call Mila"};
    auto result = h.maskFields(fields);
    ASSERT_TRUE(result.has_value());
    // Each occurrence gets its own number, even for the same address, and numbering runs on from
    // the first field to the last. Each label counts separately, so the first person is 1 after
    // two addresses.
    EXPECT_EQ(result->masked, (Fields{"from [EMAIL_ADDRESS_1]", "", "nothing here", "again [EMAIL_ADDRESS_2], call [PERSON_1]"}));
    EXPECT_EQ(result->restore, (RestoreMap{{"[EMAIL_ADDRESS_1]", "ops@example.org"},
                                           {"[EMAIL_ADDRESS_2]", "ops@example.org"},
                                           {"[PERSON_1]", "Mila"}}));
    // One shared map must bring back every field, including the empty one and the one with nothing
    // to mask.
    for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(PrivacyFilter::restore(result->masked[i], result->restore), fields[i]);

    // Finding nothing is a success with an empty map, which the caller can tell apart from a
    // dropped request.
    auto clean = h.maskFields({"nothing", "here either"});
    ASSERT_TRUE(clean.has_value());
    EXPECT_EQ(clean->masked, (Fields{"nothing", "here either"}));
    EXPECT_TRUE(clean->restore.empty());
}

TEST_F(PrivacyFilterBatch, SpansNeverCrossTheSeparators) {
    // Every span scores with a negative threshold, so spans run across the field boundaries and
    // must be cut there: each field becomes one placeholder and the fields still split.
    Hushmark::MaskerConfig config{{"phone number"}, -1.0f, 2000};
    FilterHarness h(maskingtest::modelFolder(), config);
    auto result = h.maskFields({"Tova Quill", "x"});
    ASSERT_TRUE(result.has_value());
    // Even the one-letter field is masked by itself; a span left running over the separator would
    // have swallowed it and made the split fail.
    EXPECT_EQ(result->masked, (Fields{"[PHONE_NUMBER_1]", "[PHONE_NUMBER_2]"}));
    EXPECT_EQ(result->restore, (RestoreMap{{"[PHONE_NUMBER_1]", "Tova Quill"}, {"[PHONE_NUMBER_2]", "x"}}));
}

TEST_F(PrivacyFilterBatch, NoFieldsSucceedWithoutAModel) {
    FilterHarness h(std::nullopt);
    // An empty list needs no masking, so it succeeds before a model is even looked for.
    auto result = h.maskFields({});
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->masked.empty());
    EXPECT_TRUE(result->restore.empty());
}

TEST_F(PrivacyFilterBatch, DropsWithoutAnInstalledModel) {
    FilterHarness h(std::nullopt);
    // A missing model must lead to a drop: handing the fields back as they are would let the
    // address through unmasked.
    EXPECT_FALSE(h.maskFields({"ops@example.org"}).has_value());
    EXPECT_TRUE(logs.contains("privacy: maskFields has no installed model — dropping"));
    EXPECT_FALSE(logs.contains("no complete GLiNER model"));  // no load was tried
}

TEST_F(PrivacyFilterBatch, AFieldHoldingTheSeparatorIsRefusedBeforeInference) {
    Instrumented f;
    // Three record separators inside a field would look like a field boundary after masking, and
    // the split could no longer match the fields. The request is refused before any model time is
    // spent.
    EXPECT_FALSE(f.harness.maskFields({"a", "b \x1E\x1E\x1E c"}).has_value());
    EXPECT_TRUE(logs.contains("privacy: maskFields input contains a field separator — dropping"));
    EXPECT_FALSE(f.ranInference());
    // Two record separators are not the separator.
    auto ok = f.harness.maskFields({"a \x1E\x1E b"});
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->masked, Fields{"a \x1E\x1E b"});
}

TEST_F(PrivacyFilterBatch, AFailedPassDropsTheRequest) {
    auto config = maskingtest::testConfig();
    // The limit is 3 tokens and the text has five words. Text over the limit fails the pass as a
    // whole; it is not cut short, which would leave its end unexamined.
    config.maxInputTokens = 3;
    FilterHarness h(maskingtest::modelFolder(), config);
    EXPECT_FALSE(h.maskFields({"one two three four five"}).has_value());
    EXPECT_TRUE(logs.contains("privacy: maskFields sanitizer failed — see model/inference error; dropping"));
}

TEST_F(PrivacyFilterBatch, TheLimitDecidesButTheCallEndsWithThePass) {
    // Against a limit of 4 seconds, a pass of 6 is dropped and a pass of 3 is delivered.
    for (const auto& [passTakes, expectMasked] : {std::pair{6.0, false}, std::pair{3.0, true}}) {
        // The log capture belongs to the fixture and spans both rounds; without clearing it, the
        // timeout line of the first round would still be found in the second.
        logs.sink().clear();
        Instrumented f;
        auto& clock = f.harness.runner->mockClock();
        // The model run "takes" its time on the mock clock while the pass is under way.
        f.onLine = [&, passTakes = passTakes](const std::string& l) {
            // Matching the first window alone advances the clock once per pass, however many
            // windows follow.
            if (l.starts_with("privacy: window 1/")) clock.advance(platform::Seconds(passTakes));
        };
        const auto start = clock.monotonicNow();
        std::optional<platform::MonoTime> completedAt;
        std::optional<PrivacyFilter::MaskedFields> result;
        f.harness.filter->maskFields({"mail ops@example.org"}, 4.0s, f.harness.runner, [&](auto r) {
            completedAt = clock.monotonicNow();
            result = std::move(r);
        });
        // Everything queued runs here on the test thread, so the completion has been called by the
        // time this returns.
        f.harness.runner->runUntilIdle();
        ASSERT_TRUE(completedAt.has_value());
        // The slow round ends after 6 seconds, not at the limit of 4: the running pass is not cut
        // off, and its result is thrown away afterwards.
        EXPECT_EQ(platform::Seconds(*completedAt - start).count(), passTakes);
        EXPECT_EQ(result.has_value(), expectMasked) << passTakes;
        EXPECT_EQ(logs.contains("privacy: maskFields exceeded 4.000000s timeout — dropping"), !expectMasked);
    }
}

TEST_F(PrivacyFilterBatch, CancellationBeforeOrDuringThePassDrops) {
    {
        Instrumented f;
        std::stop_source stop;
        stop.request_stop();
        // The token is already stopped when the call is made, so the request ends before the model
        // sees the text.
        EXPECT_FALSE(f.harness.maskFields({"mail ops@example.org"}, 4.0s, stop.get_token()).has_value());
        EXPECT_TRUE(logs.contains("privacy: maskFields cancelled before masking — dropping"));
        EXPECT_FALSE(f.ranInference());
    }
    Instrumented f;
    std::stop_source stop;
    // The stop is requested from inside the pass, after the first check for cancellation. The
    // result can then be dropped only if the token is checked again when the pass is done.
    f.onLine = [&](const std::string& l) {
        if (l.starts_with("privacy: window ")) stop.request_stop();
    };
    EXPECT_FALSE(f.harness.maskFields({"mail ops@example.org"}, 4.0s, stop.get_token()).has_value());
    EXPECT_TRUE(logs.contains("privacy: maskFields cancelled during masking — dropping"));
}

TEST_F(PrivacyFilterBatch, TimeoutRaceAndOutcomes) {
    auto clock = std::make_shared<platform::MockClock>();
    using Outcome = PrivacyFilter::TimeoutOutcome<int>;
    auto takes = [&](double seconds) {
        // Advances the mock clock in place of real work and returns 7, so a successful outcome can
        // be recognised by its value.
        return std::function<int()>([&clock, seconds] {
            clock->advance(platform::Seconds(seconds));
            return 7;
        });
    };
    // 1 second is within the limit of 4 and gives the value, while 5 seconds is over it. With a
    // limit of -1 even an operation that takes no time is late.
    EXPECT_EQ(PrivacyFilter::withTimeout<int>(clock, 4.0s, takes(1)), Outcome(7));
    EXPECT_EQ(PrivacyFilter::withTimeout<int>(clock, 4.0s, takes(5)), Outcome(PrivacyFilter::TimedOut{}));
    // The operation takes 0 seconds, so it is the negative limit alone that makes it time out.
    EXPECT_EQ(PrivacyFilter::withTimeout<int>(clock, -1.0s, takes(0)), Outcome(PrivacyFilter::TimedOut{}));
    // Every ordered comparison with NaN is false, so a plain check for elapsed > limit would let
    // this through as in time. An unusable limit has to count as expired.
    EXPECT_EQ(PrivacyFilter::withTimeout<int>(clock, platform::Seconds(std::nan("")), takes(0)),
              Outcome(PrivacyFilter::TimedOut{}));

    using Kind = PrivacyFilter::MaskOutcome::Kind;
    const PrivacyFilter::Sanitized s{"x", {}};
    using Input = PrivacyFilter::TimeoutOutcome<std::optional<PrivacyFilter::Sanitized>>;
    // The three inputs map one to one: text in hand is sent, an empty optional means the filter
    // failed, and TimedOut stays a timeout. Only the first carries anything that may leave.
    EXPECT_EQ(PrivacyFilter::resolveMask(Input(std::optional(s))), (PrivacyFilter::MaskOutcome{Kind::send, s}));
    EXPECT_EQ(PrivacyFilter::resolveMask(Input(std::optional<PrivacyFilter::Sanitized>())).kind, Kind::dropFilterFailed);
    EXPECT_EQ(PrivacyFilter::resolveMask(Input(PrivacyFilter::TimedOut{})).kind, Kind::dropTimedOut);
}

TEST(PrivacyFilterSpanDetector, AnInjectedDetectorReplacesTheModelAndEverythingAfterItRuns) {
    auto runner = std::make_shared<platform::MockTimeTaskRunner>();
    std::vector<std::string> seen;
    Hushmark::PrivacyFilter::Options options;
    options.executor = runner;
    // The clock comes from the same mock runner that executes the work, so time limits are
    // measured in the time the test controls.
    options.clock = runner->sharedClock();
    options.spanDetector = [&](std::string_view text) -> std::optional<std::vector<Hushmark::DetectedSpan>> {
        seen.emplace_back(text);
        // No value means that detection failed and the request must be dropped; an empty vector
        // means that it worked and found nothing.
        if (text.find("fail") != std::string_view::npos) return std::nullopt;
        const auto at = text.find("Mila");
        if (at == std::string_view::npos) return std::vector<Hushmark::DetectedSpan>{};
        // Span positions count graphemes, while find returns a byte offset, so the text before the
        // match is converted. The length of 5 covers the name and the comma after it; trimming
        // cuts it back to the four letters, and the comma stays in the masked text.
        const auto start = std::int64_t(platform::Text::graphemeCount(text.substr(0, at)));
        // A span with surrounding punctuation is trimmed as a model span would be.
        return std::vector<Hushmark::DetectedSpan>{{start, start + 5, 4}};
    };
    // No model folder: the detector alone makes the filter usable.
    auto filter = Hushmark::PrivacyFilter::make("Tova", "Quill", maskingtest::testConfig(), maskingtest::testPin(),
                                                Hushmark::MaskerLogging::silent(), std::string("SENDER|MESSAGE"),
                                                std::nullopt, options);
    maskingtest::ScopedModelStore store;
    EXPECT_TRUE(filter->hasResolvableModel());
    // The outer optional tells whether the completion ran, the inner one whether it brought a
    // result. A plain optional could not tell a drop from a call that never came back.
    std::optional<std::optional<Hushmark::PrivacyFilter::MaskedFields>> out;
    filter->maskFields({"hi Mila, there", "x"}, Hushmark::PrivacyFilter::defaultMaskTimeout, runner, [&](auto r) { out = r; });
    runner->runUntilIdle();
    ASSERT_TRUE(out && *out);
    EXPECT_EQ((*out)->masked, (std::vector<std::string>{"hi [PERSON_1], there", "x"}));
    EXPECT_EQ((*out)->restore.at("[PERSON_1]"), "Mila");
    // Two fields went in and the detector was called once, since it gets the joined text.
    ASSERT_EQ(seen.size(), 1u);
    // Emptied so that the next check proves a second completion and does not see the first one
    // again.
    out.reset();
    filter->maskFields({"fail"}, Hushmark::PrivacyFilter::defaultMaskTimeout, runner, [&](auto r) { out = r; });
    runner->runUntilIdle();
    ASSERT_TRUE(out);
    EXPECT_FALSE(*out);
}

// --- Where completions land --------------------------------------------------------------------------

// Every way a masking call ends reaches the caller on the runner it named, and only when that runner
// runs: the filter's executor finishes the work but never calls the completion itself.
TEST_F(PrivacyFilterBatch, EveryOutcomeComesBackOnTheReplyRunner) {
    struct Case {
        const char* name;
        // Large enough for every case except the one that must fail, where 3 tokens are too few
        // for five words.
        std::int64_t maxInputTokens;
        double passTakes;   // seconds the model run "takes" on the mock clock
        bool stopBefore;    // cancelled before the pass
        bool stopDuring;    // cancelled while the pass runs
        Fields fields;
        // Expected outcome: true only for the case where nothing goes wrong.
        bool masked;
    };
    const std::vector<Case> cases{
        {"masked", 2000, 0, false, false, {"mail ops@example.org"}, true},
        {"filter failed", 3, 0, false, false, {"one two three four five"}, false},
        {"timed out", 2000, 6.0, false, false, {"mail ops@example.org"}, false},
        {"cancelled before", 2000, 0, true, false, {"mail ops@example.org"}, false},
        {"cancelled during", 2000, 0, false, true, {"mail ops@example.org"}, false},
    };
    for (const Case& c : cases) {
        auto config = maskingtest::testConfig();
        config.maxInputTokens = c.maxInputTokens;
        // A new filter and mock clock for each case, so time advanced by the timeout case does not
        // carry over.
        Instrumented f(config);
        auto& clock = f.harness.runner->mockClock();
        std::stop_source stop;
        if (c.stopBefore) stop.request_stop();
        f.onLine = [&](const std::string& l) {
            if (!l.starts_with("privacy: window 1/")) return;
            clock.advance(platform::Seconds(c.passTakes));
            if (c.stopDuring) stop.request_stop();
        };
        // A second runner, separate from the filter's own, lets the test finish the work first and
        // deliver the answer as a separate step.
        auto reply = std::make_shared<platform::MockTimeTaskRunner>();
        bool called = false;
        std::optional<PrivacyFilter::MaskedFields> result;
        f.harness.filter->maskFields(
            c.fields, 4.0s, reply,
            [&](auto r) {
                called = true;
                result = std::move(r);
            },
            stop.get_token());

        // Runs the filter's side to its end. The completion must still be waiting on the reply
        // runner afterwards; a direct call from the filter's executor would already have set
        // called.
        f.harness.runner->runUntilIdle();
        EXPECT_FALSE(called) << c.name;
        EXPECT_TRUE(reply->hasPendingTask()) << c.name;
        // Only now may the completion run, and it does so without any further work from the
        // filter's runner.
        reply->runUntilIdle();
        EXPECT_TRUE(called) << c.name;
        EXPECT_EQ(result.has_value(), c.masked) << c.name;
    }
}

// With the filter on its own serial executor, each operation's completion runs in the sequence of the
// runner the caller gave, not on the filter's thread.
TEST(PrivacyFilterReplyRunner, CompletionsRunInTheCallersSequence) {
    maskingtest::ScopedModelStore store;
    Hushmark::PrivacyFilter::Options options;  // no executor: the filter makes its own
    // The detector stands in for the model, so all operations can run without a model folder, and
    // the word "fail" triggers the failure path.
    options.spanDetector = [](std::string_view text) -> std::optional<std::vector<Hushmark::DetectedSpan>> {
        if (text.find("fail") != std::string_view::npos) return std::nullopt;
        return std::vector<Hushmark::DetectedSpan>{};
    };
    auto filter = PrivacyFilter::make("Tova", "Quill", maskingtest::testConfig(), maskingtest::testPin(),
                                      Hushmark::MaskerLogging::silent(), std::nullopt, std::nullopt, options);
    auto reply = std::make_shared<platform::SerialExecutor>("com.marlow.test.reply");

    // Each operation reports whether its completion ran in the reply runner's sequence.
    using Start = std::function<void(std::function<void()> onReply)>;
    // Stopped before any operation starts, so the cancelled case does not depend on timing between
    // threads.
    std::stop_source cancelled;
    cancelled.request_stop();
    // The timeout case uses a limit of -1 second, which has passed before the work begins, so it
    // needs no slow detector on these real threads.
    const std::vector<std::pair<const char*, Start>> operations{
        {"maskFields", [&](auto onReply) { filter->maskFields({"hi"}, 4.0s, reply, [onReply](auto) { onReply(); }); }},
        {"maskFields failed",
         [&](auto onReply) { filter->maskFields({"fail"}, 4.0s, reply, [onReply](auto) { onReply(); }); }},
        {"maskFields timed out",
         [&](auto onReply) { filter->maskFields({"hi"}, -1.0s, reply, [onReply](auto) { onReply(); }); }},
        {"maskFields cancelled",
         [&](auto onReply) {
             filter->maskFields({"hi"}, 4.0s, reply, [onReply](auto) { onReply(); }, cancelled.get_token());
         }},
        {"detect", [&](auto onReply) { filter->detect("hi", false, reply, [onReply](auto) { onReply(); }); }},
        {"sanitize", [&](auto onReply) { filter->sanitize("hi", {}, false, reply, [onReply](auto) { onReply(); }); }},
        {"probe", [&](auto onReply) { filter->probe(reply, [onReply](auto) { onReply(); }); }},
    };
    for (const auto& [name, start] : operations) {
        platform::testkit::TestFuture<bool> onSequence;
        // The sequence is checked inside the completion itself, where the answer means something,
        // and the resulting bool is handed to the waiting test thread.
        start([&reply, done = onSequence.callback()] { done(reply->runsTasksInCurrentSequence()); });
        // wait returns an optional, so comparing it with a filled true also fails when no answer
        // is there.
        EXPECT_EQ(onSequence.wait(), std::optional<bool>(true)) << name;
    }
}

}  // namespace privacy_filter_batch_test
