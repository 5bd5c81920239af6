#pragma once
#include <string>

namespace platform {
class Bundle;
}

namespace marlow::account {

// The app's own URL scheme, as the bundle declares it.
namespace AppURLScheme {

// The first declared scheme (Info.plist "CFBundleURLTypes", each entry's "CFBundleURLSchemes", in
// order) that is "marlow" or starts with "marlow-"; "marlow" when there is none.
std::string scheme(const platform::Bundle& bundle);

}  // namespace AppURLScheme

}  // namespace marlow::account
