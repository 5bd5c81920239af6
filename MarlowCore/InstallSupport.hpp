#pragma once
#include <string>
#include <string_view>

// Install-scope helpers shared by the account, update and uninstall code.
namespace InstallSupport {

inline constexpr const char* noBundleScopeID = "com.marlow.Marlow.no-bundle";

// The main bundle's identifier when it is a safe path component, else noBundleScopeID. It names
// caches, the keychain service, the token file and uninstall paths.
std::string scopeID();

// Neither "." nor "..", at least one character, and only letters A-Z and a-z, digits, ".", "_"
// and "-": safe to use as one file or folder name.
bool isSafePathComponent(std::string_view text);

}  // namespace InstallSupport
