#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "MarlowCore/engine/CompletionResult.hpp"
#include "Veilo/AXSourceElement.hpp"

namespace platform {
class TaskRunner;
}

namespace marlow::engine {

class FieldReader;
class SuggestionService;

// Decides on the main queue whether a completion or proactive reply request goes to the engine,
// prepares its draft and context, and reports every outcome through `onResult`. One request is in
// flight at a time: a new one cancels the previous, whose result is then never reported. Every
// decision not to send is one of a fixed list of bails, checked in a fixed order. The focused
// field is read once before and once after anything the request awaits.
class CompletionPipeline : public std::enable_shared_from_this<CompletionPipeline> {
public:
    // Focused element, draft, result, proactive, context sent, manual.
    using ResultHandler = std::function<void(const veilo::AXSourceElementPtr&, const std::string&,
                                             const CompletionResult&, bool, const std::string&, bool)>;
    // Reads the window context afresh and answers through the callback (on the main queue).
    using ContextFetcher = std::function<void(std::function<void(std::string)>)>;

    static std::shared_ptr<CompletionPipeline> make(std::shared_ptr<SuggestionService> engine,
                                                    std::shared_ptr<FieldReader> reader, std::shared_ptr<platform::TaskRunner> main);
    CompletionPipeline(std::shared_ptr<SuggestionService> engine, std::shared_ptr<FieldReader> reader,
                       std::shared_ptr<platform::TaskRunner> main);
    ~CompletionPipeline();

    // Set by the owner; each holds the owner weakly.
    ResultHandler onResult;
    ContextFetcher fetchFreshContext;
    std::function<bool(const veilo::AXSourceElementPtr&)> shouldSuppressField;
    std::function<bool(const std::string&)> shouldSkipProactive;
    // Whether proactive replies may run for an application and site; the feature gate over the
    // shared gating store when not set.
    std::function<bool(std::string_view app, std::optional<std::string_view> bundleID,
                       std::optional<std::string_view> host)>
        isProactiveEnabled;

    // Kept by the owner while ghost text shows; cleared only by fullReset().
    bool ghostActive = false;
    // A request is being prepared or awaited.
    bool inFlight() const { return inFlight_; }

    void fire(bool isSuppressed, bool isTypingFast, std::string lastWindowContext, bool freshContext,
              bool contextIsFresh);
    void fireManualProactive(veilo::AXSourceElementPtr focused, std::string context);
    void fullReset();

private:
    struct Attempt;
    enum class Report { silent, callback };

    void cancelTask();
    void stepA(const std::shared_ptr<Attempt>& a);
    void stepB(const std::shared_ptr<Attempt>& a);
    void stepC(const std::shared_ptr<Attempt>& a);
    void documentPath(const std::shared_ptr<Attempt>& a);
    void chatPath(const std::shared_ptr<Attempt>& a);
    void chatRequest(const std::shared_ptr<Attempt>& a);
    void send(const std::shared_ptr<Attempt>& a, std::string draft, bool proactive, bool document);
    void bail(const std::shared_ptr<Attempt>& a, Report report, std::string draft);
    void end(const std::shared_ptr<Attempt>& a);
    bool proactiveEnabled(std::string_view app, std::optional<std::string_view> bundleID,
                          std::optional<std::string_view> host) const;

    std::shared_ptr<SuggestionService> engine_;
    std::shared_ptr<FieldReader> reader_;
    std::shared_ptr<platform::TaskRunner> main_;
    std::shared_ptr<Attempt> task_;
    std::uint64_t generation_ = 0;
    bool inFlight_ = false;
};

}  // namespace marlow::engine
