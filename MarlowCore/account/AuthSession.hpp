#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MarlowCore/account/BackendClient.hpp"
#include "MarlowCore/account/PKCE.hpp"
#include "MarlowCore/account/SignInFailure.hpp"
#include "MarlowCore/account/TokenStore.hpp"
#include "MarlowCore/context/UserResolver.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/TaskRunner.hpp"
#include "platform/foundation/URL.hpp"

namespace platform {
class HttpSession;
class NotificationCenter;
class TaskRunner;
}  // namespace platform

namespace marlow::context {
class GenericWebsiteAuthorship;
class SignedInIdentityStore;
}  // namespace marlow::context

namespace marlow::account {

// The one signed-in session of the app. It lives on the main queue: every member is called there,
// and every completion runs there. The access token lives in memory only, the refresh token only
// in the token store. Every change of the published state is announced through `onChange`, then
// the notification "com.marlow.authDidChange".
class AuthSession : public std::enable_shared_from_this<AuthSession> {
    struct Private {};

public:
    static constexpr const char* didChangeNotification = "com.marlow.authDidChange";
    static constexpr platform::Seconds attemptLifetime{900.0};
    static constexpr std::size_t attemptsKept = 3;

    using Done = std::function<void()>;
    using OpenURL = std::function<void(const platform::URL&)>;

    struct Options {
        std::optional<platform::URL> baseURL;
        std::shared_ptr<TokenStore> tokenStore;
        // Required: the session of the backend's calls, the runner callbacks come back on, the
        // clock of attempts and retries, where the change notification goes and how links open.
        std::shared_ptr<platform::HttpSession> http;
        std::optional<platform::URL> webAppURL;
        platform::Seconds outageRetryInterval{30.0};
        OpenURL openURL;
        std::shared_ptr<platform::TaskRunner> mainRunner;
        std::shared_ptr<const platform::Clock> clock;
        platform::Crypto::RandomSource random;       // the system generator when not given
        std::function<std::string()> fullUserName;   // the system's when not given
        platform::NotificationCenter* notifications = nullptr;  // required
        // What the user's identity taught the context readers; forgotten at sign-out.
        std::shared_ptr<context::SignedInIdentityStore> signedInIdentities;
        std::shared_ptr<context::GenericWebsiteAuthorship> websiteAuthorship;
    };

    static std::shared_ptr<AuthSession> make(Options options);
    // The process-wide session: the one the app installed at start.
    static AuthSession& shared();
    static void install(std::shared_ptr<AuthSession> session);

    AuthSession(Private, Options options);

    // Published state.
    bool isSignedIn() const { return isSignedIn_; }
    const std::optional<std::string>& userId() const { return userId_; }
    const std::optional<std::string>& email() const { return email_; }
    const std::optional<std::string>& firstName() const { return firstName_; }
    const std::optional<std::string>& lastName() const { return lastName_; }
    std::optional<SignInFailure> signInFailure() const { return signInFailure_; }
    bool sessionExpired() const { return sessionExpired_; }
    bool hasStoredSession() const { return hasStoredSession_; }
    bool needsLegalConsent() const { return needsLegalConsent_; }
    // Signed in with no legal consent pending: the assistant may run.
    bool canKeepAssistantSession() const { return isSignedIn_ && !needsLegalConsent_; }
    std::function<void()> onChange;

    // The launch-time restore.
    void restore(Done done = {});
    // Retries a failed restore, at most once per outage retry interval.
    void retryRestoreIfSignedOut(Done done = {});
    // Refreshes a signed-in session whose last refresh is older than `maxAge` (60 s when absent),
    // unless a refresh is running.
    static constexpr platform::Seconds defaultRefreshAge{60};
    void refreshIfStale(std::optional<platform::Seconds> maxAge, Done done = {});
    // The bearer for a request: the one in memory, or after a refresh when forced or when there is
    // none. Refreshes are single-flight.
    void accessToken(bool forceRefresh, std::function<void(std::optional<std::string>)> completion);
    std::optional<std::string> currentAccessToken() const { return accessToken_; }
    // Fills e-mail and names from the profile, once per session.
    void loadEmailIfNeeded(Done done = {});
    // Ends the session locally first, then tells the backend.
    void signOut(Done done = {});
    // Deletes the account; the caller signs out afterwards.
    void deleteAccount(const std::string& confirmEmail, std::function<void(std::expected<void, BackendFailure>)> completion);

    context::UserResolver userResolver() const;
    std::optional<platform::URL> accountSettingsURL() const;
    std::optional<platform::URL> dashboardURL() const;
    void openAccountSettings();
    void openDashboard();

    // Browser sign-in.
    void signIn();
    bool isAwaitingSignInCallback() const;
    void handleCallbackURL(const platform::URL& url, Done done = {});
    void completeSignIn(const std::string& code, const std::string& verifier, Done done = {});

private:
    struct SignInAttempt {
        PKCE::Pair pkce;
        platform::WallTime startedAt;
    };

    platform::WallTime now() const;
    void announce();
    void setEmail(std::optional<std::string> email);
    void refreshSession(const std::string& refreshToken, Done done);
    void performRefresh(const std::string& refreshToken, Done done);
    void finishRefresh(const std::string& refreshToken, BackendResult<BackendTokens> result, Done done);
    void adopt(const BackendTokens& tokens);
    // The refresh token: one that could not be saved yet, else the store's.
    TokenRead storedToken() const;
    std::optional<std::string> storedRefreshToken() const;
    // Forgets the stored token and any not yet saved.
    void clearStoredToken();
    void scheduleSaveRetry();
    void retrySave();
    void clearState(bool expired);
    void refreshLegalConsent(Done done);
    std::vector<SignInAttempt> liveAttempts() const;
    bool belongsToCompletedAttempt(const std::optional<std::string>& state, const std::optional<std::string>& verifier) const;
    std::weak_ptr<AuthSession> weak() { return weak_from_this(); }

    // Published state.
    bool isSignedIn_ = false;
    std::optional<std::string> userId_;
    std::optional<std::string> email_;
    std::optional<std::string> firstName_;
    std::optional<std::string> lastName_;
    std::optional<SignInFailure> signInFailure_;
    bool sessionExpired_ = false;
    bool hasStoredSession_ = false;
    bool needsLegalConsent_ = false;

    std::optional<std::string> accessToken_;
    std::shared_ptr<TokenStore> tokenStore_;
    std::shared_ptr<context::SignedInIdentityStore> signedInIdentities_;
    std::shared_ptr<context::GenericWebsiteAuthorship> websiteAuthorship_;
    // A rotated refresh token the store could not take (a full disk): used in place of the stored
    // one, and saved again from a timer until the store takes it.
    std::optional<std::string> unsavedRefreshToken_;
    platform::TaskHandle saveRetry_;
    std::optional<BackendClient> client_;
    std::optional<platform::URL> webAppURL_;
    OpenURL openURL_;
    std::shared_ptr<platform::TaskRunner> mainRunner_;
    std::shared_ptr<const platform::Clock> clock_;
    platform::Crypto::RandomSource random_;
    std::function<std::string()> fullUserName_;
    platform::NotificationCenter* notifications_;

    std::vector<SignInAttempt> attempts_;
    // Attempts whose exchange succeeded: a late duplicate callback for one of them is not a failure.
    std::vector<PKCE::Pair> completedAttempts_;
    // The verifier of the attempt whose code exchange counts: that of the latest callback, until a
    // sign-out, a new sign-in or its own adoption. Any other exchange's reply is dropped.
    std::optional<std::string> liveExchange_;
    // Callers waiting for the refresh in flight; set while one runs.
    std::optional<std::vector<Done>> inFlightRefresh_;
    platform::Seconds outageRetryInterval_;
    std::optional<platform::WallTime> lastOutageRetry_;
    std::optional<platform::WallTime> lastRefresh_;
    std::optional<platform::WallTime> lastSignInRequest_;
    bool loadingEmail_ = false;
    // Advances whenever the session ends, so replies for an ended session are dropped.
    std::uint64_t generation_ = 0;
};

}  // namespace marlow::account
