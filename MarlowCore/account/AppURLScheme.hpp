#pragma once
#include <string>

namespace platform {
class Bundle;
}

namespace marlow::account {

// The app's own URL scheme, as the bundle declares it.
namespace AppURLScheme {

inline constexpr const char* base = "marlow";

// The first declared scheme (Info.plist "CFBundleURLTypes", each entry's "CFBundleURLSchemes", in
// order) that is "marlow" or starts with "marlow-"; "marlow" when there is none.
std::string scheme(const platform::Bundle& bundle);
// The main bundle's scheme.
std::string current();
// "<current>://<host>", e.g. the sign-in's redirect address "marlow://auth".
std::string url(const std::string& host);

}  // namespace AppURLScheme

}  // namespace marlow::account
