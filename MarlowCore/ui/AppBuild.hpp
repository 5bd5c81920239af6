#pragma once
#include <optional>
#include <string>

#include "platform/foundation/PropertyValue.hpp"

namespace marlow::ui {

// The running app's version and build number, and the version text the settings footer and the
// About window show.
struct AppBuild {
    std::string version;               // never empty
    std::optional<std::string> build;  // never empty when present

    // From an Info.plist: "CFBundleShortVersionString" and "CFBundleVersion", trimmed; no value
    // without a version.
    static std::optional<AppBuild> from(const std::optional<platform::PropertyValue::Dictionary>& info);
    // The main bundle's.
    static std::optional<AppBuild> current();

    std::string versionLabel() const { return "Version " + version; }
    std::optional<std::string> buildLabel() const;
    static constexpr const char* separator = " ";
    std::string displayText() const;

    bool operator==(const AppBuild&) const = default;
};

}  // namespace marlow::ui
