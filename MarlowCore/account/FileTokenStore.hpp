#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "MarlowCore/account/TokenStore.hpp"

namespace marlow::account {

// The refresh token as one small file, for the development environments. The file is created with
// mode 0600 and replaced atomically. Only such a file is read: anything else at the path (a link, a
// pipe, a folder, another user's file, a file of another mode or an oversized one) is removed and
// reads as no token.
class FileTokenStore final : public TokenStore {
public:
    // The standard location: "Marlow" under Application Support, named after the main bundle.
    FileTokenStore();
    explicit FileTokenStore(std::filesystem::path file);

    // "refresh-token" for the production identifier, "refresh-token.<identifier>" for any other safe
    // one, "refresh-token.no-bundle" otherwise.
    static std::string fileName(const std::optional<std::string>& bundleIdentifier);

    bool save(const std::string& token) override;
    TokenRead read() const override;
    void clear() override;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

}  // namespace marlow::account
