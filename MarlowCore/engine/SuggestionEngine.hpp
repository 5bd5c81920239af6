#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/engine/CompletionResult.hpp"
#include "MarlowCore/engine/LLMProxy.hpp"
#include "MarlowCore/engine/ProxyCall.hpp"
#include "MarlowCore/engine/SuggestionService.hpp"
#include "MarlowCore/profiles/AppBehaviorProfile.hpp"
#include "platform/foundation/Text.hpp"

namespace platform {
class Clock;
class HttpSession;
class TaskRunner;
}  // namespace platform

namespace Hushmark {
class PrivacyFilter;
}

namespace marlow::engine {

class WordSpellCheck;
class SpellChecker;
class LanguageRecognizer;
class RequestLanguage;
class DiskCompletionCache;
class CacheSealer;
struct LLMProxy;
struct SuggestionRequest;

// The suggestion engine. Its text operations are static and pure (apart from the spell check's
// cache): they read contexts, compare the user's text with the model's and clean replies up. All
// positions are UTF-16 units; lengths and budgets are characters (grapheme clusters).
//
// One instance (made by the controller) turns drafts into results. Its state lives on its own
// serial executor: every operation hops onto it, each awaited step (masking, HTTP) continues there
// as a posted continuation, and no lock is held across a wait, so other operations run in the gaps.
// Results come back on the caller's runner. Operations never fail outward.
class SuggestionEngine final : public SuggestionService, public std::enable_shared_from_this<SuggestionEngine> {
public:
    using Language = std::optional<std::string_view>;  // a language code; not consulted by the text operations

    // -----------------------------------------------------------------------------------------
    // Word similarity

    // Optimal-string-alignment distance over characters (callers lower-case both words).
    static std::size_t damerauLevenshtein(std::string_view a, std::string_view b);
    // How far two words may be apart and still count as one: 2 below 4 characters, else half the
    // character count of the longer lower-cased word.
    static std::size_t similarityLimit(std::string_view a, std::string_view b);
    // Equal ignoring case and diacritics, or within the similarity limit in length and distance.
    static bool wordsMatchFuzzily(std::string_view a, std::string_view b);

    struct WordAlignment {
        std::size_t length = 0;
        std::optional<std::size_t> lastBIndex;  // index in b of the last aligned pair
        bool operator==(const WordAlignment&) const = default;
    };
    // A longest common subsequence of two word lists under the fuzzy match.
    static WordAlignment fuzzyWordLCS(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                      Language language = std::nullopt);

    // -----------------------------------------------------------------------------------------
    // Fabricated numbers

    // Whether the ghost brings in a run of ASCII digits that the context neither holds nor is one
    // above (the next step of a numbered sequence).
    static bool ghostFabricatesNumber(std::string_view ghost, std::string_view context);

    // -----------------------------------------------------------------------------------------
    // Paragraph diff and corrected ranges

    struct ParagraphDiff {
        std::vector<WritingIssue> corrections;
        std::string ghost;
        bool operator==(const ParagraphDiff&) const = default;
    };
    // The model's version of the user's paragraph as word corrections (ranges shifted by
    // `leadingUTF16Offset`) and the continuation written after the user's last word.
    static ParagraphDiff paragraphDiff(std::string_view existing, std::string_view final,
                                       std::size_t leadingUTF16Offset, Language language = std::nullopt);
    // The ranges of `corrected` that differ from what was typed.
    static std::vector<platform::Range> correctedWordRanges(std::string_view typed,
                                                                       std::string_view corrected,
                                                                       Language language = std::nullopt);
    // Whether `final` is a version of `existing` rather than new text.
    static bool paragraphRestates(std::string_view existing, std::string_view final, Language language = std::nullopt);
    // The paragraph of a reply that best matches the user's paragraph.
    static std::string selectParagraph(std::string_view matching, std::string_view reply,
                                       Language language = std::nullopt);

    struct DraftParagraph {
        std::string paragraph;
        std::size_t leadingUTF16Offset = 0;
        bool operator==(const DraftParagraph&) const = default;
    };
    // The draft's last paragraph and where it starts.
    static DraftParagraph draftParagraphSplit(std::string_view draft);
    // What follows the last sentence end.
    static std::string trailingSentence(std::string_view text);

    struct CaretParagraph {
        platform::Range range;
        std::string text;
        std::size_t caretInParagraph = 0;
        bool operator==(const CaretParagraph&) const = default;
    };
    // The paragraph around a caret (clamped to the text).
    static CaretParagraph currentParagraph(std::string_view text, std::ptrdiff_t caretUTF16);
    // Whether the caret's paragraph still is, or continues, the analysed one.
    static bool analysisStillValid(std::string_view fullText, std::ptrdiff_t caretUTF16,
                                   std::string_view analyzedParagraph);
    // The part of a final text typed already, given the ghost that completes it.
    static std::optional<std::string> committedFromFinal(std::string_view finalText, std::string_view ghost);

    // -----------------------------------------------------------------------------------------
    // Continuation tail and restatement

    // The ghost of a completion reply: the echo of the draft cut off, ending at the first line
    // break, without surrounding white space.
    static std::string continuationTail(std::string_view draft, std::string_view response);
    // Whether the reply rewrites a draft of three or more words.
    static bool responseRestatesDraft(std::string_view draft, std::string_view response,
                                      Language language = std::nullopt);
    // A restating reply split into corrections of the draft and the continuation after them.
    static std::optional<RestatementSplit> restatementSplit(std::string_view draft, std::string_view completion,
                                                            Language language, WordSpellCheck& spelling);

    // -----------------------------------------------------------------------------------------
    // Context markers and speakers

    struct PublicCommentSplit {
        std::string context;
        std::optional<std::string> publicComment;  // "post" or "reply"
        bool operator==(const PublicCommentSplit&) const = default;
    };
    struct GroupSplit {
        std::string context;
        std::optional<bool> isGroup;
        bool operator==(const GroupSplit&) const = default;
    };
    struct ReplyTargetSplit {
        std::string context;
        std::optional<std::string> replyTarget;
        bool operator==(const ReplyTargetSplit&) const = default;
    };
    static PublicCommentSplit splitPublicCommentMarker(std::string_view context);
    static GroupSplit splitGroupMarker(std::string_view context);
    static ReplyTargetSplit splitReplyTarget(std::string_view context);

    static bool conversationAdvanced(std::string_view from, std::string_view to);
    static std::string lastMessage(std::string_view context);
    static std::string lastRawMessage(std::string_view context);
    static std::string userMessages(std::string_view context);
    static std::string lastUserMessage(std::string_view context);
    static bool userIsLastSpeaker(std::string_view context);
    static bool proactiveUserIsAuthor(std::string_view context, std::string_view app,
                                      std::optional<std::string_view> bundleID,
                                      std::optional<std::string_view> browserHost,
                                      std::optional<std::string_view> windowTitle);
    static bool proactiveShouldSkipSelfAuthored(std::string_view context, std::string_view app,
                                                std::optional<std::string_view> bundleID,
                                                const std::function<std::string(std::string_view)>& resolveUser);

    // -----------------------------------------------------------------------------------------
    // Application classes

    static bool isChatApp(std::string_view app, std::optional<std::string_view> bundleID);
    static bool isEmailApp(std::optional<std::string_view> bundleID, std::optional<std::string_view> browserHost,
                           std::optional<std::string_view> windowTitle);
    static bool isDocumentCompositionApp(std::optional<std::string_view> bundleID,
                                         std::optional<std::string_view> browserHost);

    // -----------------------------------------------------------------------------------------
    // Context trimming

    // The context cut to `maxChars` characters, newest content and marker lines kept.
    static std::string trimToRecentContext(std::string_view context, std::ptrdiff_t maxChars);
    // One turn shortened around its middle with its sender kept; empty when too little room.
    static std::string truncateTurn(std::string_view turn, std::ptrdiff_t maxChars);
    static bool contextHasMessage(std::string_view context);
    // A transcript whose sender names hold no emoji.
    static std::string stripEmojiFromSenders(std::string_view context);

    // -----------------------------------------------------------------------------------------
    // Reply text normalisation

    static std::string stripReasoningTokens(std::string_view reply);
    static std::string withoutInventedListMarker(std::string_view reply, std::string_view source);
    static std::string withSourceMarkdown(std::string_view reply, std::string_view source, bool enabled);
    static std::optional<std::string> trailingEmojiRun(std::string_view text);
    static std::string restoreTrailingEmoji(std::string_view reply, std::string_view source);
    // The reply as the popup can draw it, so that what Tab writes is what was shown: control
    // characters, format characters and the other invisible ones removed. Kept: tab and line
    // breaks, joiners between the letters of joining scripts and inside emoji sequences, one
    // variation selector after its base, the tags of subdivision flags, direction marks in
    // right-to-left text and the visible concatenation marks.
    static std::string visibleReplyText(std::string_view reply);
    // Whether a reply stays within what a ghost can show (`maxReplyScalars`); stops counting past it.
    static bool replyWithinBound(std::string_view reply);

    // -----------------------------------------------------------------------------------------
    // Proactive reply variants

    struct ProactiveParse {
        enum class Kind { parsed, notVariants, malformed };
        Kind kind = Kind::notVariants;
        std::string primary, alternate, primaryTag, alternateTag;  // set only when parsed

        bool operator==(const ProactiveParse&) const = default;
        static ProactiveParse parsed(std::string primary, std::string alternate, std::string primaryTag,
                                     std::string alternateTag) {
            return {Kind::parsed, std::move(primary), std::move(alternate), std::move(primaryTag),
                    std::move(alternateTag)};
        }
        static ProactiveParse notVariants() { return {}; }
        static ProactiveParse malformed() { return {Kind::malformed, {}, {}, {}, {}}; }
    };
    // Whether a proactive reply carries variants (one JSON object, or an array of them).
    static ProactiveParse parseProactiveVariants(std::string_view reply);
    // Drops backslashes that start no valid JSON escape.
    static std::string repairJSONEscapes(std::string_view text);

    // -----------------------------------------------------------------------------------------
    // The LLM proxy

    // Sends a finished request to "llm/suggestions" (a fresh request id, the bearer token, a 60 s
    // idle time-out; once more with a refreshed token after a 401) and reads the reply. Never fails
    // outward: every failure is logged in one line and answered with nothing. `done` runs on the
    // environment's runner. Firing `stop` cancels the exchange in flight.
    static void suggestionResponseViaProxy(const SuggestionRequest& request, const LLMProxy& proxy,
                                           const ProxyCallEnvironment& environment, std::stop_token stop,
                                           std::function<void(std::optional<ProxySuggestion>)> done);
    // Reports that a suggestion was shown or discarded ("llm/events"); outcome ignored.
    static void recordEvent(const std::optional<LLMProxy>& proxy, const ReportEnvironment& environment,
                            std::string id, std::string event, std::optional<std::string> reason,
                            std::function<void()> done = {});
    // Reports an accepted suggestion ("llm/applied") with the saved characters clamped to
    // 0...20,000; renews the token once on a 401 and logs the final status (-1 for none).
    static void recordAccepted(const std::optional<LLMProxy>& proxy, const ReportEnvironment& environment,
                               std::string type, long savedCharacters, std::optional<std::string> suggestionId,
                               std::function<void()> done = {});

    // -----------------------------------------------------------------------------------------
    // Spelling pass of proactive replies

    // Name parts of the transcript's senders, in order, duplicates kept ("[USER]" and the header
    // skipped).
    static std::vector<std::string> extractSenderNames(std::string_view context);
    // The words a reply's spell check must not flag: the user's name, the senders and the
    // capitalised words of the context (structural marker words excepted); distinct, sorted.
    static std::vector<std::string> spellIgnoredWords(std::string_view context, std::string_view userName);
    // Whether the checker finds a misspelling in `text`, in the text's language when the checker
    // has it, else its own; the ignored words apply to this one check only.
    static bool hasSpellingErrors(std::string_view text, std::string_view context, std::string_view userName,
                                  const SpellChecker& checker, const LanguageRecognizer& recognizer);

    // -----------------------------------------------------------------------------------------
    // Word issue splitting

    // One "split word" issue for each pair of neighbouring words (spaces or tabs between them)
    // that a model replacement joins into one word.
    static std::vector<WritingIssue> splitWordIssues(std::string_view text, std::size_t leadingUTF16Offset,
                                                     const std::vector<WritingIssue>& modelIssues);
    // The model's issues with the split-word issues of `trimmed` merged in, ordered by position.
    static std::vector<WritingIssue> mergedIssues(const std::vector<WritingIssue>& modelIssues,
                                                  std::string_view trimmed, std::size_t leadingUTF16Offset);

    // -----------------------------------------------------------------------------------------
    // Boundary dedupe

    // A raw completion made into a ghost that joins the draft cleanly at the caret, or
    // CompletionResult::empty() when it rewrites or repeats the draft or continues the wrong word.
    static CompletionResult dedupeBoundary(std::string_view draft, std::string_view completion, Language language,
                                           WordSpellCheck& spelling);
    // The completion repeats more than one whole word of the draft and then departs from it.
    static bool isRestatedDraft(std::string_view draft, std::string_view completion);
    // A ghost of three or more words found whole in the draft.
    static bool ghostRepeatsDraft(std::string_view draft, std::string_view ghost);
    // Puts or takes away the space between the draft's last word and the ghost.
    static std::string ensureWordBoundary(std::string_view draft, std::string_view ghost, Language language,
                                          WordSpellCheck& spelling);

    // -----------------------------------------------------------------------------------------
    // The engine instance

    static constexpr std::ptrdiff_t maxDraftChars = 4000;
    // The longest reply taken, in Unicode scalars (each one costs layout and comparison time, and a
    // character may hold many): twice the longest draft, room for a rewrite that grows it or for
    // two reply variants.
    static constexpr std::size_t maxReplyScalars = 2 * static_cast<std::size_t>(maxDraftChars);
    static constexpr std::ptrdiff_t privacySafeInputChars = 1800;
    static constexpr std::string_view senderHeader = "SENDER|MESSAGE";
    static constexpr std::size_t defaultCacheLimit = 64;
    static constexpr double maskTimeoutSeconds = 4.0;

    // The user's names as the engine holds them.
    struct UserNames {
        std::string firstName;
        std::string lastName;
        std::vector<std::string> handles;
        bool operator==(const UserNames&) const = default;
        // The non-empty names joined by one space.
        std::string fullName() const;
    };
    // What a user resolution gives: the context with the user's turns carrying "[USER]" (the
    // engine uses only that member).
    struct ResolvedContext {
        std::string context;
        bool isUserAuthor = false;
        std::string lastMessage;
        std::string matchedSender;
        double score = 0;
    };

    struct Dependencies {
        // The engine's serial executor; one of its own when absent.
        std::shared_ptr<platform::TaskRunner> executor;
        // Monotonic time of the proxy calls and wall time of the disk caches.
        std::shared_ptr<const platform::Clock> clock = platform::Clock::system();
        // The operating system's full user name; the platform's when absent.
        std::function<std::string()> systemFullName;
        // Builds the masking filter for the user's names; required when personal data is masked.
        std::function<std::shared_ptr<Hushmark::PrivacyFilter>(std::string firstName, std::string lastName)> makeMasker;
        // The system language recogniser and spell checker; the desktop's when absent.
        std::shared_ptr<const LanguageRecognizer> recognizer;
        std::shared_ptr<const SpellChecker> spellChecker;
        // The sealer of both disk caches; their default (the Keychain key) when absent.
        std::shared_ptr<const CacheSealer> diskSealer;
        // Where the disk caches' start-up purge runs; a background sequence when absent.
        std::shared_ptr<platform::TaskRunner> diskPurgeRunner;
        // The user's handle recorded for an identity scope ("host:..." or "bundle:..."); none when absent.
        std::function<std::optional<std::string>(const std::string& scope)> identityHandle;
        // The user's turns of a context marked "[USER]"; gives nothing when absent.
        std::function<std::optional<ResolvedContext>(const UserNames& user, std::string_view context)> resolve;
    };

    // `session`: every HTTP request of the engine; a new one (no session-wide time-out, requests
    // keep their own 60 s idle limit, and an unreachable host fails at once) when absent.
    static std::shared_ptr<SuggestionEngine> make(std::shared_ptr<platform::HttpSession> session,
                                                  std::optional<LLMProxy> llmProxy, Dependencies dependencies);
    static std::shared_ptr<SuggestionEngine> make(std::shared_ptr<platform::HttpSession> session,
                                                  std::optional<LLMProxy> llmProxy);
    ~SuggestionEngine() override;
    SuggestionEngine(const SuggestionEngine&) = delete;
    SuggestionEngine& operator=(const SuggestionEngine&) = delete;

    // --- SuggestionService -----------------------------------------------------------------------
    void complete(CompletionQuery query, std::stop_token stop, std::shared_ptr<platform::TaskRunner> replyRunner,
                  ResultCallback done) override;
    void analyze(AnalysisQuery query, std::stop_token stop, std::shared_ptr<platform::TaskRunner> replyRunner,
                 ResultCallback done) override;
    void rephrase(RephraseQuery query, std::stop_token stop, std::shared_ptr<platform::TaskRunner> replyRunner,
                  ResultCallback done) override;

    // Replaces the user's names (posted to the executor).
    void updateUserResolver(UserNames names);
    // Forgets the intended text (posted to the executor).
    void clearIntendedText();

    // --- Read on the executor only (tests and diagnostics) ----------------------------------------
    const std::shared_ptr<platform::TaskRunner>& executor() const { return executor_; }
    const std::shared_ptr<platform::HttpSession>& session() const { return session_; }
    bool privacyEnabled() const { return privacyEnabled_; }
    const std::shared_ptr<Hushmark::PrivacyFilter>& privacyFilter() const { return privacyFilter_; }
    const UserNames& userResolver() const { return userResolver_; }
    const std::string& lastIntendedText() const { return lastIntendedText_; }
    const std::string& lastIntendedAppName() const { return lastIntendedAppName_; }
    using MemoryCache = std::map<std::string, CompletionResult>;
    const MemoryCache& completionCache() const { return completionCache_; }
    const MemoryCache& analysisCache() const { return analysisCache_; }
    const MemoryCache& rephraseCache() const { return rephraseCache_; }
    const DiskCompletionCache& diskCache() const { return *diskCache_; }
    const DiskCompletionCache& proactiveDiskCache() const { return *proactiveDiskCache_; }

    // --- Pieces of the operations ---------------------------------------------------------------

    // Lower-case hexadecimal SHA-256 of kind, U+001F and text.
    static std::string cacheKey(std::string_view kind, std::string_view text);
    // Inserts; above `limit` entries removes 16 keys chosen uniformly at random.
    static void store(MemoryCache& cache, const std::string& key, CompletionResult value,
                      std::size_t limit = defaultCacheLimit);
    struct LeadingRun {
        std::string run;
        std::size_t utf16Length = 0;
        bool operator==(const LeadingRun&) const = default;
    };
    // The run of whitespace at the start, stopping at the first surrogate or non-whitespace unit.
    static LeadingRun leadingTrimmedRun(std::string_view text);
    // The last character is whitespace (line breaks included); false for "".
    static bool draftEndsAtWordBoundary(std::string_view draft);
    // A full system name split at spaces: the first word, and the rest joined by one space.
    static UserNames namesFromFullName(std::string_view fullName);

    using MaskedRequest = std::pair<SuggestionRequest, std::map<std::string, std::string>>;
    using MaskCallback = std::function<void(std::optional<MaskedRequest>)>;
    // The privacy gate: name masks, the 1,800-character budget and the filter with its 4.0 s
    // limit; nothing when masking failed. Call on the executor; `next` runs there.
    void maskPieces(SuggestionRequest request, std::stop_token stop, MaskCallback next);
    // "[USER]" back to the user's full name (or the system's); unchanged without a usable name.
    std::string restoreUserToken(std::string_view text) const;
    // A reply with its masked values and the user's name put back, or none when that makes it
    // longer than `maxReplyScalars`.
    std::optional<std::string> restoredReply(std::string_view reply, const std::map<std::string, std::string>& restoreMap) const;
    // The spelling pass's correction request. Call on the executor; `next` runs there.
    void correctViaProxy(std::string text, std::string context, const std::optional<LLMProxy>& proxy,
                         std::stop_token stop, std::function<void(std::optional<ProxySuggestion>)> next);
    // The user resolution of a context for an application or site (the resolver is not changed).
    std::optional<ResolvedContext> resolveUser(const std::optional<std::string>& context,
                                               std::optional<std::string_view> bundleID,
                                               std::optional<std::string_view> host) const;

    // What a completion query asks, worked out before the caches are looked at: the draft limit,
    // the application's profile, the context with its markers taken off, the kind, the language,
    // the paragraph, the context budget, the clean-up, the user and the cache key. `early` is the
    // result when the query ends here.
    struct CompletionPlan {
        std::optional<CompletionResult> early;
        bool proactive = false;
        std::string trimmedDraft;
        std::string context;
        std::optional<std::string> publicComment, replyTarget;
        std::optional<bool> isGroup;
        std::optional<std::string> language;
        DraftParagraph paragraph;
        std::string key;
        profiles::LLMProfile llm;
    };
    // Call on the executor.
    CompletionPlan planCompletion(const CompletionQuery& q) const;
    // The request a planned completion sends to the privacy gate. Call on the executor.
    SuggestionRequest completionRequest(const CompletionQuery& q, const CompletionPlan& plan) const;

private:
    struct Private {};

public:
    SuggestionEngine(Private, std::shared_ptr<platform::HttpSession> session, std::optional<LLMProxy> llmProxy,
                     Dependencies dependencies);

private:
    struct CompleteRun;
    struct AnalyzeRun;
    struct RephraseRun;

    std::string systemFullName() const;
    std::string requestUserName() const;
    ProxyCallEnvironment callEnvironment() const;
    void reply(const std::shared_ptr<platform::TaskRunner>& runner, ResultCallback done, CompletionResult result) const;

    std::shared_ptr<platform::TaskRunner> executor_;
    std::shared_ptr<const platform::Clock> clock_;
    std::shared_ptr<platform::HttpSession> session_;
    std::unique_ptr<LLMProxy> llmProxy_;
    Dependencies dependencies_;
    std::shared_ptr<RequestLanguage> language_;
    UserNames userResolver_;
    MemoryCache analysisCache_;
    MemoryCache rephraseCache_;
    MemoryCache completionCache_;
    std::size_t cacheLimit_ = defaultCacheLimit;
    std::unique_ptr<DiskCompletionCache> diskCache_;
    std::unique_ptr<DiskCompletionCache> proactiveDiskCache_;
    std::string lastIntendedText_;
    std::string lastIntendedAppName_;
    std::shared_ptr<Hushmark::PrivacyFilter> privacyFilter_;
    bool privacyEnabled_ = false;
};

}  // namespace marlow::engine
