#include "MarlowCore/account/FileTokenStore.hpp"

#include <unistd.h>

#include "MarlowCore/InstallSupport.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::account {

namespace Files = platform::Files;

FileTokenStore::FileTokenStore() {
    std::filesystem::path base = platform::Folders::applicationSupport();
    if (base.empty()) base = platform::Folders::temporary();
    const std::filesystem::path folder = base / "Marlow";
    (void)Files::createDirectories(folder, 0700);
    file_ = folder / fileName(platform::Bundle::main().identifier());
}

FileTokenStore::FileTokenStore(std::filesystem::path file) : file_(std::move(file)) {}

std::string FileTokenStore::fileName(const std::optional<std::string>& bundleIdentifier) {
    if (!bundleIdentifier || !InstallSupport::isSafePathComponent(*bundleIdentifier)) return "refresh-token.no-bundle";
    if (*bundleIdentifier == "com.marlow.Marlow") return "refresh-token";
    return "refresh-token." + *bundleIdentifier;
}

bool FileTokenStore::save(const std::string& token) {
    // Created 0600 under a temporary name, then renamed over the old file; a failure (a full disk)
    // leaves the old file as it was.
    auto written = Files::writeAtomically(file_, token, 0600);
    if (written) return true;
    static const platform::Log log("auth");
    log.error("token file save failed: %{public}s", written.error().message());
    return false;
}

TokenRead FileTokenStore::read() const {
    auto bytes = Files::read(file_);
    if (!bytes) return Files::exists(file_) ? TokenRead::unavailable() : TokenRead::absent();
    if (!platform::Text::isValidUTF8(*bytes)) return TokenRead::unavailable();
    return TokenRead::token(std::move(*bytes));
}

void FileTokenStore::clear() { (void)::unlink(file_.c_str()); }

}  // namespace marlow::account
