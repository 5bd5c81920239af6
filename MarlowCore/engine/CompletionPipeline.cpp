/*
 * Turns a trigger into at most one engine request and reports the outcome through onResult. fire
 * creates an Attempt and posts stepA, which checks the field; stepB may fetch context, stepC reads
 * the caret again and picks the document or chat path, and both lead to send. A manual request
 * skips these checks and goes to the engine directly. Starting an attempt requests a stop on the
 * one before it, and a generation number decides which attempt may clear the in-flight flag.
 * Deferred callbacks hold the pipeline weakly and do nothing once it is gone.
 */
#include "MarlowCore/engine/CompletionPipeline.hpp"

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/FeatureToggles.hpp"
#include "MarlowCore/accessibility/CaretRead.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/engine/EngineText.hpp"
#include "MarlowCore/engine/FieldReader.hpp"
#include "MarlowCore/engine/ParagraphDraftSnapshot.hpp"
#include "MarlowCore/engine/ParagraphSuggestionPolicy.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/engine/SuggestionService.hpp"
#include "MarlowCore/gating/FeatureGate+Store.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/TaskRunner.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::engine {

using detail::characterCountText;
using detail::websiteObservationHeader;
namespace Text = platform::Text;
using accessibility::CaretRead;

namespace {

// Carries field text, so it writes only in development environments.
const platform::Log& completionLog() {
    static const platform::Log instance("completion", true);
    return instance;
}

std::string flag(bool b) { return b ? "true" : "false"; }

// Whether a context reader serves the document editor: one that knows the page host, or one that
// supports the application's bundle identifier.
bool documentHasContextReader(const std::optional<std::string>& bundleID, const std::optional<std::string>& host) {
    // An empty host counts as unknown and falls through to the bundle identifier.
    if (host && !host->empty() && context::AppContextRegistry::hasProviderForHost(*host)) return true;
    for (const auto& reader : context::AppContextRegistry::providers())
        if (reader.supports(bundleID)) return true;
    return false;
}

std::string resultDiagnostic(const CompletionResult& r, bool document) {
    std::string mode = document ? "mode=document " : "";
    return std::string(r.modelQueried ? "completion LLM returned: " : "completion model not called: ") + mode +
           "empty=" + flag(r.isEmpty()) + " ghost=" + characterCountText(r.ghost) +
           " fixes=" + std::to_string(r.corrections.size()) + " final=" + characterCountText(r.finalText);
}

}  // namespace

// One attempt: what the steps read and hand on.
struct CompletionPipeline::Attempt {
    // Compared with generation_ in end to tell whether this attempt is still the newest.
    std::uint64_t generation = 0;
    std::stop_source stop;
    // freshContext asks for a new context read, while contextIsFresh says that lastWindowContext
    // is already recent.
    bool isSuppressed = false, isTypingFast = false, freshContext = false, contextIsFresh = false;
    std::string lastWindowContext;
    veilo::AXSourceElementPtr focused;
    std::string appName;
    std::optional<std::string> bundleID, host, windowTitle;
    // Starts as lastWindowContext, may be replaced by a fetched one, and in document mode is
    // rebuilt with the document's own background.
    std::string context;
    // Taken in stepA and replaced in stepC. chatPath then overwrites its before with the effective
    // draft, so from there on it is no longer the raw field text.
    CaretRead read;
};

// The pipeline must be owned by a shared_ptr: the steps are posted with weak_from_this, and
// without an owner the lock would fail and no step would run.
std::shared_ptr<CompletionPipeline> CompletionPipeline::make(std::shared_ptr<SuggestionService> engine,
                                                             std::shared_ptr<FieldReader> reader,
                                                             std::shared_ptr<platform::TaskRunner> main) {
    return std::make_shared<CompletionPipeline>(std::move(engine), std::move(reader), std::move(main));
}

CompletionPipeline::CompletionPipeline(std::shared_ptr<SuggestionService> engine, std::shared_ptr<FieldReader> reader,
                                       std::shared_ptr<platform::TaskRunner> main)
    : engine_(std::move(engine)), reader_(std::move(reader)), main_(std::move(main)) {}

// Does not request a stop. Callbacks still pending find their weak pointer expired and return.
CompletionPipeline::~CompletionPipeline() = default;

bool CompletionPipeline::proactiveEnabled(std::string_view app, std::optional<std::string_view> bundleID,
                                          std::optional<std::string_view> host) const {
    // When set, this callback replaces the feature gate entirely; the two are not combined.
    if (isProactiveEnabled) return isProactiveEnabled(app, bundleID, host);
    return gating::FeatureGate::isEnabled(AssistFeature::proactive, app, bundleID, host, false);
}

// Stopping is cooperative: this raises the flag that the callbacks test, and the Attempt lives on
// while they hold it. It leaves generation_ and inFlight_ alone, so fire, fireManualProactive and
// fullReset update them right after calling it.
void CompletionPipeline::cancelTask() {
    if (task_) task_->stop.request_stop();
    task_.reset();
}

void CompletionPipeline::fire(bool isSuppressed, bool isTypingFast, std::string lastWindowContext, bool freshContext,
                              bool contextIsFresh) {
    // Must come before task_ is replaced, or the earlier attempt could no longer be told to stop.
    cancelTask();
    inFlight_ = true;
    auto a = std::make_shared<Attempt>();
    a->generation = ++generation_;
    a->isSuppressed = isSuppressed;
    a->isTypingFast = isTypingFast;
    a->lastWindowContext = std::move(lastWindowContext);
    a->freshContext = freshContext;
    a->contextIsFresh = contextIsFresh;
    task_ = a;
    main_->post([weak = weak_from_this(), a] {
        if (auto self = weak.lock()) self->stepA(a);
    });
}

// Only the attempt that is still the current one owns the in-flight flag: a superseded attempt
// ending after a newer one started must not clear it.
void CompletionPipeline::end(const std::shared_ptr<Attempt>& a) {
    if (a->generation == generation_) inFlight_ = false;
}

// Ends an attempt without asking the model. With Report::callback the owner still gets a
// not-queried result and the draft; with Report::silent it hears nothing. The callback runs before
// end, so if it starts a new attempt, say 5 while this one is 4, end sees the mismatch and leaves
// the flag set for 5.
void CompletionPipeline::bail(const std::shared_ptr<Attempt>& a, Report report, std::string draft) {
    if (report == Report::callback && onResult) onResult(a->focused, draft, CompletionResult::notQueried(), false, "", false);
    end(a);
}

void CompletionPipeline::stepA(const std::shared_ptr<Attempt>& a) {
    if (a->isSuppressed) {
        completionLog().log("fire bail: suppressed");
        return bail(a, Report::silent, "");
    }
    if (a->isTypingFast) {
        completionLog().log("fire bail: typing fast");
        return bail(a, Report::silent, "");
    }
    a->focused = reader_->focusedElement();
    if (!a->focused) {
        completionLog().log("fire bail: no focused element");
        return bail(a, Report::silent, "");
    }
    a->appName = reader_->frontmostAppName();
    a->bundleID = reader_->frontmostBundleID();
    const bool browser = context::AppContextRegistry::appIsBrowser(a->bundleID);
    // The host stays empty outside browsers, so later lookups there rest on the bundle identifier.
    a->host = browser ? reader_->browserHost(a->focused) : std::nullopt;
    // The field check: a generic web page asks the field classifier, anything else the owner.
    const bool observation = a->contextIsFresh && a->lastWindowContext.starts_with(websiteObservationHeader);
    // A page's reader is found by host, bundle identifier or window title.
    const bool pageHasReader =
        browser && context::AppContextRegistry::hasProvider(a->bundleID, std::nullopt, a->host, reader_->windowTitle(a->focused));
    if (observation || (browser && !pageHasReader)) {
        const bool editable = FieldReader::isEditableWebArea(a->focused);
        if (!reader_->permitsWebsiteCompletion(a->focused, editable)) {
            completionLog().log("fire bail: field suppressed");
            return bail(a, Report::callback, "");
        }
    } else if (shouldSuppressField && shouldSuppressField(a->focused)) {
        completionLog().log("fire bail: field suppressed");
        return bail(a, Report::callback, "");
    }
    a->read = reader_->caretSplit();
    DebugLog::suggestions([&] {
        return "completion fire snapshot: beforeLen=" + characterCountText(a->read.before) + " afterLen=" + characterCountText(a->read.after) +
               " app=" + a->appName + " host=" + a->host.value_or("nil");
    });
    DebugLog::suggestions([&] { return "completion split snapshot: " + a->read.diagnosticSummary(); });
    // The model continues text at the caret, so real text after it on the same line rules out a
    // completion. The check comes before stepB to spare a context fetch that would be wasted.
    if (a->read.isMidParagraphEdit()) {
        completionLog().log("fire bail: completing mid-paragraph — beforeLen=%ld after=%{public}s",
                  long(Text::graphemeCount(a->read.before)), a->read.after);
        return bail(a, Report::callback, a->read.before);
    }
    stepB(a);
}

void CompletionPipeline::stepB(const std::shared_ptr<Attempt>& a) {
    a->windowTitle = reader_->windowTitle(a->focused);
    a->context = a->lastWindowContext;
    if (a->freshContext && fetchFreshContext) {
        // The read answers later (it runs off the main thread): an attempt cancelled meanwhile ends there.
        fetchFreshContext([weak = weak_from_this(), a](std::string fresh) {
            auto self = weak.lock();
            // Returning without end is right here: fire, fireManualProactive and fullReset advance
            // generation_ after requesting the stop, so end would change nothing.
            if (!self || a->stop.stop_requested()) return;
            a->context = std::move(fresh);
            self->stepC(a);
        });
        return;
    }
    stepC(a);
}

void CompletionPipeline::stepC(const std::shared_ptr<Attempt>& a) {
    // The user may have typed or moved the caret while the context was being fetched, so the text
    // is read again and the mid-paragraph check repeated on what is there now.
    a->read = reader_->caretSplit();
    DebugLog::suggestions([&] { return "completion split reread: " + a->read.diagnosticSummary(); });
    if (a->read.isMidParagraphEdit()) {
        completionLog().log("fire bail: completing mid-paragraph (re-read) — beforeLen=%ld after=%{public}s",
                  long(Text::graphemeCount(a->read.before)), a->read.after);
        return bail(a, Report::callback, a->read.before);
    }
    if (SuggestionEngine::isDocumentCompositionApp(a->bundleID, a->host)) return documentPath(a);
    chatPath(a);
}

// Continues the current paragraph of a document. The paragraph goes to the model as the draft, and
// the surrounding document text goes into the context.
void CompletionPipeline::documentPath(const std::shared_ptr<Attempt>& a) {
    const auto input = ParagraphSuggestionPolicy::documentContinuationInput(a->read);
    if (!input) {
        completionLog().log("doc bail: empty current paragraph — caret on a new line (app=%{public}s)", a->appName);
        return bail(a, Report::callback, a->read.before);
    }
    const std::string draft = a->read.completionDraft();
    // Fires between words: "The cat" bails and "The cat " goes on. The test uses the effective
    // draft, so a space that a lagging caret left in after can also satisfy it.
    if (draft.empty() || !Text::isWhitespace(Text::suffixGraphemes(draft, 1))) {
        completionLog().log("doc bail: not at a word boundary (before=%ld after=%{public}s app=%{public}s)",
                  long(Text::graphemeCount(a->read.before)), a->read.after, a->appName);
        return bail(a, Report::callback, a->read.before);
    }
    const bool hasProvider = documentHasContextReader(a->bundleID, a->host);
    a->context = ParagraphSuggestionPolicy::documentBackgroundContext(a->context, input->context, hasProvider);
    completionLog().log("doc continuation firing (paraLen=%ld ctxLen=%ld app=%{public}s)",
              long(Text::graphemeCount(input->paragraph)), long(Text::graphemeCount(a->context)), a->appName);
    DebugLog::suggestions([&] {
        return "completion triggered: mode=document paragraphLen=" + characterCountText(input->paragraph) +
               " contextLen=" + characterCountText(a->context) + " app=" + a->appName;
    });
    DebugLog::context([&] {
        return "document context extracted: paragraphLen=" + characterCountText(input->paragraph) +
               " contextLen=" + characterCountText(a->context) + " app=" + a->appName;
    });
    send(a, input->paragraph, false, true);
}

// Works out the effective chat draft, then decides whether a context read is still needed before
// chatRequest.
void CompletionPipeline::chatPath(const std::shared_ptr<Attempt>& a) {
    // Kept for the log below, to show whether the policy or the mention rule changed the draft.
    const std::string raw = a->read.completionDraft();
    std::string draft = ParagraphSuggestionPolicy::chatCompletionDraft(a->read);
    // A mention the page's reader put into a reply box by itself is not the user's draft.
    if (context::AppContextRegistry::appIsBrowser(a->bundleID) && !Text::trimmed(draft).empty() &&
        reader_->draftIsAutoMention(draft, a->focused, a->host, a->windowTitle))
        draft.clear();
    DebugLog::suggestions([&] {
        return "completion effective draft: rawLen=" + characterCountText(raw) + " effectiveLen=" + characterCountText(draft) +
               " changed=" + flag(raw != draft);
    });
    a->read.before = draft;  // the effective draft travels on in the attempt
    // With no draft the context is all the model has to go on, so a stale one is renewed first. If
    // freshContext was set, stepB has already fetched it.
    if (Text::trimmed(draft).empty() && !a->contextIsFresh && !a->freshContext && fetchFreshContext) {
        fetchFreshContext([weak = weak_from_this(), a](std::string fresh) {
            auto self = weak.lock();
            if (!self || a->stop.stop_requested()) return;
            a->context = std::move(fresh);
            self->chatRequest(a);
        });
        return;
    }
    chatRequest(a);
}

// Sorts the attempt into a proactive reply (no draft, but some context), a continuation of the
// draft, or a bail. It takes the draft from read.before, where chatPath put it.
void CompletionPipeline::chatRequest(const std::shared_ptr<Attempt>& a) {
    const std::string draft = a->read.before;
    const bool emptyDraft = Text::trimmed(draft).empty();
    if (emptyDraft && !Text::trimmed(a->context).empty()) {
        // The proactive feature is checked here because it concerns suggestions without a draft; a
        // typed draft does not pass through this gate.
        if (!proactiveEnabled(a->appName, a->bundleID, a->host)) return bail(a, Report::callback, draft);
        if (shouldSkipProactive && shouldSkipProactive(a->context)) {
            completionLog().log("chat bail: proactive would follow the user's own last message");
            return bail(a, Report::callback, draft);
        }
        return send(a, draft, true, false);
    }
    // The draft as a whole may have text while the paragraph at the caret has none, as after
    // "Hello" and a line break.
    if (Text::trimmed(ParagraphDraftSnapshot::beforeCaretOnly(draft).paragraphText).empty()) {
        completionLog().log("chat bail: empty current paragraph — caret on a new line (app=%{public}s)", a->appName);
        return bail(a, Report::silent, draft);
    }
    // Counts characters as the user sees them, without outer whitespace: " ok " has 2 and bails,
    // "yes" has 3 and goes on.
    if (Text::graphemeCount(Text::trimmed(draft)) < 3) return bail(a, Report::silent, draft);
    DebugLog::suggestions([&] {
        return "completion triggered: draftLen=" + characterCountText(draft) + " contextLen=" + characterCountText(a->context) +
               " app=" + a->appName;
    });
    DebugLog::context([&] {
        return "chat context extracted: contextLen=" + characterCountText(a->context) + " draftLen=" + characterCountText(draft) +
               " app=" + a->appName;
    });
    send(a, draft, false, false);
}

// Both paths end here. The draft is copied into the query and also into the callback, which needs
// it after the query has been moved away.
void CompletionPipeline::send(const std::shared_ptr<Attempt>& a, std::string draft, bool proactive, bool document) {
    CompletionQuery query{draft, a->context, a->appName, a->bundleID, a->host, a->windowTitle, false};
    engine_->complete(std::move(query), a->stop.get_token(), main_,
                      [weak = weak_from_this(), a, draft, proactive, document](CompletionResult result) {
                          auto self = weak.lock();
                          if (!self) return;
                          if (!proactive || document) DebugLog::suggestions([&] { return resultDiagnostic(result, document); });
                          // A stopped attempt drops its result but still reaches end, where the
                          // generation check protects a newer attempt's flag.
                          if (!a->stop.stop_requested() && self->onResult)
                              self->onResult(a->focused, document ? a->read.before : draft, result, proactive,
                                             a->context, false);
                          self->end(a);
                      });
}

// Serves an explicit request for a reply: the caller supplies the field and the context, the draft
// is empty, and the suppression, caret and proactive-gate checks of the automatic route are not
// applied. Application, host and window title are read at the call, before anything is posted, so
// they describe the moment of the request.
void CompletionPipeline::fireManualProactive(veilo::AXSourceElementPtr focused, std::string context) {
    cancelTask();
    inFlight_ = true;
    auto a = std::make_shared<Attempt>();
    a->generation = ++generation_;
    a->focused = std::move(focused);
    a->appName = reader_->frontmostAppName();
    a->bundleID = reader_->frontmostBundleID();
    a->host = context::AppContextRegistry::appIsBrowser(a->bundleID) ? reader_->browserHost(a->focused) : std::nullopt;
    a->windowTitle = reader_->windowTitle(a->focused);
    a->context = std::move(context);
    task_ = a;
    main_->post([weak = weak_from_this(), a] {
        auto self = weak.lock();
        if (!self) return;
        CompletionQuery query{"", a->context, a->appName, a->bundleID, a->host, a->windowTitle, true};
        self->engine_->complete(std::move(query), a->stop.get_token(), self->main_,
                                [weak, a](CompletionResult result) {
                                    auto self = weak.lock();
                                    if (!self || a->stop.stop_requested()) return;
                                    // The flag is cleared before the callback here, so the owner
                                    // already sees the pipeline as idle when it handles the
                                    // result.
                                    self->end(a);
                                    if (self->onResult) self->onResult(a->focused, "", result, true, a->context, true);
                                });
    });
}

void CompletionPipeline::fullReset() {
    cancelTask();
    // Moves past the running attempt, so that its late end cannot touch the flag: if attempt 7 is
    // running, generation_ becomes 8 and no longer matches.
    ++generation_;
    inFlight_ = false;
    ghostActive = false;
}

}  // namespace marlow::engine
