#pragma once
#include <string>
#include <string_view>

#include "masking/InstallSupport.hpp"

namespace marlow::lifecycle {

// Install-scope helpers shared by the account, update and uninstall code.
namespace InstallSupport {

inline constexpr const char* noBundleScopeID = "com.marlow.Marlow.no-bundle";

// The main bundle's identifier when it is a safe path component, else noBundleScopeID. It names
// caches, the keychain service, the token file and uninstall paths.
std::string scopeID();

// Safe to use as one file or folder name; the masking package's check, shared.
using Hushmark::InstallSupport::isSafePathComponent;

}  // namespace InstallSupport

}  // namespace marlow::lifecycle
