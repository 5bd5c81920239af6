#pragma once
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "MarlowCore/engine/CompletionResult.hpp"

#include "Veilo/RephraseMode.hpp"

namespace platform {
class TaskRunner;
}

namespace marlow::engine {

// The popup's rephrase modes; the engine names them to the proxy by their raw values.
using RephraseMode = veilo::RephraseMode;
inline std::string_view rephraseModeName(RephraseMode mode) { return veilo::RephraseModes::rawValue(mode); }

// A completion or proactive reply request.
struct CompletionQuery {
    std::string draft;  // the text before the caret; empty (or white space) for a proactive reply
    std::string windowContext;
    std::string appName;
    std::optional<std::string> bundleID;
    std::optional<std::string> browserHost;
    std::optional<std::string> windowTitle;
    bool bypassCache = false;
};

// A correction of the paragraph at the caret.
struct AnalysisQuery {
    std::string text;  // the paragraph as read, leading white space included
    std::string context;
    bool markdownSurface = false;
};

// A rephrase of the paragraph at the caret.
struct RephraseQuery {
    std::string text;
    std::optional<std::string> visibleText;
    std::string context;
    bool markdownSurface = false;
    RephraseMode mode = RephraseMode::improve;
    std::optional<std::string> customInstructions;
    bool applyUnchangedVisibleText = false;
};

// What the pipelines and the controller ask of the suggestion engine. Each operation answers once,
// through `done` posted to `replyRunner`; firing `stop` cancels its exchange with the proxy (the
// operation still answers, and the caller drops what it no longer wants).
class SuggestionService {
public:
    using ResultCallback = std::function<void(CompletionResult)>;
    virtual ~SuggestionService() = default;

    virtual void complete(CompletionQuery query, std::stop_token stop, std::shared_ptr<platform::TaskRunner> replyRunner,
                          ResultCallback done) = 0;
    virtual void analyze(AnalysisQuery query, std::stop_token stop, std::shared_ptr<platform::TaskRunner> replyRunner,
                         ResultCallback done) = 0;
    virtual void rephrase(RephraseQuery query, std::stop_token stop, std::shared_ptr<platform::TaskRunner> replyRunner,
                          ResultCallback done) = 0;
};

}  // namespace marlow::engine
