// The browser sign-in of the session: PKCE attempts, the login page and the "auth" callback.
#include "MarlowCore/account/AccountLog.hpp"
#include "MarlowCore/account/AppURLScheme.hpp"
#include "MarlowCore/account/AuthSession.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Log.hpp"

namespace marlow::account {

// Returns a filtered copy and leaves the member alone; callers that want to drop expired attempts
// assign the result back. An attempt exactly as old as the lifetime is already out, because the
// comparison is strict.
std::vector<AuthSession::SignInAttempt> AuthSession::liveAttempts() const {
    const platform::WallTime oldest = now() - std::chrono::duration_cast<platform::WallTime::duration>(attemptLifetime);
    std::vector<SignInAttempt> live;
    for (const auto& attempt : attempts_) {
        if (attempt.startedAt > oldest) live.push_back(attempt);
    }
    return live;
}

bool AuthSession::isAwaitingSignInCallback() const { return !liveAttempts().empty(); }

// Needs both the backend client and the web address, since the code that comes back could not be
// exchanged without the client. The attempt is recorded before the login page opens, so the
// callback finds its state and verifier waiting.
void AuthSession::signIn() {
    if (!client_ || !webAppURL_) {
        authLog().error("signIn unavailable: web-server config missing");
        return;
    }
    auto pkce = PKCE::make(random_);
    if (!pkce) {
        // Never fall back to a predictable verifier or state.
        authLog().error("signIn unavailable: secure random generator failed");
        return;
    }
    const std::string redirect = AppURLScheme::url("auth");
    // Only the challenge and the state travel in the address. The verifier stays in the attempt
    // and is sent with the code in completeSignIn, which ties the exchange to this process.
    const platform::URL loginURL = webAppURL_->appendingPathComponent("login").replacingQueryItems({
        {"client", "extension"},
        {"code_challenge", pkce->challenge},
        {"redirect_uri", redirect},
        {"state", pkce->state},
    });

    signInFailure_.reset();
    // A new sign-in is the user's latest word: an exchange still in flight no longer counts.
    liveExchange_.reset();
    const platform::WallTime started = now();
    lastSignInRequest_ = started;
    // Expired attempts go first, then the oldest beyond the cap: if the cap were 3, a fourth live
    // attempt would push out the first. Several are kept so that a login page opened earlier can
    // still finish.
    attempts_ = liveAttempts();
    attempts_.push_back({*pkce, started});
    if (attempts_.size() > attemptsKept) attempts_.erase(attempts_.begin(), attempts_.end() - attemptsKept);
    authLog().log("sign-in started");
    announce();
    openURL_(loginURL);
}

bool AuthSession::belongsToCompletedAttempt(const std::optional<std::string>& state,
                                            const std::optional<std::string>& verifier) const {
    // Either value is enough for a match, and an absent one matches nothing.
    for (const auto& pair : completedAttempts_) {
        if ((state && pair.state == *state) || (verifier && pair.verifier == *verifier)) return true;
    }
    return false;
}

void AuthSession::handleCallbackURL(const platform::URL& url, Done done) {
    // Pruned before matching, so a callback for an expired attempt is treated like one that was
    // never started here.
    attempts_ = liveAttempts();
    std::optional<std::string> code;
    std::optional<std::string> state;
    bool sawCode = false;
    bool sawState = false;
    // The first item of each name decides: "code=a&code=b&state=s" gives the code a. Both must be
    // present, in either order, before an attempt is looked up.
    for (const auto& item : url.queryItems()) {
        if (item.name == "code" && !sawCode) {
            sawCode = true;
            code = item.value;
        } else if (item.name == "state" && !sawState) {
            sawState = true;
            state = item.value;
        }
    }
    if (code && state) {
        for (const auto& attempt : attempts_) {
            if (attempt.pkce.state == *state) {
                // The attempt stays in the list until the exchange succeeds, because
                // completeSignIn looks it up again by its verifier. After a failed exchange its
                // state therefore still matches while it is live.
                completeSignIn(*code, attempt.pkce.verifier, std::move(done));
                return;
            }
        }
    }
    authLog().error("auth callback ignored: no live sign-in matches it");
    // A repeated callback of an attempt that already signed the user in is no failure.
    if (!belongsToCompletedAttempt(state, std::nullopt) && lastSignInRequest_ &&
        now() - *lastSignInRequest_ <= attemptLifetime) {
        signInFailure_ = SignInFailure::noMatchingAttempt;
        announce();
    }
    if (done) done();
}

void AuthSession::completeSignIn(const std::string& code, const std::string& verifier, Done done) {
    if (!client_) {
        if (done) done();
        return;
    }
    // The latest callback's attempt is the live one; a sign-out or a new sign-in ends it.
    liveExchange_ = verifier;
    // The reply holds the session weakly: if the session is gone, the reply is dropped and done
    // does not run.
    client_->exchangeCode(code, verifier, [weak = weak(), verifier, done](BackendResult<BackendTokens> result) {
        auto self = weak.lock();
        if (!self) return;
        if (self->liveExchange_ != verifier) {
            // The user signed out, signed in anew, or another attempt answered meanwhile: this
            // reply stores nothing and shows nothing.
            authLog().log("code exchange answered for a sign-in that is no longer live; ignored");
            if (done) done();
            return;
        }
        if (!result) {
            authLog().error("code exchange failed: %{public}s", describe(result.error()));
            self->signInFailure_ = SignInFailure::exchangeFailed;
            self->announce();
            if (done) done();
            return;
        }
        self->liveExchange_.reset();
        // Has to happen before adopt, which empties the attempt list. The finished pair is
        // remembered so that the browser delivering the same callback again is not reported as a
        // failure; beyond the cap the oldest pair goes.
        for (const auto& attempt : self->attempts_) {
            if (attempt.pkce.verifier == verifier) {
                self->completedAttempts_.push_back(attempt.pkce);
                if (self->completedAttempts_.size() > attemptsKept) self->completedAttempts_.erase(self->completedAttempts_.begin());
            }
        }
        self->adopt(*result);
        // adopt does not announce, so observers learn of the sign-in from the replies that follow.
        // The legal check waits for the profile step, and done runs after both, whether or not
        // they succeed.
        self->loadEmailIfNeeded([weak, done] {
            auto self = weak.lock();
            if (!self) return;
            self->refreshLegalConsent([done] {
                authLog().log("signed in through the web login");
                if (done) done();
            });
        });
    });
}

}  // namespace marlow::account
