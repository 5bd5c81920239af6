#pragma once
#include <memory>

#include "MarlowCore/account/TokenStore.hpp"

namespace marlow::account {

// The choice of refresh-token store: a file in the development environments, the keychain
// everywhere else.
namespace TokenStorage {

enum class Kind { keychain, file };

Kind kind(bool isDevelopmentBuild);
// By the configured environment: "local", "test" and "dev" use the file store; any other name,
// the empty one included, the keychain under the install scope.
std::shared_ptr<TokenStore> makeDefault();

}  // namespace TokenStorage

}  // namespace marlow::account
