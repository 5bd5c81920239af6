// The engine instance: its state, creation (including whether personal data is masked), the user
// resolution, the memory caches and the intended-text memory.
#include "MarlowCore/engine/SuggestionEngine.hpp"

#include <algorithm>
#include <random>

#include "MarlowCore/Env.hpp"
#include "MarlowCore/engine/CacheSealer.hpp"
#include "MarlowCore/engine/DesktopLinguistics.hpp"
#include "MarlowCore/engine/DiskCompletionCache.hpp"
#include "MarlowCore/engine/EngineLog.hpp"
#include "MarlowCore/engine/LLMProxy.hpp"
#include "MarlowCore/engine/RequestLanguage.hpp"
#include "MarlowCore/engine/SuggestionRequest.hpp"
#include "MarlowCore/SharedInstance.hpp"
#include "masking/PrivacyFilter.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/SystemUser.hpp"

namespace marlow::engine {

namespace Text = platform::Text;

namespace {

// "PRIVACY_FILTER=false" turns masking off only in a development environment of a build that is
// not a release build.
bool privacyFilterSwitchedOff() {
#ifdef MARLOW_RELEASE_BUILD
    return false;
#else
    if (!Env::isDevelopment()) return false;
    auto value = Env::value("PRIVACY_FILTER");
    return value && Text::lowercased(*value) == "false";
#endif
}

}  // namespace

std::string SuggestionEngine::UserNames::fullName() const {
    if (firstName.empty()) return lastName;
    if (lastName.empty()) return firstName;
    return firstName + " " + lastName;
}

SuggestionEngine::UserNames SuggestionEngine::namesFromFullName(std::string_view fullName) {
    const auto parts = Text::components(fullName, " ", Text::EmptyPieces::omit);
    UserNames names;
    if (parts.empty()) return names;
    names.firstName = std::string(parts.front());
    std::vector<std::string> rest(parts.begin() + 1, parts.end());
    names.lastName = Text::joined(rest, " ");
    return names;
}

std::shared_ptr<SuggestionEngine> SuggestionEngine::make(std::shared_ptr<platform::HttpSession> session,
                                                         std::optional<LLMProxy> llmProxy, Dependencies dependencies) {
    return std::make_shared<SuggestionEngine>(Private{}, std::move(session), std::move(llmProxy),
                                              std::move(dependencies));
}

std::shared_ptr<SuggestionEngine> SuggestionEngine::make(std::shared_ptr<platform::HttpSession> session,
                                                         std::optional<LLMProxy> llmProxy) {
    return make(std::move(session), std::move(llmProxy), Dependencies{});
}

SuggestionEngine::SuggestionEngine(Private, std::shared_ptr<platform::HttpSession> session,
                                   std::optional<LLMProxy> llmProxy, Dependencies dependencies)
    : executor_(dependencies.executor ? dependencies.executor
                                      : std::make_shared<platform::SerialExecutor>("com.marlow.suggestion-engine")),
      clock_(dependencies.clock ? dependencies.clock : platform::Clock::system()),
      dependencies_(std::move(dependencies)) {
    if (!dependencies_.systemFullName) dependencies_.systemFullName = platform::SystemUser::fullNameProvider();
    if (!dependencies_.recognizer || !dependencies_.spellChecker) {
        auto desktop = platform::Desktop::current();
        if (!dependencies_.recognizer) dependencies_.recognizer = std::make_shared<DesktopLanguageRecognizer>(desktop);
        if (!dependencies_.spellChecker) dependencies_.spellChecker = std::make_shared<DesktopSpellChecker>(desktop);
    }
    language_ = std::make_shared<RequestLanguage>(dependencies_.recognizer, dependencies_.spellChecker);

    // 1. Caches and the proxy handle.
    DiskCompletionCache::Options diskOptions;
    diskOptions.purgeRunner = dependencies_.diskPurgeRunner;
    auto sealer = dependencies_.diskSealer ? std::optional<CacheSealer>(*dependencies_.diskSealer) : std::nullopt;
    diskCache_ = std::make_unique<DiskCompletionCache>("completions", 60, sealer, clock_, diskOptions);
    proactiveDiskCache_ = std::make_unique<DiskCompletionCache>("proactive", 30, sealer, clock_, diskOptions);
    if (llmProxy) llmProxy_ = std::make_unique<LLMProxy>(std::move(*llmProxy));

    // 2. The user's names from the system's full name.
    userResolver_ = namesFromFullName(dependencies_.systemFullName());

    // 3. Whether personal data is masked.
    const bool switchedOff = privacyFilterSwitchedOff();
    if (!switchedOff && llmProxy_) {
        privacyEnabled_ = true;
        privacyFilter_ = requireDependency(dependencies_.makeMasker, "SuggestionEngine", "masker factory")(
            userResolver_.firstName, userResolver_.lastName);
        // Masking stays on without a filter: the gate then refuses every request, so nothing is
        // ever sent unmasked because a filter could not be made.
    }

    // 4. The HTTP session: requests carry their own 60 s idle limit; curl fails at once offline.
    session_ = session ? std::move(session) : std::make_shared<platform::HttpSession>(clock_);

    // 5. Announce the decision and start loading the model.
    if (privacyEnabled_ && !privacyFilter_) {
        llmLog().error("privacy filter unavailable (the masker factory made no filter) — every request is refused, "
                       "nothing is sent unmasked");
    } else if (privacyEnabled_) {
        llmLog().log("privacy filter ON (on-device GLiNER)");
        privacyFilter_->warmUp();
    } else if (!llmProxy_) {
        llmLog().log("privacy filter OFF (no web proxy; inference disabled)");
    } else {
        llmLog().log("privacy filter OFF (PRIVACY_FILTER=false)");
    }
}

// The last reference can go inside one of the executor's own tasks. A serial executor released on
// its own worker lets that worker end by itself after the task, and the worker is one the process
// waits for before it exits; a thread started here to release it would not be.
SuggestionEngine::~SuggestionEngine() = default;

void SuggestionEngine::updateUserResolver(UserNames names) {
    executor_->post([weak = weak_from_this(), names = std::move(names)]() mutable {
        if (auto self = weak.lock()) self->userResolver_ = std::move(names);
    });
}

void SuggestionEngine::clearIntendedText() {
    executor_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->lastIntendedText_.clear();
            self->lastIntendedAppName_.clear();
        }
    });
}

std::string SuggestionEngine::systemFullName() const { return dependencies_.systemFullName(); }

std::string SuggestionEngine::requestUserName() const {
    return SuggestionRequest::userNameFor(userResolver_.fullName(), systemFullName());
}

ProxyCallEnvironment SuggestionEngine::callEnvironment() const { return {session_.get(), executor_, clock_}; }

void SuggestionEngine::reply(const std::shared_ptr<platform::TaskRunner>& runner, ResultCallback done, CompletionResult result) const {
    if (!done) return;
    runner->post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

std::optional<SuggestionEngine::ResolvedContext> SuggestionEngine::resolveUser(
    const std::optional<std::string>& context, std::optional<std::string_view> bundleID,
    std::optional<std::string_view> host) const {
    if (!context) return std::nullopt;
    UserNames user = userResolver_;
    // The identity scope: the page's host when there is one, else the application.
    std::optional<std::string> scope;
    if (host && !host->empty()) {
        std::string lowered = Text::lowercased(*host);
        if (lowered.starts_with("www.")) lowered.erase(0, 4);
        scope = "host:" + lowered;
    } else if (bundleID && !bundleID->empty()) {
        scope = "bundle:" + Text::lowercased(*bundleID);
    }
    if (scope && dependencies_.identityHandle) {
        if (auto handle = dependencies_.identityHandle(*scope)) user.handles.push_back(*handle);
    }
    if (!dependencies_.resolve) return std::nullopt;
    return dependencies_.resolve(user, *context);
}

std::string SuggestionEngine::cacheKey(std::string_view kind, std::string_view text) {
    std::string joined(kind);
    joined += '\x1F';
    joined += text;
    const auto digest = platform::Crypto::sha256(joined);
    return platform::Crypto::hex(digest);
}

void SuggestionEngine::store(MemoryCache& cache, const std::string& key, CompletionResult value, std::size_t limit) {
    cache[key] = std::move(value);
    if (cache.size() <= limit) return;
    std::vector<std::string> keys;
    keys.reserve(cache.size());
    for (const auto& [k, _] : cache) keys.push_back(k);
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::shuffle(keys.begin(), keys.end(), generator);
    for (std::size_t i = 0; i < std::min<std::size_t>(16, keys.size()); ++i) cache.erase(keys[i]);
}

SuggestionEngine::LeadingRun SuggestionEngine::leadingTrimmedRun(std::string_view text) {
    std::size_t bytes = 0;
    std::size_t units = 0;
    while (bytes < text.size()) {
        std::size_t length = 0;
        const char32_t scalar = Text::scalarAt(text, bytes, &length);
        if (length == 0 || scalar > 0xFFFF || !Text::isWhitespace(scalar)) break;
        bytes += length;
        ++units;
    }
    return {std::string(text.substr(0, bytes)), units};
}

bool SuggestionEngine::draftEndsAtWordBoundary(std::string_view draft) {
    if (draft.empty()) return false;
    const auto last = Text::suffixGraphemes(draft, 1);
    return Text::isWhitespace(last);
}

}  // namespace marlow::engine
