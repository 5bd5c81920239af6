/*
 * Takes the URLs the app is opened with, keeps those of its own scheme and routes each by its
 * host. A copy standing down for another passes them on; otherwise they wait in pendingURLs_ until
 * a drain finds instanceRoleSettled_ true. A sign-in callback ends in returnFromWebSignIn, which
 * brings the app forward.
 */
#include "Marlow/AppDelegate.hpp"
#include "Marlow/OnboardingWindowController.hpp"
#include "Marlow/SettingsWindowController.hpp"
#include "MarlowCore/account/AppURLScheme.hpp"
#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/ui/AttentionCoordinator.hpp"
#include "MarlowCore/ui/OnboardingModel.hpp"
#include "platform/foundation/Log.hpp"

namespace {
const platform::Log& urlLog() {
    static const platform::Log log("auth");
    return log;
}
}  // namespace

void AppDelegate::applicationOpenURLs(const std::vector<platform::URL>& urls) {
    const std::string scheme = marlow::account::AppURLScheme::current();
    std::vector<platform::URL> ours;
    for (const auto& url : urls)
        if (!url.scheme().empty() && url.scheme() == scheme) ours.push_back(url);
    if (ours.empty()) return;
    if (standingDownFor_) {
        handOver(std::move(ours), *standingDownFor_, [] {});
        return;
    }
    pendingURLs_.insert(pendingURLs_.end(), std::make_move_iterator(ours.begin()), std::make_move_iterator(ours.end()));
    drainPendingURLs();
}

void AppDelegate::drainPendingURLs() {
    if (!instanceRoleSettled_) return;
    // The queue is emptied into a local first, so a URL that arrives while these are handled joins
    // pendingURLs_ without disturbing the loop.
    auto urls = std::move(pendingURLs_);
    pendingURLs_.clear();
    for (const auto& url : urls) handle(url);
}

void AppDelegate::handle(const platform::URL& url) {
    const std::string& host = url.host();
    if (host == "auth") {
        // The URL is captured by value: the reference is no longer good when the posted work runs.
        onMainQueue([url](AppDelegate& delegate) {
            delegate.auth_->handleCallbackURL(url, [weak = delegate.weak()] {
                if (auto self = weak.lock()) self->returnFromWebSignIn();
            });
        });
        return;
    }
    if (host == "uninstall") {
        if (marlow::ui::OnboardingModel::isNeeded(*defaults_) && !onboardingReachedDone_) {
            presentOnboarding();
        } else {
            settingsWindow_->show(marlow::ui::SettingsView::Tab::general);
        }
        return;
    }
    urlLog().error("ignoring %{public}s:// URL with unknown host %{public}s", url.scheme(), host.empty() ? std::string("(none)") : host);
}

void AppDelegate::returnFromWebSignIn() {
    // A callback that did not end in a signed-in session brings nothing forward.
    if (!auth_->isSignedIn()) return;
    if (onboarding_) {
        onboarding_->present();
    } else {
        options_.application->activate(true);
    }
    updateStatusIcon();
    if (attention_) attention_->reevaluate();
}
