/*
 * Builds the filter, loads its ONNX model and tokenizer on demand, and turns its synchronous
 * operations into asynchronous ones. A public operation wraps its work in a task for executor_,
 * and the result travels back through the runner the caller supplies. The constructor loads
 * nothing: ensureLoaded fills runtime_ and does so again when the model store's generation
 * changes. It takes no lock, so calls to it must not overlap; the warm-up makes its call from a
 * task on the executor.
 */
#include "masking/PrivacyFilter.hpp"
#include "platform/foundation/Text.hpp"

#include <cassert>

#include "masking/PrivacyFilter+Runtime.hpp"
#include "platform/foundation/Runners.hpp"

namespace Hushmark {

// Initialisation of a function-local static is thread-safe, so first calls from several threads
// still create a single environment.
Ort::Env& onnxEnvironment() {
    // Created once and never destroyed: ONNX Runtime allows one environment per process, and
    // tearing it down during static destruction races the runtime's own globals.
    static Ort::Env* env = new Ort::Env(ORT_LOGGING_LEVEL_WARNING, "Hushmark");
    return *env;
}

// The filter must be owned by a shared_ptr: runThenReply calls shared_from_this, which throws
// without such an owner, and the warm-up would find its weak pointer empty.
std::shared_ptr<PrivacyFilter> PrivacyFilter::make(std::string firstName, std::string lastName,
                                                   const MaskerConfig& config, const ModelPin& pin,
                                                   MaskerLogging logging, std::optional<std::string> senderHeader,
                                                   std::optional<std::filesystem::path> modelDirectory,
                                                   Options options) {
    return std::shared_ptr<PrivacyFilter>(new PrivacyFilter(std::move(firstName), std::move(lastName), config, pin,
                                                            std::move(logging), std::move(senderHeader),
                                                            std::move(modelDirectory), std::move(options)));
}

// Parameters are moved from as the list runs, so log_ takes its subsystem from the member
// logging_, which must therefore be declared before log_. Without an executor or a clock in the
// options, the filter makes its own serial executor and uses the system clock.
PrivacyFilter::PrivacyFilter(std::string firstName, std::string lastName, const MaskerConfig& config,
                             const ModelPin& pin, MaskerLogging logging, std::optional<std::string> senderHeader,
                             std::optional<std::filesystem::path> modelDirectory, Options options)
    : firstName_(std::move(firstName)),
      lastName_(std::move(lastName)),
      senderHeader_(std::move(senderHeader)),
      modelDirectory_(std::move(modelDirectory)),
      maxWidth_(pin.maxWidth),
      maxSequenceLength_(pin.maxSequenceLength),
      piiLabels_(config.labels),
      threshold_(config.threshold),
      maxInputTokens_(config.maxInputTokens),
      logging_(std::move(logging)),
      log_("privacy", false, logging_.subsystem),
      executor_(options.executor ? std::move(options.executor)
                                 : std::make_shared<platform::SerialExecutor>("com.marlow.privacy-filter")),
      clock_(options.clock ? std::move(options.clock) : platform::Clock::system()),
      spanDetector_(std::move(options.spanDetector)),
      runtime_(std::make_unique<Runtime>()) {}

// Tasks keep the filter alive, so the last reference can go inside one of them. A serial executor
// released on its own worker lets that worker end by itself after the task, and the worker is one
// the process waits for before it exits; a thread started here to release it would not be.
PrivacyFilter::~PrivacyFilter() = default;

void PrivacyFilter::debug(const std::string& line) const {
    if (logging_.debug) logging_.debug(line);
}

const std::string_view PrivacyFilter::warmUpText = "Warm up the masking model with one short sentence.";

// True means a load is worth trying, not that it will succeed: a configured modelDirectory_ counts
// without a look at its files.
bool PrivacyFilter::hasResolvableModel() const {
    return spanDetector_ || modelDirectory_.has_value() || ModelStore::modelIsInstalled();
}

// Holds only a weak reference while queued, so a pending warm-up does not prolong the filter's
// life; once running, the locked pointer keeps it alive to the end.
void PrivacyFilter::warmUp() {
    executor_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->ensureLoaded()) return;
        // One inference on a fixed text: the runtime sets itself up on its first run, and for the
        // largest input it has seen, and that cost belongs here rather than on the user's first
        // request. Its answer is not wanted.
        if (self->spanDetector_) return;
        // The fixed sentence is repeated to fill one model input as a full request would.
        const std::string sentence(warmUpText);
        std::string input = sentence;
        const auto& tokenizer = *self->runtime_->tokenizer;
        const auto tokens = self->tokenize(splitWords(sentence), tokenizer);
        const auto preamble = self->preambleTokenCount(tokenizer);
        std::int64_t perSentence = 0;
        if (tokens)
            for (const auto& word : *tokens) perSentence += std::int64_t(word.tokens.size());
        if (preamble && perSentence > 0) {
            // The label preamble shares the sequence with the text, so its tokens come off the
            // sequence length before the smaller limit is taken.
            const std::int64_t capacity = std::min(self->maxInputTokens_, self->maxSequenceLength_ - *preamble);
            // Starts at 1 because input already holds one sentence. With a capacity of 100 and 12
            // tokens per sentence, 100 / 12 is 8, so seven copies are added for 96 tokens. A
            // capacity below one sentence adds none.
            for (std::int64_t k = 1; k < capacity / perSentence; ++k) input += " " + sentence;
        }
        self->detectNow(input, false);
    });
}

// Answers from the model store alone; a filter's own modelDirectory_ plays no part, and the file's
// existence is not checked here.
std::optional<std::string> PrivacyFilter::resolvedModelPath() {
    auto folder = ModelStore::resolvedModelDirectory();
    if (!folder) return std::nullopt;
    return (*folder / "model.onnx").string();
}

bool PrivacyFilter::ensureLoaded() {
    if (spanDetector_) return true;
    const std::int64_t generation = ModelStore::generation();
    // A model loaded at generation 3 is reused until the store reports another number, say 4; the
    // next call then loads afresh.
    if (isLoaded_ && loadedGeneration_ == generation) return true;
    // Cleared before any step that can fail, so each early return below leaves the filter unloaded
    // and the next call tries again.
    isLoaded_ = false;

    const auto& required = ModelStore::requiredModelFiles();
    // Absent files leave the store's state as it was; only files that are present but fail to load
    // mark it unusable, in loadFailed.
    auto noModel = [&] {
        const auto root = ModelStore::location().installRoot;
        log_.error("privacy: no complete GLiNER model — need %{public}s in %{public}s/current", platform::Text::joined(required, ", "),
                   root ? root->string() : std::string("<no install root configured>"));
        return false;
    };
    auto loadFailed = [&](const std::string& reason) {
        log_.error("privacy: failed to load: %{public}s", reason);
        ModelStore::setState(ModelStore::State::unusable);
        ModelStore::forgetInstalledAnswer();
        return false;
    };

    // A directory given to this filter takes precedence over the store's.
    const auto folder = modelDirectory_ ? modelDirectory_ : ModelStore::resolvedModelDirectory();
    if (!folder) return noModel();
    for (const std::string& file : required) {
        // The error_code overload does not throw; a path that cannot be examined counts as
        // missing.
        std::error_code ec;
        if (!std::filesystem::exists(*folder / file, ec)) return noModel();
    }
    const std::filesystem::path modelPath = *folder / "model.onnx";
    debug("privacy: loading GLiNER model from " + modelPath.string());
    const auto start = clock_->monotonicNow();
    try {
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(2);
        // The new session is built before the assignment releases the old one, so a reload briefly
        // holds both in memory. If construction throws, the old one stays in place but isLoaded_
        // is already false.
        runtime_->session = std::make_unique<Ort::Session>(onnxEnvironment(), modelPath.c_str(), options);
    } catch (const std::exception& e) {
        return loadFailed(e.what());
    }
    auto tokenizer = Tokenizer::load(*folder);
    if (!tokenizer) return loadFailed(tokenizer.error().describe());
    runtime_->tokenizer = std::move(*tokenizer);
    // The cached label tokens were encoded by the previous tokenizer and mean nothing to the new
    // one.
    runtime_->labelTokens.reset();
    const double seconds = platform::Seconds(clock_->monotonicNow() - start).count();
    debug("privacy: GLiNER ready in " + formatted("%.1f", seconds) + "s");

    isLoaded_ = true;
    // The generation seen before the folder was resolved: a change during the load reloads again.
    loadedGeneration_ = generation;
    ModelStore::setState(ModelStore::State::loaded);
    return true;
}

// Two hops: work runs on executor_, then completion runs on replyRunner with the result moved into
// it. The first task owns a strong reference, so the filter outlives the work; the reply holds
// none, so completion must not count on the filter still existing.
template <class T>
void PrivacyFilter::runThenReply(std::move_only_function<T(PrivacyFilter&)> work,
                                 std::shared_ptr<platform::TaskRunner> replyRunner, std::function<void(T)> completion) {
    // The assert is gone in builds with NDEBUG, so callers must pass a runner in any case.
    assert(replyRunner && "an operation of the filter needs the runner its completion goes to");
    executor_->post([self = shared_from_this(), work = std::move(work), replyRunner = std::move(replyRunner),
                     completion = std::move(completion)]() mutable {
        T result = work(*self);
        // An empty completion skips only the reply; the work has already been done.
        if (!completion) return;
        replyRunner->post([result = std::move(result), completion = std::move(completion)]() mutable {
            completion(std::move(result));
        });
    });
}

void PrivacyFilter::detect(std::string text, bool userNameMasking, std::shared_ptr<platform::TaskRunner> replyRunner,
                           std::function<void(std::optional<Detection>)> completion) {
    // The result type is spelled out because it cannot be deduced from a lambda. The text is
    // captured by value, as the task may run after the caller has returned.
    runThenReply<std::optional<Detection>>(
        [text = std::move(text), userNameMasking](PrivacyFilter& self) { return self.detectNow(text, userNameMasking); },
        std::move(replyRunner), std::move(completion));
}

void PrivacyFilter::sanitize(std::string text, std::set<std::string> protecting, bool userNameMasking,
                             std::shared_ptr<platform::TaskRunner> replyRunner,
                             std::function<void(std::optional<Sanitized>)> completion) {
    runThenReply<std::optional<Sanitized>>(
        [text = std::move(text), protecting = std::move(protecting), userNameMasking](PrivacyFilter& self) {
            return self.sanitizeNow(text, protecting, userNameMasking);
        },
        std::move(replyRunner), std::move(completion));
}

// A stop requested while the task is queued does not remove it: the token is passed on to
// maskFieldsNow, and completion still receives whatever that returns.
void PrivacyFilter::maskFields(std::vector<std::string> fields, platform::Seconds timeout,
                               std::shared_ptr<platform::TaskRunner> replyRunner,
                               std::function<void(std::optional<MaskedFields>)> completion, std::stop_token stop) {
    runThenReply<std::optional<MaskedFields>>(
        [fields = std::move(fields), timeout, stop = std::move(stop)](PrivacyFilter& self) {
            return self.maskFieldsNow(fields, timeout, stop);
        },
        std::move(replyRunner), std::move(completion));
}

// The result is not optional; a failed detection shows in the ProbeResult itself.
void PrivacyFilter::probe(std::shared_ptr<platform::TaskRunner> replyRunner, std::function<void(ProbeResult)> completion) {
    runThenReply<ProbeResult>([](PrivacyFilter& self) { return self.probeNow(); }, std::move(replyRunner),
                              std::move(completion));
}

}  // namespace Hushmark
