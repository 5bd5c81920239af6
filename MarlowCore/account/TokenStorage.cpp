/*
 * Picks the token store from the environment name and returns it behind the common interface.
 */
#include "MarlowCore/account/TokenStorage.hpp"

#include "MarlowCore/Env.hpp"
#include "MarlowCore/account/FileTokenStore.hpp"
#include "MarlowCore/InstallSupport.hpp"
#include "MarlowCore/account/KeychainStore.hpp"

namespace marlow::account {

namespace TokenStorage {

Kind kind(bool isDevelopmentBuild) { return isDevelopmentBuild ? Kind::file : Kind::keychain; }

std::shared_ptr<TokenStore> makeDefault() {
    const std::string env = Env::environment();
    // The names are compared exactly, so "Dev" selects the keychain. The install scope then
    // becomes the keychain service name.
    if (kind(env == "local" || env == "test" || env == "dev") == Kind::file) return std::make_shared<FileTokenStore>();
    return std::make_shared<KeychainStore>(InstallSupport::scopeID(), KeychainAPI::system());
}

}  // namespace TokenStorage

}  // namespace marlow::account
