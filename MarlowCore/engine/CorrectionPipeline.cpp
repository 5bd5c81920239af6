/*
 * Runs one delayed analysis of the caret's paragraph at a time and hands over the answer if it
 * still fits the field. Control goes from scheduleAnalyze() through the delay timer to the engine,
 * then to applyAnalysis() and finally finishTask(), which posts the end of the run. A generation
 * number tells a late end step whether its task is still the current one, while the stop source
 * tells the task itself to give up. The callbacks hold the pipeline weakly, so a waiting analysis
 * does not keep it alive.
 */
#include "MarlowCore/engine/CorrectionPipeline.hpp"

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/engine/EngineText.hpp"
#include "MarlowCore/engine/FieldReader.hpp"
#include "MarlowCore/engine/ParagraphDraftSnapshot.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/engine/SuggestionService.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::engine {

using detail::characterCountText;
namespace Text = platform::Text;

namespace {
const platform::Log& correctionLog() {
    static const platform::Log instance("correction", true);
    return instance;
}
}  // namespace

// One analysis: its delay timer, its cancellation and the generation it was started with.
struct CorrectionPipeline::Task {
    std::uint64_t generation = 0;
    std::stop_source stop;
    platform::TaskHandle delay;
};

std::shared_ptr<CorrectionPipeline> CorrectionPipeline::make(std::shared_ptr<SuggestionService> engine,
                                                             std::shared_ptr<FieldReader> reader,
                                                             std::shared_ptr<platform::TaskRunner> main) {
    // The pipeline must be owned by a shared_ptr: weak_from_this() would otherwise give an empty
    // pointer and each callback would find no pipeline.
    return std::make_shared<CorrectionPipeline>(std::move(engine), std::move(reader), std::move(main));
}

CorrectionPipeline::CorrectionPipeline(std::shared_ptr<SuggestionService> engine, std::shared_ptr<FieldReader> reader,
                                       std::shared_ptr<platform::TaskRunner> main)
    : engine_(std::move(engine)), reader_(std::move(reader)), main_(std::move(main)) {}

void CorrectionPipeline::finishTask(std::weak_ptr<CorrectionPipeline> weak, const std::shared_ptr<platform::TaskRunner>& main,
                                    std::uint64_t generation, bool delivered) {
    // A later main-queue turn than the delivery: onResult runs while inFlight is still true.
    main->post([weak = std::move(weak), generation, delivered] {
        auto self = weak.lock();
        if (!self) return;
        // Only the current task may clear the flag. If task 1 was replaced by task 2, its end step
        // compares 1 with 2 and leaves inFlight_ true for the newer one.
        if (self->generation_ == generation) self->inFlight_ = false;
        // Not tied to the generation: a replaced or cancelled task reports that it had no result
        // too.
        if (!delivered && self->onNoResult) self->onNoResult();
    });
}

void CorrectionPipeline::scheduleAnalyze(veilo::AXSourceElementPtr focused, std::string text, std::string context,
                                         bool markdownSurface) {
    // Checked before the generation changes, so a repeated call with the same text leaves a
    // running analysis untouched.
    if (lastAnalyzedText_ && *lastAnalyzedText_ == text) {
        correctionLog().log("correction pipeline: skipped — same text already analyzed");
        return;
    }
    const std::uint64_t g = ++generation_;
    if (analyzeTask_) {
        // A waiting task is cut short; its end step still runs.
        analyzeTask_->stop.request_stop();
        // A cancelled timer never reaches its callback, so the end step is posted here. Once the
        // timer has fired, the task sees the stop request itself and ends there; posting here as
        // well would end it twice.
        if (analyzeTask_->delay.isPending()) {
            analyzeTask_->delay.cancel();
            finishTask(weak_from_this(), main_, analyzeTask_->generation, false);
        }
    }
    lastAnalyzedText_ = text;
    inFlight_ = true;
    DebugLog::suggestions([&] { return "correction triggered: draftLen=" + characterCountText(text) + " contextLen=" + characterCountText(context); });
    DebugLog::context(
        [&] { return "correction context extracted: contextLen=" + characterCountText(context) + " draftLen=" + characterCountText(text); });

    auto task = std::make_shared<Task>();
    task->generation = g;
    analyzeTask_ = task;
    auto engine = engine_;
    std::weak_ptr<CorrectionPipeline> weak = weak_from_this();
    std::shared_ptr<platform::TaskRunner> main = main_;
    task->delay = main_->postDelayed(
        platform::Seconds(analyzeDelaySeconds),
        [weak, task, engine, main, focused = std::move(focused), text = std::move(text), context = std::move(context),
         markdownSurface]() mutable {
            // The text is copied into the query because the reply handler needs it again to
            // compare with the live paragraph; the context is not needed later and is moved.
            if (task->stop.stop_requested()) return finishTask(weak, main, task->generation, false);
            AnalysisQuery query{text, std::move(context), markdownSurface};
            engine->analyze(std::move(query), task->stop.get_token(), main,
                            [weak, task, main, focused, text](CompletionResult result) {
                                // Stop is checked again because the task may have been replaced or
                                // cancelled while the engine was working.
                                if (task->stop.stop_requested()) return finishTask(weak, main, task->generation, false);
                                DebugLog::suggestions([&] {
                                    return std::string("correction LLM returned: empty=") +
                                           (result.isEmpty() ? "true" : "false") +
                                           " fixes=" + std::to_string(result.corrections.size()) +
                                           " final=" + characterCountText(result.finalText);
                                });
                                bool delivered = false;
                                // When the pipeline is already gone, delivered stays false and the
                                // result is dropped.
                                if (auto self = weak.lock()) delivered = self->applyAnalysis(focused, text, result);
                                finishTask(weak, main, task->generation, delivered);
                            });
        });
}

// Focus is compared first, then the paragraph is read afresh, since the user may have moved or
// typed during the wait. Returns true once both checks pass, even when no onResult is set, and
// then onNoResult is not called.
bool CorrectionPipeline::applyAnalysis(const veilo::AXSourceElementPtr& focused, const std::string& text,
                                       const CompletionResult& result) {
    auto now = reader_->focusedElement();
    if (!now || !focused || !now->isSameElement(*focused)) {
        DebugLog::suggestions(
            [] { return std::string("correction not applied after LLM returned — focused element changed"); });
        return false;
    }
    const auto snapshot = ParagraphDraftSnapshot::focused(focused, true, false, *reader_);
    if (!SuggestionEngine::analysisStillValid(snapshot.fullText, snapshot.caretUTF16, text)) {
        DebugLog::suggestions([] {
            return std::string(
                "correction not applied after LLM returned — analyzed paragraph no longer matches live caret paragraph");
        });
        return false;
    }
    if (onResult) onResult(focused, text, result);
    return true;
}

void CorrectionPipeline::cancel() {
    // Raised before the end step is posted, so that step no longer matches and cannot clear the
    // flag of an analysis scheduled in the meantime. That is why inFlight_ is cleared directly
    // below, without waiting for a later turn.
    ++generation_;
    if (analyzeTask_) {
        analyzeTask_->stop.request_stop();
        if (analyzeTask_->delay.isPending()) {
            analyzeTask_->delay.cancel();
            finishTask(weak_from_this(), main_, analyzeTask_->generation, false);
        }
        analyzeTask_.reset();
    }
    // Forgetting the text lets the same paragraph be analysed again after a cancel.
    lastAnalyzedText_.reset();
    inFlight_ = false;
}

}  // namespace marlow::engine
