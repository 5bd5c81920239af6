#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/PropertyValue.hpp"

namespace platform {

// An app bundle: a folder "X.app" with "Contents/Info.plist", "Contents/MacOS/<executable>" and
// "Contents/Resources".
class Bundle {
public:
    Bundle(std::filesystem::path bundlePath, PropertyValue::Dictionary info);

    // The bundle of the running executable: X.app when the executable sits in X.app/Contents/MacOS,
    // else the executable's folder with an empty Info.plist.
    static const Bundle& main();
    // Replaces the main bundle for the rest of a test (nullopt restores the real one).
    static void setMainForTesting(std::optional<Bundle> bundle);
    // Reads the bundle at `path`; absent when it has no readable Info.plist.
    static std::optional<Bundle> at(const std::filesystem::path& path);

    const std::filesystem::path& bundlePath() const { return path_; }
    std::filesystem::path resourcesPath() const { return path_ / "Contents/Resources"; }
    std::optional<std::filesystem::path> resourcePath(std::string_view name, std::string_view extension) const;

    const PropertyValue::Dictionary& info() const { return info_; }
    const PropertyValue* infoValue(std::string_view key) const;
    std::optional<std::string> infoString(std::string_view key) const;
    std::optional<std::string> identifier() const { return infoString("CFBundleIdentifier"); }

private:
    std::filesystem::path path_;
    PropertyValue::Dictionary info_;
};

}  // namespace platform
