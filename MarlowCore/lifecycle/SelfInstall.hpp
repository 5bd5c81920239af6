#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "MarlowCore/InstallSupport.hpp"

namespace platform {
class Application;
class Desktop;
}

namespace marlow::lifecycle {

// Moving a copy that runs from a disk image or a translocated place into the Applications
// folder, and handing over to the installed copy.
namespace SelfInstall {

inline constexpr const char* quarantineAttribute = "user.com.apple.quarantine";
inline constexpr const char* moveMessage = "Move Marlow to your Applications folder?";
inline constexpr const char* moveButton = "Move to Applications";
inline constexpr const char* dontMoveButton = "Don\u2019t Move";
inline constexpr const char* failureMessage = "Couldn\u2019t move Marlow";
inline constexpr const char* failureInformativeText = "Drag Marlow into your Applications folder manually, then reopen it.";

std::string informativeText(InstallSupport::TransientLocation location);

// Copies the bundle into the folder under its own name through a hidden staging copy, replacing
// an existing one in one step; nothing is left at the staging name. The destination.
std::expected<std::filesystem::path, std::error_code> copyIntoApplications(const std::filesystem::path& bundle,
                                                                          const std::filesystem::path& applications);
// Removes the quarantine attribute from the bundle and everything in it; links are not followed.
void clearQuarantine(const std::filesystem::path& bundle);

struct Dependencies {
    std::shared_ptr<platform::Desktop> desktop;  // required: alerts
    platform::Application* application = nullptr;  // required: its activation policy and activation
    std::filesystem::path bundlePath;            // the running bundle
    std::optional<std::string> bundleID;
    std::filesystem::path applications;          // the Applications folder
    // The untested-system warning; calls its argument when done.
    std::function<void(std::function<void()>)> warnIfSystemUnverified;
    // Sets the onboarding back to its start (the onboarding model's; the app shell sets it).
    std::function<void()> markNeedsOnboarding;
    // Starts the relaunch supervisor for the installed copy and asks the app to quit; false when
    // the supervisor did not start.
    std::function<bool(const std::filesystem::path&)> relaunch;
    // Hands the URLs received so far to the installed copy (of that bundle identifier) and
    // forgets them.
    std::function<void(const std::filesystem::path&, const std::string&)> handOverPendingURLs;
};
// The running bundle's paths and folders; the callbacks are the app shell's to set.
Dependencies live(std::shared_ptr<platform::Desktop> desktop);

// At launch, main queue. `completion(true)`: this process hands over to the installed copy and is
// quitting; false: the launch goes on from where the bundle is.
void installFromDiskImageIfNeeded(Dependencies dependencies, std::function<void(bool)> completion);

}  // namespace SelfInstall

}  // namespace marlow::lifecycle
