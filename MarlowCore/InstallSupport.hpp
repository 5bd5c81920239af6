#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "masking/InstallSupport.hpp"

namespace marlow {

// Install-scope helpers shared by the account, update and uninstall code.
namespace InstallSupport {

inline constexpr const char* noBundleScopeID = "com.marlow.Marlow.no-bundle";

// The main bundle's identifier when it is a safe path component, else noBundleScopeID. It names
// caches, the keychain service, the token file and uninstall paths.
std::string scopeID();
std::string scopeID(const std::optional<std::string>& bundleIdentifier);

// Where a bundle runs from when it is not installed: a mounted disk image ("/Volumes/...", or below
// this machine's volumes folder) or a translocated copy (a path containing "/AppTranslocation/").
// Plain text tests on the path as given. Every caller asks this one function.
enum class TransientLocation { diskImage, translocated };
std::optional<TransientLocation> transientBundleLocation(std::string_view path);
bool isTransientBundleLocation(std::string_view path);

// Safe to use as one file or folder name; the masking package's check, shared.
using Hushmark::InstallSupport::isSafePathComponent;
// The streaming SHA-256 of a file, lower-case hex; the masking package's, shared.
using Hushmark::InstallSupport::sha256;

}  // namespace InstallSupport

}  // namespace marlow
