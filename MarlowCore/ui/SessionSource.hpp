#pragma once
#include <memory>
#include <optional>
#include <string>

#include "MarlowCore/account/SignInFailure.hpp"

namespace marlow::account {
class AuthSession;
}

namespace marlow::ui {

// What the onboarding, attention and settings models use of the signed-in session: its published
// state and the actions of their buttons. The app hands in the one over its AuthSession; tests
// play a session of their own.
class SessionSource {
public:
    // Announced after every change of the session's state, on the main queue.
    static constexpr const char* didChangeNotification = "com.marlow.authDidChange";

    virtual ~SessionSource() = default;
    virtual bool isSignedIn() const = 0;
    virtual bool sessionExpired() const = 0;
    virtual bool needsLegalConsent() const = 0;
    virtual bool hasStoredSession() const = 0;
    virtual std::optional<std::string> email() const = 0;
    virtual std::optional<account::SignInFailure> signInFailure() const = 0;
    virtual bool isAwaitingSignInCallback() const = 0;

    virtual void signIn() = 0;
    virtual void signOut() = 0;
    virtual void loadEmailIfNeeded() = 0;
    // The web app's account page and dashboard; nothing without a configured web app.
    virtual void openAccountSettings() = 0;
    virtual void openDashboard() = 0;

    // The source over the app's session; its calls reach the session while it exists.
    static std::shared_ptr<SessionSource> of(std::shared_ptr<account::AuthSession> session);
};

}  // namespace marlow::ui
