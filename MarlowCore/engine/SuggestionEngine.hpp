#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/engine/CompletionResult.hpp"
#include "MarlowCore/engine/ProxyCall.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::engine {

class WordSpellCheck;
class SpellChecker;
class LanguageRecognizer;
struct LLMProxy;
struct SuggestionRequest;

// The suggestion engine. Its text operations are static and pure (apart from the spell check's
// cache): they read contexts, compare the user's text with the model's and clean replies up. All
// positions are UTF-16 units; lengths and budgets are characters (grapheme clusters).
class SuggestionEngine {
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
    static void recordEvent(const std::optional<LLMProxy>& proxy, const ProxyCallEnvironment& environment,
                            std::string id, std::string event, std::optional<std::string> reason,
                            std::function<void()> done = {});
    // Reports an accepted suggestion ("llm/applied") with the saved characters clamped to
    // 0...20,000; renews the token once on a 401 and logs the final status (-1 for none).
    static void recordAccepted(const std::optional<LLMProxy>& proxy, const ProxyCallEnvironment& environment,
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
};

}  // namespace marlow::engine
