/*
 * Holds the account session and keeps memory, token store and observers in step. Tokens enter
 * through adopt, after a refresh or a code exchange, and leave through clearStoredToken and
 * clearState. Refresh calls are joined, so one request runs at a time. The refresh token is read
 * through storedToken, which prefers a copy in memory while saving it has failed. Replies hold the
 * session weakly, and before changing it they compare the stored token, the live exchange or the
 * generation counter with what they started from, because a sign-out may have come in between.
 */
#include "MarlowCore/account/AuthSession.hpp"

#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/account/AccountLog.hpp"
#include "MarlowCore/account/BackendConfig.hpp"
#include "MarlowCore/context/GenericWebsiteAuthorship.hpp"
#include "MarlowCore/context/MailContextProvider.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/account/TokenStorage.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/SystemUser.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::account {

// Shared ownership is required: replies and timers take weak references to the session and lock
// them when they run.
std::shared_ptr<AuthSession> AuthSession::make(Options options) {
    return std::make_shared<AuthSession>(Private{}, std::move(options));
}

namespace {
SharedInstance<AuthSession> gShared("AuthSession::shared");
}  // namespace

AuthSession& AuthSession::shared() { return gShared.get(); }

void AuthSession::install(std::shared_ptr<AuthSession> session) { gShared.install(std::move(session)); }

AuthSession::AuthSession(Private, Options options)
    : tokenStore_(std::move(options.tokenStore)),
      signedInIdentities_(std::move(options.signedInIdentities)),
      websiteAuthorship_(std::move(options.websiteAuthorship)),
      webAppURL_(std::move(options.webAppURL)),
      openURL_(std::move(options.openURL)),
      mainRunner_(requireDependency(std::move(options.mainRunner), "AuthSession", "main runner")),
      clock_(requireDependency(std::move(options.clock), "AuthSession", "clock")),
      random_(options.random ? std::move(options.random) : platform::Crypto::systemRandom()),
      fullUserName_(options.fullUserName ? std::move(options.fullUserName)
                                              : platform::SystemUser::fullNameProvider()),
      notifications_(requireDependency(options.notifications, "AuthSession", "notification centre")),
      outageRetryInterval_(options.outageRetryInterval) {
    if (!openURL_) detail::dependencyMissing("AuthSession", "link opener");
    auto http = requireDependency(std::move(options.http), "AuthSession", "HTTP session");
    // Without a base address there is no client: sign-in and account deletion are refused, and a
    // refresh finishes without changing anything.
    if (options.baseURL) {
        client_.emplace(*options.baseURL, std::move(http), mainRunner_);
    }
}

platform::WallTime AuthSession::now() const { return clock_->now(); }

void AuthSession::announce() {
    // The direct callback runs before the notification is posted. Both may read the session at
    // once, so callers finish their changes first.
    if (onChange) onChange();
    notifications_->post(didChangeNotification);
}

void AuthSession::setEmail(std::optional<std::string> email) {
    // The mail reader gets the address first, because the next line moves it away. An empty value
    // clears both places.
    context::MailContextProvider::setSignedInEmail(email);
    email_ = std::move(email);
}

// Turns a token pair into the signed-in state without announcing it or loading the profile;
// callers start those steps afterwards. It serves a refresh as well as a new sign-in.
void AuthSession::adopt(const BackendTokens& tokens) {
    accessToken_ = tokens.accessToken;
    // Starts the age that refreshIfStale measures.
    lastRefresh_ = now();
    if (tokenStore_->save(tokens.refreshToken)) {
        unsavedRefreshToken_.reset();
    } else {
        // The store may still hold the token this one replaced, which the backend no longer takes.
        authLog().error("refresh token not saved; keeping it in memory and retrying");
        unsavedRefreshToken_ = tokens.refreshToken;
        scheduleSaveRetry();
    }
    // A token or an unreadable store both count as stored.
    hasStoredSession_ = storedToken().kind != TokenRead::Kind::absent;
    userId_ = tokens.userId;
    isSignedIn_ = true;
    sessionExpired_ = false;
    signInFailure_.reset();
    // From here on a callback from a login page still open finds no attempt to match.
    attempts_.clear();
}

TokenRead AuthSession::storedToken() const {
    // The unsaved token comes first, so the next refresh sends the newest token and not an older
    // one that the store may still hold.
    if (unsavedRefreshToken_) return TokenRead::token(*unsavedRefreshToken_);
    return tokenStore_->read();
}

// Folds "no token" and "store unreadable" into one empty result. Code that must tell them apart,
// such as restore, calls storedToken instead.
std::optional<std::string> AuthSession::storedRefreshToken() const {
    TokenRead r = storedToken();
    if (r.kind == TokenRead::Kind::token) return r.value;
    return std::nullopt;
}

void AuthSession::clearStoredToken() {
    // Dropping the copy in memory also disarms a pending save retry, which would otherwise write
    // the token back into the store after a sign-out.
    unsavedRefreshToken_.reset();
    tokenStore_->clear();
}

void AuthSession::scheduleSaveRetry() {
    // One timer is enough: it saves whichever token is unsaved when it fires, so a token that
    // arrives meanwhile is covered.
    if (saveRetry_.isPending()) return;
    saveRetry_ = mainRunner_->postDelayed(outageRetryInterval_, [weak = weak()] {
        if (auto self = weak.lock()) self->retrySave();
    });
}

void AuthSession::retrySave() {
    // Empty when a later save succeeded or the session ended while the timer was waiting.
    if (!unsavedRefreshToken_) return;
    if (tokenStore_->save(*unsavedRefreshToken_)) {
        authLog().log("refresh token saved after an earlier failure");
        unsavedRefreshToken_.reset();
        return;
    }
    // Tries again after another interval, without a limit on attempts, for as long as the token
    // stays unsaved.
    scheduleSaveRetry();
}

// Clears what is known about the user, then announces. It leaves the token store and
// hasStoredSession_ alone, so callers settle those first and observers see the final state. The
// flag tells an expired session from a chosen sign-out.
void AuthSession::clearState(bool expired) {
    // Profile and legal replies carry the number from when they were requested; raising it makes
    // those still on their way count as stale.
    ++generation_;
    accessToken_.reset();
    isSignedIn_ = false;
    userId_.reset();
    setEmail(std::nullopt);
    firstName_.reset();
    lastName_.reset();
    needsLegalConsent_ = false;
    sessionExpired_ = expired;
    announce();
}

// Has three outcomes: a stored token starts a refresh, and done waits for it; an unreadable store
// counts as a waiting session and is announced; an empty store means signed out, with no
// announcement.
void AuthSession::restore(Done done) {
    TokenRead stored = storedToken();
    if (stored.kind == TokenRead::Kind::token) {
        hasStoredSession_ = true;
        refreshSession(stored.value, std::move(done));
        return;
    }
    if (stored.kind == TokenRead::Kind::unavailable) {
        // A token may well be stored: the session is waiting, not signed out. Later retries read
        // the store again.
        authLog().log("restore: token store unreadable; will retry");
        hasStoredSession_ = true;
        announce();
    } else {
        authLog().debug("restore: no stored session");
        hasStoredSession_ = false;
    }
    if (done) done();
}

void AuthSession::retryRestoreIfSignedOut(Done done) {
    // Refers to done instead of copying it, so it may run only before done is moved into
    // refreshSession.
    auto finish = [&] {
        if (done) done();
    };
    if (isSignedIn_) return finish();
    TokenRead stored = storedToken();
    if (stored.kind == TokenRead::Kind::absent && hasStoredSession_) {
        // The store was unreadable at launch and now reads as empty.
        hasStoredSession_ = false;
        announce();
    }
    if (stored.kind != TokenRead::Kind::token) return finish();
    const platform::WallTime current = now();
    // Limits how often an outage is probed. With an interval of 30 seconds, a try at 0 makes calls
    // at 10 and 30 return at once, and one at 31 tries again.
    if (lastOutageRetry_ && current - *lastOutageRetry_ <= outageRetryInterval_) return finish();
    // Stamped before the reply, so failed tries count towards the limit as well.
    lastOutageRetry_ = current;
    refreshSession(stored.value, std::move(done));
}

void AuthSession::refreshIfStale(std::optional<platform::Seconds> maxAge, Done done) {
    auto finish = [&] {
        if (done) done();
    };
    // A refresh already under way is not joined here: done runs at once, because the caller asked
    // only for freshness and that request will bring it.
    if (!isSignedIn_ || inFlightRefresh_) return finish();
    // An age equal to the limit still counts as fresh: with a limit of 600 seconds a token aged
    // 600 is kept and one aged 601 is renewed. Without a recorded refresh the check does not hold
    // the call back.
    if (lastRefresh_ && now() - *lastRefresh_ <= maxAge.value_or(defaultRefreshAge)) return finish();
    auto stored = storedRefreshToken();
    if (!stored) return finish();
    refreshSession(*stored, std::move(done));
}

void AuthSession::refreshSession(const std::string& refreshToken, Done done) {
    // A call during a running refresh only adds its waiter, and its own token argument is not
    // used. A second request would send a token that the first is about to replace.
    if (inFlightRefresh_) {
        inFlightRefresh_->push_back(std::move(done));
        return;
    }
    inFlightRefresh_.emplace();
    // Listed before the request starts, because without a client performRefresh calls back
    // immediately. An empty callback may be listed; it is skipped later.
    inFlightRefresh_->push_back(std::move(done));
    performRefresh(refreshToken, [weak = weak()] {
        auto self = weak.lock();
        if (!self) return;
        // The list is taken out and the marker reset before any waiter runs, so a waiter can start
        // a new refresh without changing the list being walked.
        auto waiters = std::move(*self->inFlightRefresh_);
        self->inFlightRefresh_.reset();
        for (auto& waiter : waiters) {
            if (waiter) waiter();
        }
    });
}

void AuthSession::performRefresh(const std::string& refreshToken, Done done) {
    if (!client_) return done();
    // The token is captured by value, since the reply must be compared with the one that was sent.
    client_->refresh(refreshToken, [weak = weak(), refreshToken, done](BackendResult<BackendTokens> result) {
        if (auto self = weak.lock()) self->finishRefresh(refreshToken, std::move(result), done);
    });
}

void AuthSession::finishRefresh(const std::string& refreshToken, BackendResult<BackendTokens> result, Done done) {
    const std::optional<std::string> stored = storedRefreshToken();
    // Suppose token A is sent and the user signs out and in again, which stores B. The reply for A
    // then no longer matches: new tokens are not adopted, and a rejection of A does not wipe B.
    const bool stillStored = stored && *stored == refreshToken;
    if (result) {
        // A sign-out or a new sign-in that happened meanwhile wins.
        if (!stillStored) return done();
        adopt(*result);
        // Waiters are released only after the profile and legal steps, so they do not see a
        // half-loaded session in the normal course.
        loadEmailIfNeeded([weak = weak(), done] {
            auto self = weak.lock();
            if (!self) return;
            self->refreshLegalConsent([done] {
                authLog().log("session restored");
                done();
            });
        });
        return;
    }
    const BackendFailure& failure = result.error();
    // Only an unauthorized answer or a 403 ends the session. Other failures, such as a lost
    // connection, keep the token so that a later refresh can succeed.
    const bool rejected = isBackendError(failure, BackendError::Kind::unauthorized);
    const bool refused = isBackendError(failure, BackendError::Kind::http, 403);
    if (rejected || refused) {
        if (stillStored) {
            authLog().log(rejected ? "refresh token rejected; marking session expired"
                               : "refresh refused for this account; marking session expired");
            // The token and the flag go before clearState, whose announcement would otherwise show
            // an expired session that still seems to be stored.
            clearStoredToken();
            hasStoredSession_ = false;
            clearState(true);
        }
    } else {
        authLog().error("session refresh failed (transient); keeping session: %{public}s", describe(failure));
    }
    done();
}

// Answers at once from memory unless a refresh is forced or no token is held. After a refresh it
// passes on whatever token the session then has: the old one if the failure was transient, none if
// the session expired. Even a forced call therefore does not promise a new token.
void AuthSession::accessToken(bool forceRefresh, std::function<void(std::optional<std::string>)> completion) {
    if (!forceRefresh && accessToken_) return completion(accessToken_);
    auto stored = storedRefreshToken();
    // Nothing to refresh with, so the present token is passed on, if there is one.
    if (!stored) return completion(accessToken_);
    refreshSession(*stored, [weak = weak(), completion] {
        if (auto self = weak.lock()) completion(self->accessToken_);
    });
}

void AuthSession::loadEmailIfNeeded(Done done) {
    // When the address is known or already being loaded, done runs immediately; in the second case
    // the address may still be missing at that point.
    if (!isSignedIn_ || email_ || loadingEmail_ || !client_ || !accessToken_) {
        if (done) done();
        return;
    }
    loadingEmail_ = true;
    client_->getMe(*accessToken_, [weak = weak(), generation = generation_, done](BackendResult<BackendUser> result) {
        auto self = weak.lock();
        if (!self) return;
        // Reset before the generation test, so a late reply for an ended session does not block
        // loading for the next one. A failed reply leaves the address empty, and the next call
        // asks again.
        self->loadingEmail_ = false;
        // A profile that arrives after the session ended belongs to nobody now.
        if (result && generation == self->generation_) {
            self->setEmail(result->email);
            self->firstName_ = result->firstName;
            self->lastName_ = result->lastName;
            self->announce();
        }
        if (done) done();
    });
}

void AuthSession::refreshLegalConsent(Done done) {
    // Here done is called without a test, so it must not be empty, unlike in loadEmailIfNeeded.
    if (!client_ || !accessToken_) return done();
    client_->getLegalStatus(*accessToken_, [weak = weak(), generation = generation_, done](BackendResult<BackendLegalStatus> result) {
        auto self = weak.lock();
        if (!self) return;
        // A reply for an ended session changes nothing, yet done still runs. If the fetch failed,
        // the consent flag keeps its earlier value and observers are still told.
        if (generation == self->generation_) {
            if (result) {
                self->needsLegalConsent_ = !result->upToDate;
                if (self->needsLegalConsent_) authLog().log("legal consent outstanding; assistant gated off");
            } else {
                authLog().error("legal status fetch failed: %{public}s", describe(result.error()));
            }
            self->announce();
        }
        done();
    });
}

void AuthSession::signOut(Done done) {
    // Copied before anything is cleared, because the logout request at the end needs both tokens.
    const std::optional<std::string> bearer = accessToken_;
    const std::optional<std::string> refreshToken = storedRefreshToken();
    // Forgetting the attempts and the live exchange makes a late callback or exchange reply count
    // for nothing. With lastSignInRequest_ gone, such a callback does not show a failure either.
    attempts_.clear();
    completedAttempts_.clear();
    liveExchange_.reset();
    signInFailure_.reset();
    lastSignInRequest_.reset();

    // What was learned about the user's identities and own texts is wiped on a chosen sign-out; a
    // session that expires through finishRefresh keeps it.
    if (signedInIdentities_) signedInIdentities_->clear();
    if (websiteAuthorship_) {
        websiteAuthorship_->setAccounts({});
        websiteAuthorship_->setOwnTexts({});
    }

    clearStoredToken();
    hasStoredSession_ = false;
    clearState(false);

    // The user is signed out here already; a failed or slow logout changes nothing.
    if (bearer && refreshToken && client_) {
        client_->logout(*refreshToken, *bearer, [done](BackendResult<BackendClient::Nothing>) {
            authLog().log("signed out");
            if (done) done();
        });
        return;
    }
    authLog().log("signed out");
    if (done) done();
}

// Sends the deletion with the current token and repeats it at most once with a renewed one. The
// completion receives success or the last failure. The local session is not cleared here; signOut
// does that.
void AuthSession::deleteAccount(const std::string& confirmEmail,
                                std::function<void(std::expected<void, BackendFailure>)> completion) {
    using Result = std::expected<void, BackendFailure>;
    if (!client_) return completion(std::unexpected(BackendFailure(BackendError::badResponse())));
    // Owns a copy of the completion, so it can be carried through the nested replies and serve the
    // first answer as well as the second.
    auto finish = [completion](BackendResult<BackendClient::Nothing> result) {
        if (!result) return completion(std::unexpected(result.error()));
        authLog().log("account deleted");
        completion(Result{});
    };
    accessToken(false, [weak = weak(), confirmEmail, completion, finish](std::optional<std::string> bearer) {
        auto self = weak.lock();
        if (!self) return;
        if (!bearer) return completion(std::unexpected(BackendFailure(BackendError::unauthorized())));
        self->client_->deleteAccount(confirmEmail, *bearer, [weak, confirmEmail, completion, finish](BackendResult<BackendClient::Nothing> result) {
            auto self = weak.lock();
            if (!self) return;
            // Success and any failure other than a refused bearer are final, so the deletion is
            // not repeated after, say, a network error.
            if (result || !isBackendError(result.error(), BackendError::Kind::unauthorized)) return finish(std::move(result));
            // The bearer was refused: renew it once and send the deletion again.
            self->accessToken(true, [weak, confirmEmail, completion, finish](std::optional<std::string> renewed) {
                auto self = weak.lock();
                if (!self) return;
                if (!renewed) return completion(std::unexpected(BackendFailure(BackendError::unauthorized())));
                // The second answer goes directly to finish, so another refusal is reported and
                // does not start a further round.
                self->client_->deleteAccount(confirmEmail, *renewed, finish);
            });
        });
    });
}

context::UserResolver AuthSession::userResolver() const {
    std::string first = firstName_.value_or("");
    std::string last = lastName_.value_or("");
    // The profile's name is used only when it has a first name. Otherwise both parts come from the
    // system's full name and a lone last name from the profile is dropped, so the two sources are
    // not mixed.
    if (first.empty()) {
        const std::string fullName = fullUserName_();
        auto parts = platform::Text::components(fullName, " ", platform::Text::EmptyPieces::omit);
        first.clear();
        last.clear();
        // The first word becomes the first name and the rest are joined by single spaces: "A  B C"
        // gives "A" and "B C". An empty full name leaves both parts empty.
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i == 0) {
                first = parts[i];
            } else {
                if (!last.empty()) last += ' ';
                last += parts[i];
            }
        }
    }
    return context::UserResolver(first, last, {});
}

std::optional<platform::URL> AuthSession::accountSettingsURL() const {
    if (!webAppURL_) return std::nullopt;
    return webAppURL_->appendingPathComponent("account");
}

std::optional<platform::URL> AuthSession::dashboardURL() const {
    if (!webAppURL_) return std::nullopt;
    return webAppURL_->appendingPathComponent("dashboard");
}

void AuthSession::openAccountSettings() {
    // Without a configured web address there is no page to open, and the call does nothing.
    if (auto url = accountSettingsURL()) openURL_(*url);
}

void AuthSession::openDashboard() {
    if (auto url = dashboardURL()) openURL_(*url);
}

}  // namespace marlow::account
