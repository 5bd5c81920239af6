#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "MarlowCore/controller/ComponentAdapters.hpp"

namespace marlow::account {
class AuthSession;
}
namespace marlow::overlay {
class RephraseCoachmark;
}

namespace marlow::controller {

// What the app hands the assembly of its writing assistant: its runners and clock, the services
// the assistant shares with the rest of the app, and the outside world it talks to.
struct AppAssistantServices {
    std::shared_ptr<platform::Desktop> desktop;
    std::shared_ptr<platform::TaskRunner> mainRunner;
    // Where window text is read (captures and recognition among it), off the main runner.
    std::shared_ptr<platform::TaskRunner> backgroundRunner;
    std::shared_ptr<const platform::Clock> clock;
    std::optional<engine::LLMProxy> proxy;
    // The engine's HTTP session; the engine's own when absent.
    std::shared_ptr<platform::HttpSession> http;
    // Completes the engine's dependencies before it is made (nothing when absent).
    std::function<void(engine::SuggestionEngine::Dependencies&)> configureEngine;
    // Required: the account session, asked afresh at each use, and the centre of its changes.
    std::function<account::AuthSession&()> session;
    platform::NotificationCenter* sessionNotifications = nullptr;
    // Required: the stores the assistant shares with the app.
    std::shared_ptr<context::SignedInIdentityStore> identities;
    std::shared_ptr<context::CodaCaretTracker> caretTracker;
    std::shared_ptr<gating::GatingStore> gatingStore;
    std::shared_ptr<overlay::RephraseCoachmark> coachmark;
};

// The writing assistant as the app runs it (not started): the real engine, pipelines, readers,
// insertion and controller over those services, the proactive detector reading the live
// accessibility tree, the signed-in account from the session, and the engine told the session's
// names at once (later changes reach it through the session's notifications).
Assistant assembleAppAssistant(AppAssistantServices services);

}  // namespace marlow::controller
