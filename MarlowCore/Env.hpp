#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Bundle;
class UserDefaults;
}  // namespace platform

namespace marlow {

// Configuration lookup: the process environment, then the main bundle's Info.plist, then the
// ".env" file found near the bundle (loaded once per process).
namespace Env {

using Table = std::map<std::string, std::string>;

// The lookup over one bundle: the process environment, then the bundle's Info.plist, then the
// ".env" file found near the bundle, read once, on the first lookup that gets that far.
class Configuration {
public:
    explicit Configuration(const platform::Bundle& bundle);
    // Over the process's main bundle as it is at each lookup.
    Configuration();
    ~Configuration();
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // The first non-empty value of `key`; keys ending in "_SECRET" are never taken from the Info.plist.
    std::optional<std::string> value(std::string_view key) const;
    // The lower-cased "ENV" value ("local", "test", "dev", "prod"), or "" when it is set nowhere.
    std::string environment() const;
    // True for "local", "test" and "dev".
    bool isDevelopment() const;

private:
    const Table& table() const;
    const platform::Bundle& bundle() const;

    std::unique_ptr<platform::Bundle> bundle_;
    mutable std::mutex mutex_;
    mutable std::optional<Table> table_;
};

// The process's configuration: the lookup over the main bundle, its ".env" read once per process.
const Configuration& process();
std::optional<std::string> value(std::string_view key);
std::string environment();
bool isDevelopment();

// The parse of a ".env" text.
Table parse(std::string_view text);
// The largest ".env" file read.
inline constexpr std::size_t maxDotEnvBytes = 1 << 20;

// The search for ".env" from a bundle: the folder holding it and its nine nearest ancestors, then
// the Info.plist's "SOURCE_ROOT" and its two nearest ancestors. Only a regular file owned by the
// user (or root) and writable by nobody else is read; any other is logged and skipped.
Table load(const platform::Bundle& bundle);

}  // namespace Env

// Test builds can shorten durations through user-defaults keys that the production bundle ignores.
namespace TestOverrides {

inline constexpr const char* probationSeconds = "com.marlow.test.probationSeconds";
inline constexpr const char* productionBundleID = "com.marlow.Marlow";

std::optional<double> seconds(std::string_view key, const platform::UserDefaults& defaults);
std::optional<double> seconds(std::string_view key, const platform::UserDefaults& defaults,
                              const std::optional<std::string>& bundleID);

}  // namespace TestOverrides

}  // namespace marlow
