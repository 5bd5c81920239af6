// Requests that rewrite the user's own paragraph: correction analysis, rephrase, and the
// correction call of the proactive spelling pass.
#include <cstdio>

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/Env.hpp"
#include "MarlowCore/engine/EmojiShortcodes.hpp"
#include "MarlowCore/engine/EngineLog.hpp"
#include "MarlowCore/engine/EngineText.hpp"
#include "MarlowCore/engine/LLMProxy.hpp"
#include "MarlowCore/engine/LanguageRecognizer.hpp"
#include "MarlowCore/engine/RequestLanguage.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/engine/SuggestionRequest.hpp"
#include "MarlowCore/richtext/MarkdownFormatting.hpp"
#include "masking/PrivacyFilter.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace marlow::engine {

using namespace detail;
namespace Text = platform::Text;

namespace {

// Keeps the end of the text, where the newest context stands: lastChars("hello", 3) gives "llo".
// The clamp to 0 stops a negative count from turning into a huge unsigned one.
std::string lastChars(std::string_view text, std::ptrdiff_t count) {
    if (chars(text) <= count) return std::string(text);
    return std::string(Text::suffixGraphemes(text, std::size_t(std::max<std::ptrdiff_t>(0, count))));
}

// Trim, an opening code fence (and then a closing one), straight double quotes at both ends.
std::string unwrapReply(std::string_view content) {
    // Trimming comes first so that outer whitespace cannot hide a fence or a quote. A reply of
    // ```json, a line with "Hi" in quotes and a closing ``` loses its first line with the language
    // tag, then the closing fence, then the quotes, and leaves Hi.
    std::string result(Text::trimmed(content));
    if (result.starts_with("```")) {
        const auto lf = result.find_first_of("\n");
        result = lf == std::string::npos ? result : result.substr(lf + 1);
        if (result.ends_with("```")) result.resize(result.size() - 3);
        result = std::string(Text::trimmed(result));
    }
    // Whole runs of quotes go, not just one pair. The bounds a and b cannot cross, so a reply made
    // only of quotes becomes an empty string.
    std::size_t a = 0, b = result.size();
    while (a < b && result[a] == '"') ++a;
    while (b > a && result[b - 1] == '"') --b;
    return result.substr(a, b - a);
}

// The language of a paragraph: the recogniser's when it is at least 0.8 sure of a text of ten or
// more characters, else the context's.
struct TextLanguage {
    std::optional<std::string> language;
    // Kept even when it was too unsure to be used, so that analyze can log how close the decision
    // was.
    std::optional<LanguageRecognizer::Hypothesis> hypothesis;
    // Tells which branch chose the language; only the debug output of analyze reads it.
    bool fromText = false;
};
// Both conditions must hold: 12 characters at 0.85 use the recogniser's answer, while 9 characters
// at 0.95 or 200 characters at 0.7 fall back to the context.
TextLanguage paragraphLanguage(const LanguageRecognizer& recognizer, RequestLanguage& requestLanguage,
                               std::string_view text, std::string_view recent) {
    TextLanguage out;
    auto hypotheses = recognizer.hypotheses(text, 1);
    if (!hypotheses.empty()) out.hypothesis = hypotheses.front();
    if (out.hypothesis && out.hypothesis->probability >= 0.8 && chars(text) >= 10) {
        // The name lookup can come back empty. The language then stays unknown, and the context is
        // not asked in its place.
        out.language = RequestLanguage::englishLanguageName(out.hypothesis->language);
        out.fromText = true;
    } else {
        out.language = requestLanguage.detectLanguageWeightedToRecent(recent);
    }
    return out;
}

}  // namespace

// The part of the clean-up shared by corrections and rephrases, after the reply is unwrapped.
static std::string finishReply(const SuggestionEngine& engine, std::string result,
                               const std::map<std::string, std::string>& restoreMap, std::string_view source,
                               bool markdownSurface) {
    // Masked parts are put back before anything else, because the later steps compare the result
    // with the source, which holds the real text. A restored reply over the bound comes back as an
    // empty string, which both callers treat as no result.
    auto restored = engine.restoredReply(result, restoreMap);
    if (!restored) return {};
    // Shortcodes are turned back first, so the filter for visible characters also covers what that
    // step inserts.
    result = SuggestionEngine::visibleReplyText(EmojiShortcodes::restore(*restored));
    result = SuggestionEngine::withoutInventedListMarker(result, source);
    result = SuggestionEngine::restoreTrailingEmoji(result, source);
    if (markdownSurface && !result.empty()) {
        // Formatting is taken from the source and applied last, to the final wording. If it cannot
        // be reapplied, the plain result stands.
        if (auto reapplied = richtext::MarkdownFormatting::reapplied(source, result)) result = std::move(*reapplied);
    }
    return result;
}

// The work starts on the engine's executor and the answer goes out on replyRunner. Rejected input,
// a closed privacy gate, a missing proxy, a failed call and an unusable reply all give the same
// empty result; only the logs tell them apart.
void SuggestionEngine::analyze(AnalysisQuery query, std::stop_token stop, std::shared_ptr<platform::TaskRunner> replyRunner,
                               ResultCallback done) {
    // The captured self keeps the engine alive until the task runs, and the inner callbacks pass
    // it on across the masking and the network call.
    executor_->post([self = shared_from_this(), query = std::move(query), stop = std::move(stop), replyRunner = std::move(replyRunner),
                     done = std::move(done)]() mutable {
        SuggestionEngine& e = *self;
        const std::string trimmedText(Text::trimmed(query.text));
        // 1. Input checks.
        if (trimmedText.empty()) return e.reply(replyRunner, std::move(done), CompletionResult::empty());
        const auto count = chars(trimmedText);
        // The limit applies to the trimmed draft, and a draft of exactly maxDraftChars still
        // passes.
        if (count > maxDraftChars) {
            llmLog().log("correction: draft is %ld chars, over the %ld-char limit — dropping", long(count),
                      long(maxDraftChars));
            DebugLog::suggestions([&] {
                return "correction skip: draft too long (" + std::to_string(count) + " chars, limit " +
                       std::to_string(maxDraftChars) + ", " + std::to_string(count - maxDraftChars) + " over)";
            });
            return e.reply(replyRunner, std::move(done), CompletionResult::empty());
        }
        // 2, 3. Recent context and language.
        const std::string recent = trimToRecentContext(query.context, 1800);
        const auto lang = paragraphLanguage(*e.dependencies_.recognizer, *e.language_, trimmedText, recent);
        DebugLog::suggestions([&] {
            const double p = lang.hypothesis ? lang.hypothesis->probability : 0.0;
            if (lang.fromText)
                return "analyze: language from text " + format2(p) + " -> " + lang.language.value_or("unknown") + " (" +
                       std::to_string(count) + " chars)";
            std::string named = lang.hypothesis ? RequestLanguage::englishLanguageName(lang.hypothesis->language)
                                                      .value_or(lang.hypothesis->language)
                                                : "none";
            return "analyze: text confidence " + format2(p) + " (" + named + ", " + std::to_string(count) +
                   " chars), using context -> " + lang.language.value_or("none");
        });
        DebugLog::suggestions([&] { return "analyze: detected language " + lang.language.value_or("none"); });
        // 4. Context budget.
        const std::ptrdiff_t draftTokens = std::max<std::ptrdiff_t>(1, 10 * count / 35);
        // The draft and the context share 3080 tokens, counted as 10 tokens per 35 characters. A
        // draft of 700 characters takes 200 tokens and leaves 2880, so the next line keeps up to
        // 35 * 2880 / 10 = 10080 characters of context. The clamp gives a very long draft no
        // context instead of a negative amount.
        const std::ptrdiff_t budget = std::max<std::ptrdiff_t>(0, 3080 - draftTokens);
        const std::string ctx = lastChars(Text::trimmed(recent), 35 * budget / 10);
        // 5, 6. Cache.
        std::string keyText = ctx + "\x1F" + trimmedText;
        // The \x1F separator keeps the parts apart, so "ab" with "c" and "a" with "bc" give
        // different keys. The markdown mark is needed because finishReply treats such a surface
        // differently.
        if (query.markdownSurface) keyText += "\x1Fmd";
        const std::string key = cacheKey("analyze", keyText);
        if (auto hit = e.analysisCache_.find(key); hit != e.analysisCache_.end()) {
            DebugLog::suggestions(
                [&] { return "analyze cache hit (" + std::to_string(hit->second.corrections.size()) + " fixes)"; });
            return e.reply(replyRunner, std::move(done), hit->second);
        }
        // 7. Request.
        auto request = SuggestionRequest::correction(
            trimmedText, EmojiShortcodes::restore(EmojiShortcodes::foldEmojiDescriptors(ctx)), lang.language,
            e.requestUserName());
        // 8-10. Gate and call.
        auto finish = [self, replyRunner, done](CompletionResult r) mutable {
            // Moves done out, so each path may call finish once and must return afterwards.
            self->reply(replyRunner, std::move(done), std::move(r));
        };
        // From here on only the masked request travels. Its second half, the restore map, stays on
        // this side and is handed to finishReply to put the real text back into the reply.
        e.maskPieces(std::move(request), stop,
                     [self, stop, query = std::move(query), trimmedText, key, language = lang.language,
                      finish](std::optional<MaskedRequest> masked) mutable {
                         SuggestionEngine& e = *self;
                         // No masked request means nothing is sent at all; there is no fallback to
                         // the original one.
                         if (!masked) {
                             llmLog().error("analyze: privacy gate rejected request — dropping (never send unmasked)");
                             return finish(CompletionResult::empty());
                         }
                         if (!e.llmProxy_) {
                             llmLog().error("analyze: no web proxy — the app requires the web server");
                             return finish(CompletionResult::empty());
                         }
                         suggestionResponseViaProxy(
                             masked->first, *e.llmProxy_, e.callEnvironment(), stop,
                             [self, query = std::move(query), trimmedText, key, language,
                              restoreMap = std::move(masked->second), finish](std::optional<ProxySuggestion> reply) mutable {
                                 SuggestionEngine& e = *self;
                                 if (!reply) return finish(CompletionResult::empty());
                                 // 11, 12. Clean-up.
                                 std::string result = finishReply(e, unwrapReply(reply->content), restoreMap, trimmedText,
                                                                  query.markdownSurface);
                                 // Covers a reply that grew past the bound when restored as well
                                 // as one with nothing left after the clean-up.
                                 if (result.empty()) return finish(CompletionResult::empty());
                                 // 13. Same paragraph.
                                 const auto spell = e.language_->usableSpellLanguageForName(language);
                                 // Without a usable spelling language the comparison runs with
                                 // none. The same value goes to the restating check and to the
                                 // diff, so both judge the text by the same language.
                                 const Language diffLanguage = spell ? Language(*spell) : std::nullopt;
                                 // A reply that answers the paragraph or says something else is
                                 // dropped here, before it could be shown as a correction.
                                 if (!paragraphRestates(trimmedText, result, diffLanguage)) {
                                     DebugLog::suggestions([] {
                                         return std::string("correction dropped after LLM returned — corrected text "
                                                            "does not restate paragraph");
                                     });
                                     return finish(CompletionResult::empty());
                                 }
                                 // 14. Issues.
                                 const auto lead = leadingTrimmedRun(query.text);
                                 // The diff sees only trimmed text, while the issues must point
                                 // into query.text. The length of the leading run is the shift:
                                 // with two leading spaces, a word at offset 0 of the trimmed text
                                 // is reported at 2.
                                 auto diff = paragraphDiff(trimmedText, result, lead.utf16Length, diffLanguage);
                                 CompletionResult out = CompletionResult::empty();
                                 out.suggestionId = reply->suggestionId;
                                 // With no corrections the result stays empty except for its
                                 // suggestionId. Otherwise finalText gets the leading run back, so
                                 // the paragraph keeps its indentation.
                                 if (!diff.corrections.empty()) {
                                     out.corrections = std::move(diff.corrections);
                                     out.finalText = lead.run + result;
                                 }
                                 // Only the prod environment stores results, including those
                                 // without fixes. The failures above return before this line, so
                                 // the same paragraph is asked again next time.
                                 if (Env::environment() == "prod") store(e.analysisCache_, key, out, e.cacheLimit_);
                                 llmLog().log("analyze ok (%ld fixes)", long(out.corrections.size()));
                                 finish(std::move(out));
                             });
                     });
    });
}

// Follows the same path as analyze but works with two texts. The draft, which is the visible text
// if there is one, is what the model gets; the trimmed query.text is what the result is compared
// with and what the ranges refer to.
void SuggestionEngine::rephrase(RephraseQuery query, std::stop_token stop, std::shared_ptr<platform::TaskRunner> replyRunner,
                                ResultCallback done) {
    executor_->post([self = shared_from_this(), query = std::move(query), stop = std::move(stop), replyRunner = std::move(replyRunner),
                     done = std::move(done)]() mutable {
        SuggestionEngine& e = *self;
        auto finish = [self, replyRunner, done](CompletionResult r) mutable {
            self->reply(replyRunner, std::move(done), std::move(r));
        };
        const std::string trimmedText(Text::trimmed(query.text));
        // Without a visibleText both come from query.text and are equal. Both must be non-empty to
        // go on.
        const std::string draft(Text::trimmed(query.visibleText.value_or(query.text)));
        // 1. Input checks.
        if (trimmedText.empty() || draft.empty()) return finish(CompletionResult::empty());
        // Length limit, token estimate and language are all taken from the draft, because that is
        // the text being sent.
        const auto count = chars(draft);
        if (count > maxDraftChars) {
            llmLog().log("rephrase: draft is %ld chars, over the %ld-char limit — dropping", long(count),
                      long(maxDraftChars));
            DebugLog::suggestions([&] {
                return "rephrase skip: draft too long (" + std::to_string(count) + " chars, limit " +
                       std::to_string(maxDraftChars) + ", " + std::to_string(count - maxDraftChars) + " over)";
            });
            return finish(CompletionResult::empty());
        }
        std::optional<std::string> instructions;
        // Only the custom mode reads customInstructions. Missing or blank instructions end the
        // request here, while in the other modes the variable stays empty and any given
        // instructions are ignored.
        if (query.mode == RephraseMode::custom) {
            if (!query.customInstructions) return finish(CompletionResult::empty());
            std::string trimmed(Text::trimmed(*query.customInstructions));
            // Measured after trimming and in UTF-16 units, unlike the draft: an emoji outside the
            // basic plane counts as at least 2 towards the 1000.
            if (trimmed.empty() || Text::utf16Length(trimmed) > 1000) return finish(CompletionResult::empty());
            instructions = std::move(trimmed);
        }
        // 2, 3. Recent context and language.
        const std::string recent = trimToRecentContext(query.context, 1800);
        const auto lang = paragraphLanguage(*e.dependencies_.recognizer, *e.language_, draft, recent);
        llmLog().log("rephrase: detected language %{public}s", lang.language.value_or("none"));
        // 4. Context budget.
        const std::ptrdiff_t draftTokens = std::max<std::ptrdiff_t>(1, 10 * count / 35);
        // Modes without instructions are still charged 1 token, because the lower bound applies to
        // the result of 0.
        const std::ptrdiff_t instructionTokens =
            std::max<std::ptrdiff_t>(1, 10 * (instructions ? chars(*instructions) : 0) / 35);
        // For a draft of 700 characters and instructions of 350, the estimates are 200 and 100, so
        // 3380 - 500 - 100 = 2780 tokens remain and the context may have 35 * 2780 / 10 = 9730
        // characters.
        const std::ptrdiff_t budget = std::max<std::ptrdiff_t>(0, 3380 - (draftTokens + 300) - instructionTokens);
        const std::string ctx = lastChars(Text::trimmed(recent), 35 * budget / 10);
        // 5, 6. Cache.
        const std::string_view modeName = rephraseModeName(query.mode);
        // Uses query.text untrimmed, because its leading whitespace ends up in finalText and
        // shifts the ranges of the cached result.
        std::string keyText = ctx + "\x1F" + query.text;
        // Added only when the visible text differs. The label keeps this optional part from being
        // taken for one of the others.
        if (draft != trimmedText) keyText += "\x1Fvisible:" + draft;
        if (query.markdownSurface) keyText += "\x1Fmd";
        // The literal is split because a is a hexadecimal digit: written in one piece, the escape
        // \x1F would swallow it. The flag belongs in the key since it decides whether an unchanged
        // reply counts as a result.
        if (query.applyUnchangedVisibleText) keyText += "\x1F" "apply-visible";
        keyText += "\x1F" + std::string(modeName);
        // Added in every mode, empty without instructions, so two custom requests that differ only
        // in their instructions do not share an entry.
        keyText += "\x1F" + instructions.value_or("");
        const std::string key = cacheKey("rephrase", keyText);
        if (auto hit = e.rephraseCache_.find(key); hit != e.rephraseCache_.end()) {
            DebugLog::suggestions(
                [&] { return "rephrase cache hit (" + std::to_string(hit->second.corrections.size()) + " changes)"; });
            return finish(hit->second);
        }
        // 7. Request.
        auto request = SuggestionRequest::rephrase(draft,
                                                   EmojiShortcodes::restore(EmojiShortcodes::foldEmojiDescriptors(ctx)),
                                                   lang.language, e.requestUserName(), modeName, instructions);
        // 8-10. Gate and call.
        e.maskPieces(std::move(request), stop,
                     [self, stop, query = std::move(query), trimmedText, draft, key, language = lang.language,
                      finish](std::optional<MaskedRequest> masked) mutable {
                         SuggestionEngine& e = *self;
                         // As in analyze, a rejected request ends here and the unmasked text is
                         // not sent.
                         if (!masked) {
                             llmLog().error("rephrase: privacy gate rejected request — dropping (never send unmasked)");
                             return finish(CompletionResult::empty());
                         }
                         if (!e.llmProxy_) {
                             llmLog().error("rephrase: no web proxy — the app requires the web server");
                             return finish(CompletionResult::empty());
                         }
                         suggestionResponseViaProxy(
                             masked->first, *e.llmProxy_, e.callEnvironment(), stop,
                             [self, query = std::move(query), trimmedText, draft, key, language,
                              restoreMap = std::move(masked->second), finish](std::optional<ProxySuggestion> reply) mutable {
                                 SuggestionEngine& e = *self;
                                 if (!reply) return finish(CompletionResult::empty());
                                 // 11, 12. Clean-up.
                                 std::string result =
                                     finishReply(e, unwrapReply(reply->content), restoreMap, draft, query.markdownSurface);
                                 // The clean-up compared the reply with the draft and not with
                                 // trimmedText, since the draft is what the model was shown.
                                 if (result.empty()) return finish(CompletionResult::empty());
                                 const bool prod = Env::environment() == "prod";
                                 // 13. Unchanged.
                                 if (result == draft && !query.applyUnchangedVisibleText) {
                                     // The flag separates "already fine as it is" from a failure,
                                     // which is also an empty result. With
                                     // applyUnchangedVisibleText this branch is skipped: for the
                                     // text "a **b**" with the visible text "a b", a reply of "a
                                     // b" can then still be applied.
                                     CompletionResult unchanged = CompletionResult::empty();
                                     unchanged.rephraseUnchanged = true;
                                     if (prod) store(e.rephraseCache_, key, unchanged, e.cacheLimit_);
                                     return finish(std::move(unchanged));
                                 }
                                 // 14. Rephrase result.
                                 const auto lead = leadingTrimmedRun(query.text);
                                 const auto spell = e.language_->usableSpellLanguageForName(language);
                                 // Compares with trimmedText and not the draft, because the ranges
                                 // have to fit query.text; the leading run supplies the shift.
                                 auto diff = paragraphDiff(trimmedText, result, lead.utf16Length,
                                                           spell ? Language(*spell) : std::nullopt);
                                 // The diff may find neither single changes nor a ghost. One issue
                                 // over the whole paragraph then stands in, so the result still
                                 // has something to apply. With 2 leading units and 10 units of
                                 // trimmed text, its range is built from 2 and 10.
                                 if (diff.corrections.empty() && diff.ghost.empty()) {
                                     diff.corrections.push_back(WritingIssue{
                                         trimmedText, result, "rephrase",
                                         platform::Range{std::int64_t(lead.utf16Length),
                                                         std::int64_t(Text::utf16Length(trimmedText))}});
                                 }
                                 CompletionResult out = CompletionResult::empty();
                                 out.suggestionId = reply->suggestionId;
                                 out.ghost = diff.ghost;
                                 out.corrections = std::move(diff.corrections);
                                 // Set on every rephrase that gets this far, while analyze sets it
                                 // only when there are corrections.
                                 out.finalText = lead.run + result;
                                 if (prod) store(e.rephraseCache_, key, out, e.cacheLimit_);
                                 llmLog().log("rephrase ok (%ld changes, ghost=%ld chars)", long(out.corrections.size()),
                                           long(chars(out.ghost)));
                                 finish(std::move(out));
                             });
                     });
    });
}

// Does less than the other two: no cache, no length or language check, and no removal of fences or
// quotes. It starts on the calling thread, uses the proxy it is given instead of llmProxy_, and
// reports each failure as nullopt.
void SuggestionEngine::correctViaProxy(std::string text, std::string context, const std::optional<LLMProxy>& proxy,
                                       std::stop_token stop, std::function<void(std::optional<ProxySuggestion>)> next) {
    if (!proxy) return next(std::nullopt);
    auto request = SuggestionRequest::spellingCorrection(std::move(text), context, requestUserName());
    // The proxy is copied into the callback because the reference need not outlive this call; self
    // keeps the engine alive for the later restoring.
    maskPieces(std::move(request), stop,
               [self = shared_from_this(), proxy = *proxy, stop, next = std::move(next)](
                   std::optional<MaskedRequest> masked) mutable {
                   if (!masked) return next(std::nullopt);
                   suggestionResponseViaProxy(
                       masked->first, proxy, self->callEnvironment(), stop,
                       [self, restoreMap = std::move(masked->second), next = std::move(next)](
                           std::optional<ProxySuggestion> reply) mutable {
                           if (!reply) return next(std::nullopt);
                           // Restores before filtering, so the text from the restore map passes
                           // the filter for visible characters too. Trimming comes last, as the
                           // filter may leave whitespace at the ends.
                           auto restored = self->restoredReply(reply->content, restoreMap);
                           if (!restored) return next(std::nullopt);
                           std::string corrected(Text::trimmed(visibleReplyText(*restored)));
                           // An empty correction counts as a failure, so next never receives a
                           // suggestion that would erase the text.
                           if (corrected.empty()) return next(std::nullopt);
                           // The id travels with the corrected text, so a later report can name
                           // the suggestion it belongs to.
                           next(ProxySuggestion{std::move(corrected), std::move(reply->suggestionId)});
                       });
               });
}

}  // namespace marlow::engine
