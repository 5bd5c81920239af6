#include "Marlow/AppDelegate.hpp"

#include <memory>

#include "MarlowCore/Env.hpp"
#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/account/BackendConfig.hpp"
#include "MarlowCore/account/TokenStorage.hpp"
#include "MarlowCore/accessibility/LiveAXSource.hpp"
#include "MarlowCore/context/AccessibilityHooks.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/GenericWebsiteAuthorship.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/gating/GatingPolicy.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/masking/MaskerFactory.hpp"
#include "MarlowCore/overlay/RephraseCoachmark.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace {

const platform::Log& logger() {
    static const platform::Log log("auth");
    return log;
}

// Builds the process-wide services with their dependencies and installs them as the `shared`
// instances; nothing reached through `shared()` exists before this runs.
void installSharedServices(const std::shared_ptr<platform::Desktop>& desktop) {
    using namespace marlow;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    const std::shared_ptr<platform::TaskRunner> mainQueue = platform::MainQueue::shared();

    gating::GatingStore::install(std::make_shared<gating::GatingStore>(
        defaults, std::make_shared<gating::DefaultGatingPolicyProvider>(), mainQueue));

    auto identities = std::make_shared<context::SignedInIdentityStore>(defaults);
    auto authorship = std::make_shared<context::GenericWebsiteAuthorship>();
    context::SignedInIdentityStore::install(identities);
    context::GenericWebsiteAuthorship::install(authorship);
    context::CodaCaretTracker::install(std::make_shared<context::CodaCaretTracker>());
    context::installAccessibilityHooks();

    account::AuthSession::Options session;
    session.baseURL = account::BackendConfig::restAPIURL();
    session.tokenStore = account::TokenStorage::makeDefault();
    session.webAppURL = account::BackendConfig::webAppURL();
    session.http = std::make_shared<platform::HttpSession>();
    session.mainRunner = mainQueue;
    session.clock = platform::Clock::system();
    session.notifications = &platform::NotificationCenter::defaultCenter();
    session.openURL = [desktop](const platform::URL& url) { desktop->workspace().open(url); };
    session.signedInIdentities = identities;
    session.websiteAuthorship = authorship;
    account::AuthSession::install(account::AuthSession::make(std::move(session)));

    // The model installer's executor and the sessions of model downloads.
    masking::MaskerFactory::installServices(masking::MaskerFactory::makeServices());
}

}  // namespace

AppDelegate::AppDelegate(std::shared_ptr<platform::Desktop> desktop) : desktop_(std::move(desktop)) {
    // The desktop first: every service made below reaches the platform through it.
    platform::Desktop::install(desktop_);
    platform::Log::setDevelopmentEnvironment(marlow::Env::isDevelopment());
    installSharedServices(desktop_);
    proxy_ = marlow::engine::LLMProxy::forApp(platform::MainQueue::shared());

    // The assistant is assembled when it first starts (see applyAssistantStartRule).
}

void AppDelegate::applicationDidFinishLaunching() {
    marlow::masking::MaskerFactory::bootstrap();
    sessionObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        marlow::account::AuthSession::didChangeNotification, [this](const platform::Notification&) { applyAssistantStartRule(); });
    applyAssistantStartRule();
    installStatusItem();
    logger().info("app: launched");
}

// The one place the assistant is put together from the real components: the engine with its
// pipelines, text insertion and the controller that joins them. It is made when the user is first
// signed in, so that a signed-out app creates nothing on disk (the engine's caches make their
// folders when the engine is made).
void AppDelegate::assembleAssistantIfNeeded() {
    if (assistant_.controller) return;
    marlow::controller::AssistantParts parts;
    parts.desktop = desktop_;
    parts.mainRunner = platform::MainQueue::shared();
    parts.clock = platform::Clock::system();
    parts.sessionNotifications = &platform::NotificationCenter::defaultCenter();
    parts.proxy = proxy_;
    // The stores live as long as the process: held without ownership.
    parts.identities = std::shared_ptr<marlow::context::SignedInIdentityStore>(std::shared_ptr<void>{},
                                                                                &marlow::context::SignedInIdentityStore::shared());
    parts.caretTracker = std::shared_ptr<marlow::context::CodaCaretTracker>(std::shared_ptr<void>{}, &marlow::context::CodaCaretTracker::shared());
    parts.gatingStore = std::shared_ptr<marlow::gating::GatingStore>(std::shared_ptr<void>{}, &marlow::gating::GatingStore::shared());
    parts.account = std::make_shared<marlow::controller::SessionAccountIdentity>(
        []() -> marlow::account::AuthSession& { return marlow::account::AuthSession::shared(); }, parts.identities);
    // The proactive detector reads the live desktop.
    parts.axSource = std::make_shared<marlow::accessibility::LiveAXSource>();
    // The rephrase coachmark's counters live in the user defaults.
    auto coachmark = std::make_shared<marlow::overlay::RephraseCoachmark>(platform::UserDefaults::standard(),
                                                                         marlow::overlay::RephraseCoachmark::Config{});
    marlow::overlay::RephraseCoachmark::installShared(coachmark);
    parts.coachmark = coachmark;
    assistant_ = marlow::controller::assembleAssistant(std::move(parts));
    // The engine starts with the system's name: the session's names, known already, follow at once.
    const auto resolver = marlow::account::AuthSession::shared().userResolver();
    assistant_.engine->updateUserResolver({resolver.firstName(), resolver.lastName(), resolver.handles()});
}

void AppDelegate::applyAssistantStartRule() {
    const bool signedIn = marlow::account::AuthSession::shared().isSignedIn();
    if (signedIn) {
        assembleAssistantIfNeeded();
        if (!assistant_.controller->isMonitoring()) assistant_.controller->start();
    } else if (assistant_.controller && assistant_.controller->isMonitoring()) {
        assistant_.controller->stop();
    }
}

void AppDelegate::applicationWillTerminate() {
    sessionObserver_.reset();
    if (assistant_.controller && assistant_.controller->isMonitoring()) assistant_.controller->stop();
    logger().info("app: terminating");
}
