// The correction pipeline on a mock-time main queue with a scripted field and engine.
#include <gtest/gtest.h>

#include "MarlowCore/engine/CorrectionPipeline.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "tests/MarlowCore/engine/PipelineFakes.hpp"

using marlow::engine::CompletionResult;
using marlow::engine::CorrectionPipeline;
namespace correction_pipeline_tests {
using namespace marlow::engine::testing;

namespace {

// Time moves only when a test advances the mock runner, and engine answers arrive only when a test
// calls answer(), so each test sets the exact order of delay, reply and delivery.
class CorrectionPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        setField("Teh cat sat");
        reader->focused = field;
        pipeline = CorrectionPipeline::make(engine, reader, main);
        // Records inFlight() at the moment of delivery, since by the time the queue is idle the
        // flag has already changed.
        pipeline->onResult = [this](const veilo::AXSourceElementPtr&, const std::string& text, const CompletionResult& r) {
            delivered.push_back(text);
            inFlightAtDelivery = pipeline->inFlight();
            (void)r;
        };
        pipeline->onNoResult = [this] { ++noResults; };
    }
    void setField(std::string text) {
        // Puts an empty selection, the caret, at the end of the text, counted in UTF-16 units. It
        // must come before the next line, which moves the text away.
        field->selection = platform::Range{std::int64_t(platform::Text::utf16Length(text)), 0};
        field->value = std::move(text);
    }
    void schedule(const std::string& text) { pipeline->scheduleAnalyze(field, text, "ctx", false); }
    void advance(double seconds) { main->fastForwardBy(platform::Seconds(seconds)); }

    std::shared_ptr<platform::MockTimeTaskRunner> main = std::make_shared<platform::MockTimeTaskRunner>();
    std::shared_ptr<FakeElement> field = std::make_shared<FakeElement>();
    std::shared_ptr<FakeFieldReader> reader = std::make_shared<FakeFieldReader>();
    std::shared_ptr<FakeSuggestionService> engine = std::make_shared<FakeSuggestionService>();
    std::shared_ptr<CorrectionPipeline> pipeline;
    std::vector<std::string> delivered;
    bool inFlightAtDelivery = false;
    int noResults = 0;
};

}  // namespace

TEST_F(CorrectionPipelineTest, TheSameTextIsAnalysedOnce) {
    schedule("Teh cat sat");
    advance(0.1);
    // The first request is already with the engine and unanswered here, so the repeat must be
    // recognised by its text and not just absorbed by the delay.
    schedule("Teh cat sat");
    advance(0.2);
    EXPECT_EQ(engine->analyses.size(), 1u);
    EXPECT_EQ(engine->analyses[0].analysis.text, "Teh cat sat");
    EXPECT_EQ(engine->analyses[0].analysis.context, "ctx");
    engine->analyses[0].answer(CompletionResult::empty());
    main->runUntilIdle();
    EXPECT_EQ(delivered, std::vector<std::string>{"Teh cat sat"});
    EXPECT_TRUE(inFlightAtDelivery);  // the end step comes on a later turn
    EXPECT_FALSE(pipeline->inFlight());
    EXPECT_EQ(noResults, 0);
}

TEST_F(CorrectionPipelineTest, ANewParagraphWithinTheDelayReplacesTheWaitingOne) {
    schedule("Teh cat");
    advance(0.05);
    // Comes 0.05 s into the first delay, so the first text never reaches the engine.
    schedule("Teh cat sat");
    main->runUntilIdle();
    EXPECT_EQ(noResults, 1);  // the first task ended without a result
    // The replaced task has ended by now, and its ending must not clear the in-flight state that
    // belongs to the newer one.
    EXPECT_TRUE(pipeline->inFlight());
    advance(0.1);
    ASSERT_EQ(engine->analyses.size(), 1u);
    EXPECT_EQ(engine->analyses[0].analysis.text, "Teh cat sat");
    EXPECT_TRUE(pipeline->inFlight());
    engine->analyses[0].answer(CompletionResult::empty());
    main->runUntilIdle();
    EXPECT_FALSE(pipeline->inFlight());
    EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(CorrectionPipelineTest, CancelDuringTheEngineCallDiscardsTheResult) {
    schedule("Teh cat sat");
    advance(0.1);
    ASSERT_EQ(engine->analyses.size(), 1u);
    // Cancelling takes effect at once: inFlight() drops and the engine call sees its stop request,
    // before the late answer comes in. That answer must not be delivered or raise noResults a
    // second time.
    pipeline->cancel();
    EXPECT_FALSE(pipeline->inFlight());
    EXPECT_TRUE(engine->analyses[0].stop.stop_requested());
    engine->analyses[0].answer(CompletionResult::empty());
    main->runUntilIdle();
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(noResults, 1);
    EXPECT_FALSE(pipeline->inFlight());
    // After a cancel the same text may be analysed again, so the count goes to 2. Compare a result
    // dropped for lost focus, where the text stays remembered.
    schedule("Teh cat sat");
    advance(0.1);
    EXPECT_EQ(engine->analyses.size(), 2u);
}

TEST_F(CorrectionPipelineTest, AResultAfterTheFocusMovedIsDroppedAndNotRetried) {
    schedule("Teh cat sat");
    advance(0.1);
    // Moves the focus between the request and its answer, so the check has to be made when the
    // result arrives and not just when it is asked for.
    reader->focused = std::make_shared<FakeElement>();
    engine->analyses[0].answer(CompletionResult::empty());
    main->runUntilIdle();
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(noResults, 1);
    reader->focused = field;
    schedule("Teh cat sat");
    advance(0.2);
    // Still one analysis although the field has the focus again: the dropped text counts as done,
    // which keeps the pipeline from asking for it over and over.
    EXPECT_EQ(engine->analyses.size(), 1u);
}

TEST_F(CorrectionPipelineTest, TheCaretParagraphMustStillBeOrContinueTheAnalysedOne) {
    struct Case {
        std::string fieldNow;
        bool delivered;
    };
    // "Teh cat sat on" begins with the analysed "Teh cat sat", so the result still fits. "Teh dog
    // sat" has changed inside the analysed part, so the result is dropped.
    for (const auto& c : std::vector<Case>{{"Teh cat sat on", true}, {"Teh dog sat", false}}) {
        delivered.clear();
        noResults = 0;
        // Makes the pipeline forget the text of the previous pass. Without it the second pass
        // would be skipped as a repeat and back() would answer the old request.
        pipeline->cancel();
        setField("Teh cat sat");
        schedule("Teh cat sat");
        advance(0.1);
        setField(c.fieldNow);
        engine->analyses.back().answer(CompletionResult::empty());
        main->runUntilIdle();
        EXPECT_EQ(delivered.size(), c.delivered ? 1u : 0u) << c.fieldNow;
        EXPECT_EQ(noResults, c.delivered ? 0 : 1) << c.fieldNow;
    }
}

TEST_F(CorrectionPipelineTest, WithoutAResultHandlerAValidResultStillCountsAsDelivered) {
    // The missing handler must neither be called nor turn a valid result into a "no result"
    // report.
    pipeline->onResult = nullptr;
    schedule("Teh cat sat");
    advance(0.1);
    engine->analyses[0].answer(CompletionResult::empty());
    main->runUntilIdle();
    EXPECT_EQ(noResults, 0);
}

TEST_F(CorrectionPipelineTest, AReleasedPipelineDeliversNothing) {
    schedule("Teh cat sat");
    advance(0.1);
    // Drops the fixture's reference while the engine still holds an unanswered call. The late
    // answer must reach neither handler, not even as a missing result.
    pipeline.reset();
    engine->analyses[0].answer(CompletionResult::empty());
    main->runUntilIdle();
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(noResults, 0);
}

}  // namespace correction_pipeline_tests
