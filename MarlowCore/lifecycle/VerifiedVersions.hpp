#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/Desktop.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/URL.hpp"

namespace platform {
class Application;
class HttpSession;
class TaskRunner;
class UserDefaults;
}  // namespace platform

namespace marlow::lifecycle {

// The system majors the makers have verified the app on.
struct VerifiedSystems {
    std::vector<std::int64_t> verifiedMajors;

    bool isUsable() const { return !verifiedMajors.empty(); }
    bool covers(std::int64_t major) const;
    // A comma-separated list of decimal integers; items that are not one are skipped. None when
    // no integer is left.
    static std::optional<VerifiedSystems> parse(std::string_view text);
    bool operator==(const VerifiedSystems&) const = default;
};

// Wording of system versions, and where the verified list comes from.
namespace SystemSupport {

inline constexpr const char* configurationKey = "MR_VERIFIED_MACOS";
inline constexpr platform::Seconds fetchTimeout{4.0};

// `parse` of the configured "MR_VERIFIED_MACOS"; none when absent or without a major.
std::optional<VerifiedSystems> override();
// The remote list when it is usable, else the configured one.
std::optional<VerifiedSystems> resolve(const std::optional<VerifiedSystems>& remote);
std::optional<VerifiedSystems> resolve(const std::optional<VerifiedSystems>& remote,
                                       const std::optional<std::string>& configured);
// The manifest's "systemSupport" list when the document decodes and the list is not empty.
std::optional<VerifiedSystems> decodeManifest(std::string_view document);
// Reads the manifest's list: a file URL is read in place, anything else is fetched with the
// distribution access headers. The completion runs on `replyRunner` with none on any failure,
// and with none once `timeout` has passed on the runner's clock (the request is then cancelled).
void fetchRemote(const platform::URL& manifestURL, platform::Seconds timeout, std::shared_ptr<platform::TaskRunner> replyRunner,
                 std::function<void(std::optional<VerifiedSystems>)> completion,
                 std::shared_ptr<platform::HttpSession> session = {});

std::string label(std::int64_t major);
std::string floorRequirement(std::string_view minimumSystem);
std::string versionString(const platform::Desktop::SystemVersion& version);
std::string unverifiedMessage(const VerifiedSystems& verified, const platform::Desktop::SystemVersion& current);

}  // namespace SystemSupport

// The untested-system warning, shown once per system major before the app sets itself up.
namespace UnverifiedSystemWarning {

inline constexpr const char* warnedMajorKey = "com.marlow.systemSupport.warnedMajor";
inline constexpr const char* alertMessage = "This version of macOS hasn\u2019t been tested yet.";

struct Dependencies {
    std::shared_ptr<platform::Desktop> desktop;      // required: the system version and the alert
    platform::Application* application = nullptr;    // required: its activation policy and activation
    std::shared_ptr<platform::TaskRunner> main;      // required: the main queue
    platform::UserDefaults* defaults = nullptr;      // the standard defaults when absent
    std::optional<platform::URL> manifestURL;        // no remote list without one
    std::optional<std::string> configured;           // "MR_VERIFIED_MACOS"
    std::shared_ptr<platform::HttpSession> session;  // a session of its own when absent
};
// Dependencies with the configured manifest URL, "MR_VERIFIED_MACOS" and the standard defaults.
Dependencies live(std::shared_ptr<platform::Desktop> desktop, std::shared_ptr<platform::TaskRunner> main);

// Main queue. `done` runs on the main queue once nothing is to be shown or the alert was answered.
void run(Dependencies dependencies, std::function<void()> done);

}  // namespace UnverifiedSystemWarning

}  // namespace marlow::lifecycle
