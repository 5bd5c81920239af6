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

// Far above any refresh token; a larger file is not one this store wrote.
constexpr std::size_t maxTokenFileBytes = 64 * 1024;

TokenRead FileTokenStore::read() const {
    // The session restores on the main queue at launch: a pipe planted at the path must not hold
    // it, and a link there must not be taken for the token.
    auto read = Files::readPrivateFile(file_, maxTokenFileBytes);
    if (!read) return TokenRead::unavailable();
    if (read->removed) {
        static const platform::Log log("auth");
        log.error("token file is not a private file of this user; removed");
    }
    if (!read->bytes) return TokenRead::absent();
    if (!platform::Text::isValidUTF8(*read->bytes)) return TokenRead::unavailable();
    return TokenRead::token(std::move(*read->bytes));
}

void FileTokenStore::clear() { (void)::unlink(file_.c_str()); }

}  // namespace marlow::account
