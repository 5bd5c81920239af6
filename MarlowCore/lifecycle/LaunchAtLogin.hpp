#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace marlow::lifecycle {

// Starting the app when the user logs in. The login item is an XDG autostart entry; the user's
// choice (the opt-in) is kept in the defaults, and the state is always read back from the item.
namespace LaunchAtLogin {

inline constexpr const char* optInKey = "com.marlow.launchAtLogin.optIn";

enum class State { on, off, needsApproval };
const char* name(State state);

// What the login-item service reports.
enum class Status { notRegistered, enabled, requiresApproval, notFound };
State state(Status status);

class Service {
public:
    virtual ~Service() = default;
    virtual Status status() = 0;
    // The error's description on failure.
    virtual std::expected<void, std::string> registerItem() = 0;
    virtual std::expected<void, std::string> unregisterItem() = 0;
    virtual void openSystemSettings() = 0;
};

// "<autostart>/<scope>.desktop" starting `executable`; enabled while it exists and is not Hidden.
class AutostartService final : public Service {
public:
    AutostartService(std::filesystem::path folder, std::string scope, std::filesystem::path executable);
    static std::unique_ptr<AutostartService> live();
    Status status() override;
    std::expected<void, std::string> registerItem() override;
    std::expected<void, std::string> unregisterItem() override;
    void openSystemSettings() override;
    std::filesystem::path file() const;

private:
    std::filesystem::path folder_;
    std::string scope_;
    std::filesystem::path executable_;
};

// The Exec value of a desktop entry that runs exactly `arguments`: each one quoted by the
// desktop-entry rules, "%" doubled, then escaped for the key file.
std::string desktopExec(const std::vector<std::string>& arguments);
std::string desktopEntry(const std::filesystem::path& executable);

// The stored choice; true when absent or not a Boolean.
bool optIn(const platform::UserDefaults& defaults);
void setOptIn(platform::UserDefaults& defaults, bool value);

State currentState(Service& service);
// Stores the choice, then registers or unregisters; a failure is logged and shows in the result.
State setEnabled(bool enabled, Service& service, platform::UserDefaults& defaults);
State setEnabled(bool enabled);
bool canRegister(std::string_view bundlePath, bool isWatchBuild);
// Applies the stored choice unless this is a watch build or a copy in a transient location.
void applyOptIn(Service& service, platform::UserDefaults& defaults, std::string_view bundlePath, bool isWatchBuild);
void applyOptIn();
void openSystemSettings();

}  // namespace LaunchAtLogin

}  // namespace marlow::lifecycle
