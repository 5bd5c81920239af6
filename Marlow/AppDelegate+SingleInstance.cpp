#include "Marlow/AppDelegate.hpp"
#include "Marlow/AppUpdateController.hpp"
#include "MarlowCore/account/AppURLScheme.hpp"
#include "MarlowCore/lifecycle/URLHandOver.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/linux/CodeSignature.hpp"

namespace {

const platform::Log& instanceLog() {
    static const platform::Log log("auth");
    return log;
}

constexpr double kIncumbentWait = 2.0;
constexpr double kIncumbentPoll = 0.1;
constexpr platform::Seconds kStandDownLimit{3.0};

}  // namespace

std::filesystem::path AppDelegate::handOverFolder() const {
    return options_.handOverFolder ? *options_.handOverFolder : platform::Folders::privateTemporary();
}

bool AppDelegate::claimSingleInstance() {
    // Blocks the main queue while an older copy is on its way out.
    auto incumbent = options_.liveIncumbent(kIncumbentWait, kIncumbentPoll);
    if (!incumbent) {
        instanceRoleSettled_ = true;
        if (options_.instanceRoleSettled) options_.instanceRoleSettled();
        listenForHandOver();
        takeKeptURLs();
        drainPendingURLs();
        return true;
    }
    instanceLog().log("another Marlow is already running (%{public}s pid %{public}d); handing over and quitting", incumbent->bundleID,
                      static_cast<int>(incumbent->pid));
    standingDownFor_ = incumbent;
    // This exit bypasses the termination steps: it confirms a build on probation and tells the
    // crash watch that it is orderly itself.
    AppUpdateProbation::confirmOnTerminate();
    options_.markCleanShutdown();
    auto urls = std::move(pendingURLs_);
    pendingURLs_.clear();
    handOver(std::move(urls), *incumbent, [weak = weak()] {
        if (auto self = weak.lock()) self->options_.exitProcess();
    });
    standDownTimer_ = options_.mainRunner->postDelayed(kStandDownLimit, [weak = weak()] {
        if (auto self = weak.lock()) self->options_.exitProcess();
    });
    return false;
}

void AppDelegate::handOver(std::vector<platform::URL> urls, const marlow::lifecycle::SingleInstance::Instance& to,
                           std::function<void()> then) {
    auto finish = [main = options_.mainRunner, then = std::move(then)]() mutable { main->post(std::move(then)); };
    if (urls.empty() || !to.bundleURL) return finish();
    const auto ourBundle = platform::Bundle::main().bundlePath();
    if (!options_.mayHandOverURLs(to, ourBundle)) {
        instanceLog().error("not handing the URL to %{public}s: it is not signed as one of ours", to.bundleID);
        return finish();
    }
    std::vector<std::string> texts;
    texts.reserve(urls.size());
    for (const auto& url : urls) texts.push_back(url.string());
    if (to.pid <= 0) {
        // Nothing listens yet: the URLs wait under this copy's team, and only a copy that proves
        // the same team by an intact bundle takes them (takeKeptURLs).
        const auto own = bundleSignature(ourBundle);
        if (!marlow::lifecycle::URLHandOver::keepForNextCopy(handOverFolder(), texts, own ? own->team : std::nullopt))
            instanceLog().error("handing the URL over failed: %{public}s", std::string("the URLs could not be kept"));
        return finish();
    }
    marlow::lifecycle::URLHandOver::send(marlow::lifecycle::URLHandOver::socketPath(handOverFolder(), to.pid), std::move(texts),
                                         options_.mainRunner, kStandDownLimit,
                                         [then = std::move(finish)](std::expected<void, std::string> result) mutable {
                                             if (!result) instanceLog().error("handing the URL over failed: %{public}s", result.error());
                                             then();
                                         });
}

std::optional<marlow::lifecycle::SingleInstance::Signature> AppDelegate::bundleSignature(const std::filesystem::path& bundle) const {
    if (options_.bundleSignature) return options_.bundleSignature(bundle);
    return marlow::lifecycle::SingleInstance::signatureOf(bundle, platform::CodeSignature::pinnedKeys());
}

// URLs a copy kept for the next one (a self-install that relaunched into this copy) come before
// those of this launch, and only to a copy that the keeper would have handed them to: an
// unsigned or changed copy leaves them for a copy signed as one of ours.
void AppDelegate::takeKeptURLs() {
    std::optional<std::optional<marlow::lifecycle::SingleInstance::Signature>> own;  // read once, when something is kept
    bool refused = false;
    auto mayTake = [&](const std::optional<std::string>& keeperTeam) {
        if (!own) own = bundleSignature(platform::Bundle::main().bundlePath());
        const bool trusted = marlow::lifecycle::SingleInstance::mayTakeKeptURLs(keeperTeam, *own);
        refused = refused || !trusted;
        return trusted;
    };
    const auto texts = marlow::lifecycle::URLHandOver::takeKept(handOverFolder(), mayTake);
    if (refused) instanceLog().error("not taking the kept URLs: this copy is not signed as one of ours; they wait for one that is");
    const std::string scheme = marlow::account::AppURLScheme::current();
    std::vector<platform::URL> kept;
    for (const auto& text : texts)
        if (auto url = platform::URL::parse(text); url && url->scheme() == scheme) kept.push_back(std::move(*url));
    pendingURLs_.insert(pendingURLs_.begin(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
}

// The running copy takes URLs from copies that stand down as if the system opened them with it,
// and comes forward.
void AppDelegate::listenForHandOver() {
    handOverReceiver_ = marlow::lifecycle::URLHandOver::Receiver::listen(
        marlow::lifecycle::URLHandOver::socketPath(handOverFolder(), *options_.pid), options_.mainRunner,
        [weak = weak()](std::vector<std::string> texts) {
            auto self = weak.lock();
            if (!self) return;
            std::vector<platform::URL> urls;
            for (const auto& text : texts)
                if (auto url = platform::URL::parse(text)) urls.push_back(std::move(*url));
            if (urls.empty()) return;
            self->application().activate(true);
            self->application().open(urls);
        });
}
