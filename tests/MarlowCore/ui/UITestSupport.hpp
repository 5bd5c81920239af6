#pragma once
#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MarlowCore/ui/AttentionWindowPresenting.hpp"
#include "MarlowCore/ui/LoginItem.hpp"
#include "MarlowCore/ui/SessionSource.hpp"
#include "MarlowCore/ui/Uninstalling.hpp"
#include "platform/foundation/NotificationCenter.hpp"

namespace marlow::ui::testing {

// A session the test sets by hand; change() announces it as the real one does.
class FakeSession final : public SessionSource {
public:
    // Holds the center by reference, so the center must outlive this object.
    explicit FakeSession(platform::NotificationCenter& center) : center_(center) {}

    bool signedIn = false;
    bool expired = false;
    bool consentNeeded = false;
    bool storedSession = false;
    std::optional<std::string> mail;
    std::optional<account::SignInFailure> failure;
    bool awaitingCallback = false;
    int signIns = 0;
    int signOuts = 0;
    int emailLoads = 0;
    int accountPages = 0;
    int dashboards = 0;

    void change() { center_.post(didChangeNotification); }

    bool isSignedIn() const override { return signedIn; }
    bool sessionExpired() const override { return expired; }
    bool needsLegalConsent() const override { return consentNeeded; }
    bool hasStoredSession() const override { return storedSession; }
    std::optional<std::string> email() const override { return mail; }
    std::optional<account::SignInFailure> signInFailure() const override { return failure; }
    bool isAwaitingSignInCallback() const override { return awaitingCallback; }
    void signIn() override { ++signIns; }
    void signOut() override { ++signOuts; }
    // Counts each call, even when `mail` is already set, so a test can see whether the caller
    // asked without need.
    void loadEmailIfNeeded() override { ++emailLoads; }
    void openAccountSettings() override { ++accountPages; }
    void openDashboard() override { ++dashboards; }

private:
    platform::NotificationCenter& center_;
};

// The login item as the system would report it.
class FakeLoginItem final : public LoginItem {
public:
    State reported = State::off;
    // What the system reports after a registration; the requested state when absent.
    std::optional<State> afterRegistration;
    // The requested values in call order, kept even when the reported state turns out different.
    std::vector<bool> requests;
    // Atomic, unlike the plain counters, so it can be raised on one thread and read on another
    // without a data race.
    std::atomic<int> optInsApplied{0};
    int settingsOpened = 0;

    State status() override { return reported; }
    // The override wins in both directions: with afterRegistration set to off, setEnabled(true)
    // records true but returns off. The result also becomes what status() reports next.
    State setEnabled(bool enabled) override {
        requests.push_back(enabled);
        reported = afterRegistration.value_or(enabled ? State::on : State::off);
        return reported;
    }
    void applyOptIn() override { ++optInsApplied; }
    void openSystemSettingsLoginItems() override { ++settingsOpened; }
};

// Records what the coordinator asks of the window.
class FakeAttentionWindow final : public AttentionWindowPresenting {
public:
    std::optional<AttentionContent> shown;  // what is on screen
    bool visible = false;
    int shows = 0;
    int updates = 0;
    int hides = 0;

    void show(const AttentionContent& content) override {
        shown = content;
        visible = true;
        ++shows;
    }
    // An update while hidden is counted but leaves `shown` as it was.
    void update(const AttentionContent& content) override {
        ++updates;
        if (visible) shown = content;
    }
    // Leaves the last content in `shown`, so read `visible` to learn whether the window is up.
    void hide() override {
        visible = false;
        ++hides;
    }
    // Acts as a click on one of the window's buttons; without a handler it does nothing.
    void press(AttentionActionKind kind) {
        if (onAction) onAction(kind);
    }
};

class FakeUninstaller final : public Uninstalling {
public:
    Environment result;
    // One entry per run: the address of the account to delete, or nullopt to keep the account.
    std::vector<std::optional<std::string>> runs;
    std::function<void(std::expected<void, std::string>)> pending;
    std::atomic<int> environmentReads{0};

    Environment environment(const std::filesystem::path&, const std::string&) override {
        ++environmentReads;
        return result;
    }
    void run(std::optional<std::string> deletingAccount,
             std::function<void(std::expected<void, std::string>)> completion) override {
        runs.push_back(std::move(deletingAccount));
        // There is room for one completion, so a second run before finish() replaces the first.
        pending = std::move(completion);
    }
    // Answers the pending run, as the real one answers once.
    void finish(std::expected<void, std::string> result) {
        // Moved out and cleared before the call, so a completion that starts another run can store
        // its own without losing it. A run must be pending, since calling an empty std::function
        // throws.
        auto completion = std::move(pending);
        pending = nullptr;
        completion(std::move(result));
    }
};

}  // namespace marlow::ui::testing
