#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "MarlowCore/engine/CompletionResult.hpp"
#include "Veilo/AXSourceElement.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace marlow::engine {

class FieldReader;
class SuggestionService;

// Decides on the main queue when the paragraph at the caret is sent for correction and whether
// the answer may still be shown: after a short delay it asks the engine, and delivers the result
// only while the same element has focus and the caret's paragraph is still the analysed one (or
// continues it). At most one analysis is in flight; text just analysed is not sent again.
class CorrectionPipeline : public std::enable_shared_from_this<CorrectionPipeline> {
public:
    // Focused element, analysed text, result.
    using ResultHandler =
        std::function<void(const veilo::AXSourceElementPtr&, const std::string&, const CompletionResult&)>;

    static constexpr double analyzeDelaySeconds = 0.1;

    static std::shared_ptr<CorrectionPipeline> make(std::shared_ptr<SuggestionService> engine,
                                                    std::shared_ptr<FieldReader> reader, std::shared_ptr<platform::TaskRunner> main);
    CorrectionPipeline(std::shared_ptr<SuggestionService> engine, std::shared_ptr<FieldReader> reader,
                       std::shared_ptr<platform::TaskRunner> main);

    // Set by the owner; each holds the owner weakly.
    ResultHandler onResult;
    std::function<void()> onNoResult;

    bool inFlight() const { return inFlight_; }
    const std::optional<std::string>& lastAnalyzedText() const { return lastAnalyzedText_; }

    void scheduleAnalyze(veilo::AXSourceElementPtr focused, std::string text, std::string context,
                         bool markdownSurface);
    void cancel();

private:
    struct Task;
    bool applyAnalysis(const veilo::AXSourceElementPtr& focused, const std::string& text, const CompletionResult& result);
    static void finishTask(std::weak_ptr<CorrectionPipeline> weak, const std::shared_ptr<platform::TaskRunner>& main, std::uint64_t generation,
                           bool delivered);

    std::shared_ptr<SuggestionService> engine_;
    std::shared_ptr<FieldReader> reader_;
    std::shared_ptr<platform::TaskRunner> main_;
    bool inFlight_ = false;
    std::shared_ptr<Task> analyzeTask_;
    std::uint64_t generation_ = 0;
    std::optional<std::string> lastAnalyzedText_;
};

}  // namespace marlow::engine
