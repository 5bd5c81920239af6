/*
 * Adapts an account session to the interface the UI models read. Calls go straight to the shared
 * AuthSession and nothing is cached, so a caller sees the session's state at the moment it asks,
 * and two reads may differ if the session changed between them. The adapter shares ownership of
 * the session, which therefore lives at least as long as the adapter.
 */
#include "MarlowCore/ui/SessionSource.hpp"

#include "MarlowCore/account/AuthSession.hpp"

namespace marlow::ui {

namespace {

class AuthSessionSource final : public SessionSource {
public:
    explicit AuthSessionSource(std::shared_ptr<account::AuthSession> session) : session_(std::move(session)) {}
    bool isSignedIn() const override { return session_->isSignedIn(); }
    bool sessionExpired() const override { return session_->sessionExpired(); }
    bool needsLegalConsent() const override { return session_->needsLegalConsent(); }
    bool hasStoredSession() const override { return session_->hasStoredSession(); }
    std::optional<std::string> email() const override { return session_->email(); }
    std::optional<account::SignInFailure> signInFailure() const override { return session_->signInFailure(); }
    bool isAwaitingSignInCallback() const override { return session_->isAwaitingSignInCallback(); }
    void signIn() override { session_->signIn(); }
    void signOut() override { session_->signOut(); }
    void loadEmailIfNeeded() override { session_->loadEmailIfNeeded(); }
    void openAccountSettings() override { session_->openAccountSettings(); }
    void openDashboard() override { session_->openDashboard(); }

private:
    std::shared_ptr<account::AuthSession> session_;
};

}  // namespace

std::shared_ptr<SessionSource> SessionSource::of(std::shared_ptr<account::AuthSession> session) {
    // No session gives no source, so session_ is non-null in an adapter made here and its methods
    // dereference it unchecked.
    if (!session) return nullptr;
    return std::make_shared<AuthSessionSource>(std::move(session));
}

}  // namespace marlow::ui
