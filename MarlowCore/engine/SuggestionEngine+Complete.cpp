// The completion request: a continuation of the draft, or a proactive reply for an empty field.
#include <cstdio>

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/Env.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/TranscriptLedger.hpp"
#include "MarlowCore/engine/DiskCompletionCache.hpp"
#include "MarlowCore/engine/EmojiShortcodes.hpp"
#include "MarlowCore/engine/EngineLog.hpp"
#include "MarlowCore/engine/EngineText.hpp"
#include "MarlowCore/engine/LLMProxy.hpp"
#include "MarlowCore/engine/LanguageRecognizer.hpp"
#include "MarlowCore/engine/RequestGuard.hpp"
#include "MarlowCore/engine/RequestLanguage.hpp"
#include "MarlowCore/engine/SpellChecker.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/engine/SuggestionRequest.hpp"
#include "masking/PrivacyFilter.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/TaskRunner.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::engine {

using namespace detail;
namespace Text = platform::Text;

namespace {

// The context gets what planCompletion leaves of this after its reserve, a fixed 300 and the
// paragraph's estimate.
constexpr std::ptrdiff_t promptTokenLimit = 3950;
// The development log shows this many characters of each end of the window context, in one chunk.
constexpr int windowContextLogChars = 800;

// Rough token count at 3.5 characters each, rounded down but never below 1: 70 characters give 20,
// an empty text gives 1. planCompletion turns tokens back into characters with the inverse factor.
std::ptrdiff_t estimate(std::string_view s) { return std::max<std::ptrdiff_t>(1, 10 * chars(s) / 35); }

std::string inQuotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Every leading character of `set` removed (grapheme by grapheme).
std::string dropLeading(std::string_view text, const std::function<bool(std::string_view)>& drop) {
    // Starts at the end so that a text made up wholly of dropped characters gives an empty string.
    // The visitor returns true to go on and false to stop at the first character kept.
    std::size_t start = text.size();
    Text::forEachGrapheme(text, [&](std::string_view c, std::size_t offset) {
        if (drop(c)) return true;
        start = offset;
        return false;
    });
    return std::string(text.substr(std::min(start, text.size())));
}

std::string dropTrailingWhitespace(std::string_view text) {
    return std::string(Text::trimmedEnd(text, Text::CharacterSet::whitespacesAndNewlines));
}

std::string stripQuotes(std::string_view text) {
    // Works on bytes, which is sound in UTF-8 because the quote's byte never occurs inside a
    // longer character. A text of quotes alone ends up empty.
    std::size_t a = 0, b = text.size();
    while (a < b && text[a] == '"') ++a;
    while (b > a && text[b - 1] == '"') --b;
    return std::string(text.substr(a, b - a));
}

// The listed words must be the entire answer, but "[skip]" counts anywhere: "none of them" is a
// real reply, "Sure [SKIP]" is not.
bool isSkipAnswer(std::string_view text) {
    const std::string lowered = Text::lowercased(text);
    static const char* words[] = {"[skip]", "skip", "{}", "[]", "empty", "null", "none", "n/a"};
    for (const char* w : words)
        if (lowered == w) return true;
    return lowered.find("[skip]") != std::string::npos;
}

std::string replaceDashes(std::string text) {
    // The order matters: spaced dashes go first so that their spaces vanish with them, and the
    // last three steps tidy up doubled commas and spaces. For example "yes,— no" becomes "yes,,
    // no", then "yes,, no", then "yes, no".
    static const std::pair<const char*, const char*> steps[] = {
        {" \u2014 ", ", "}, {" \u2013 ", ", "}, {"\u2014", ", "}, {"\u2013", ", "}, {",  ", ", "}, {", ,", ","}, {",,", ","}};
    for (const auto& [from, to] : steps) text = Text::replacingOccurrences(text, from, to);
    return text;
}

}  // namespace

// One `complete` in flight: the values read before the first suspension and the steps after it.
struct SuggestionEngine::CompleteRun : std::enable_shared_from_this<CompleteRun>, CompletionPlan {
    // Shared ownership keeps the engine alive until the last callback has run.
    std::shared_ptr<SuggestionEngine> engine;
    CompletionQuery q;
    std::stop_token stop;
    std::shared_ptr<platform::TaskRunner> replyRunner;
    ResultCallback done;

    // Filled by afterGate from the masked request and used by afterReply to restore the reply, so
    // it has to survive the proxy call.
    std::map<std::string, std::string> restoreMap;
    std::string text;
    std::optional<std::string> suggestionId;
    // Set when the model itself answers with a skip; conclude then caches the empty result, which
    // it does not do for a failed call.
    bool declined = false;
    std::string alternate, primaryTag, alternateTag;

    // Ends the run. The callback is moved out, so each path through the steps may come here only
    // once.
    void finish(CompletionResult result) { engine->reply(replyRunner, std::move(done), std::move(result)); }

    // Runs on the engine's executor, posted there by complete. From here control passes through
    // afterGate and afterReply, then through the result steps to conclude; an early plan, a cache
    // hit or a closed gate goes straight to finish.
    void start() {
        SuggestionEngine& e = *engine;
        // 1.–10. The plan.
        static_cast<CompletionPlan&>(*this) = e.planCompletion(q);
        if (early) return finish(std::move(*early));
        // 11. Caches, in production and unless bypassed.
        if (Env::environment() == "prod" && !q.bypassCache) {
            const char* kind = proactive ? "proactive" : "completion";
            // A hit skips conclude, so the stored result is returned as it is and
            // lastIntendedText_ does not change.
            if (auto hit = e.completionCache_.find(key); hit != e.completionCache_.end()) {
                DebugLog::suggestions([&] {
                    return std::string(kind) + " memory cache hit (ghost=" + std::to_string(chars(hit->second.ghost)) +
                           " chars, replaceLen=" + std::to_string(hit->second.replaceSuffixLen) + ")";
                });
                return finish(hit->second);
            }
            const DiskCompletionCache& disk = proactive ? *e.proactiveDiskCache_ : *e.diskCache_;
            if (auto stored = disk.get(key)) {
                // Copied into memory so that the next request with this key need not read the disk
                // cache.
                e.completionCache_[key] = *stored;
                DebugLog::suggestions([&] {
                    return std::string(kind) + " disk cache hit (ghost=" + std::to_string(chars(stored->ghost)) +
                           " chars, replaceLen=" + std::to_string(stored->replaceSuffixLen) + ")";
                });
                return finish(*stored);
            }
        }
        // 12. Request.
        SuggestionRequest request = e.completionRequest(q, *this);
        // 13. Privacy gate and call.
        e.maskPieces(std::move(request), stop, [self = shared_from_this()](std::optional<MaskedRequest> masked) {
            self->afterGate(std::move(masked));
        });
    }

    void afterGate(std::optional<MaskedRequest> masked) {
        SuggestionEngine& e = *engine;
        if (!masked) {
            llmLog().error("complete: privacy gate rejected request — dropping (never send unmasked)");
            // A cancelled request counts as not queried, while a gate that gave no masked request
            // is reported as privacy unavailable. Neither goes through conclude, so neither is
            // cached.
            return finish(stop.stop_requested() ? CompletionResult::notQueried() : CompletionResult::privacyUnavailable());
        }
        if (!e.llmProxy_) {
            llmLog().error("complete: no web proxy — the app requires the web server");
            return finish(CompletionResult::notQueried());
        }
        restoreMap = std::move(masked->second);
        suggestionResponseViaProxy(masked->first, *e.llmProxy_, e.callEnvironment(), stop,
                                   [self = shared_from_this()](std::optional<ProxySuggestion> reply) {
                                       self->afterReply(std::move(reply));
                                   });
    }

    // Cleans the reply in a fixed order and then splits the two kinds of request. Without a reply
    // the text stays empty and a completion concludes with an empty result, which is not cached
    // because declined is still false.
    void afterReply(std::optional<ProxySuggestion> reply) {
        SuggestionEngine& e = *engine;
        if (reply) {
            text = std::move(reply->content);
            suggestionId = std::move(reply->suggestionId);
        }
        // 14. Restore.
        auto restored = e.restoredReply(text, restoreMap);
        // A reply that cannot be restored becomes empty. Restoring comes before the clean-up, so
        // that the steps below see the final words and not the masked ones.
        text = restored ? visibleReplyText(EmojiShortcodes::restore(*restored)) : std::string();
        DebugLog::suggestions([&] {
            return proactive ? "proactive LLM text: " + inQuotes(text)
                             : "completion LLM draft: " + inQuotes(paragraph.paragraph) + " → response: " + inQuotes(text);
        });
        // 15. Clean-up.
        text = dropTrailingWhitespace(text);
        text = dropLeading(text, [](std::string_view c) { return Text::isNewline(c) || c == "\t"; });
        text = stripQuotes(text);
        if (llm.postProcessing.contains(profiles::PostProcessStep::fences) && text.starts_with("```")) {
            // The whole first line goes, so a language tag after the backticks goes too; with no
            // line break only the three backticks are removed. The end can be tested directly
            // because trailing whitespace is already gone.
            const auto lf = text.find('\n');
            text = lf == std::string::npos ? text.substr(3) : text.substr(lf + 1);
            if (text.ends_with("```")) text.resize(text.size() - 3);
            text = stripQuotes(Text::trimmed(text));
        }
        // Comes before the skip test, which compares most of its words with the entire text.
        if (llm.postProcessing.contains(profiles::PostProcessStep::reasoningTokens)) text = stripReasoningTokens(text);
        if (isSkipAnswer(text)) {
            DebugLog::suggestions([&] {
                return std::string(proactive ? "proactive" : "completion") + " LLM returned [SKIP] — no suggestion";
            });
            text.clear();
            declined = true;
        }
        text = replaceDashes(std::move(text));

        // Completions leave here; all that follows in this method concerns proactive replies,
        // whose text may be JSON with two variants.
        if (!proactive) return completionResult();
        // 17. Proactive result.
        text = dropLeading(text, [](std::string_view c) { return c == "," || c == ";" || c == " " || c == "."; });
        // Malformed JSON is dropped and a parsed one fills both variants and their tags. For any
        // other kind the text stays as it is and there is no alternate.
        const auto parse = parseProactiveVariants(text);
        if (parse.kind == ProactiveParse::Kind::malformed) {
            DebugLog::suggestions([] {
                return std::string("proactive variant JSON unparseable after repair — dropping to avoid leaking raw JSON");
            });
            text.clear();
        } else if (parse.kind == ProactiveParse::Kind::parsed) {
            // The variants' JSON can spell out characters of its own ("\u0000").
            text = visibleReplyText(parse.primary);
            alternate = visibleReplyText(parse.alternate);
            primaryTag = visibleReplyText(parse.primaryTag);
            alternateTag = visibleReplyText(parse.alternateTag);
        }
        spellPrimary();
    }

    std::string spellUserName() const { return engine->requestUserName(); }

    // Checks the primary variant and has it corrected if needed, then hands over to spellAlternate
    // on each path. A failed correction keeps the text as it was, so the suggestion is not lost.
    void spellPrimary() {
        SuggestionEngine& e = *engine;
        if (text.empty() ||
            !hasSpellingErrors(text, context, spellUserName(), *e.dependencies_.spellChecker, *e.dependencies_.recognizer))
            return spellAlternate();
        DebugLog::suggestions([&] {
            return "proactive spell-check: misspellings detected in " + inQuotes(text) + ", sending for correction";
        });
        e.correctViaProxy(text, context, e.llmProxy_ ? std::optional<LLMProxy>(*e.llmProxy_) : std::nullopt, stop,
                          [self = shared_from_this()](std::optional<ProxySuggestion> corrected) {
                              if (corrected) {
                                  self->text = corrected->content;
                                  DebugLog::suggestions(
                                      [&] { return "proactive spell-check: corrected to " + inQuotes(self->text); });
                                  // A correction has its own suggestion id, and the last one
                                  // received is the one reported with the result.
                                  if (corrected->suggestionId) self->suggestionId = corrected->suggestionId;
                              }
                              self->spellAlternate();
                          });
    }

    // Started only once the primary is settled, so the two corrections never overlap. Its end is
    // the step to paragraphResult.
    void spellAlternate() {
        SuggestionEngine& e = *engine;
        if (alternate.empty() || !hasSpellingErrors(alternate, context, spellUserName(), *e.dependencies_.spellChecker,
                                                    *e.dependencies_.recognizer))
            return paragraphResult(text);
        DebugLog::suggestions([&] {
            return "proactive spell-check: misspellings in alternate " + inQuotes(alternate) + ", sending for correction";
        });
        e.correctViaProxy(alternate, context, e.llmProxy_ ? std::optional<LLMProxy>(*e.llmProxy_) : std::nullopt, stop,
                          [self = shared_from_this()](std::optional<ProxySuggestion> corrected) {
                              if (corrected) {
                                  self->alternate = corrected->content;
                                  if (corrected->suggestionId) self->suggestionId = corrected->suggestionId;
                              }
                              self->paragraphResult(self->text);
                          });
    }

    // 16. Completion result.
    void completionResult() {
        if (text.empty()) return conclude(CompletionResult::empty());
        // The model may answer with the draft rewritten or with the continuation alone. A
        // restatement is compared with the paragraph in paragraphResult and can bring corrections;
        // otherwise only the tail is appended to the paragraph.
        if (responseRestatesDraft(paragraph.paragraph, text, language)) {
            std::string final =
                withSourceMarkdown(selectParagraph(paragraph.paragraph, text, language), paragraph.paragraph,
                                   llm.markdownSurface);
            return paragraphResult(std::move(final));
        }
        std::string ghost = continuationTail(paragraph.paragraph, text);
        if (ghost.empty()) return conclude(CompletionResult::empty());
        CompletionResult r = CompletionResult::empty();
        r.ghost = ghost;
        r.finalText = paragraph.paragraph + ghost;
        conclude(std::move(r));
    }

    // 18. Paragraph result.
    void paragraphResult(std::string final) {
        // Finds the part of the paragraph that the final text restates, then lets paragraphDiff
        // split the difference into corrections and a ghost. The whole paragraph is tried first,
        // then its last sentence alone. If neither is restated, the result is empty.
        const std::string& para = paragraph.paragraph;
        struct Segment {
            std::string text, prefix;
            std::size_t offset;
        };
        std::optional<Segment> segment;
        if (!final.empty()) {
            if (paragraphRestates(para, final, language)) {
                segment = Segment{para, "", paragraph.leadingUTF16Offset};
            } else {
                std::string tail = trailingSentence(para);
                // The length test skips a last sentence that is the whole paragraph, which has
                // just failed the same check.
                if (Text::utf16Length(tail) < Text::utf16Length(para) && paragraphRestates(tail, final, language)) {
                    std::string prefix(Text::dropLastGraphemes(para, Text::graphemeCount(tail)));
                    const std::size_t offset = paragraph.leadingUTF16Offset + Text::utf16Length(prefix);
                    segment = Segment{tail, prefix, offset};
                }
            }
        }
        if (!segment) {
            if (!final.empty()) {
                DebugLog::suggestions([&] {
                    return std::string(proactive ? "proactive" : "completion") +
                           " dropped after LLM returned — final text does not restate paragraph";
                });
            }
            return conclude(CompletionResult::empty());
        }
        auto diff = paragraphDiff(segment->text, final, segment->offset, language);
        CompletionResult r = CompletionResult::empty();
        r.ghost = diff.ghost;
        r.corrections = std::move(diff.corrections);
        // The model restated only the segment, so the untouched prefix goes back in front.
        r.finalText = segment->prefix + final;
        if (proactive) {
            // The field is empty for a proactive reply, so the text to insert and the final text
            // are the same.
            r.alternateGhost = alternate;
            r.alternateFinalText = alternate;
            r.primaryTag = primaryTag;
            r.alternateTag = alternateTag;
        }
        conclude(std::move(r));
    }

    // Common end of the runs whose reply has been processed. The number guard must come first: a
    // ghost it rejects is then neither cached nor remembered as the intended text. It looks in the
    // full window context and not in the shortened one, so a number cut away by the budget still
    // counts as known. Proactive replies are not subject to it.
    void conclude(CompletionResult result) {
        SuggestionEngine& e = *engine;
        // 19. Number guard.
        if (!proactive && !result.isEmpty() && ghostFabricatesNumber(result.ghost, q.windowContext)) {
            DebugLog::suggestions([] {
                return std::string("completion dropped after LLM returned — ghost fabricates a number not in context");
            });
            result = CompletionResult::empty();
        }
        // 20. Suggestion id.
        result.suggestionId = suggestionId;
        // 21. Caching.
        if (Env::environment() == "prod" && result.corrections.empty() && (!result.isEmpty() || declined)) {
            // Results with corrections are not kept. An empty one is kept only if the model
            // declined, so the same request is not sent again, while a failed call can be tried
            // anew.
            store(e.completionCache_, key, result, e.cacheLimit_);
            (proactive ? *e.proactiveDiskCache_ : *e.diskCache_).set(key, result);
        }
        // 22. Intended text.
        if (q.appName != e.lastIntendedAppName_) {
            // The remembered text belongs to one application and is dropped as soon as another one
            // asks.
            e.lastIntendedText_.clear();
            e.lastIntendedAppName_ = q.appName;
        }
        if (!proactive && !result.isEmpty()) {
            // The final text covers only the paragraph, so the draft before it is put in front.
            // completionRequest later compares this with the new draft; an empty result leaves the
            // earlier text in place.
            e.lastIntendedText_ =
                std::string(Text::slice16(q.draft, 0, paragraph.leadingUTF16Offset)) + result.finalText;
            e.lastIntendedAppName_ = q.appName;
        }
        DebugLog::suggestions([&] {
            if (proactive)
                return result.isEmpty() ? std::string("proactive parsed: no suggestion")
                                        : "proactive parsed: suggestionChars=" + std::to_string(chars(result.finalText));
            return "completion result: draft=" + inQuotes(paragraph.paragraph) + " final=" + inQuotes(result.finalText) +
                   " ghost=" + inQuotes(result.ghost) + " fixes=" + std::to_string(result.corrections.size()) +
                   " ctx=" + std::to_string(chars(context)) + " target=" + inQuotes(e.lastIntendedText_);
        });
        finish(std::move(result));
    }
};

// Works out all that can be known before the network is used: the kind of request, shortened
// context, language, paragraph and cache key. The local references write straight into the plan. A
// request not worth sending ends with early set, and start then returns that result.
SuggestionEngine::CompletionPlan SuggestionEngine::planCompletion(const CompletionQuery& q) const {
    CompletionPlan plan;
    // Moves the plan out, so the plan and the references into it must not be used afterwards; each
    // call is returned at once.
    const auto ended = [&plan](CompletionResult result) {
        plan.early = std::move(result);
        return std::move(plan);
    };
    bool& proactive = plan.proactive;
    std::string& trimmedDraft = plan.trimmedDraft;
    std::string& context = plan.context;
    std::optional<std::string>& language = plan.language;
    DraftParagraph& paragraph = plan.paragraph;
    profiles::LLMProfile& llm = plan.llm;
    trimmedDraft = std::string(Text::trimmed(q.draft));
    // 1. Draft limit.
    const auto draftChars = chars(trimmedDraft);
    if (draftChars > maxDraftChars) {
        llmLog().log("completion: draft is %ld chars, over the %ld-char limit — dropping", long(draftChars),
                     long(maxDraftChars));
        DebugLog::suggestions([&] {
            return "completion skip: draft too long (" + std::to_string(draftChars) + " chars, limit " +
                   std::to_string(maxDraftChars) + ")";
        });
        return ended(CompletionResult::empty());
    }
    // 2. Profile.
    llm = context::AppContextRegistry::profile(q.bundleID).llm;
    // 3. Context and markers.
    std::string ctx = trimToRecentContext(Text::trimmed(q.windowContext), llm.maxContextChars);
    // Each split works on the context the one before has left, so their order is part of how the
    // markers are read.
    auto pc = splitPublicCommentMarker(ctx);
    plan.publicComment = pc.publicComment;
    auto group = splitGroupMarker(pc.context);
    plan.isGroup = group.isGroup;
    auto target = splitReplyTarget(group.context);
    plan.replyTarget = target.replyTarget;
    context = std::move(target.context);
    DebugLog::suggestions([&] {
        return "completion draft extracted: draftLen=" + std::to_string(chars(q.draft)) +
               " trimmedLen=" + std::to_string(draftChars) + " app=" + (q.appName.empty() ? "Unknown" : q.appName);
    });
    // 4. Kind.
    proactive = trimmedDraft.empty() && !context.empty();
    // With neither draft nor context the request is not proactive; it takes the other branch and
    // ends there as too short.
    if (proactive) {
        if (!contextHasMessage(context)) {
            DebugLog::suggestions([] { return std::string("proactive not queried — context has no message turns"); });
            return ended(CompletionResult::notQueried());
        }
    } else {
        if (draftChars <= 4) {
            DebugLog::suggestions([&] {
                return "completion not queried — draft too short (" + std::to_string(draftChars) + " chars)";
            });
            return ended(CompletionResult::notQueried());
        }
        // Tested on the draft as typed, because the space that marks the boundary is gone from the
        // trimmed one.
        if (!draftEndsAtWordBoundary(q.draft)) {
            DebugLog::suggestions(
                [] { return std::string("completion not queried — draft does not end with a word boundary"); });
            return ended(CompletionResult::notQueried());
        }
        DebugLog::context([&] {
            return "completion context summary: rawLen=" + std::to_string(chars(q.windowContext)) +
                   " trimmedLen=" + std::to_string(chars(context));
        });
        DebugLog::chunked(DebugLog::Group::context, "completion windowContext head",
                          Text::prefixGraphemes(q.windowContext, windowContextLogChars), windowContextLogChars);
        DebugLog::chunked(DebugLog::Group::context, "completion windowContext tail",
                          Text::suffixGraphemes(q.windowContext, windowContextLogChars), windowContextLogChars);
    }
    // 5. Language.
    if (proactive) {
        // A website observation gets no language at all, and the request then goes out without
        // one.
        if (!context.starts_with(websiteObservationHeader)) language = language_->detectLanguageWeightedToRecent(context);
    } else {
        const auto hypotheses = dependencies_.recognizer->hypotheses(trimmedDraft, 1);
        // The draft decides only if it is long enough and the recogniser is sure: "thanks so" has
        // 9 characters, so the context decides, however high the probability.
        if (!hypotheses.empty() && hypotheses.front().probability >= 0.9 && draftChars >= 10) {
            language = RequestLanguage::englishLanguageName(hypotheses.front().language)
                           .value_or(hypotheses.front().language);
            DebugLog::suggestions([&] {
                return "completion language from draft " + *language + " " + format2(hypotheses.front().probability);
            });
        } else {
            language = language_->detectLanguageWeightedToRecent(context);
            DebugLog::suggestions([&] {
                return "completion draft confidence " +
                       format2(hypotheses.empty() ? 0.0 : hypotheses.front().probability) + " (" +
                       std::to_string(draftChars) + " chars), using context -> " + language.value_or("none");
            });
        }
    }
    DebugLog::suggestions([&] { return "completion detected language " + language.value_or("none"); });
    // 6. Paragraph.
    paragraph = draftParagraphSplit(q.draft);
    // 7. Context budget.
    std::ptrdiff_t reserve;
    // The website test stands before the mail test, so an observation made in a mail app still
    // gets the website reserve.
    if (!proactive)
        reserve = 80 + estimate(paragraph.paragraph);
    else if (context.starts_with(websiteObservationHeader))
        reserve = 320;
    else if (isEmailApp(q.bundleID, q.browserHost, q.windowTitle))
        reserve = 400;
    else
        reserve = 120;
    // For a proactive reply outside mail with an empty paragraph: 3950 - 120 - (300 + 1) = 3529
    // tokens, or 12351 characters. The floor of 0 matters because the limit is later cast to an
    // unsigned size, where a negative value would become huge.
    const std::ptrdiff_t budget =
        std::max<std::ptrdiff_t>(0, promptTokenLimit - reserve - (300 + estimate(paragraph.paragraph)));
    const std::ptrdiff_t limit = budget * 35 / 10;
    if (chars(context) > limit) {
        // The newest text is at the end, so the front is cut. If the cut falls inside a line, the
        // remaining piece goes through asFragment. The size comparison comes first because the
        // index after it would wrap around if nothing had been cut.
        const std::string_view cut = Text::suffixGraphemes(context, std::size_t(limit));
        const bool wholeLine = context.size() == cut.size() || context[context.size() - cut.size() - 1] == '\n';
        context = wholeLine ? std::string(cut) : RequestGuard::asFragment(cut, limit);
    }
    // 8. Clean-up; the lines our transcript writer wrote stay ours. Shortcodes are folded first, so
    // that the senders are judged on the emoji the fold makes.
    const std::string cleaned = stripEmojiFromSenders(EmojiShortcodes::foldToEmoji(context));
    // Needs the old and the cleaned text side by side, so it must run before the context is
    // overwritten.
    context::TranscriptLedger::carryOver(context, cleaned);
    context = cleaned;
    // 9. User.
    if (auto resolved = resolveUser(context, q.bundleID, q.browserHost)) context = resolved->context;
    // 10. Cache key.
    if (!proactive) {
        // The key is built after the clean-up, from the same context the request uses. The
        // separator keeps the draft "ab" with context "c" apart from "a" with "bc".
        plan.key = cacheKey("complete", q.draft + "\x1E" + context);
    } else {
        // Beyond 500 characters only the end of the context counts, so two that differ further
        // back share an entry. Website observations are keyed in full.
        std::string keyContext = context.starts_with(websiteObservationHeader) || chars(context) <= 500
                                     ? context
                                     : std::string(Text::suffixGraphemes(context, 500));
        plan.key = cacheKey("proactive", q.appName + "\x1E" + keyContext);
    }
    return plan;
}

SuggestionRequest SuggestionEngine::completionRequest(const CompletionQuery& q, const CompletionPlan& plan) const {
    const std::string& context = plan.context;
    const std::optional<std::string>& language = plan.language;
    const std::string userName = requestUserName();
    if (!plan.proactive) {
        std::optional<std::string> previousTarget;
        const std::string& intended = lastIntendedText_;
        // The earlier target is passed on only while the user is still typing towards it in the
        // same application: after "See you at noon." the draft "See you at " qualifies, but the
        // finished sentence or a changed beginning does not.
        if (!intended.empty() && !context.empty() && q.appName == lastIntendedAppName_ &&
            chars(q.draft) < chars(intended) && intended.starts_with(q.draft))
            previousTarget = intended;
        return SuggestionRequest::completion(plan.paragraph.paragraph, context, q.appName, language, userName,
                                             previousTarget);
    }
    SuggestionRequest::ProactiveFields f;
    f.context = context;
    f.app = q.appName;
    f.language = language;
    f.userName = userName;
    f.isUserAuthor = proactiveUserIsAuthor(context, q.appName, q.bundleID, q.browserHost, q.windowTitle);
    f.isEmail = isEmailApp(q.bundleID, q.browserHost, q.windowTitle);
    f.isGroup = plan.isGroup;
    f.publicComment = plan.publicComment;
    f.replyTarget = plan.replyTarget;
    if (!plan.publicComment) {
        // In a browser page that no provider covers and whose context does not open with the
        // sender header, no line is singled out as the last message, and the field stays unset.
        const bool browserWithoutReader =
            q.bundleID && !q.bundleID->empty() && context::AppContextRegistry::appIsBrowser(q.bundleID) &&
            !context.starts_with(std::string(senderHeader) + "\n") &&
            !context::AppContextRegistry::hasProvider(q.bundleID, std::nullopt, q.browserHost, q.windowTitle);
        if (!browserWithoutReader) f.lastMessage = lastMessage(context);
    }
    return SuggestionRequest::proactive(f);
}

void SuggestionEngine::complete(CompletionQuery query, std::stop_token stop, std::shared_ptr<platform::TaskRunner> replyRunner,
                                ResultCallback done) {
    // Returns at once and does the work on the executor. The lambda owns the query, stop token and
    // callback, and its hold on the engine lasts until the run takes over; it is mutable so that
    // these can be moved on.
    executor_->post([self = shared_from_this(), query = std::move(query), stop = std::move(stop), replyRunner = std::move(replyRunner),
                     done = std::move(done)]() mutable {
        // Must be owned by a shared_ptr, since start calls shared_from_this for its callbacks and
        // that throws on an object without one.
        auto run = std::make_shared<CompleteRun>();
        run->engine = self;
        run->q = std::move(query);
        run->stop = std::move(stop);
        run->replyRunner = replyRunner;
        run->done = std::move(done);
        run->start();
    });
}

}  // namespace marlow::engine
