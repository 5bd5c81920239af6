#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "masking/MaskerConfig.hpp"
#include "masking/MaskerLogging.hpp"
#include "masking/ModelPin.hpp"
#include "masking/ModelStore.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace Hushmark {

class Tokenizer;

// Placeholder -> the exact text it replaced.
using RestoreMap = std::map<std::string, std::string>;

// A candidate span found by a span detector: character offsets (grapheme clusters, end exclusive)
// and the index of its label in the filter's label list.
struct DetectedSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t labelIdx = 0;
    bool operator==(const DetectedSpan&) const = default;
};

// Finds the spans of one text (after the user-name mask); none when detection fails. Runs on the
// filter's executor.
using SpanDetector = std::function<std::optional<std::vector<DetectedSpan>>(std::string_view text)>;

struct PrivacyFilterOptions {
    // Where the filter's work runs; a serial executor of its own when absent.
    std::shared_ptr<platform::TaskRunner> executor;
    // The clock of time limits and timings; the system clock when absent.
    std::shared_ptr<const platform::Clock> clock;
    // Replaces the model's detection when set: no model is loaded, and everything after detection
    // (span trimming, protected words, placeholders, batch masking, time limit) runs as usual.
    SpanDetector spanDetector;
};

// The on-device masker: runs the GLiNER span model through ONNX Runtime to find personal data,
// replaces it by numbered placeholders such as "[EMAIL_ADDRESS_1]", and puts the values back into
// replies. Its work runs one operation at a time on its own serial executor; the model is loaded
// there lazily and reloaded whenever the model store's generation moves on. Operations take the
// caller's runner and a completion: the work runs on the filter's executor, and the completion is
// posted to that runner when the operation ends, whatever its outcome. Masking never returns a
// partial result: a text is masked whole or the operation yields nothing.
class PrivacyFilter : public std::enable_shared_from_this<PrivacyFilter> {
public:
    using Options = PrivacyFilterOptions;

    static std::shared_ptr<PrivacyFilter> make(std::string firstName, std::string lastName, const MaskerConfig& config,
                                               const ModelPin& pin, MaskerLogging logging,
                                               std::optional<std::string> senderHeader = std::nullopt,
                                               std::optional<std::filesystem::path> modelDirectory = std::nullopt,
                                               Options options = {});
    ~PrivacyFilter();
    PrivacyFilter(const PrivacyFilter&) = delete;
    PrivacyFilter& operator=(const PrivacyFilter&) = delete;

    // --- Loading -------------------------------------------------------------------------------

    // True when a fixed model folder was given (whatever it holds), else whether the model store
    // finds an installed model.
    bool hasResolvableModel() const;
    // Loads the model in the background and runs one inference on `warmUpText`, on the filter's own
    // executor, so that the first masking call pays neither for the load nor for the runtime's
    // first-run set-up. The task holds the filter weakly: a filter released before it runs is not
    // loaded.
    void warmUp();
    static const std::string_view warmUpText;

    // --- Detection -----------------------------------------------------------------------------

    // A candidate span: character offsets (grapheme clusters, end exclusive) and a label index.
    using Span = DetectedSpan;
    struct Detection {
        std::string text;  // after the optional user-name mask
        std::vector<Span> spans;
    };
    // Finds candidate spans; none on failure (empty text, no model, budget, window or inference).
    void detect(std::string text, bool userNameMasking, std::shared_ptr<platform::TaskRunner> replyRunner,
                std::function<void(std::optional<Detection>)> completion);

    // A maximal run of non-whitespace characters, in character (grapheme) offsets of the text.
    struct Word {
        std::string text;
        std::int64_t charStart = 0;
        std::int64_t charEnd = 0;
        bool operator==(const Word&) const = default;
    };
    static std::vector<Word> splitWords(std::string_view text);
    // True when every character of the word holds an emoji scalar above U+007F.
    static bool isEmojiOnly(std::string_view word);
    // Word ranges [first, last] of the windows for these per-word token counts; none when the
    // capacity is below 1 or one word alone exceeds it.
    struct WindowRange {
        std::size_t first = 0;
        std::size_t last = 0;  // inclusive
        bool operator==(const WindowRange&) const = default;
    };
    static std::optional<std::vector<WindowRange>> planWindowRanges(const std::vector<std::int64_t>& tokenCounts,
                                                                    std::int64_t capacity, std::int64_t maxWidth);
    // The (start, end) word pairs of every span of up to `maxWidth` words, and 1 where a pair lies
    // inside the window, else 0.
    static std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> generateSpans(std::int64_t numWords,
                                                                                         std::int64_t maxWidth);

    // --- Span selection, masking and restore ---------------------------------------------------

    struct Sanitized {
        std::string text;
        RestoreMap restore;
        bool operator==(const Sanitized&) const = default;
    };
    // Detection, span trimming, protected words, merging and numbered placeholders.
    void sanitize(std::string text, std::set<std::string> protecting, bool userNameMasking,
                  std::shared_ptr<platform::TaskRunner> replyRunner,
                  std::function<void(std::optional<Sanitized>)> completion);

    struct LabelledSpan {
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::string label;
        bool operator==(const LabelledSpan&) const = default;
    };
    // The span without surrounding whitespace and punctuation; none when nothing is left.
    static std::optional<std::pair<std::int64_t, std::int64_t>> trimSpan(std::string_view text, std::int64_t start,
                                                                         std::int64_t end);
    // Spans cut around the words that equal a member of `protecting`.
    static std::vector<LabelledSpan> dropProtectedSpans(std::string_view text, const std::vector<LabelledSpan>& spans,
                                                        const std::set<std::string>& protecting);
    // Merges overlapping or touching spans and replaces each by its placeholder.
    static Sanitized mask(std::string_view text, const std::vector<LabelledSpan>& spans);
    // The placeholder key of a label: upper-cased, every character that is not a letter or a number as "_".
    static std::string placeholderKey(std::string_view label);
    // Puts masked values back: one pass from left to right; a placeholder found in the map becomes
    // its value, any other well-formed placeholder is deleted, and inserted values are never
    // scanned again. An empty map leaves the text as it is. Callable from any thread.
    static std::string restore(std::string_view text, const RestoreMap& restore);
    // The same, bounded: none once the restored text passes `maxScalars` Unicode scalars. It stops
    // there, so a short reply that repeats a long value never builds the long text.
    static std::optional<std::string> restore(std::string_view text, const RestoreMap& restore, std::size_t maxScalars);

    // --- Batch masking with a time limit -------------------------------------------------------

    static constexpr std::string_view maskGuard = "\x1E\x1E";
    static constexpr std::string_view maskSep = " \x1E\x1E\x1E ";
    static const std::set<std::string>& maskMarkerWords();
    static constexpr platform::Seconds defaultMaskTimeout{4.0};

    struct MaskedFields {
        std::vector<std::string> masked;
        RestoreMap restore;
        bool operator==(const MaskedFields&) const = default;
    };
    // Masks all fields in one pass within `timeout`; the fields in order with one map, or none.
    // The limit decides the outcome: a pass that is still running when it passes cannot be cut
    // short, so the completion comes when that pass ends, with none. Cancellation through `stop`
    // is honoured before and after the pass; a cancelled call still completes, with none.
    void maskFields(std::vector<std::string> fields, platform::Seconds timeout,
                    std::shared_ptr<platform::TaskRunner> replyRunner,
                    std::function<void(std::optional<MaskedFields>)> completion, std::stop_token stop = {});

    static std::string joinForMasking(const std::vector<std::string>& fields);
    static std::optional<std::vector<std::string>> splitMaskedFields(std::string_view joined, std::size_t count);

    struct TimedOut {
        bool operator==(const TimedOut&) const = default;
    };
    template <class T>
    using TimeoutOutcome = std::variant<T, TimedOut>;
    // Runs `operation` and yields its value, or TimedOut when the limit (at least 0) passed before
    // it finished. A limit that is not a finite number counts as 0.
    template <class T>
    static TimeoutOutcome<T> withTimeout(const std::shared_ptr<const platform::Clock>& clock, platform::Seconds limit,
                                         const std::function<T()>& operation) {
        const auto start = clock->monotonicNow();
        T value = operation();
        if (limitPassed(clock, start, limit)) return TimedOut{};
        return value;
    }

    struct MaskOutcome {
        enum class Kind { send, dropFilterFailed, dropTimedOut };
        Kind kind = Kind::dropFilterFailed;
        std::optional<Sanitized> sanitized;  // with `send`
        bool operator==(const MaskOutcome&) const = default;
    };
    static MaskOutcome resolveMask(const TimeoutOutcome<std::optional<Sanitized>>& outcome);

    // --- Self-probe ----------------------------------------------------------------------------

    struct ProbeResult {
        std::vector<std::string> found;
        std::vector<std::string> missed;
        bool ran = false;
        // Ran, and found at least two of the three anchors.
        bool passes() const { return ran && found.size() >= 2; }
        bool operator==(const ProbeResult&) const = default;
    };
    static const std::string& probeText();
    static const std::vector<std::string>& probeAnchors();
    void probe(std::shared_ptr<platform::TaskRunner> replyRunner, std::function<void(ProbeResult)> completion);

    // --- The model store's shared state, for callers that hold no store ------------------------

    static ModelStore::State modelState() { return ModelStore::state(); }
    static void setModelState(ModelStore::State state) { ModelStore::setState(state); }
    static std::function<void()> onModelStateChange() { return ModelStore::onStateChange(); }
    static void setOnModelStateChange(std::function<void()> observer) { ModelStore::setOnStateChange(std::move(observer)); }
    static void invalidateModelState() { ModelStore::invalidate(); }
    static bool modelIsInstalled() { return ModelStore::modelIsInstalled(); }
    static std::optional<std::filesystem::path> resolvedModelDirectory() { return ModelStore::resolvedModelDirectory(); }
    static std::optional<std::string> resolvedModelPath();

    // The four special token ids of the model's vocabulary.
    static constexpr std::int64_t clsTokenId = 1;
    static constexpr std::int64_t sepTokenId = 2;
    static constexpr std::int64_t entTokenId = 128001;
    static constexpr std::int64_t entSepTokenId = 128002;

private:
    struct Runtime;  // ONNX Runtime session and tokenizer; touched only on the executor
    struct TokenizedWord {
        Word word;
        std::vector<std::int64_t> tokens;
    };
    struct WindowInputs {
        std::vector<std::int64_t> inputIds;
        std::vector<std::int64_t> wordsMask;
        std::int64_t textLength = 0;
    };

    PrivacyFilter(std::string firstName, std::string lastName, const MaskerConfig& config, const ModelPin& pin,
                  MaskerLogging logging, std::optional<std::string> senderHeader,
                  std::optional<std::filesystem::path> modelDirectory, Options options);

    static bool limitPassed(const std::shared_ptr<const platform::Clock>& clock, platform::MonoTime start,
                            platform::Seconds limit);
    // Runs `work` on the executor and posts its result to `replyRunner` for `completion`.
    template <class T>
    void runThenReply(std::move_only_function<T(PrivacyFilter&)> work, std::shared_ptr<platform::TaskRunner> replyRunner,
                      std::function<void(T)> completion);
    void debug(const std::string& line) const;

    // These run on the executor.
    bool ensureLoaded();
    std::optional<Detection> detectNow(std::string_view text, bool userNameMasking);
    std::optional<Sanitized> sanitizeNow(std::string_view text, const std::set<std::string>& protecting,
                                         bool userNameMasking);
    std::optional<MaskedFields> maskFieldsNow(const std::vector<std::string>& fields, platform::Seconds timeout,
                                              const std::stop_token& stop);
    ProbeResult probeNow();
    std::optional<std::vector<TokenizedWord>> tokenize(const std::vector<Word>& words, const Tokenizer& tokenizer);
    std::optional<std::int64_t> preambleTokenCount(const Tokenizer& tokenizer);
    std::optional<std::vector<std::vector<TokenizedWord>>> planWindows(const std::vector<TokenizedWord>& words,
                                                                       std::int64_t capacity) const;
    std::optional<WindowInputs> buildInputs(const std::vector<TokenizedWord>& words, const Tokenizer& tokenizer);
    std::optional<std::vector<Span>> runWindow(const std::vector<TokenizedWord>& words, std::size_t index,
                                               std::size_t count);

    const std::string firstName_;
    const std::string lastName_;
    const std::optional<std::string> senderHeader_;
    const std::optional<std::filesystem::path> modelDirectory_;
    const std::int64_t maxWidth_;
    const std::int64_t maxSequenceLength_;
    const std::vector<std::string> piiLabels_;
    const float threshold_;
    const std::int64_t maxInputTokens_;
    const MaskerLogging logging_;
    const platform::Log log_;
    std::shared_ptr<platform::TaskRunner> executor_;
    const std::shared_ptr<const platform::Clock> clock_;
    const SpanDetector spanDetector_;

    // Executor-confined state.
    std::unique_ptr<Runtime> runtime_;
    bool isLoaded_ = false;
    std::int64_t loadedGeneration_ = -1;
    std::optional<std::int64_t> cachedPreambleTokens_;
};

}  // namespace Hushmark
